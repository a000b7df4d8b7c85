// Opens the user directory on 5 000 users and searches it to the end, and prints how long both
// take against the 100 ms under which a user sees no wait.
#include "TestDatabase.h"
#include "admin/TfmUsers.h"
#include "admin/UserList.h"
#include "admin/UserListModel.h"
#include "app/Session.h"
#include "platform/Error.h"
#include "platform/ScriptedUi.h"
#include "store/Query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nirt;

namespace {

// The row check after each open expects kUsers + 1 rows.
constexpr int kUsers = 5000;
constexpr int kRounds = 5;
// In nanoseconds, because the timings are nsecsElapsed values divided by it directly.
constexpr double kNoVisibleWaitNs = 100e6;

// Sorts a copy and takes the upper middle; with kRounds = 5 it is the third of five.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir settings;
    qputenv("NIRT_SETTINGS_DIR", settings.path().toUtf8());
    try {
        test::TestDatabase db;
        ScriptedUi ui;
        std::fprintf(stderr, "filling %d users...\n", kUsers);
        // One statement inserts every user; lpad gives names U00000 to U04999, which order by NAME
        // in insertion order.
        db.exec(QStringLiteral("execute block as declare i integer = 0; begin "
                               "while (i < %1) do begin "
                               "insert into S_USER (NAME, FAM, IM, OT, DOL, LOCALADMIN, ORGANIZATION_ID, PASSW) values "
                               "('U' || lpad(:i, 5, '0'), 'Фамилия' || :i, 'Имя', 'Отчество', 'Врач-терапевт участковый', "
                               "'-', 'ORG1', 'pw'); i = i + 1; end end")
                    .arg(kUsers));
        pORGANIZATION_ID = QStringLiteral("ORG1");

        std::vector<double> raw, open, search;
        for (int round = 0; round < kRounds; ++round) {
            {
                // The bare fetch: the directory's query set up and opened with no window, the
                // baseline for the second ratio.
                store::Query q(db.dm().Transaction);
                QElapsedTimer t;
                t.start();
                q.setSql(QStringLiteral("select name, S_USER.FAM||' '||S_USER.IM||' '||S_USER.OT FIO, DOL, LOCALADMIN "
                                        "from S_user where ORGANIZATION_ID=? order by S_user.NAME"));
                q.open({pORGANIZATION_ID});
                raw.push_back(static_cast<double>(t.nsecsElapsed()));
            }
            // A fresh window each round; beep is replaced with nothing so the failed search makes
            // no sound.
            TfmUsers w;
            w.beep = [] {};
            QElapsedTimer t;
            t.start();
            w.openList();
            open.push_back(static_cast<double>(t.nsecsElapsed()));
            // Any other row count stops the bench before a result is printed.
            if (w.qSUser->rowCount() != kUsers + 1)
                throw Error(QStringLiteral("expected %1 rows, got %2").arg(kUsers + 1).arg(w.qSUser->rowCount()));

            // A text that no row holds: the search walks every row, then says so.
            w.edSearch->setText(QStringLiteral("нет такого"));
            t.restart();
            w.btnSearchClick();
            search.push_back(static_cast<double>(t.nsecsElapsed()));
        }
        std::printf("users: %d\n", kUsers);
        std::printf("directory open / 100 ms: %.3f\n", median(open) / kNoVisibleWaitNs);
        // How much the window adds over fetching its rows.
        std::printf("directory open / bare fetch of its query: %.3f\n", median(open) / median(raw));
        std::printf("search through every row / 100 ms: %.3f\n", median(search) / kNoVisibleWaitNs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
