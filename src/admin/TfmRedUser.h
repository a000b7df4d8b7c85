#pragma once
#include "signature/SertEditor.h"
#include "store/RecordSet.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// The user editor: one row of S_USER held in a record set with cached changes.
class TfmRedUser : public QDialog, public SertEditor {
    Q_OBJECT
public:
    explicit TfmRedUser(QWidget* parent = nullptr);
    ~TfmRedUser() override;

    // Opens the user (an empty name adds a new one).
    void open(const QString& sUser);

    QTabWidget* pcMain;
    QWidget* tsGeneral; // "Общие"
    QLineEdit* edNAME;
    QPushButton* btnPassword;
    QLineEdit* edFAM;
    QLineEdit* edIM;
    QLineEdit* edOT;
    QLineEdit* edLOCALID;
    QLineEdit* edDOL;
    QLineEdit* edDEPARTMENT_ID;
    QCheckBox* chbSIGNER;
    QCheckBox* chbSIGN_ORGANIZATION;
    QComboBox* cbORGANIZATION;
    QLineEdit* edSERTRutoken;
    QPushButton* btnSert;
    QLineEdit* edSERTCryptoPro;
    QPushButton* btnLoadSert;
    QPushButton* btnShowSert;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    nirt::store::RecordSet qSUser;
    QString Usr;
    bool bNew = false;
    bool mr = false;
    // With personal accounts the password typed goes to the account, never into PASSW.
    QString accountPassword;
    // The password dialog; a test puts its own answer here.
    std::function<QString()> askPassword;

    // Both raise the system's messages; the editor stays open with its input.
    void btnOKClick();
    void btnPasswordClick();

    QByteArray sert() const override;
    void setSert(const QByteArray& value) override;
    void setRutokenText(const QString& text) override;
    void setCryptoProText(const QString& text) override;

private:
    QLineEdit* bindText(const QString& field, int width);
    QCheckBox* bindFlag(const QString& field, const QString& caption);
    void showRecord();
    void readOrganizations();
};

// Shows the editor for the user (empty: a new user); true when a record was saved.
bool ShowUser(const QString& sUser);
