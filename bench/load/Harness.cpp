/*
 * Drives one load run. It creates the test database and a Site of seats, has Outside receive a
 * morning's backlog through the registry-sim receive command, then starts the transmit loop and
 * one worker process per seat, each worker being this same executable run with --worker. Until the
 * deadline, the main loop receives documents on each two-second tick and corrects a text every
 * fifteen seconds. Afterwards it waits for the workers within a grace time, stops transmission,
 * reads each seat's actions file into a Report, prints per-minute rates from the LOAD_ logs, and
 * runs the end checks, the road check and gfix validation. The return value is 0 only when no
 * check has failures.
 */
#include "Harness.h"

#include "../Bench.h"
#include "EndChecks.h"
#include "Report.h"
#include "Site.h"
#include "TestDatabase.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <memory>
#include <random>

namespace load {

namespace {

constexpr int kReceiveEveryMs = 2000;   // the information system sends documents steadily
constexpr int kCorrectEveryMs = 15000;  // now and then it corrects the text of a document nobody signed yet
constexpr qint64 kGraceMs = 180000;     // an action under way at the end may take this long to finish

// Gives a registry-sim child process the server's user and password through the environment
// instead of its arguments.
QProcessEnvironment databaseEnvironment(const nirt::test::TestServer& s)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), s.user);
    env.insert(QStringLiteral("ISC_PASSWORD"), s.password);
    return env;
}

// The outside component as the simulator plays it.
class Outside {
public:
    // db_ is a reference, so the database must outlive this object. random_ is seeded once and
    // drives both the choice of signers and the seeds passed to each receive.
    Outside(nirt::test::TestDatabase& db, QStringList employees, unsigned seed, const QString& logDir)
        : db_(db), employees_(std::move(employees)), random_(seed), logDir_(logDir)
    {
    }

    // Sends released requests and answers them every two seconds; some attempts fail, some
    // answers are transient errors that "Очистить ошибки" clears, a few reject for good.
    void startTransmit(unsigned seed)
    {
        // Standard output and error go to files in logDir_, so stopTransmit's caller can quote
        // transmit.err when the process fails.
        transmit_.setProcessEnvironment(databaseEnvironment(db_.server()));
        transmit_.setStandardOutputFile(logDir_ + QStringLiteral("/transmit.log"));
        transmit_.setStandardErrorFile(logDir_ + QStringLiteral("/transmit.err"));
        transmit_.start(QStringLiteral(LOAD_REGISTRY_SIM),
                        {QStringLiteral("--database"), db_.path(), QStringLiteral("transmit"), QStringLiteral("--loop"),
                         QStringLiteral("2"), QStringLiteral("--unavailable"), QStringLiteral("0.05"),
                         QStringLiteral("--transient"), QStringLiteral("0.08"), QStringLiteral("--reject"),
                         QStringLiteral("0.02"), QStringLiteral("--seed"), QString::number(seed)});
        if (!transmit_.waitForStarted())
            throw std::runtime_error("registry-sim transmit does not start");
    }

    // Ends the transmission after its pass under way; false when it failed or had to be killed.
    bool stopTransmit()
    {
        // terminate asks the process to end, which is SIGTERM on Unix. After 60 s without exit it
        // is killed, and the result is false.
        transmit_.terminate();
        if (!transmit_.waitForFinished(60000)) {
            transmit_.kill();
            transmit_.waitForFinished();
            return false;
        }
        return transmit_.exitStatus() == QProcess::NormalExit && transmit_.exitCode() == 0;
    }

