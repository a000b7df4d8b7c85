/*
 * Asks for a period in a small modal dialog with two nullable date edits. ShowInputPeriod loads
 * the caller's dates, centres the dialog and runs it, writing the dates back only when it is
 * accepted. The OK handler refuses a period with both sides empty.
 */
#include "reports/TfmInputPeriod.h"

#include "platform/Labelled.h"
#include "platform/NullableDateEdit.h"
#include "platform/OkCancelButtons.h"
#include "platform/Ui.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>

TfmInputPeriod::TfmInputPeriod(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfmInputPeriod"));
    setWindowTitle(QStringLiteral("Укажите период"));
    edDate1 = new nirt::NullableDateEdit(this);
    edDate1->setObjectName(QStringLiteral("edDate1"));
    edDate2 = new nirt::NullableDateEdit(this);
    edDate2->setObjectName(QStringLiteral("edDate2"));
    const auto buttons = nirt::addOkCancel(this, &TfmInputPeriod::btnOKClick);
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    auto* lay = new QGridLayout(this);
    lay->addWidget(nirt::labelFor(QStringLiteral("Период: с"), edDate1), 0, 0);
    lay->addWidget(edDate1, 0, 1);
    lay->addWidget(nirt::labelFor(QStringLiteral("по"), edDate2), 0, 2);
    lay->addWidget(edDate2, 0, 3);
    lay->addWidget(buttons.box, 1, 0, 1, 4);
    // The dialog keeps the size its layout needs and cannot be resized.
    lay->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmInputPeriod::btnOKClick()
{
    // One open side is allowed; only both empty warns and keeps the dialog open.
    if (!edDate1->value() && !edDate2->value()) {
        nirt::ui().warning(QStringLiteral("Укажите хотя бы первую или вторую дату!"));
        return;
    }
    accept();
}

bool ShowInputPeriod(const QString& sTitle, std::optional<QDate>& PDate1, std::optional<QDate>& PDate2)
{
    TfmInputPeriod w(QApplication::activeWindow());
    if (!sTitle.isEmpty())
        w.setWindowTitle(sTitle);
    w.edDate1->setValue(PDate1);
    w.edDate2->setValue(PDate2);
    // Sized before its frame is measured, so the centring uses the final size.
    w.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = w.frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        w.move(r.topLeft());
    }
    if (w.exec() != QDialog::Accepted)
        return false;
    // On cancel the caller's dates are left as they were.
    PDate1 = w.edDate1->value();
    PDate2 = w.edDate2->value();
    return true;
}
