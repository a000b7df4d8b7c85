/*
 * Runs the login window. While it runs, ShowLogin points the global fmInputPassw at its stack
 * dialog, fills the user names and preselects one through LoginInitialIndex. OK passes the chosen
 * name and the typed password to LoginUser. A failure keeps the window open; success sets
 * confirmed and closes it, after which ShowLogin sets pUser and remembers it for the next start.
 */
#include "app/TfmInputPassw.h"

#include "app/AccountsMode.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Login.h"
#include "app/Session.h"
#include "app/Splash.h"
#include "platform/Application.h"
#include "platform/Secrets.h"
#include "platform/WaitCursor.h"

#include <QComboBox>
#include "platform/OkCancelButtons.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmInputPassw* fmInputPassw = nullptr;

namespace {
const QString kLoginSection = QStringLiteral("Login Dialog");
const QString kLastUser = QStringLiteral("Last Logged User");
} // namespace

TfmInputPassw::TfmInputPassw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmInputPassw"));
    setWindowTitle(QStringLiteral("Регистрация"));
    // Shown before the main window, above the splash.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* prompt = new QLabel(QStringLiteral("Введите Ваше пользовательское имя и пароль"), this);
    UserNameEdit = new QComboBox(this);
    UserNameEdit->setObjectName(QStringLiteral("UserNameEdit"));
    UserNameEdit->setEditable(false);
    UserNameEdit->setMinimumWidth(200);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    // At most 8 characters can be typed.
    edPassword->setMaxLength(8);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Пользователь:"), UserNameEdit);
    form->addRow(QStringLiteral("Пароль:"), edPassword);

    const auto okCancel = nirt::addOkCancel(this, &TfmInputPassw::btnOKClick);
    QDialogButtonBox* buttons = okCancel.box;
    btnOK = okCancel.ok;
    btnCancel = okCancel.cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    edPassword->setFocus();
}

void TfmInputPassw::btnOKClick()
{
    try {
        nirt::WaitCursor wait;
        QString typed = edPassword->text();
        const nirt::WipeAtEnd wipeTyped(typed);
        LoginUser(UserNameEdit->currentText(), typed);
        // The field is cleared only after LoginUser succeeds; after a failure the text stays for
        // the selectAll below.
        edPassword->clear();
        confirmed = true;
        accept();
    } catch (...) {
        // The window stays open; the application-wide handler shows the message. The typed
        // password is selected so that typing it again replaces it.
        nirt::Application::handleException(std::current_exception());
        edPassword->setFocus();
        edPassword->selectAll();
    }
}

bool ShowLogin()
{
    TfmInputPassw dialog;
    fmInputPassw = &dialog;
    struct Forget {
        // Runs when ShowLogin returns or throws, before the dialog is destroyed, so the global
        // never points at a destroyed window.
        ~Forget() { fmInputPassw = nullptr; }
    } forget;

    // With personal accounts nobody has signed in yet, so the name is typed (the last one offered).
    const bool personal = PersonalAccounts();
    const QString lastUser = ReadReg(kLoginSection, kLastUser, {});
    // Personal accounts offer at most the remembered name, and none on a first start; otherwise
    // the names come from LoginUserNames for pORGANIZATION_ID.
    const QStringList names = personal ? (lastUser.isEmpty() ? QStringList() : QStringList{lastUser})
                                       : LoginUserNames(pORGANIZATION_ID);
    dialog.UserNameEdit->setEditable(personal);
    if (personal)
        dialog.UserNameEdit->setInsertPolicy(QComboBox::NoInsert);
    dialog.UserNameEdit->addItems(names);
    // The remembered name is read again here and, together with the list, decides the starting
    // item.
    dialog.UserNameEdit->setCurrentIndex(LoginInitialIndex(names, ReadReg(kLoginSection, kLastUser, {})));
    dialog.edPassword->setFocus();
    dialog.adjustSize();
    // Called after adjustSize, so the window is placed using its final size.
    PlaceClearOfSplash(dialog);

    dialog.exec();
    // Cancel or closing the window leaves pUser and the stored last user untouched.
    if (!dialog.confirmed)
        return false;
    // With personal accounts the user is the database connection's user name, not the text in the
    // field.
    pUser = personal ? DM->Database.userName() : dialog.UserNameEdit->currentText();
    WriteReg(kLoginSection, kLastUser, pUser);
    return true;
}
