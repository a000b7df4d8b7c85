/*
 * Connects the main window's report actions: statistics, export of the document grid as a list,
 * and the per-organisation kind report, whose progress text goes to the status bar.
 */
#include "main/Wiring.h"

#include "desk/TfmMain.h"
#include "platform/Grid.h"
#include "reports/ListExport.h"
#include "reports/RepKindLPU.h"
#include "reports/TfmStat.h"

#include <QCoreApplication>
#include <QStatusBar>

namespace nirt::wiring {

void wireReports(TfmMain& main)
{
    main.actions.stat = [] { ShowStat(); };
    main.actions.printList = [&main] { GridListExport(*main.gMain, QStringLiteral("Список документов")); };
    main.actions.repKindLPU = [&main] {
        RepKindLPU([&main](const QString& text) {
            // Each call replaces the message, and repaint draws it at once instead of waiting for
            // the event loop's next pass.
            main.statusBar()->showMessage(text);
            // The status line is repainted at every organisation.
            main.statusBar()->repaint();
        });
    };
}

} // namespace nirt::wiring
