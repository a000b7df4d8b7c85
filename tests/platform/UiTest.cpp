/*
 * Checks the Russian locale switch, the real Qt message box, the scripted message interface and
 * the opening of a written file. useRussianLocale must change number and date formats, the
 * calendar and the texts of Qt's standard buttons. QtUi::ask must map each icon and button set
 * onto a QMessageBox and return the pressed button as an Answer. ScriptedUi, once constructed,
 * receives every box asked through nirt::ui() and records it. Modal boxes are driven by a
 * zero-delay QTimer: it fires only after the blocking call has started the box's event loop, then
 * finds the active modal widget and clicks a button.
 */
#include "platform/RussianLocale.h"
#include "platform/ScriptedUi.h"
#include "platform/Ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The test runs under the C locale (see tests/CMakeLists.txt), as an English or bare machine would.
TEST(RussianLocale, DatesNumbersCalendarsAndQtsOwnButtonsSpeakRussian)
{
    // Without this precondition the checks below would pass even if useRussianLocale did nothing.
    ASSERT_NE(QLocale::system().language(), QLocale::Russian) << "run this test under a locale that is not Russian";
    nirt::useRussianLocale();
    nirt::useRussianLocale(); // a second call adds nothing

    EXPECT_EQ(QLocale().language(), QLocale::Russian);
    // Russian groups thousands with a no-break space (U+00A0) and uses a comma as the decimal
    // mark, so 1234.5 with one decimal becomes "1 234,5".
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1\u00a0234,5"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 10), QLocale::ShortFormat), QStringLiteral("10.12.2026"));
    // Date and time as the regional settings write them; the time left out at midnight.
    EXPECT_EQ(nirt::RussianDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2))), QStringLiteral("05.03.2024 09:07:02"));
    EXPECT_EQ(nirt::RussianDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(0, 0))), QStringLiteral("05.03.2024"));
    // One second past midnight keeps the time, so the whole time is compared with midnight, not
    // just its hours and minutes.
    EXPECT_EQ(nirt::RussianDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 1))), QStringLiteral("05.03.2024 00:00:01"));

    QCalendarWidget calendar;
    calendar.setCurrentPage(2026, 12);
    EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
    // Qt's calendar has no public accessor for its month button; it is found by this internal
    // object name.
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    // Lower-cased so the check holds whether the month name comes capitalised or not.
    EXPECT_EQ(month->text().toLower(), QStringLiteral("декабрь"));

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // Qt button texts may carry an '&' mnemonic marker, which is stripped before comparing.
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
}

// The real box shows the icon and buttons asked for and answers with the one pressed.
TEST(QtUi, ShowsTheIconAndButtonsItIsAskedFor)
{
    // Called here as well so the Cancel text checked below is Russian even when this test runs
    // alone.
    nirt::useRussianLocale();
    struct Case {
        nirt::MsgIcon icon;
        nirt::Buttons buttons;
        QMessageBox::Icon boxIcon;
        QMessageBox::StandardButtons boxButtons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton press;
        nirt::Answer answer;
    };
    // Each row pairs the requested icon and buttons with the QMessageBox icon, buttons and default
    // button expected, the button to press and the Answer it must come back as. Error becomes
    // QMessageBox::Critical, and the default is the first button of each set.
    const Case cases[] = {
        {nirt::MsgIcon::Warning, nirt::Buttons::OkCancel, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Ok, QMessageBox::Cancel, nirt::Answer::Cancel},
        {nirt::MsgIcon::Warning, nirt::Buttons::OkCancel, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Ok, QMessageBox::Ok, nirt::Answer::Ok},
        {nirt::MsgIcon::Question, nirt::Buttons::YesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, QMessageBox::No, nirt::Answer::No},
        {nirt::MsgIcon::Question, nirt::Buttons::YesNoCancel, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel,
         nirt::Answer::Cancel},
        {nirt::MsgIcon::Error, nirt::Buttons::Ok, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::Ok, nirt::Answer::Ok},
    };
    nirt::QtUi real;
    for (const Case& c : cases) {
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons seenButtons;
        QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
        QString cancelText;
        // ask blocks in the box's own event loop; this queued lambda runs inside that loop,
        // records what the box shows and clicks c.press, which closes the box so ask can return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenIcon = box->icon();
            seenButtons = box->standardButtons();
            // defaultButton gives the push button itself; standardButton turns it back into the
            // enum so it can be compared with the expected value.
            seenDefault = box->standardButton(box->defaultButton());
            if (QAbstractButton* cancel = box->button(QMessageBox::Cancel))
                cancelText = cancel->text();
            box->button(c.press)->click();
        });
        EXPECT_EQ(real.ask(QStringLiteral("Подтверждение"), QStringLiteral("Установить ее заново?"), c.icon, c.buttons),
                  c.answer);
        EXPECT_EQ(seenIcon, c.boxIcon);
        EXPECT_EQ(seenButtons, c.boxButtons);
        EXPECT_EQ(seenDefault, c.defaultButton);
        // Only sets that contain Cancel have a Cancel text to check.
        if (c.boxButtons & QMessageBox::Cancel)
            EXPECT_EQ(cancelText, QStringLiteral("Отмена"));
    }
}

