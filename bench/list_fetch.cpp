// Opens a folder of 100 000 documents through the main window's list model and through a bare
// store::Query fetch of the same statement, and prints how many times slower the model is.
#include "TestDatabase.h"
#include "app/Session.h"
#include "desk/DocumentListQuery.h"
#include "desk/MainColumns.h"
#include "desk/QueryTableModel.h"
#include "store/Query.h"

#include "platform/Error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nirt;

namespace {

constexpr int kDocuments = 100000;
constexpr int kRounds = 5;
constexpr int kVisibleRows = 40; // what one screen of the grid paints

void fill(test::TestDatabase& db)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 1)"));
    // Blobs on every row (a kilobyte of request, the rest short): opening the folder must read none of them.
    db.exec(QStringLiteral(
        "execute block as declare i integer = 0; declare big blob sub_type text character set octets; begin "
        "big = lpad('', 1000, 'x'); "
        "while (i < %1) do begin "
        "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, P_NAME, "
        "P_PATRNAME, DESCRIPTION, SIGNER_ID, XML, TEXT, TS_SEND, TS_RESPONSE, ERROR, SYNC_RESPONSE, TEXT_RESPONSE, "
        "TRY_COUNT, VIMIS_STATUS, TS_MO_SIGN) values ('D' || :i, dateadd(-:i second to current_timestamp), 'L' || :i, '1', "
        "'ORG1', 'N-' || :i, current_date, 'Иванов', 'Иван', 'Иванович', 'Выписной эпикриз из истории болезни', "
        "'U', :big, 'текст', current_timestamp, current_timestamp, iif(mod(:i, 10) = 0, 'Непредвиденная ошибка', null), "
        "'<answer/>', '<response/>', 1, 'processed', current_timestamp); "
        "i = i + 1; end end")
                .arg(kDocuments));
}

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
    try {
        test::TestDatabase db;
        std::fprintf(stderr, "filling %d documents...\n", kDocuments);
        fill(db);
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pSIGNER_ID = QStringLiteral("U");
        pLocalAdmin = QStringLiteral("+");

        desk::DocumentListQuery list;
        list.build(4, desk::Viewer::fromSession(), {}); // every released or sent document

        std::vector<double> raw, model, scroll;
        for (int round = 0; round < kRounds; ++round) {
            {
                store::Query q(db.dm().Transaction);
                QElapsedTimer t;
                t.start();
                q.setSql(list.sql());
                q.open(list.params());
                raw.push_back(static_cast<double>(t.nsecsElapsed()));
                if (q.recordCount() != kDocuments)
                    throw Error(QStringLiteral("expected %1 rows, got %2").arg(kDocuments).arg(q.recordCount()));
            }
            {
                store::Query q(db.dm().Transaction);
                desk::QueryTableModel m(q, desk::documentColumns());
                m.setErrorField(QStringLiteral("ERROR"));
                QElapsedTimer t;
                t.start();
                m.beginReload();
                q.setSql(list.sql());
                q.open(list.params());
                m.endReload();
                // The first screen as the grid paints it.
                for (int r = 0; r < std::min(kVisibleRows, m.rowCount()); ++r)
                    for (int c = 0; c < m.columnCount(); ++c) {
                        (void)m.data(m.index(r, c), Qt::DisplayRole);
                        (void)m.data(m.index(r, c), Qt::FontRole);
                    }
                model.push_back(static_cast<double>(t.nsecsElapsed()));

                // Scrolling: one screen at every 1000th row, the cost per painted screen.
                QElapsedTimer s;
                s.start();
                int screens = 0;
                for (int top = 0; top + kVisibleRows <= m.rowCount(); top += 1000, ++screens)
                    for (int r = top; r < top + kVisibleRows; ++r)
                        for (int c = 0; c < m.columnCount(); ++c) {
                            (void)m.data(m.index(r, c), Qt::DisplayRole);
                            (void)m.data(m.index(r, c), Qt::FontRole);
                        }
                scroll.push_back(static_cast<double>(s.nsecsElapsed()) / std::max(screens, 1));
            }
        }
        const double r = median(raw), m = median(model);
        std::printf("documents: %d\n", kDocuments);
        std::printf("folder open through the list model / raw fetch: %.3f\n", m / r);
        std::printf("one painted screen / raw fetch of the whole folder: %.5f\n", median(scroll) / r);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
