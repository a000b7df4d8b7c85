/*
 * Checks that wireAdmin connects the main window's Users action to the user directory: for
 * NIRT_TEST it opens TfmUsers modally, showing a count of one and no message. A 5 ms timer finds
 * the modal window, reads its label and rejects it, so trigger() returns.
 */
#include "admin/TfmUsers.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"

#include "AdminFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace nirt::test;

class Wiring : public AdminFixture {};

TEST_F(Wiring, UsersOfTheMainWindowOpensTheDirectoryForALocalAdministrator)
{
    pUser = QStringLiteral("NIRT_TEST");
    TfmMain main;
    nirt::wiring::wireAdmin(main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    QString shown;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<TfmUsers*>(QApplication::activeModalWidget())) {
            timer.stop();
            shown = w->lblCount->text();
            w->reject();
        }
    });
    timer.start(5);
    main.miUsers->trigger();
    EXPECT_EQ(shown, QStringLiteral("Всего: 1"));
    EXPECT_TRUE(ui.messages().isEmpty());
    pUser.clear();
}
