// The main window's document list over a slow line (a relay on the loopback holding every packet
// for the same time each way) against a bare client-API fetch of the same statement over the same
// relay, in paired rounds taken in turn: open folder 4 until its last row is in, its first screen,
// and the longest time the window went without handling its events meanwhile.
// Usage: bench_slow_line [documents=20000] [delay_ms=100] [rounds=3]
#include "Bench.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "TestDatabase.h"
#include "app/DM.h"
#include "app/Session.h"
#include "desk/DocumentList.h"
#include "desk/DocumentListQuery.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "store/Query.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

using namespace nirt;
using namespace bench;

namespace {

// Creates one kind and the given number of documents, all in ORG1, signed by U and already sent.
// Their TS values lie one second apart going back from now. Every tenth document carries an ERROR
// and no EMDRID or REGISTRATIONDATE. DOCUMENTNUMBER is 'N-' || mod(i * 7919, documents), which
// scatters the numbers instead of following the insertion order.
void fill(test::TestDatabase& db, int documents)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 1)"));
    db.exec(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, P_NAME, "
        "P_PATRNAME, P_BIRTHDATE, P_GENDER, P_SNILS, DESCRIPTION, SIGNER_ID, XML, TEXT, TS_SEND, TS_RESPONSE, "
        "ERROR, EMDRID, REGISTRATIONDATE, TRY_COUNT, VIMIS_STATUS, TS_MO_SIGN) "
        "values (uuid_to_char(gen_uuid()), dateadd(-:i second to current_timestamp), 'L' || :i, '1', 'ORG1', "
        "'N-' || mod(:i * 7919, %1), current_date, 'Иванов', 'Иван', 'Иванович', date '1970-01-01' + mod(:i, 20000), "
        "'М', lpad(:i, 11, '0'), 'Выписной эпикриз из истории болезни', 'U', 'x', 'текст', current_timestamp, "
        "current_timestamp, iif(mod(:i, 10) = 0, 'Непредвиденная ошибка', null), "
        "iif(mod(:i, 10) = 0, null, 'R-' || :i), iif(mod(:i, 10) = 0, null, current_timestamp), 1, 'processed', "
        "current_timestamp); "
        "i = i + 1; end end")
                .arg(documents));
}

// The result of one opening of the folder: seconds until all rows are in, seconds until the first
// screen, the longest event pause reported by PauseMeter, and the model's final row count.
struct Open {
    double all = 0, first = 0, longest = 0;
    int rows = 0;
};

Open measure(QApplication& app, TfmMain& w)
{
    // Empties the list and drains pending events first, so that each measurement starts from an
    // empty model and the folder click really reopens the statement.
    w.documents->model().beginReload();
    w.documents->query().close();
    w.documents->model().endReload();
    app.processEvents();
    Open o;
    PauseMeter pause;
    pause.start();
    QElapsedTimer t;
    t.start();
    w.cbFolderClick();
    // WaitForMoreEvents lets the loop sleep until the next event instead of spinning; the first
    // screen counts as shown once the statement stops running and the resulting events have been
    // handled.
    while (w.statementRunning())
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    app.processEvents();
    o.first = static_cast<double>(t.nsecsElapsed()) / 1e9;
    // Keeps handling events until the list's query stops fetching, which gives the time until the
    // last row is in.
    while (w.documents->query().fetching())
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    app.processEvents();
    o.all = static_cast<double>(t.nsecsElapsed()) / 1e9;
    o.longest = pause.stop();
    o.rows = w.documents->model().rowCount();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const int documents = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Only fills in offscreen when no platform is set, and does so before QApplication is created.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Points NIRT_SETTINGS_DIR at a temporary directory that is removed when settings goes out of
    // scope.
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

        test::Relay relay(test::serverHost(db), test::serverPort(db));
        // A port of 0 means the relay is not listening.
        if (relay.port() == 0)
            throw Error(QStringLiteral("no relay"));
        TDM remote; // the window's data module, and the bare fetch's attachment, behind the relay
        remote.Database.setDatabaseName(test::relayedPath(db, relay.port()));
        remote.Database.setUserName(db.server().user);
        remote.Database.setPassword(db.server().password);
        remote.Database.setAnswerTimeout(30);
        remote.Transaction.start();
        TDM* const own = DM;
        // Swaps the global data module for the relayed one so that the window connects through the
        // relay. The window is destroyed at the end of the inner scope, before DM is restored.
        DM = &remote;
        {
            TfmMain w;
            w.show();
            app.processEvents();
            w.waitForStatements(600000);
            // Signals are blocked so that clearing the date does not start a reload of its own.
            w.DBDateTimeEditEh1->blockSignals(true);
            w.DBDateTimeEditEh1->clear(); // every date
            w.DBDateTimeEditEh1->blockSignals(false);
            w.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
            // Both warm-up openings and the bare warm-up fetch run before the delay is set, so
            // only the measured rounds go over the slow line.
            measure(app, w); // prepares the statement on both of the list's attachments, unslowed
            measure(app, w);
            const desk::DocumentListQuery folder4 = w.listQuery();
            BareStatement bare(remote.Transaction, folder4.sql(), folder4.params());
            bare.fetch();
            relay.setDelay(std::chrono::milliseconds(delayMs));

            printMachine();
            std::printf("documents: %d, relay delay each way: %d ms, paired rounds: %d\n", documents, delayMs, rounds);
            std::vector<double> bareOpen, progOpen, first, longest;
            for (int i = 0; i < rounds; ++i) {
                Bare b;
                Open o;
                // The order alternates between rounds, so that neither side always benefits from
                // running second.
                if (i % 2 == 0) {
                    b = bare.fetch();
                    o = measure(app, w);
                } else {
                    o = measure(app, w);
                    b = bare.fetch();
                }
                // Both sides must return every document; otherwise the times would not compare the
                // same fetch.
                if (o.rows != documents || b.rows != static_cast<quint64>(documents))
                    throw Error(QStringLiteral("expected %1 rows, the program has %2, the bare fetch %3")
                                    .arg(documents).arg(o.rows).arg(b.rows));
                bareOpen.push_back(b.seconds);
                progOpen.push_back(o.all);
                first.push_back(o.first);
                longest.push_back(o.longest);
            }
            const auto r = ratios(progOpen, bareOpen);
            std::printf("open folder 4 over the slow line (all rows in): bare fetch %.3f s, program %.3f s; ratio "
                        "median %.2f (min %.2f)\n",
                        median(bareOpen), median(progOpen), median(r), minimum(r));
            std::printf("  first screen %.3f s; the window's longest pause: median %.0f ms, most %.0f ms\n",
                        median(first), median(longest) * 1000, *std::max_element(longest.begin(), longest.end()) * 1000);
            w.close();
        }
        DM = own;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