// With no scripted answers, question yields No and an OkCancel ask yields Cancel. question is
// recorded with the Question icon and YesNo buttons.
TEST(ScriptedUi, RecordsIconAndButtonsAndRefusesAnAnswerTheBoxCannotGive)
{
    nirt::ScriptedUi ui;
    EXPECT_EQ(nirt::ui().question(QStringLiteral("Подтверждение"), QStringLiteral("Удалить?")), nirt::Answer::No);
    EXPECT_EQ(nirt::ui().ask(QStringLiteral("Подтверждение"), QStringLiteral("Заново?"), nirt::MsgIcon::Warning,
                             nirt::Buttons::OkCancel),
              nirt::Answer::Cancel);
    ASSERT_EQ(ui.shown.size(), 2);
    EXPECT_EQ(ui.shown[0].icon, nirt::MsgIcon::Question);
    EXPECT_EQ(ui.shown[0].buttons, nirt::Buttons::YesNo);
    EXPECT_EQ(ui.shown[1].icon, nirt::MsgIcon::Warning);
    EXPECT_EQ(ui.shown[1].buttons, nirt::Buttons::OkCancel);

    // Yes is not among the buttons of an OkCancel box, so this scripted answer makes ask throw
    // std::logic_error instead of returning it.
    ui.answers = {nirt::Answer::Yes};
    EXPECT_THROW(nirt::ui().ask(QStringLiteral("Подтверждение"), QStringLiteral("Заново?"), nirt::MsgIcon::Warning,
                                nirt::Buttons::OkCancel),
                 std::logic_error);
}

} // namespace

namespace {

// The desktop's opener as found on the search path: absent, failing, or taking the file.
TEST(QtUiOpen, AFileThatCannotBeOpenedIsReportedWithItsPath)
{
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    // With only the empty temporary folder on PATH, no xdg-open exists until opener writes one
    // there.
    qputenv("PATH", QFile::encodeName(bin.path()));
    nirt::ScriptedUi boxes; // the report goes through the message interface in force
    nirt::QtUi real;
    const QString file = bin.filePath(QStringLiteral("Список документов.xls"));
    const QString told = QStringLiteral("Файл сохранен: ") + file +
                         QStringLiteral("; не удалось открыть его программой по умолчанию");

    // Writes an xdg-open shell script that stores its first argument in the file "opened" and
    // exits with status; %1 becomes the folder and %2 the status.
    const auto opener = [&](int status) {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        script.remove();
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1/opened'\nexit %2\n").arg(bin.path()).arg(status).toUtf8());
        script.close();
        // Without the owner's execute bit the script found on PATH could not be run.
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    };
    const auto waitForOpener = [&] {
        QElapsedTimer t;
        t.start();
        // The loop ends when no QProcess is left among the application's children, that is, once
        // the opener has ended and its deferred deletion has been delivered, or after 10 seconds.
        while (t.elapsed() < 10000 && !QCoreApplication::instance()->findChildren<QProcess*>().isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };

    // No opener at all: refused at once; the program's own road tells the path.
    EXPECT_FALSE(real.openWithDefaultApplication(file));
    // The scripted interface refuses to open, so openWrittenFile takes its failure road and
    // reports the saved path.
    boxes.opens = false;
    nirt::openWrittenFile(file);
    EXPECT_EQ(boxes.messages(), QStringList{told});
    EXPECT_EQ(boxes.shown.value(0).caption, QStringLiteral("Сообщение"));

    // An opener that fails says so once it has ended.
    boxes.shown.clear();
    opener(3);
    // The call returns true as soon as the script starts; its exit status 3 is only known later,
    // so the report appears only after waitForOpener.
    EXPECT_TRUE(real.openWithDefaultApplication(file));
    waitForOpener();
    EXPECT_EQ(boxes.messages(), QStringList{told});
    QFile opened(bin.filePath(QStringLiteral("opened")));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // trimmed drops the newline added by echo; the path reaches the opener as one argument, with
    // its space and Cyrillic letters intact.
    EXPECT_EQ(QString::fromUtf8(opened.readAll()).trimmed(), file);

    // One that takes the file: nothing to say.
    boxes.shown.clear();
    opener(0);
    EXPECT_TRUE(real.openWithDefaultApplication(file));
    waitForOpener();
    EXPECT_TRUE(boxes.shown.isEmpty());
    qputenv("PATH", oldPath);
}

} // namespace
