/*
 * Drives NullableDateEdit with simulated keys and clicks in a shown window. It checks when a typed
 * date takes effect and emits changed, how the arrow keys step a date, how the calendar popup
 * opens and closes, and how the clear button is reached. It also reads raw masked texts through
 * parseDateText. The fixture places the field between two line edits so that Tab moves focus in
 * and out of it. Most steps put focus back on the control before the field, so that each case
 * enters by Tab.
 */
#include "desk/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using nirt::desk::NullableDateEdit;
using nirt::desk::parseDateText;

// PrintTo lives in Qt's namespace so that gtest finds it by argument-dependent lookup and prints a
// failing QDate as ISO text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QDate& d, std::ostream* os) { *os << d.toString(Qt::ISODate).toStdString(); }
QT_END_NAMESPACE

namespace {

// A date field between two other controls, as the main window has it.
class DateFieldTest : public ::testing::Test {
protected:
    QWidget window;
    QLineEdit* before = new QLineEdit(&window);
    NullableDateEdit* date = new NullableDateEdit(&window);
    QLineEdit* after = new QLineEdit(&window);
    // This is the field's inner line edit, which receives the typed keys. The window owns it along
    // with the three controls built above.
    QLineEdit* ed = date->editor();
    const QDate today = QDate::currentDate();

    void SetUp() override
    {
        auto* lay = new QVBoxLayout(&window);
        lay->addWidget(before);
        lay->addWidget(date);
        lay->addWidget(after);
        window.show();
        // Key clicks only reach widgets in the active window, and this ASSERT ends the test early
        // if the window never becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus();
    }
    // Into the field from the control before it, as a user does with Tab.
    void tabIn()
    {
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(ed->hasFocus());
    }
};

TEST_F(DateFieldTest, ATypedDateCountsWhenTheFieldIsLeftWhetherItWasEmptyOrNot)
{
    struct Case {
        std::optional<QDate> start;
        const char* typed;
        bool byMouse; // clicked into the middle of the field instead of Tab
    };
    // The cases start either empty or holding a date. The date is typed with or without dots,
    // after a Tab or after a click into the field. In every case the display must read
    // "10.12.2026".
    for (const Case& c : {Case{std::nullopt, "10.12.2026", false}, Case{std::nullopt, "10.12.2026", true},
                          Case{std::nullopt, "10122026", true}, Case{QDate(2025, 1, 5), "10.12.2026", false},
                          Case{QDate(2025, 1, 5), "10122026", false}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.start ? " over a date" : " into an empty field") +
                     (c.byMouse ? " after a click" : ""));
        date->setValue(c.start);
        QSignalSpy changed(date, &NullableDateEdit::changed);
        if (c.byMouse)
            QTest::mouseClick(ed, Qt::LeftButton, {}, QPoint(ed->width() * 2 / 3, ed->height() / 2));
        else
            tabIn();
        // After a click over an existing date, the cursor sits in the middle of the text. Moving
        // it to the start makes the typed digits replace the date from its first position.
        if (c.byMouse && c.start)
            ed->setCursorPosition(0);
        QTest::keyClicks(ed, QString::fromLatin1(c.typed));
        EXPECT_EQ(ed->displayText(), QStringLiteral("10.12.2026"));
        EXPECT_EQ(changed.count(), 0) << "a date being typed takes effect only when finished";
        QTest::keyClick(ed, Qt::Key_Tab);
        EXPECT_EQ(date->value(), QDate(2026, 12, 10));
        EXPECT_EQ(changed.count(), 1);
        // The clear button is the next stop in the Tab order after the editor.
        EXPECT_TRUE(date->clearButton()->hasFocus()) << "Tab leaves the field for the next control";
        // Focus goes back to the control before the field, so the next case enters by Tab again.
        before->setFocus();
    }
}

