/*
 * Asks for the installation folder and the database account, then installs. The folder field is
 * read-only, so it changes only through the folder chooser; user and password pass through as
 * typed. ShowInstall copies the given account into the fields and, when accepted, writes the
 * edited values back and returns the trimmed folder. fSetup hands that folder, the account, this
 * executable's path and the desktop path to InstallProgram.
 */
#include "app/TfmInstall.h"

#include "app/Install.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"

#include <QCoreApplication>
#include "platform/OkCancelButtons.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TfmInstall::TfmInstall(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmInstall"));
    setWindowTitle(QStringLiteral("НИРТ"));

    // Starts with PELMAR/NIRT in the home folder, so OK works without using the chooser.
    DirectoryEdit1 = new QLineEdit(defaultFolder(), this);
    DirectoryEdit1->setObjectName(QStringLiteral("DirectoryEdit1"));
    DirectoryEdit1->setReadOnly(true);
    DirectoryEdit1->setMinimumWidth(360);
    btnDirectory = new QToolButton(this);
    btnDirectory->setObjectName(QStringLiteral("btnDirectory"));
    btnDirectory->setText(QStringLiteral("..."));
    btnDirectory->setToolTip(QStringLiteral("Выберите папку для установки программы"));
    connect(btnDirectory, &QToolButton::clicked, this, &TfmInstall::btnDirectoryClick);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(DirectoryEdit1);
    folderRow->addWidget(btnDirectory);

    edUser = new QLineEdit(this);
    edUser->setObjectName(QStringLiteral("edUser"));
    edPassw = new QLineEdit(this);
    edPassw->setObjectName(QStringLiteral("edPassw"));
    // A secret is never shown on the screen.
    edPassw->setEchoMode(QLineEdit::Password);

    const auto okCancel = nirt::addOkCancel(this, &TfmInstall::btnOKClick);
    QDialogButtonBox* buttons = okCancel.box;
    btnOK = okCancel.ok;
    btnCancel = okCancel.cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Укажите папку для установки программы:"), this));
    layout->addLayout(folderRow);
    layout->addWidget(new QLabel(QStringLiteral("Введите имя пользователя для подключения к БД НИРТ:"), this));
    layout->addWidget(edUser);
    layout->addWidget(new QLabel(QStringLiteral("Введите пароль для подключения к БД НИРТ:"), this));
    layout->addWidget(edPassw);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// One level above the default folder, with a trailing separator.
QString TfmInstall::defaultChooserFolder() { return QDir::home().filePath(QStringLiteral("PELMAR")) + QLatin1Char('/'); }

QString TfmInstall::defaultFolder() { return QDir::home().filePath(QStringLiteral("PELMAR/NIRT")); }

void TfmInstall::btnDirectoryClick()
{
    const QString folder =
        nirt::ui().folderName(QStringLiteral("Выберите папку для установки программы"), defaultChooserFolder());
    if (!folder.isEmpty())
        DirectoryEdit1->setText(QDir::cleanPath(folder));
}

void TfmInstall::btnOKClick()
{
    try {
        // Only a blank folder is refused here; nothing checks that it exists.
        if (DirectoryEdit1->text().trimmed().isEmpty())
            throw nirt::Error(QStringLiteral("Укажите папку для установки программы !"));
        accept();
    } catch (...) {
        nirt::Application::handleException(std::current_exception());
    }
}

QString ShowInstall(QString& User, QString& Passw)
{
    TfmInstall dialog;
    dialog.edUser->setText(User);
    dialog.edPassw->setText(Passw);
    // On cancel User and Passw keep what the caller passed.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    User = dialog.edUser->text();
    Passw = dialog.edPassw->text();
    // Trimmed, so blanks around the folder never reach InstallProgram.
    return dialog.DirectoryEdit1->text().trimmed();
}

void fSetup()
{
    QString user;
    QString password;
    const QString folder = ShowInstall(user, password);
    // Empty means cancelled: nothing is installed.
    if (folder.isEmpty())
        return;
    nirt::WaitCursor wait;
    InstallProgram({folder, user, password, QCoreApplication::applicationFilePath(), GetDeskTopPath()});
}
