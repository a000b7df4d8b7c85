// The list's search at scale: the first screen (100 rows, as the window asks) of folder 4 over
// the last week, found by a number or surname prefix, against the same folder without a search.
// Usage: bench_list_search [documents=1000000] [rounds=5]
#include "Bench.h"
#include "TestDatabase.h"
#include "app/Session.h"
#include "desk/DocumentListQuery.h"
#include "store/Query.h"

#include <QApplication>

using namespace nirt;
using namespace bench;

namespace {

// Builds every row inside one execute block on the server, so a million rows need no client round
// trips. TS steps back one second per row from now, so with the default million rows the
// timestamps reach back about eleven and a half days. mod(:i, 20) gives each surname one row in
// twenty, for example 50000 rows of Иванов out of a million.
void fill(test::TestDatabase& db, int documents)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 1)"));
    // Twenty surnames in turn; numbers N-0 ... N-(documents-1) in a scattered order.
    db.exec(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, "
        "DESCRIPTION, SIGNER_ID, XML, TEXT, TS_SEND, TS_MO_SIGN) values (uuid_to_char(gen_uuid()), "
        "dateadd(-:i second to current_timestamp), 'L' || :i, '1', 'ORG1', 'N-' || mod(:i * 7919, %1), current_date, "
        "decode(mod(:i, 20), 0, 'Иванов', 1, 'Петров', 2, 'Сидоров', 3, 'Кузнецов', 4, 'Смирнов', 5, 'Попов', "
        "6, 'Васильев', 7, 'Соколов', 8, 'Михайлов', 9, 'Новиков', 10, 'Федоров', 11, 'Морозов', 12, 'Волков', "
        "13, 'Алексеев', 14, 'Лебедев', 15, 'Семенов', 16, 'Егоров', 17, 'Павлов', 18, 'Козлов', 'Степанов'), "
        "'Выписной эпикриз', 'U', '<xml/>', 'текст', current_timestamp, current_timestamp); "
        "i = i + 1; end end")
                .arg(documents));
}

} // namespace

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform only when QT_QPA_PLATFORM is unset, so the bench runs
    // without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // std::atoi returns 0 for a non-numeric argument, so such an argument fills no documents.
    const int documents = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        test::TestDatabase db;
        std::fprintf(stderr, "filling %d documents...\n", documents);
        fill(db, documents);
        // Recomputes the selectivity of both indexes after the bulk load, so the plans printed
        // below reflect the filled table.
        db.exec(QStringLiteral("set statistics index EMD_NUMBER_UPPER"));
        db.exec(QStringLiteral("set statistics index EMD_SURNAME_UPPER"));
        auto& tr = db.dm().Transaction;
        // ORG1 matches the organisation that fill wrote into every row.
        const desk::Viewer admin{QStringLiteral("ORG1"), QStringLiteral("A"), true, false};

        // times holds one entry per round in seconds. rows comes from the last round, and plan
        // from the first.
        struct Case {
            const char* what;
            QString search;
            std::vector<double> times;
            int rows = 0;
            QString plan;
        };
        // The first case has no search and is the baseline that every ratio below is divided by.
        std::vector<Case> cases = {
            {"no search", {}, {}},
            {"surname, 1 in 20 (\"иванов\")", QStringLiteral("иванов"), {}},
            {"number, 11 rows (\"n-12345\")", QStringLiteral("n-12345"), {}},
            {"nothing found (\"Щ\")", QStringLiteral("Щ"), {}},
        };
        // Each round runs every case once, so the cases alternate instead of one case getting all
        // its rounds in a row.
        for (int round = 0; round < rounds; ++round)
            for (Case& c : cases) {
                desk::DocumentListQuery list;
                list.build(desk::Folder::Sent, admin, desk::ListFilter{QDate::currentDate().addDays(-7), std::nullopt, std::nullopt, c.search});
                store::Query q(tr);
                q.setSql(list.sql());
                // The plan is taken only in the first round, because every round builds the same
                // SQL.
                if (c.plan.isEmpty())
                    c.plan = q.plan().simplified();
                // Only the incremental open of the first 100 rows is timed. timed's result is
                // divided by 1e9 and printed as seconds.
                c.times.push_back(timed([&] { q.openIncremental(list.params(), 100); }) / 1e9);
                c.rows = q.recordCount();
                q.close();
            }
        printMachine();
        std::printf("documents: %d (folder 4, last week), first screen: 100 rows, median of %d\n", documents, rounds);
        // Example: a median of 0.0100 s without search and 0.0250 s for a case prints 2.50.
        const double floor = median(cases.front().times);
        for (const Case& c : cases)
            std::printf("  %-32s %.4f s  (%.2f of no search; %d rows in the first screen)\n    plan: %s\n", c.what,
                        median(c.times), median(c.times) / floor, c.rows, qPrintable(c.plan));
        return 0;
    } catch (const std::exception& e) {
        // A failure while filling or querying reaches here and ends the program with exit code 1.
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