TEST_F(DateFieldTest, EnterTakesATypedDateAndWhatIsNoDateLeavesTheFieldAsItWas)
{
    date->setValue(QDate(2025, 1, 5));
    tabIn();
    QSignalSpy changed(date, &NullableDateEdit::changed);
    QTest::keyClicks(ed, QStringLiteral("3.3.2024"));
    QTest::keyClick(ed, Qt::Key_Return);
    EXPECT_EQ(date->value(), QDate(2024, 3, 3));
    EXPECT_EQ(changed.count(), 1);

    // Neither text is a date: February has no 31st, and "1.2.20" has a two-digit year. Leaving the
    // field must restore the last date's text without emitting changed.
    for (const QString& typed : {QStringLiteral("31.02.2024"), QStringLiteral("1.2.20")}) {
        ed->selectAll();
        QTest::keyClicks(ed, typed);
        QTest::keyClick(ed, Qt::Key_Tab);
        EXPECT_EQ(date->value(), QDate(2024, 3, 3)) << typed.toStdString();
        EXPECT_EQ(ed->text(), QStringLiteral("03.03.2024"));
        before->setFocus();
        tabIn();
    }
    EXPECT_EQ(changed.count(), 1);

    // Escape gives up what was typed; erasing the whole text empties the field.
    QTest::keyClicks(ed, QStringLiteral("07"));
    // Escape drops the typed "07" and shows the stored date again.
    QTest::keyClick(ed, Qt::Key_Escape);
    EXPECT_EQ(ed->text(), QStringLiteral("03.03.2024"));
    ed->selectAll();
    // The text is erased and Return is pressed: the value becomes empty, which is the second
    // change counted since the spy began.
    QTest::keyClick(ed, Qt::Key_Delete);
    QTest::keyClick(ed, Qt::Key_Return);
    EXPECT_FALSE(date->value().has_value());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(DateFieldTest, ArrowKeysStartFromTodayAndMoveThePartUnderTheCursor)
{
    // Up and Down both give today's date when the field is empty, rather than stepping from today.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
        date->clear();
        tabIn();
        QSignalSpy changed(date, &NullableDateEdit::changed);
        QTest::keyClick(ed, key);
        EXPECT_EQ(date->value(), today);
        EXPECT_EQ(changed.count(), 1);
        before->setFocus();
    }
    date->setValue(QDate(2025, 1, 31));
    tabIn();
    // The cursor after tabIn is in the day part, so Up steps 31.01.2025 to 01.02.2025. Position 4
    // falls in the month part and position 8 in the year part.
    QTest::keyClick(ed, Qt::Key_Up);
    EXPECT_EQ(date->value(), QDate(2025, 2, 1));
    ed->setCursorPosition(4);
    QTest::keyClick(ed, Qt::Key_Down);
    EXPECT_EQ(date->value(), QDate(2025, 1, 1));
    ed->setCursorPosition(8);
    QTest::keyClick(ed, Qt::Key_Up);
    EXPECT_EQ(date->value(), QDate(2026, 1, 1));

    // A typed date is stepped from, in one change.
    before->setFocus();
    tabIn();
    QSignalSpy changed(date, &NullableDateEdit::changed);
    QTest::keyClicks(ed, QStringLiteral("5.5.2025"));
    ed->setCursorPosition(0);
    // The typed 5.5.2025 was never committed, yet Up steps from it to the 6th. That step emits a
    // single change.
    QTest::keyClick(ed, Qt::Key_Up);
    EXPECT_EQ(date->value(), QDate(2025, 5, 6));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DateFieldTest, TheCalendarOpensOnTodayWhenEmptyAndOnTheDateOtherwise)
{
    date->clear();
    tabIn();
    QTest::keyClick(ed, Qt::Key_F4);
    // openCalendar returns the open popup, or null when no popup is open.
    QCalendarWidget* calendar = date->openCalendar();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->selectedDate(), today);
    EXPECT_EQ(calendar->monthShown(), today.month());
    EXPECT_EQ(calendar->yearShown(), today.year());
    QSignalSpy changed(date, &NullableDateEdit::changed);
    // Return in the calendar takes its selected date and closes the popup.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(date->openCalendar(), nullptr);
    EXPECT_EQ(date->value(), today);
    EXPECT_EQ(changed.count(), 1);

    date->setValue(QDate(2024, 2, 29));
    // 2024 is a leap year, so 29.02.2024 is a valid date for the calendar to open on.
    date->calendarButton()->click();
    calendar = date->openCalendar();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 29));
    // Escape closes the popup and leaves the value unchanged.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(date->openCalendar(), nullptr);
    EXPECT_EQ(date->value(), QDate(2024, 2, 29));

    // The clear button is reached by Tab and works from the keyboard.
    before->setFocus();
    tabIn();
    QTest::keyClick(ed, Qt::Key_Tab);
    ASSERT_TRUE(date->clearButton()->hasFocus());
    // Space activates the focused clear button, which empties the value.
    QTest::keyClick(date->clearButton(), Qt::Key_Space);
    EXPECT_FALSE(date->value().has_value());
}

TEST(DateText, ReadsWhatTheMaskedFieldHolds)
{
    // std::nullopt stands for an empty field, either "" or only the mask's dots. An invalid QDate
    // stands for text that is not a date, and the loop checks only has_value for those.
    // Single-digit day and month parts are accepted. A short year, 31 April and all zeros are not.
    const struct {
        QString text;
        std::optional<QDate> date;
    } cases[] = {
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("10.12.2026"), QDate(2026, 12, 10)},
        {QStringLiteral("1.2.2026"), QDate(2026, 2, 1)},
        {QStringLiteral("1.2."), QDate()},
        {QStringLiteral("10.12.226"), QDate()},
        {QStringLiteral("31.04.2026"), QDate()},
        {QStringLiteral("00.00.0000"), QDate()},
    };
    for (const auto& c : cases) {
        const auto got = parseDateText(c.text);
        EXPECT_EQ(got.has_value(), c.date.has_value()) << c.text.toStdString();
        if (got && c.date)
            EXPECT_EQ(*got, *c.date) << c.text.toStdString();
    }
}

} // namespace
