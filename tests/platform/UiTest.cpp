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

#include <gtest/gtest.h>

namespace {

// The test runs under the C locale (see tests/CMakeLists.txt), as an English or bare machine would.
TEST(RussianLocale, DatesNumbersCalendarsAndQtsOwnButtonsSpeakRussian)
{
    ASSERT_NE(QLocale::system().language(), QLocale::Russian) << "run this test under a locale that is not Russian";
    nirt::useRussianLocale();
    nirt::useRussianLocale(); // a second call adds nothing

    EXPECT_EQ(QLocale().language(), QLocale::Russian);
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1\u00a0234,5"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 10), QLocale::ShortFormat), QStringLiteral("10.12.2026"));

    QCalendarWidget calendar;
    calendar.setCurrentPage(2026, 12);
    EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text().toLower(), QStringLiteral("декабрь"));

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
}

// The real box shows the icon and buttons asked for and answers with the one pressed.
TEST(QtUi, ShowsTheIconAndButtonsItIsAskedFor)
{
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
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenIcon = box->icon();
            seenButtons = box->standardButtons();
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
        if (c.boxButtons & QMessageBox::Cancel)
            EXPECT_EQ(cancelText, QStringLiteral("Отмена"));
    }
}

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

    ui.answers = {nirt::Answer::Yes};
    EXPECT_THROW(nirt::ui().ask(QStringLiteral("Подтверждение"), QStringLiteral("Заново?"), nirt::MsgIcon::Warning,
                                nirt::Buttons::OkCancel),
                 std::logic_error);
}

} // namespace
