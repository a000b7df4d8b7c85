#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

// "Ввод пароля для пользователя": a user's new password typed twice.
class TfmSetPassw : public QDialog {
    Q_OBJECT
public:
    explicit TfmSetPassw(QWidget* parent = nullptr);

    QLineEdit* edPW1;
    QLineEdit* edPW2;
    QCheckBox* chbShow;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    bool mr = false; // closed by an accepted OK

    // Raises the dialog's messages; the dialog stays open with its input.
    void btnOKClick();
    void chbShowClick();
};

// The new password, or an empty text when the dialog was not closed by OK.
QString SetPassword();
