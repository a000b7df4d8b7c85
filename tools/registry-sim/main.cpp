// registry-sim: plays the outside component against a database (a server path or a local file
// opened by the embedded engine). "receive" stores new documents; "transmit" sends released
// requests and writes the registry's answers, once or in a loop.
#include "Receiver.h"
#include "Transmitter.h"
#include "platform/GostEngine.h"
#include "signature/TrustedRoots.h"
#include "store/Database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// Set only by the signal handler and polled by the loop's stop callback; the atomic flag is the
// one thing the handler touches.
std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

// Local time, day first, that prefixes each printed result and log line.
QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")); }

double share(const QCommandLineParser& cli, const QCommandLineOption& o)
{
    bool ok = false;
    const double v = cli.value(o).toDouble(&ok);
    if (!ok || v < 0 || v > 1)
        throw std::invalid_argument(("--" + o.names().first() + " takes a share from 0 to 1").toStdString());
    return v;
}

// The same for whole numbers with a lower bound; a value such as 2.5 fails toInt and throws just
// as a value below min does.
int number(const QCommandLineParser& cli, const QCommandLineOption& o, int min)
{
    bool ok = false;
    const int v = cli.value(o).toInt(&ok);
    if (!ok || v < min)
        throw std::invalid_argument(("--" + o.names().first() + " takes a whole number from " + QString::number(min))
                                        .toStdString());
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Plays the outside component of the registry.\n"
        "  receive   store new documents waiting for signatures\n"
        "  transmit  send released requests and write the registry's answers"));
    cli.addHelpOption();
    cli.addPositionalArgument(QStringLiteral("command"), QStringLiteral("receive or transmit"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("server:/path or a local file."), QStringLiteral("path"));
    // Account and password default to the ISC_USER and ISC_PASSWORD environment variables, and the
    // account falls back to SYSDBA when ISC_USER is unset.
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Database account (ISC_USER)."), QStringLiteral("name"),
                                  qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Its password (ISC_PASSWORD)."),
                                      QStringLiteral("text"), qEnvironmentVariable("ISC_PASSWORD"));
    // receive
    const QCommandLineOption org(QStringLiteral("org"), QStringLiteral("Organisation (receive)."), QStringLiteral("id"), QStringLiteral("ORG1"));
    const QCommandLineOption kind(QStringLiteral("kind"), QStringLiteral("Document kind (receive)."), QStringLiteral("id"), QStringLiteral("1"));
    const QCommandLineOption signers(QStringLiteral("signers"), QStringLiteral("Comma-separated LOCALIDs who must sign (receive)."),
                                     QStringLiteral("ids"));
    const QCommandLineOption author(QStringLiteral("author"), QStringLiteral("EMD.SIGNER_ID; the first signer by default (receive)."),
                                    QStringLiteral("id"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Documents to store (receive)."), QStringLiteral("n"),
                                   QStringLiteral("1"));
    const QCommandLineOption replaces(QStringLiteral("replaces"), QStringLiteral("Registry number ROOT[/VERSION] replaced (receive)."),
                                      QStringLiteral("number"));
    // transmit
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("Repeat every so many seconds until stopped (transmit)."),
                                  QStringLiteral("seconds"));
    // A flag without a value; only whether it is given matters.
    const QCommandLineOption immediate(QStringLiteral("immediate"), QStringLiteral("Answer in the same pass as the send (transmit)."));
    const QCommandLineOption unavailable(QStringLiteral("unavailable"), QStringLiteral("Share of attempts answered 'service not available' (transmit)."),
                                         QStringLiteral("share"), QStringLiteral("0"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("Share of attempts answered with a SOAP fault (transmit)."),
                                   QStringLiteral("share"), QStringLiteral("0"));
    const QCommandLineOption transient(QStringLiteral("transient"), QStringLiteral("Share of sent requests rejected with a transient error (transmit)."),
                                       QStringLiteral("share"), QStringLiteral("0"));
    const QCommandLineOption reject(QStringLiteral("reject"), QStringLiteral("Share of sent requests rejected for good (transmit)."),
                                    QStringLiteral("share"), QStringLiteral("0"));
    const QCommandLineOption vimis(QStringLiteral("vimis-status"), QStringLiteral("VIMIS_STATUS written with a registration (transmit)."),
                                   QStringLiteral("code"));
    const QCommandLineOption maxTries(QStringLiteral("max-tries"), QStringLiteral("Attempts before a request is left alone (transmit)."),
                                      QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption roots(QStringLiteral("trusted-roots"),
                                   QStringLiteral("Folder of trusted authority certificates; signatures must chain to one (transmit)."),
                                   QStringLiteral("folder"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the random choices."), QStringLiteral("n"), QStringLiteral("1"));
    // Every option must be listed here for the parser to accept it.
    cli.addOptions({database, user, password, org, kind, signers, author, count, replaces, loop, immediate, unavailable, fault,
                    transient, reject, vimis, maxTries, roots, seed});
    // process handles --help and parse errors itself and exits before the checks below.
    cli.process(app);

    const QStringList args = cli.positionalArguments();
    // Exactly one positional command, receive or transmit, plus --database are required; anything
    // else exits with 2 before the database is touched.
    if (args.size() != 1 || (args[0] != QLatin1String("receive") && args[0] != QLatin1String("transmit")) ||
        !cli.isSet(database)) {
        std::fprintf(stderr, "usage: registry-sim --database PATH receive|transmit [options]; see --help\n");
        return 2;
    }
    // Handlers are installed only after parsing. Both signals just set the flag, so a running loop
    // finishes its current pass and returns normally to close the database.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);

    try {
        // Loaded before the database is opened or any certificate is read.
        nirt::loadGostEngine();
        nirt::store::Database db;
        db.setDatabaseName(cli.value(database));
        db.setUserName(cli.value(user));
        db.setPassword(cli.value(password));
        // Opened once for either command; receive and a single transmit pass close it before
        // returning 0.
        db.open();

        if (args[0] == QLatin1String("receive")) {
            sim::ReceiveOptions o;
            o.organisation = cli.value(org);
            o.kind = cli.value(kind);
            // Empty parts are dropped, so "a,,b," gives the two signers a and b.
            o.signers = cli.value(signers).split(QLatin1Char(','), Qt::SkipEmptyParts);
            o.author = cli.value(author);
            o.count = number(cli, count, 1);
            o.seed = static_cast<unsigned>(number(cli, seed, 0));
            if (cli.isSet(replaces)) {
                const QString n = cli.value(replaces);
                // Split at the first slash: "ABC/3" gives root ABC and version 3, and "ABC" alone
                // gives version 1.
                o.replaceRoot = n.section(QLatin1Char('/'), 0, 0);
                o.replaceVersion = n.contains(QLatin1Char('/')) ? n.section(QLatin1Char('/'), 1).toInt() : 1;
            }
            // Each created identifier goes to standard output, one per line, in creation order.
            for (const QString& id : sim::receive(db, o))
                std::printf("%s\n", qPrintable(id));
            db.close();
            return 0;
        }

        sim::TransmitOptions o;
        // Each share is validated separately. The brace order must match the fields of Failures:
        // unavailable, fault, transient, reject.
        o.failures = {share(cli, unavailable), share(cli, fault), share(cli, transient), share(cli, reject)};
        o.vimisStatus = cli.value(vimis);
        o.maxTries = number(cli, maxTries, 1);
        o.immediate = cli.isSet(immediate);
        o.seed = static_cast<unsigned>(number(cli, seed, 0));
        if (cli.isSet(roots))
            o.roots = TrustedRoots::fromFolder(cli.value(roots));
        sim::Transmitter transmitter(db, o);
        // Without --loop a single pass runs, and its totals are printed even when all are zero.
        if (!cli.isSet(loop)) {
            const sim::PassResult r = transmitter.pass();
            std::printf("%s attempts %d, sent %d, registered %d, rejected %d\n", qPrintable(now()), r.attempts, r.sent,
                        r.registered, r.rejected);
            db.close();
            return 0;
        }
        sim::LoopOptions lo;
        // The loop value is whole seconds, at least 1, and the same span is used between reconnect
        // tries.
        lo.interval = std::chrono::seconds(number(cli, loop, 1));
        lo.reconnect = lo.interval;
        sim::transmitLoop(
            db, transmitter, lo, [] { return stopRequested.load(); },
            [](const QString& line) {
                std::printf("%s %s\n", qPrintable(now()), qPrintable(line));
                // Flushed after every line so output shows up promptly when stdout is a pipe or
                // file.
                std::fflush(stdout);
            });
        db.close();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry-sim: %s\n", e.what());
        return 1;
    }
}
