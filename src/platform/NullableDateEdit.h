#pragma once
#include <QDate>
#include <QWidget>
#include <optional>

class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

namespace nirt {

// A date field that may be empty: a masked text field, a button that opens a calendar and a
// button that clears it. Typed text takes effect when the user finishes it (Enter, leaving the
// field); the arrow keys, the calendar and the clear button take effect at once.
class NullableDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    std::optional<QDate> value() const { return value_; }
    // Emits changed when the value differs from the one held.
    void setValue(std::optional<QDate> date);
    void clear() { setValue(std::nullopt); }

    // Names the field and its buttons after the label that stands before it.
    void setLabel(const QString& label);

    QLineEdit* editor() const { return ed_; }
    QToolButton* clearButton() const { return btnClear_; }
    QToolButton* calendarButton() const { return btnCalendar_; }
    // The calendar while it is open, else nullptr.
    QCalendarWidget* openCalendar() const;
    void showCalendar();

signals:
    void changed();

private:
    friend class DateLineEdit;
    void commitText();
    void revertText();
    void step(int delta);
    void showValue();

    QLineEdit* ed_;
    QToolButton* btnCalendar_;
    QToolButton* btnClear_;
    QFrame* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    std::optional<QDate> value_;
};

// Reads the text of a date field ("dd.MM.yyyy", blanks where nothing was typed):
// nullopt for a field with no digits, an invalid date for anything else that is not a date.
std::optional<QDate> parseDateText(const QString& text);

} // namespace nirt
