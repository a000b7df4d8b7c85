// nirt-demo-db: creates the demo database as a local file (opened by the embedded engine,
// no server), the demo users' certificates in a certificate store and an emulated token,
// and writes the program's configuration for it.
#include "DemoData.h"
#include "DemoRelease.h"
#include "RegistryDocument.h"
#include "DemoSigners.h"
#include "app/Config.h"
#include "store/Database.h"
#include "store/Script.h"
#include "store/Transaction.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Creates the demo database and the configuration of the program."));
    cli.addHelpOption();
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("Database file to create."),
                                      QStringLiteral("path"));
    const QCommandLineOption schema(QStringLiteral("schema"), QStringLiteral("db/schema.sql"), QStringLiteral("path"));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Configuration file to write (NIRT.ini)."),
                                    QStringLiteral("path"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Database account."), QStringLiteral("name"),
                                  QStringLiteral("ADMIN"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Its password."),
                                      QStringLiteral("text"), QStringLiteral("admin123"));
    const QCommandLineOption certstore(QStringLiteral("certstore"),
                            QStringLiteral("Root folder of the demo certificate store (NIRT_CERTSTORE_DIR)."),
                            QStringLiteral("path"));
    const QCommandLineOption tokens(QStringLiteral("tokens"), QStringLiteral("Folder of the emulated token (NIRT_TOKEN_DIR)."),
                         QStringLiteral("path"));
    cli.addOptions({database, schema, config, user, password, certstore, tokens});
    cli.process(app);
    // user and password have defaults; the other five options must be given.
    if (!cli.isSet(database) || !cli.isSet(schema) || !cli.isSet(config) || !cli.isSet(certstore) ||
        !cli.isSet(tokens)) {
        std::fprintf(stderr, "--database, --schema, --config, --certstore and --tokens are required\n");
        // Usage errors exit with 2; failures during the run exit with 1.
        return 2;
    }

    try {
        const QString dbPath = QFileInfo(cli.value(database)).absoluteFilePath();
        // An existing file is deleted so createDatabase starts from nothing; if it cannot be
        // removed, the run stops.
        if (QFileInfo::exists(dbPath) && !QFile::remove(dbPath)) {
            std::fprintf(stderr, "cannot replace %s\n", qPrintable(dbPath));
            return 1;
        }
        QFile script(cli.value(schema));
        if (!script.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(script.fileName()));
            return 1;
        }
        // The upper-cased account is used both for the connection and as the site account passed
        // to fillDemoData and demoUsers.
        const QString account = cli.value(user).toUpper();

        nirt::store::Database db;
        db.setDatabaseName(dbPath);
        db.setUserName(account);
        db.setPassword(cli.value(password));
        // The database is created first, and then the schema script runs on the same connection.
        nirt::store::createDatabase(db);
        nirt::store::runScript(db, QString::fromUtf8(script.readAll()));
        // The site's configuration first: the program's own completion reads the registry identity from it.
        const QString ini = QFileInfo(cli.value(config)).absoluteFilePath();
        WriteRegIni({}, QStringLiteral("User"), account, ini);
        WriteRegIni({}, QStringLiteral("Password"), cli.value(password), ini);
        WriteRegIni({}, QStringLiteral("DataBasePath"), dbPath, ini);
        // The demo's registry identity, as the registry operator would assign it to a site.
        WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("registry.example"), ini);
        WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("5f0c8a2e-3b1d-4c7a-9e6f-2a4b8c0d1e3f"), ini);
        // Passes the ini path without its extension, so /demo/NIRT.ini becomes /demo/NIRT, as the
        // path the configuration is found from.
        nirt::setExecutablePathForConfig(QFileInfo(ini).absoluteDir().filePath(QFileInfo(ini).completeBaseName()));

        // Made before filling, because its constructor exports the folders and fillDemoData issues
        // every certificate through it.
        demo::DemoSigners signers(cli.value(certstore), cli.value(tokens));
        QList<docmaker::Document> documents;
        {
            // All demo data goes into one transaction. It is committed and the connection closed
            // before carryDemoDocuments opens its own connection to the same file.
            nirt::store::Transaction tr(db);
            tr.start();
            documents = demo::fillDemoData(tr, account, signers);
            tr.commit();
        }
        db.close();
        // Completed and released as the program itself does it, by its own code.
        demo::carryDemoDocuments(dbPath, account, cli.value(password), documents);

        std::printf("Demo database: %s\nConfiguration: %s\nCertificate store: %s/MY\nToken folder: %s\n\n"
                    "Demo users (organisation, name, password, role, signs with):\n",
                    qPrintable(dbPath), qPrintable(ini), qPrintable(QFileInfo(cli.value(certstore)).absoluteFilePath()),
                    qPrintable(QFileInfo(cli.value(tokens)).absoluteFilePath()));
        // Lists the users with their passwords, printing a placeholder for an empty password or a
        // missing certificate.
        for (const auto& u : demo::demoUsers(account, cli.value(password)))
            std::printf("  %-6s %-10s %-10s %s; %s\n", qPrintable(u.organisation), qPrintable(u.name),
                        qPrintable(u.password.isEmpty() ? QStringLiteral("(пустой)") : u.password), qPrintable(u.role),
                        qPrintable(u.signsWith.isEmpty() ? QStringLiteral("без сертификата") : u.signsWith));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
