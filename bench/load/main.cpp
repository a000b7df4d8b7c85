// Many workstations on one database beside the outside component: each workstation a process
// of its own (the data module and the session are the process's), driving the program's flows
// with scripted answers, while the registry simulator receives and transmits. Prints what each
// action cost and what its user saw, and checks afterwards that nothing was lost or doubled.
//
//   bench_load [--workstations N] [--minutes M] [--chiefs K] [--seed S]
#include "Harness.h"
#include "TestDatabase.h"
#include "Workstation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <exception>
#include <execinfo.h>
#include <unistd.h>

namespace {

// A workstation that crashes leaves its stack in its error file, which the run reports.
void crashed(int sig)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "crashed with signal %d\n", sig);
    (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    const QCommandLineOption workstations(QStringLiteral("workstations"), QStringLiteral("Workstations (1 to 200)."),
                                          QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Length of the run (0.1 to 60)."),
                                     QStringLiteral("m"), QStringLiteral("2"));
    const QCommandLineOption chiefs(QStringLiteral("chiefs"), QStringLiteral("Of them, signing for the organisation."),
                                    QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the random choices."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    // one workstation, started by the run itself
    QCommandLineOption worker(QStringLiteral("worker"));
    QCommandLineOption database(QStringLiteral("database"), {}, QStringLiteral("path"));
    QCommandLineOption login(QStringLiteral("login"), {}, QStringLiteral("name"));
    QCommandLineOption until(QStringLiteral("until"), {}, QStringLiteral("ms"));
    QCommandLineOption out(QStringLiteral("out"), {}, QStringLiteral("file"));
    for (QCommandLineOption* o : {&worker, &database, &login, &until, &out})
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    cli.addOptions({workstations, minutes, chiefs, seed, worker, database, login, until, out});
    cli.process(app);

    try {
        if (cli.isSet(worker)) {
            for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                std::signal(sig, crashed);
            const nirt::test::TestServer server = nirt::test::TestServer::fromEnvironment();
            return load::runWorkstation({cli.value(database), server.user, server.password, cli.value(login),
                                         cli.value(until).toLongLong(), cli.value(seed).toUInt(), cli.value(out)});
        }
        load::RunOptions o;
        bool ok1 = false, ok2 = false, ok3 = false;
        o.workstations = cli.value(workstations).toInt(&ok1);
        o.minutes = cli.value(minutes).toDouble(&ok2);
        o.chiefs = cli.value(chiefs).toInt(&ok3);
        o.seed = cli.value(seed).toUInt();
        if (!ok1 || !ok2 || !ok3 || o.workstations < 1 || o.workstations > 200 || o.minutes < 0.1 || o.minutes > 60
            || o.chiefs < 0 || o.chiefs >= o.workstations) {
            std::fprintf(stderr, "bench_load: workstations 1 to 200, minutes 0.1 to 60, chiefs fewer than workstations\n");
            return 2;
        }
        return load::runLoad(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_load: %s\n", e.what());
        return 1;
    }
}
