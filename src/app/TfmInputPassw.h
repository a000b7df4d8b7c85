#pragma once
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

// The login window "Регистрация".
class TfmInputPassw : public QDialog {
    Q_OBJECT
public:
    explicit TfmInputPassw(QWidget* parent = nullptr);

    QComboBox* UserNameEdit;
    QLineEdit* edPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    bool confirmed = false; // closed by a successful "OK"

private slots:
    void btnOKClick();
};

// Exists while the login window is shown.
extern TfmInputPassw* fmInputPassw;

// Shows the login; true once a user has logged in (pUser and the session values filled).
bool ShowLogin();
