#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The database error dialog: the explanation, and on demand the error number and the
// server's own message.
class TfmIBErrDlg : public QDialog {
    Q_OBJECT
public:
    explicit TfmIBErrDlg(QWidget* parent = nullptr);

    QWidget* BasicPanel;
    QLabel* imgIcon;
    QLabel* lblErrorText;
    QPushButton* btnOK;
    QPushButton* DetailsBtn;
    QWidget* DetailsPanel;
    QLineEdit* edErNum;
    QPlainTextEdit* meMessageText;

    bool Details = false;
    int DetailsHeight = 0; // the details panel's designed height

    void SetShowDetails(bool show);
    // Puts the explanation in and grows the basic panel so a long one is not cut.
    void setExplanation(const QString& text);
    void DetailsBtnClick() { SetShowDetails(!Details); }

private:
    void FormCreate();
};
