// The main window's document list against a bare client-API fetch of the same statement, in
// paired rounds taken in turn (odd rounds the other way round):
//   open folder 4 ("Отправленные в НИРТ") until its last row is in, and its first screen;
//   the memory the open list holds against the bytes of the values it fetched;
//   a click on the title "№ документа" until the last row of the new order is in.
// Usage: bench_list_fetch [documents=100000] [rounds=7]
#include "Bench.h"
#include "LiteralList.h"
#include "TestDatabase.h"
#include "app/Session.h"
#include "desk/DocumentList.h"
#include "desk/DocumentListQuery.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "platform/Grid.h"
#include "store/Query.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

using namespace nirt;
using namespace bench;

namespace {

void fill(test::TestDatabase& db, int documents)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 1)"));
    // Blobs on every row (a kilobyte of request, the rest short): opening the folder must read none of them.
    db.exec(QStringLiteral(
        "execute block as declare i integer = 0; declare big blob sub_type text character set octets; begin "
        "big = lpad('', 1000, 'x'); "
        "while (i < %1) do begin "
        "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, P_NAME, "
        "P_PATRNAME, P_BIRTHDATE, P_GENDER, P_SNILS, DESCRIPTION, SIGNER_ID, XML, TEXT, TS_SEND, TS_RESPONSE, "
        "ERROR, EMDRID, REGISTRATIONDATE, SYNC_RESPONSE, TEXT_RESPONSE, TRY_COUNT, VIMIS_STATUS, TS_MO_SIGN) "
        "values (uuid_to_char(gen_uuid()), dateadd(-:i second to current_timestamp), 'L' || :i, '1', 'ORG1', "
        "'N-' || mod(:i * 7919, %1), current_date, 'Иванов', 'Иван', 'Иванович', date '1970-01-01' + mod(:i, 20000), "
        "'М', lpad(:i, 11, '0'), 'Выписной эпикриз из истории болезни', 'U', :big, 'текст', current_timestamp, "
        "current_timestamp, iif(mod(:i, 10) = 0, 'Непредвиденная ошибка', null), "
        "iif(mod(:i, 10) = 0, null, 'R-' || :i), iif(mod(:i, 10) = 0, null, current_timestamp), '<answer/>', "
        "'<response/>', 1, 'processed', current_timestamp); "
        "i = i + 1; end end")
                .arg(documents));
}

struct Open {
    double all = 0;     // until the last row is in
    double first = 0;   // until the first screen is painted
    double longest = 0; // the longest the window went without handling events meanwhile
    quint64 peak = 0, kept = 0, values = 0;
    int rows = 0;
};

// Runs one open of the list (started by `start`) until its last row is in, processing the
// window's events as the event loop would.
// meter: time the window's pauses too. Its timer wakes the window's thread every 2 ms, work the
// bare loop never does; the totals of the title clicks are taken without it.
template <class F> Open measure(QApplication& app, TfmMain& w, F start, bool meter = true)
{
    w.documents->model().beginReload();
    w.documents->query().close();
    w.documents->model().endReload();
    app.processEvents();
    Open o;
    const quint64 before = residentBytes();
    resetPeak();
    PauseMeter pause;
    if (meter)
        pause.start();
    QElapsedTimer t;
    t.start();
    start(); // the click itself: the meter's timer cannot fire meanwhile, so it counts as a pause
    while (w.statementRunning())
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    app.processEvents();
    o.first = static_cast<double>(t.nsecsElapsed()) / 1e9;
    while (w.documents->query().fetching())
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    app.processEvents();
    o.all = static_cast<double>(t.nsecsElapsed()) / 1e9;
    o.longest = meter ? pause.stop() : 0;
    o.peak = peakBytes() - before;
    o.kept = residentBytes() - before;
    o.values = w.documents->query().valueBytes();
    o.rows = w.documents->model().rowCount();
    return o;
}

int sorts(const QString& plan) { return static_cast<int>(plan.count(QStringLiteral("SORT"))); }

void report(const char* what, const std::vector<double>& program, const std::vector<double>& bare)
{
    const auto r = ratios(program, bare);
    std::printf("%s: bare fetch %.3f s, program %.3f s; ratio median %.2f (min %.2f)\n", what, median(bare),
                median(program), median(r), minimum(r));
}

} // namespace

