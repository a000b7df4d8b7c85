/*
 * Creates a throwaway database on the test server for each TestDatabase. The constructor picks a
 * unique file name, creates the database, runs the schema script and seeds the rows the program
 * needs, with its own data module installed as the global DM. exec and scalar work in that
 * module's transaction. The destructor rolls back, drops the database and swallows any failure.
 */
#include "TestDatabase.h"

#include "platform/Error.h"
#include "store/Script.h"

#include <QFile>
#include <QUuid>

namespace nirt::test {

namespace {
QString env(const char* name, const char* fallback)
{
    // An empty variable counts as unset and gets the fallback.
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}
} // namespace

TestServer TestServer::fromEnvironment()
{
    return {env("NIRT_TEST_HOST", "localhost"), env("NIRT_TEST_DB_DIR", "/var/tmp/nirt-test-db"),
            env("NIRT_TEST_USER", "NIRT_TEST"), env("NIRT_TEST_PASSWORD", "nirt_test")};
}

QString sourceFile(const QString& relative) { return QStringLiteral(NIRT_SOURCE_DIR "/") + relative; }

TestDatabase::TestDatabase() : server_(TestServer::fromEnvironment())
{
    // Twelve characters of a fresh UUID make the name unique per object, e.g.
    // host:dir/t-3f2a9c1b7d40.fdb.
    path_ = QStringLiteral("%1:%2/t-%3.fdb")
                .arg(server_.host, server_.dir, QUuid::createUuid().toString(QUuid::Id128).left(12));
    dm_ = std::make_unique<TDM>();
    // DM is set before any store call, so code that reads the global sees this module.
    DM = dm_.get();
    dm_->Database.setDatabaseName(path_);
    dm_->Database.setUserName(server_.user);
    dm_->Database.setPassword(server_.password);
    store::createDatabase(dm_->Database);
    QFile schema(sourceFile(QStringLiteral("db/schema.sql")));
    if (!schema.open(QIODevice::ReadOnly))
        throw nirt::Error(QStringLiteral("db/schema.sql is missing"));
    store::runScript(dm_->Database, QString::fromUtf8(schema.readAll()));
    // Started after the schema script. Because exec commits retaining, the transaction stays open
    // for the tests.
    dm_->Transaction.start();
    exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG1', 'Больница 1', "
                        "'Городская больница № 1')"));
    exec(QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, ORGANIZATION_ID) values (?, 'Служебная', "
                        "'Учётная', 'Запись', 'ORG1')"),
         {server_.user.toUpper()});
    exec(QStringLiteral("insert into DB_INFO (DB_VERSION) values (1)"));
}

TestDatabase::~TestDatabase()
{
    try {
        if (dm_->Transaction.active())
            dm_->Transaction.rollback();
        store::dropDatabase(dm_->Database);
    } catch (...) {
        // a test that killed its connection leaves the file behind; the folder is scratch space
    }
    // Cleared only while DM still points at this module, so a module installed later is left
    // alone.
    if (DM == dm_.get())
        DM = nullptr;
}

void TestDatabase::exec(const QString& sql, const QVariantList& params)
{
    store::Query q(dm_->Transaction);
    q.setSql(sql);
    q.execute(params);
    dm_->Transaction.commitRetaining();
}

QString TestDatabase::scalar(const QString& sql, const QVariantList& params)
{
    store::Query q(dm_->Transaction);
    q.setSql(sql);
    q.open(params);
    return q.isEmpty() ? QString() : q.field(0, 0).asString();
}

} // namespace nirt::test
