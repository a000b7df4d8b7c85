#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

// The installation dialog: folder, database account and its password.
class TfmInstall : public QDialog {
    Q_OBJECT
public:
    explicit TfmInstall(QWidget* parent = nullptr);

    QLineEdit* DirectoryEdit1;
    QToolButton* btnDirectory;
    QLineEdit* edUser;
    QLineEdit* edPassw;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Where the folder chooser starts, and the folder the field starts with.
    static QString defaultChooserFolder();
    static QString defaultFolder();

private slots:
    void btnDirectoryClick();
    void btnOKClick();
};

// The dialog; the chosen folder (User and Passw filled), or empty when cancelled.
QString ShowInstall(QString& User, QString& Passw);
// The installation: dialog, copy, configuration and desktop entry. Returns after success or a
// cancel; raises a failure, after which the process ends with exit code 1.
void fSetup();