    // Documents for one to three employees; the number made.
    int receive(int count)
    {
        QStringList signers;
        // Two separate draws: 20% of calls get one signer, and of the rest 80% get two. The
        // overall odds are 20% one, 64% two and 16% three signers.
        const int n = std::uniform_int_distribution<int>(1, 100)(random_) <= 20 ? 1
                      : std::uniform_int_distribution<int>(1, 100)(random_) <= 80 ? 2 : 3;
        // The loop is capped by the staff size, so with a single employee it cannot spin forever
        // looking for a second distinct one.
        while (signers.size() < std::min(n, static_cast<int>(employees_.size()))) {
            const QString e = employees_[std::uniform_int_distribution<int>(0, static_cast<int>(employees_.size()) - 1)(random_)];
            if (!signers.contains(e))
                signers.append(e);
        }
        QProcess p;
        p.setProcessEnvironment(databaseEnvironment(db_.server()));
        p.start(QStringLiteral(LOAD_REGISTRY_SIM),
                {QStringLiteral("--database"), db_.path(), QStringLiteral("receive"), QStringLiteral("--signers"),
                 signers.join(QLatin1Char(',')), QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
                 QString::number(random_() % 1000000)});
        // On timeout, crash or a nonzero exit, the call counts as a failed receive, makes nothing,
        // and the process is killed before this returns 0.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ++failedReceives;
            std::fprintf(stderr, "registry-sim receive (%s, exit %d): %s\n",
                         p.state() != QProcess::NotRunning ? "still running after 60 s" : "ended", p.exitCode(),
                         p.readAllStandardError().constData());
            p.kill();
            p.waitForFinished();
            return 0;
        }
        // The count is the number of lines registry-sim wrote to standard output.
        return static_cast<int>(p.readAllStandardOutput().trimmed().split('\n').size());
    }

    // A corrected text for a document that nobody has signed yet; the statement repeats that
    // condition, and a row a workstation holds is left for the next time.
    void correctText()
    {
        auto& tr = db_.dm().Transaction;
        try {
            nirt::store::Query q(tr);
            // The inner select picks a random unsigned row, and the outer where repeats the same
            // conditions. If the row was signed meanwhile, zero rows change and corrected does not
            // grow.
            q.setSql(QStringLiteral(
                "update EMD E set TEXT=TEXT || ? where ID=(select first 1 ID from EMD E2 where E2.TS_PERS_SIGN is null "
                "and not exists (select 1 from SIGNS S where S.EMDID=E2.ID and S.TS_SIGN is not null) order by rand()) "
                "and TS_PERS_SIGN is null and not exists (select 1 from SIGNS S where S.EMDID=E.ID and S.TS_SIGN is not null)"));
            corrected += static_cast<int>(q.execute({QByteArray("\r\n<!-- corrected -->")}));
            // commitRetaining keeps the shared Transaction usable for the later queries in
            // runLoad.
            tr.commitRetaining();
        } catch (const nirt::store::DbError&) {
            // A database error, such as a row locked by a workstation, is rolled back and the text
            // is not corrected on this call.
            tr.rollbackRetaining();
        }
    }

    // Read by runLoad for the printed summary and the end-of-run problems.
    int failedReceives = 0;
    int corrected = 0;

private:
    nirt::test::TestDatabase& db_;
    QStringList employees_;
    std::mt19937 random_;
    QString logDir_;
    QProcess transmit_;
};

int countOf(nirt::test::TestDatabase& db, const QString& sql, const QVariantList& params = {})
{
    return db.scalar(sql, params).toInt();
}

