#include "platform/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace nirt {

namespace {
// The lowest date of the edit stands for "empty" and is shown as blank.
const QDate kEmpty(1900, 1, 1);
} // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent) : QWidget(parent)
{
    ed_ = new QDateEdit(this);
    ed_->setCalendarPopup(true);
    ed_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    ed_->setMinimumDate(kEmpty);
    ed_->setSpecialValueText(QStringLiteral(" "));
    ed_->setDate(kEmpty);
    ed_->calendarWidget()->installEventFilter(this);
    ed_->setMinimumWidth(ed_->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 36);

    btnClear_ = new QToolButton(this);
    btnClear_->setText(QStringLiteral("×"));
    btnClear_->setToolTip(QStringLiteral("Очистить дату"));
    btnClear_->setAutoRaise(true);
    btnClear_->setFocusPolicy(Qt::NoFocus);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(ed_);
    lay->addWidget(btnClear_);

    connect(ed_, &QDateEdit::dateChanged, this, &NullableDateEdit::changed);
    connect(btnClear_, &QToolButton::clicked, this, &NullableDateEdit::clear);
}

std::optional<QDate> NullableDateEdit::value() const
{
    const QDate d = ed_->date();
    if (!d.isValid() || d == kEmpty)
        return std::nullopt;
    return d;
}

void NullableDateEdit::setValue(std::optional<QDate> date)
{
    ed_->setDate(date && date->isValid() && *date > kEmpty ? *date : kEmpty);
}

bool NullableDateEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ed_->calendarWidget() && event->type() == QEvent::Show && !value()) {
        // An empty field opens its calendar on the current month, not on the placeholder date.
        const QDate today = QDate::currentDate();
        ed_->calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nirt