int main(int argc, char** argv)
{
    const int documents = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("NIRT_SETTINGS_DIR", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    try {
        test::TestDatabase db;
        std::fprintf(stderr, "filling %d documents...\n", documents);
        fill(db, documents);
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pUser = QStringLiteral("ADMIN");
        pSIGNER_ID = QStringLiteral("U");
        pLocalAdmin = QStringLiteral("+");
        CreateError = false;
        auto& tr = db.dm().Transaction;

        TfmMain w;
        w.show();
        app.processEvents();
        w.DBDateTimeEditEh1->blockSignals(true);
        w.DBDateTimeEditEh1->clear(); // every date
        w.DBDateTimeEditEh1->blockSignals(false);
        w.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
        auto openFolder = [&] { w.cbFolderClick(); };
        measure(app, w, openFolder); // warms the server's cache and prepares the statement
        const desk::DocumentListQuery folder4 = w.listQuery();
        BareStatement bare(tr, folder4.sql(), folder4.params());
        BareStatement former(tr, test::literalListSql(desk::Folder::Sent, desk::Viewer::fromSession()), {});
        bare.fetch();

        printMachine();
        std::printf("documents: %d, paired rounds: %d\n", documents, rounds);

        std::vector<double> bareOpen, progOpen, formerOpen, storeOpen, first, longest, peak, kept;
        store::Query q(tr);
        q.setSql(folder4.sql());
        q.open(folder4.params()); // prepared once, as the window's query is
        quint64 values = 0, bareValues = 0;
        for (int i = 0; i < rounds; ++i) {
            Bare b;
            Open o;
            if (i % 2 == 0) {
                b = bare.fetch();
                o = measure(app, w, openFolder);
            } else {
                o = measure(app, w, openFolder);
                b = bare.fetch();
            }
            if (o.rows != documents || b.rows != static_cast<quint64>(documents))
                throw Error(QStringLiteral("expected %1 rows, the program has %2, the bare fetch %3")
                                .arg(documents).arg(o.rows).arg(b.rows));
            bareOpen.push_back(b.seconds);
            progOpen.push_back(o.all);
            first.push_back(o.first);
            longest.push_back(o.longest);
            peak.push_back(static_cast<double>(o.peak));
            kept.push_back(static_cast<double>(o.kept));
            values = o.values;
            bareValues = b.valueBytes;
            formerOpen.push_back(former.fetch().seconds);
            QElapsedTimer t;
            t.start();
            q.open(folder4.params());
            storeOpen.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
            q.close();
        }
        report("open folder 4 (all rows in)", progOpen, bareOpen);
        std::printf("  first screen %.3f s (%.2f of the bare fetch); the window's longest pause while the rest came: "
                    "median %.0f ms, most %.0f ms\n",
                    median(first), median(first) / median(bareOpen), median(longest) * 1000,
                    *std::max_element(longest.begin(), longest.end()) * 1000);
        std::printf("  of which the store's own fetch (Query::open, every row at once): %.2f of the bare fetch\n",
                    median(ratios(storeOpen, bareOpen)));
        std::printf("  the former statement (34 columns, distinct, blobs): bare fetch %.3f s, %.2f times this one\n",
                    median(formerOpen), median(ratios(formerOpen, bareOpen)));
        std::printf("memory: fetched values %.1f MB (%.0f B/row; the bare loop counted %.1f MB); resident growth peak "
                    "%.1f MB = %.2f x, kept %.1f MB = %.2f x (medians)\n",
                    mb(values), static_cast<double>(values) / documents, mb(bareValues), median(peak) / 1e6,
                    median(peak) / static_cast<double>(values), median(kept) / 1e6,
                    median(kept) / static_cast<double>(values));

        // Sorting: each click flips the order, the bare loop runs the statement the click makes.
        const auto columnOf = [&w](const char* field) {
            int column = -1;
            for (int c = 0; c < w.documents->model().columnCount(); ++c)
                if (w.documents->model().fieldOf(c) == QLatin1String(field))
                    column = c;
            return column;
        };
        const int column = columnOf("DOCUMENTNUMBER");
        std::vector<double> bareSort, progSort, sortPause;
        for (int i = 0; i < rounds; ++i) {
            desk::DocumentListQuery next = w.listQuery();
            next.sortBy(desk::DocumentListQuery::fieldPosition(QStringLiteral("DOCUMENTNUMBER")));
            BareStatement b(tr, next.sql(), next.params());
            Bare rb;
            Open o;
            if (i % 2 == 0) {
                rb = b.fetch();
                o = measure(app, w, [&] { w.GridTitleBtnClick(column); });
            } else {
                o = measure(app, w, [&] { w.GridTitleBtnClick(column); });
                rb = b.fetch();
            }
            if (w.listQuery().sql() != next.sql() || o.rows != documents)
                throw Error(QStringLiteral("the click did not make the expected list"));
            bareSort.push_back(rb.seconds);
            progSort.push_back(o.all);
            sortPause.push_back(o.longest);
        }
        report("sort by \"№ документа\" (all rows in)", progSort, bareSort);
        std::printf("  the window's longest pause during a click (both directions in turn): median %.0f ms, most %.0f ms\n",
                    median(sortPause) * 1000, *std::max_element(sortPause.begin(), sortPause.end()) * 1000);
        // Every common order, each direction on its own: a click from the other direction of the
        // same column, against the bare statement it makes.
        for (const char* field : {"TS", "DOCUMENTNUMBER", "CREATIONDATE", "P_SURNAME"}) {
            const int col = columnOf(field);
            if (col < 0)
                continue;
            std::vector<double> bareDir[2], progDir[2];
            for (int i = 0; i < 2 * rounds; ++i) {
                desk::DocumentListQuery next = w.listQuery();
                next.sortBy(desk::DocumentListQuery::fieldPosition(QString::fromLatin1(field)));
                const int dir = next.lines().last().contains(QLatin1String("desc"), Qt::CaseInsensitive) ? 1 : 0;
                BareStatement b(tr, next.sql(), next.params());
                Bare rb;
                Open o;
                if (i % 4 < 2) {
                    rb = b.fetch();
                    o = measure(app, w, [&] { w.GridTitleBtnClick(col); }, false);
                } else {
                    o = measure(app, w, [&] { w.GridTitleBtnClick(col); }, false);
                    rb = b.fetch();
                }
                if (w.listQuery().sql() != next.sql() || o.rows != documents)
                    throw Error(QStringLiteral("the click did not make the expected list"));
                bareDir[dir].push_back(rb.seconds);
                progDir[dir].push_back(o.all);
            }
            for (int dir : {0, 1})
                if (!progDir[dir].empty())
                    report(qPrintable(QStringLiteral("  click on %1, %2").arg(QLatin1String(field), dir ? QStringLiteral("descending") : QStringLiteral("ascending"))),
                           progDir[dir], bareDir[dir]);
        }
        const QString plan = w.documents->query().plan().simplified();
        std::printf("  plan: %s (sorts: %d)\n", qPrintable(plan), sorts(plan));
        BareStatement formerSorted(tr, test::literalListSql(desk::Folder::Sent, desk::Viewer::fromSession(), {}, QStringLiteral("order by 2")), {});
        const QString formerPlan = formerSorted.plan();
        std::printf("  the former statement's plan: %s (sorts: %d)\n", qPrintable(formerPlan), sorts(formerPlan));
        // The plan each common order gets, both ways (folder 4, every date).
        for (const char* field : {"TS", "DOCUMENTNUMBER", "CREATIONDATE", "P_SURNAME", "KIND_NAME"}) {
            for (int clicks : {1, 2}) {
                desk::DocumentListQuery sorted = folder4;
                for (int c = 0; c < clicks; ++c)
                    sorted.sortBy(desk::DocumentListQuery::fieldPosition(QString::fromLatin1(field)));
                BareStatement b(tr, sorted.sql(), sorted.params());
                const QString p = b.plan();
                std::printf("  %-15s %-19s %s\n", field, qPrintable(sorted.lines().last()), qPrintable(p.simplified()));
            }
        }
        w.close();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