QByteArray fileText(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, so a failure message just ends without detail.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace

int runLoad(const RunOptions& o)
{
    bench::printMachine();
    // Without an explicit count, one chief per twenty workstations, rounded up: 45 workstations
    // give (45+19)/20 = 3.
    const int chiefs = o.chiefs > 0 ? o.chiefs : std::max(1, (o.workstations + 19) / 20);
    std::printf("workstations: %d (%d signing for the organisation), %.1f minutes, seed %u\n", o.workstations, chiefs,
                o.minutes, o.seed);
    std::fflush(stdout);

    nirt::test::TestDatabase db;
    Site site(db, o.workstations, chiefs);
    // QTemporaryDir removes the directory with every worker's logs and actions files when runLoad
    // returns.
    QTemporaryDir runDir;
    Outside outside(db, site.employeeIds(), o.seed, runDir.path());
    // One receive call per sixteen employees on each tick, rounded up: 50 employees give
    // (50+15)/16 = 4 calls.
    const int perTick = std::max(1, static_cast<int>(site.employeeIds().size() + 15) / 16);
    int received = 0;
    for (int i = 0; i < 3 * perTick; ++i) // a morning's backlog
        received += outside.receive(2);
    // backlog is taken off the received count when the per-minute rate is computed.
    const int backlog = received;

    // The same deadline goes to every worker through --until. Example: 2.5 minutes gives 150000 ms
    // from now.
    const qint64 untilMs = QDateTime::currentMSecsSinceEpoch() + static_cast<qint64>(o.minutes * 60000);
    outside.startTransmit(o.seed);
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < static_cast<int>(site.seats().size()); ++i) {
        const Seat& s = site.seats()[i];
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each seat gets its own certificate store and token directory, and all seats share runDir
        // as the settings directory.
        env.insert(QStringLiteral("NIRT_CERTSTORE_DIR"), s.storeDir);
        env.insert(QStringLiteral("NIRT_TOKEN_DIR"), s.tokenDir);
        env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), runDir.path());
        env.insert(QStringLiteral("LD_LIBRARY_PATH"),
                   QStringLiteral(LOAD_TOKEN_LIB_DIR ":") + env.value(QStringLiteral("LD_LIBRARY_PATH")));
        p->setProcessEnvironment(env);
        p->setStandardOutputFile(runDir.filePath(s.login + QStringLiteral(".out")));
        p->setStandardErrorFile(runDir.filePath(s.login + QStringLiteral(".err")));
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), QStringLiteral("--database"), db.path(), QStringLiteral("--login"), s.login,
                  QStringLiteral("--until"), QString::number(untilMs), QStringLiteral("--seed"),
                  QString::number(o.seed * 1000 + static_cast<unsigned>(i)), QStringLiteral("--out"),
                  runDir.filePath(s.login + QStringLiteral(".actions"))});
        workers.push_back(std::move(p));
    }

    QElapsedTimer sinceCorrection;
    sinceCorrection.start();
    while (QDateTime::currentMSecsSinceEpoch() < untilMs) {
        QElapsedTimer tick;
        tick.start();
        for (int i = 0; i < perTick; ++i)
            received += outside.receive(2);
        if (sinceCorrection.elapsed() >= kCorrectEveryMs) {
            outside.correctText();
            sinceCorrection.restart();
        }
        // Sleeps the rest of the two-second tick, but never past the deadline. If receiving took
        // 2500 ms, rest is negative and the next tick starts at once.
        const qint64 rest = std::min<qint64>(kReceiveEveryMs - tick.elapsed(), untilMs - QDateTime::currentMSecsSinceEpoch());
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }

    QStringList problems;
    for (size_t i = 0; i < workers.size(); ++i) {
        QProcess& p = *workers[i];
        const QString login = site.seats()[static_cast<int>(i)].login;
        // Workers are waited for one after another against a shared deadline, so later workers get
        // only what is left of the grace time, with a floor of one second each.
        const qint64 left = untilMs + kGraceMs - QDateTime::currentMSecsSinceEpoch();
        if (!p.waitForFinished(static_cast<int>(std::max<qint64>(left, 1000)))) {
            p.kill();
            p.waitForFinished();
            problems << login + QStringLiteral(": still running after the grace time, killed");
        } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            problems << QStringLiteral("%1: %2 %3: %4")
                            .arg(login,
                                 p.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                                       : QStringLiteral("ended with"))
                            .arg(p.exitCode())
                            .arg(QString::fromUtf8(fileText(runDir.filePath(login + QStringLiteral(".err")))));
        }
    }
    // Transmission is stopped only after every worker has ended, so it keeps answering requests
    // until the last workstation finishes.
    if (!outside.stopTransmit())
        problems << QStringLiteral("registry-sim transmit failed: ")
                        + QString::fromUtf8(fileText(runDir.filePath(QStringLiteral("transmit.err"))));
    if (outside.failedReceives)
        problems << QStringLiteral("registry-sim receive failed %1 times").arg(outside.failedReceives);

    Report report;
    // Reads every seat's actions file after all workers are stopped, so no file is still being
    // written.
    for (const Seat& s : site.seats())
        report.read(runDir.filePath(s.login + QStringLiteral(".actions")));
    report.print(o.minutes);

    const auto logged = [&](const char* what) {
        return countOf(db, QStringLiteral("select count(*) from LOAD_EMD_LOG where WHAT=?"), {QString::fromLatin1(what)});
    };
    const int signatures =
        countOf(db, QStringLiteral("select count(*) from LOAD_SIGN_LOG where NEW_TS is not null"));
    // The floor on minutes keeps a zero-minute run from dividing by zero.
    const double m = std::max(o.minutes, 1e-9);
    std::printf("per minute: received %.1f, signatures %.1f, completed %.1f, released %.1f, sent %.1f, registered %.1f, "
                "rejected %.1f, errors cleared %.1f\n",
                (received - backlog) / m, signatures / m, logged("P") / m, logged("M") / m, logged("S") / m,
                logged("R") / m, logged("E") / m, logged("C") / m);
    std::printf("documents: %d received (%d before the start), texts corrected by the outside component: %d\n", received,
                backlog, outside.corrected);

    QList<CheckResult> checks = runEndChecks(db);
    // A run where nothing gets through (a setting missing, every signing refused) proves nothing.
    CheckResult road{QStringLiteral("documents went the whole road: completed, released, sent, registered"), 4, {}};
    // Only the four forward steps are required. Rejections (E) and cleared errors (C) may
    // legitimately be zero.
    for (const char* what : {"P", "M", "S", "R"})
        if (logged(what) == 0)
            road.failures << QStringLiteral("none logged as %1").arg(QLatin1String(what));
    checks.append(road);
    // The commit and close come after every query on this connection, because gfix needs the
    // database to have no attachment.
    db.dm().Transaction.commit();
    db.dm().Database.close(); // validation wants the database to itself
    checks.append(validateDatabase(db.path()));
    // The workstation problems join the checks only when there are some, so a clean run does not
    // list this check.
    if (!problems.isEmpty())
        checks.append({QStringLiteral("every workstation and the outside component ended normally"), 1, problems});

    std::printf("\nend checks:\n");
    bool ok = true;
    for (const CheckResult& c : checks) {
        std::printf("  %s: %s (%d examined)\n", c.failures.isEmpty() ? "ok  " : "FAIL", c.name.toUtf8().constData(), c.examined);
        for (const QString& f : c.failures)
            std::printf("      %s\n", f.toUtf8().constData());
        ok = ok && c.failures.isEmpty();
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace load
