#pragma once
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace nirt {

// The "OK" (default) and "Отмена" pair of the program's dialogs; OK runs the dialog's own
// check, Cancel rejects.
struct OkCancelButtons {
    QDialogButtonBox* box;
    QPushButton* ok;
    QPushButton* cancel;
};

template <class Dialog> OkCancelButtons addOkCancel(Dialog* dialog, void (Dialog::*onOk)())
{
    auto* box = new QDialogButtonBox(dialog);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(ok, &QPushButton::clicked, dialog, onOk);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {box, ok, cancel};
}

} // namespace nirt
