// "Очистить ошибки" against a bare client-API execution of the same statement, in paired rounds
// taken in turn, at several sizes of the organisation's document table; one row in ten has a
// transient send error, and one failed row in ten has a registered twin (not to be cleared).
// With --without-index it also times, at the smallest size and once each, the action and the
// statement as first written on a database without the index EMD_ORG_NUMBER_KIND.
// Usage: bench_clear_errors [--without-index] [rounds=5] [sizes=10000,20000,100000]
#include "Bench.h"
#include "LiteralList.h"
#include "TestDatabase.h"
#include "desk/DocumentActions.h"
#include "store/BackgroundReader.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>

using namespace nirt;
using namespace bench;

namespace {

// Every failed row failed again, as the outside component leaves it, committed.
void restore(test::TestDatabase& db)
{
    db.exec(QStringLiteral("update EMD set TS_SEND=current_timestamp, TS_RESPONSE=current_timestamp, "
                           "ERROR=iif(mod(cast(substring(ID from 2) as integer), 20) = 0, 'Непредвиденная ошибка', "
                           "'Сбой: Internal error'), TRY_COUNT=3, SYNC_RESPONSE='<answer/>', TEXT_RESPONSE='<r/>' "
                           "where P_GENDER='E'"));
    // The versions left by earlier rounds go, as they would between one user's clearings.
    db.dm().Transaction.commit();
    db.scalar(QStringLiteral("select count(*) from EMD where ERROR is not null or ERROR is null"));
}

// Row i: every tenth failed (P_GENDER 'E' marks it), the others registered; a registered row
// whose i ends in 05 carries the number of the failed row five before it.
void fill(test::TestDatabase& db, int rows)
{
    db.exec(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, DESCRIPTION, SIGNER_ID, "
        "XML, TEXT, TS_MO_SIGN, TS_SEND, TS_RESPONSE, ERROR, EMDRID, P_GENDER, TRY_COUNT) values ('D' || :i, "
        "current_timestamp, 'L' || :i, '1', 'ORG1', 'N-' || iif(mod(:i, 100) = 5, :i - 5, :i), current_date, 'Эпикриз', "
        "'U', '<xml/>', 'text', current_timestamp, current_timestamp, current_timestamp, null, "
        "iif(mod(:i, 10) = 0, null, 'R-' || :i), iif(mod(:i, 10) = 0, 'E', null), 1); "
        "i = i + 1; end end")
                .arg(rows));
    restore(db);
}

double timed(const std::function<quint64()>& f, quint64& changed)
{
    QElapsedTimer t;
    t.start();
    changed = f();
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool withoutIndex = args.removeAll(QStringLiteral("--without-index")) > 0;
    const int rounds = args.value(0, QStringLiteral("5")).toInt();
    std::vector<int> sizes;
    for (const QString& s : args.value(1, QStringLiteral("10000,20000,100000")).split(QLatin1Char(',')))
        sizes.push_back(s.toInt());
    const desk::Viewer admin{QStringLiteral("ORG1"), QStringLiteral("U"), true, false};
    try {
        printMachine();
        std::printf("rounds: %d; one row in ten failed\n", rounds);
        std::vector<double> perRow;
        for (const int n : sizes) {
            test::TestDatabase db;
            std::fprintf(stderr, "filling %d documents...\n", n);
            fill(db, n);
            BareStatement bare(db.dm().Transaction, desk::DocumentActions::clearErrorsSql(), {admin.organization});
            std::vector<double> b, p;
            quint64 changedB = 0, changedP = 0;
            for (int i = 0; i < rounds; ++i) {
                auto program = [&] {
                    restore(db);
                    p.push_back(timed([&] { return static_cast<quint64>(desk::DocumentActions::clearErrors(admin)); },
                                      changedP));
                };
                auto bareRun = [&] {
                    restore(db);
                    const Bare r = bare.execute();
                    changedB = r.changed;
                    b.push_back(r.seconds);
                };
                if (i % 2 == 0) {
                    bareRun();
                    program();
                } else {
                    program();
                    bareRun();
                }
                if (changedB != changedP)
                    throw Error(QStringLiteral("the program changed %1 rows, the bare statement %2").arg(changedP).arg(changedB));
            }
            const auto r = ratios(p, b);
            std::printf("%6d rows (%llu cleared): bare %.3f s, program %.3f s, ratio median %.2f (min %.2f); "
                        "%.1f us per row\n",
                        n, static_cast<unsigned long long>(changedP), median(b), median(p), median(r), minimum(r),
                        median(p) / n * 1e6);
            std::printf("        plan: %s\n", qPrintable(bare.plan()));
            perRow.push_back(median(p) / n);

            // As the window runs it: in the background on an attachment of its own, the event
            // loop going on meanwhile.
            QObject context;
            store::BackgroundReader own(db.dm().Database, &context, store::Transaction::Access::Write);
            std::vector<double> w, wb, pauses;
            for (int i = 0; i < rounds; ++i) {
                restore(db);
                wb.push_back(bare.execute().seconds);
                restore(db);
                PauseMeter pause;
                pause.start();
                QElapsedTimer t;
                t.start();
                bool ended = false;
                std::exception_ptr failure;
                int changed = 0;
                own.read(
                    [&](store::BackgroundReader::Task& task) {
                        changed = desk::DocumentActions::clearErrors(task.transaction(), admin);
                    },
                    [&](std::exception_ptr f) {
                        failure = f;
                        ended = true;
                    });
                while (!ended)
                    app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                w.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
                pauses.push_back(pause.stop());
                if (failure)
                    std::rethrow_exception(failure);
                if (static_cast<quint64>(changed) != changedB)
                    throw Error(QStringLiteral("the worker changed %1 rows, the bare statement %2").arg(changed).arg(changedB));
            }
            std::printf("        on the worker: %.3f s, ratio to the bare statement median %.2f (min %.2f); the event "
                        "loop's longest pause: median %.0f ms, most %.0f ms\n",
                        median(w), median(ratios(w, wb)), minimum(ratios(w, wb)), median(pauses) * 1000,
                        *std::max_element(pauses.begin(), pauses.end()) * 1000);

        }
        if (perRow.size() > 1)
            std::printf("time per row at %d rows / at %d rows: %.2f (1.00 is linear)\n", sizes.back(), sizes.front(),
                        perRow.back() / perRow.front());
        if (withoutIndex) {
            // A database that never had the index, at the smallest size: the action and the
            // statement as first written, once each.
            const int n = sizes.front();
            test::TestDatabase db;
            db.exec(QStringLiteral("drop index EMD_ORG_NUMBER_KIND"));
            fill(db, n);
            quint64 c1 = 0, c2 = 0;
            const double ours = timed([&] { return static_cast<quint64>(desk::DocumentActions::clearErrors(admin)); }, c1);
            restore(db);
            BareStatement former(db.dm().Transaction, test::literalClearErrorsSql(QStringLiteral("ORG1"), {}), {});
            const double before = timed([&] { return former.execute().changed; }, c2);
            std::printf("without the index, %d rows: program %.3f s, the statement as first written %.3f s "
                        "(ratio %.2f; %llu and %llu rows cleared)\n",
                        n, ours, before, ours / before, static_cast<unsigned long long>(c1),
                        static_cast<unsigned long long>(c2));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
