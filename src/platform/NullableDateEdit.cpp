#include "platform/NullableDateEdit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>

namespace nirt {

namespace {
const QString kFormat = QStringLiteral("dd.MM.yyyy");
const QString kMask = QStringLiteral("99.99.9999; ");
// Positions in "dd.MM.yyyy" where the month and the year begin.
constexpr int kMonthAt = 3;
constexpr int kYearAt = 6;
} // namespace

std::optional<QDate> parseDateText(const QString& text)
{
    if (!text.contains(QRegularExpression(QStringLiteral("\\d"))))
        return std::nullopt;
    // A day or month of one digit is read as typed; the year needs all four.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})\\s*\\.\\s*(\\d{1,2})\\s*\\.(\\d{4})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return QDate();
    return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

// The text part of the field: keys that step the date or open the calendar, and the moment
// when typing is over.
class DateLineEdit : public QLineEdit {
public:
    DateLineEdit(NullableDateEdit* owner) : QLineEdit(owner), owner_(owner) {}

    // The mask's dots stand only while a date is shown or typed: an empty field at rest is blank.
    void showMask(bool on)
    {
        if (on == !inputMask().isEmpty())
            return;
        const bool modified = isModified();
        setInputMask(on ? kMask : QString());
        setModified(modified);
    }

    QSize sizeHint() const override
    {
        // Room for the date itself, not for the line edit's usual seventeen characters.
        QSize s = QLineEdit::sizeHint();
        const QFontMetrics fm(font());
        s.setWidth(s.width() - 17 * fm.horizontalAdvance(QLatin1Char('x'))
                   + fm.horizontalAdvance(QStringLiteral("00.00.00000")));
        return s;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        const bool alt = e->modifiers() & Qt::AltModifier;
        switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (alt && e->key() == Qt::Key_Down) {
                owner_->showCalendar();
            } else {
                owner_->step(e->key() == Qt::Key_Up ? 1 : -1);
            }
            return;
        case Qt::Key_F4:
            owner_->showCalendar();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            owner_->commitText();
            return;
        case Qt::Key_Escape:
            if (isModified()) {
                owner_->revertText();
                return;
            }
            break;
        default:
            break;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        showMask(true);
        QLineEdit::focusInEvent(e);
        const Qt::FocusReason r = e->reason();
        if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason) {
            // Typing replaces the whole date, short forms ("3.3.2024") included; the arrows move the day.
            const int n = static_cast<int>(displayText().size());
            setSelection(n, -n);
        } else {
            toStartWhenEmpty();
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        QLineEdit::mousePressEvent(e);
        toStartWhenEmpty();
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        if (e->reason() != Qt::PopupFocusReason) {
            owner_->commitText();
            showMask(owner_->value().has_value());
        }
    }

private:
    // An empty field is typed from its first position wherever it was clicked.
    void toStartWhenEmpty()
    {
        if (!parseDateText(text()))
            setCursorPosition(0);
    }

    NullableDateEdit* owner_;
};

NullableDateEdit::NullableDateEdit(QWidget* parent) : QWidget(parent)
{
    ed_ = new DateLineEdit(this);
    ed_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    btnCalendar_ = new QToolButton(this);
    btnCalendar_->setArrowType(Qt::DownArrow);
    btnCalendar_->setToolTip(QStringLiteral("Выбрать дату в календаре (F4)"));
    btnCalendar_->setFocusPolicy(Qt::NoFocus);

    btnClear_ = new QToolButton(this);
    btnClear_->setText(QStringLiteral("×"));
    btnClear_->setToolTip(QStringLiteral("Очистить дату"));
    btnClear_->setAutoRaise(true);
    // Reached by Tab, so that a date can be cleared without the mouse; a click leaves the focus where it was.
    btnClear_->setFocusPolicy(Qt::TabFocus);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    lay->addWidget(ed_);
    lay->addWidget(btnCalendar_);
    lay->addWidget(btnClear_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(btnCalendar_, &QToolButton::clicked, this, &NullableDateEdit::showCalendar);
    connect(btnClear_, &QToolButton::clicked, this, &NullableDateEdit::clear);
    showValue();
}

void NullableDateEdit::setLabel(const QString& label)
{
    ed_->setAccessibleName(label);
    btnCalendar_->setAccessibleName(QStringLiteral("Календарь (%1)").arg(label));
    btnClear_->setAccessibleName(QStringLiteral("Очистить дату (%1)").arg(label));
}

void NullableDateEdit::setValue(std::optional<QDate> date)
{
    if (date && !date->isValid())
        date.reset();
    const bool differs = date != value_;
    value_ = date;
    showValue();
    if (differs)
        emit changed();
}

void NullableDateEdit::showValue()
{
    static_cast<DateLineEdit*>(ed_)->showMask(value_ || ed_->hasFocus());
    ed_->setText(value_ ? value_->toString(kFormat) : QString());
    ed_->setModified(false);
}

void NullableDateEdit::commitText()
{
    if (!ed_->isModified())
        return;
    const std::optional<QDate> typed = parseDateText(ed_->text());
    if (typed && !typed->isValid())
        revertText(); // not a date: the field keeps what it held
    else
        setValue(typed);
}

void NullableDateEdit::revertText()
{
    const int pos = ed_->cursorPosition();
    showValue();
    ed_->setCursorPosition(pos);
}

void NullableDateEdit::step(int delta)
{
    // From what was typed when it is a date, else from the value; an empty field starts from today.
    const int pos = ed_->cursorPosition();
    std::optional<QDate> from = value_;
    if (ed_->isModified()) {
        const std::optional<QDate> typed = parseDateText(ed_->text());
        if (!typed || typed->isValid())
            from = typed;
    }
    QDate next = QDate::currentDate();
    if (from)
        next = pos >= kYearAt ? from->addYears(delta) : pos >= kMonthAt ? from->addMonths(delta) : from->addDays(delta);
    if (next.isValid() && next.year() >= 1 && next.year() <= 9999)
        setValue(next);
    ed_->setCursorPosition(pos);
}

QCalendarWidget* NullableDateEdit::openCalendar() const
{
    return popup_ && popup_->isVisible() ? calendar_ : nullptr;
}

void NullableDateEdit::showCalendar()
{
    commitText();
    if (!popup_) {
        popup_ = new QFrame(this, Qt::Popup);
        popup_->setFrameShape(QFrame::StyledPanel);
        calendar_ = new QCalendarWidget(popup_);
        calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        auto* lay = new QHBoxLayout(popup_);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(calendar_);
        const auto pick = [this](QDate d) {
            popup_->hide();
            setValue(d);
            ed_->setFocus(Qt::PopupFocusReason);
        };
        connect(calendar_, &QCalendarWidget::activated, this, pick);
        connect(calendar_, &QCalendarWidget::clicked, this, pick);
    }
    // An empty field opens on today, so that Enter there picks today.
    const QDate shown = value_.value_or(QDate::currentDate());
    calendar_->setSelectedDate(shown);
    calendar_->setCurrentPage(shown.year(), shown.month());
    popup_->adjustSize();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup_->width())));
        if (at.y() + popup_->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
    }
    popup_->move(at);
    popup_->show();
    calendar_->setFocus(Qt::PopupFocusReason);
}

} // namespace nirt
