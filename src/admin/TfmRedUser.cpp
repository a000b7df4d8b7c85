/*
 * Edits one user row of S_USER held in the record set qSUser, whose changes stay cached until
 * SaveUser stores them. The constructor builds the boxes, and bindText and bindFlag connect each
 * box so every change is written into qSUser, except while the set is in Browse state. open reads
 * the organizations and opens the user row, putting an existing row into edit or appending a new
 * one, and only then fills the boxes. So open must run before exec. btnOKClick checks the name and
 * password, saves, and sets mr, which ShowUser returns. The certificate buttons get the dialog as
 * a SertEditor and reach SERT and the two certificate boxes through the overrides.
 */
#include "admin/TfmRedUser.h"

#include "admin/TfmSetPassw.h"
#include "admin/UserRecord.h"
#include "app/AccountsMode.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/OkCancelButtons.h"
#include "platform/WaitCursor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

using nirt::Error;

namespace {

// Raises letters as they are typed or pasted, before the box reports its new text.
class UpperCase : public QValidator {
public:
    using QValidator::QValidator;
    // The text is raised in place and always reported Acceptable, so nothing typed is ever
    // refused, only changed.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

const QString kClassName = QStringLiteral("TfmRedUser");
const QString kNew = QStringLiteral("Добавление нового пользователя");
} // namespace

// askPassword starts as SetPassword; btnPasswordClick calls whatever is stored here, so replacing
// it changes where the password comes from.
TfmRedUser::TfmRedUser(QWidget* parent) : QDialog(parent), askPassword(SetPassword)
{
    setObjectName(QStringLiteral("fmRedUser"));
    setWindowTitle(kNew);
    DefineUserFields(qSUser);

    pcMain = new QTabWidget(this);
    tsGeneral = new QWidget(pcMain);
    pcMain->addTab(tsGeneral, QStringLiteral("Общие"));

    // The width becomes the box's maximum length, so NAME takes at most 20 characters.
    edNAME = bindText(QStringLiteral("NAME"), 20);
    // The name is an account name: typed letters become capitals.
    edNAME->setValidator(new UpperCase(edNAME));
    btnPassword = new QPushButton(QStringLiteral("Пароль..."), tsGeneral);
    btnPassword->setObjectName(QStringLiteral("btnPassword"));
    btnPassword->setAutoDefault(false);
    connect(btnPassword, &QPushButton::clicked, this, &TfmRedUser::btnPasswordClick);

    edFAM = bindText(QStringLiteral("FAM"), 40);
    edIM = bindText(QStringLiteral("IM"), 40);
    edOT = bindText(QStringLiteral("OT"), 40);
    edLOCALID = bindText(QStringLiteral("LOCALID"), 36);
    edDOL = bindText(QStringLiteral("DOL"), 100);
    edDEPARTMENT_ID = bindText(QStringLiteral("DEPARTMENT_ID"), 100);
    chbSIGNER = bindFlag(QStringLiteral("SIGNER"), QStringLiteral("Пользователь может подписывать визы"));
    chbSIGN_ORGANIZATION = bindFlag(QStringLiteral("SIGN_ORGANIZATION"),
                                    QStringLiteral("Пользователь может подписывать ЭП организации и отправлять в НИРТ"));
    // The combo is not bound to qSUser: showRecord only selects the row's ORGANIZATION_ID, and
    // because the combo is disabled that selection is never changed or written back.
    cbORGANIZATION = new QComboBox(tsGeneral);
    cbORGANIZATION->setObjectName(QStringLiteral("cbORGANIZATION"));
    cbORGANIZATION->setEnabled(false);

    auto readOnlyBox = [this](const char* name) {
        auto* box = new QLineEdit(tsGeneral);
        box->setObjectName(QLatin1String(name));
        box->setReadOnly(true);
        return box;
    };
    // These buttons are not auto-default, so pressing Enter in a box never presses them.
    auto button = [this](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, tsGeneral);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    edSERTRutoken = readOnlyBox("edSERTRutoken");
    btnSert = button(QStringLiteral("Выбрать..."), "btnSert");
    edSERTCryptoPro = readOnlyBox("edSERTCryptoPro");
    btnLoadSert = button(QStringLiteral("Загрузить..."), "btnLoadSert");
    btnShowSert = button(QStringLiteral("Показать"), "btnShowSert");
    // Each handler gets the dialog itself as the SertEditor it works on.
    connect(btnSert, &QPushButton::clicked, this, [this] { btnSertClick(*this); });
    connect(btnLoadSert, &QPushButton::clicked, this, [this] { btnLoadSertClick(*this); });
    connect(btnShowSert, &QPushButton::clicked, this, [this] { btnShowSertClick(*this); });

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(edNAME, 1);
    nameRow->addWidget(btnPassword);
    auto* form = new QFormLayout;
    auto* nameLabel = new QLabel(QStringLiteral("Имя &пользователя:"), tsGeneral);
    nameLabel->setBuddy(edNAME);
    form->addRow(nameLabel, nameRow);
    form->addRow(QStringLiteral("Фамилия"), edFAM);
    form->addRow(QStringLiteral("Имя"), edIM);
    form->addRow(QStringLiteral("Отчество"), edOT);
    form->addRow(QStringLiteral("Код пользователя в справочнике Тевран"), edLOCALID);
    form->addRow(QStringLiteral("Должность пользователя"), edDOL);
    form->addRow(QStringLiteral("Подразделение в организации"), edDEPARTMENT_ID);
    form->addRow(QStringLiteral("Организация (ЛПУ)"), cbORGANIZATION);

    auto* certs = new QGridLayout;
    certs->addWidget(new QLabel(QStringLiteral("Сертификат электронной подписи Рутокен ЭЦП 2.0"), tsGeneral), 0, 0, 1, 3);
    certs->addWidget(edSERTRutoken, 1, 0);
    certs->addWidget(btnSert, 1, 1);
    certs->addWidget(new QLabel(QStringLiteral("Электронная подпись КриптоПро"), tsGeneral), 2, 0, 1, 3);
    certs->addWidget(edSERTCryptoPro, 3, 0);
    certs->addWidget(btnLoadSert, 3, 1);
    certs->addWidget(btnShowSert, 3, 2);
    certs->setColumnStretch(0, 1);

    auto* page = new QVBoxLayout(tsGeneral);
    page->addLayout(form);
    page->addWidget(chbSIGNER);
    page->addWidget(chbSIGN_ORGANIZATION);
    page->addSpacing(6);
    page->addLayout(certs);
    page->addStretch(1);

    // OK is connected to btnOKClick; an Error thrown there leaves the dialog open with its input.
    const auto okCancel = nirt::addOkCancel(this, &TfmRedUser::btnOKClick);
    btnOK = okCancel.ok;
    btnCancel = okCancel.cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain, 1);
    layout->addWidget(okCancel.box);

    // Wide enough for a post title or a department name without scrolling the box.
    resize(680, sizeHint().height());
    // This runs after the default resize, so a stored placement overrides the default size.
    nirt::restoreWindowPlacement(this, kClassName);
}

TfmRedUser::~TfmRedUser()
{
    try {
        // Nothing may leave a destructor here, so every exception is swallowed; one escaping a
        // destructor would end the program.
        nirt::saveWindowPlacement(this, kClassName);
    } catch (...) {
        // a placement that cannot be stored is not worth a message on closing
    }
}

QLineEdit* TfmRedUser::bindText(const QString& field, int width)
{
    auto* box = new QLineEdit(tsGeneral);
    // The object name is "ed" plus the field, for example "edNAME".
    box->setObjectName(QStringLiteral("ed") + field);
    box->setMaxLength(width);
    // textChanged also fires when showRecord calls setText, so shown values are written back as
    // well. Empty text is stored as null, not as an empty string. For example, clearing FAM sets
    // FAM to null. In Browse state nothing is written.
    connect(box, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        if (qSUser.state() != nirt::store::RecordSet::State::Browse)
            qSUser.setValue(field, text.isEmpty() ? QVariant() : QVariant(text));
    });
    return box;
}

QCheckBox* TfmRedUser::bindFlag(const QString& field, const QString& caption)
{
    auto* box = new QCheckBox(caption, tsGeneral);
    box->setObjectName(QStringLiteral("chb") + field);
    // A flag is stored as "+" or "-"; showRecord reads it back through isFlag.
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        if (qSUser.state() != nirt::store::RecordSet::State::Browse)
            qSUser.setValue(field, on ? QStringLiteral("+") : QStringLiteral("-"));
    });
    return box;
}

void TfmRedUser::readOrganizations()
{
    // Every organization becomes one item, with NAME as its text and ID as its data. showRecord
    // finds the row's ORGANIZATION_ID among this data.
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("SELECT * from S_ORGANIZATION"));
    q.open();
    for (int r = 0; r < q.recordCount(); ++r) {
        q.moveTo(r);
        cbORGANIZATION->addItem(q[QStringLiteral("NAME")].asString(), q[QStringLiteral("ID")].asString());
    }
}

void TfmRedUser::open(const QString& sUser)
{
    // The wait cursor stays for the whole of open and is restored even when open throws.
    const nirt::WaitCursor wait;
    Usr = sUser;
    readOrganizations();
    OpenUser(qSUser, sUser);
    if (!sUser.isEmpty()) {
        bNew = false;
        setWindowTitle(QStringLiteral("Пользователь: \"") + sUser + QLatin1Char('"'));
        // An empty set means no row has that name. The title is already set, but the editor is not
        // shown, because the exception leaves open.
        if (qSUser.isEmpty())
            throw Error(QStringLiteral("Пользователь \"") + sUser + QStringLiteral("\" не найден!"));
        // The row goes into edit before showRecord, so the write-backs from the bound boxes are
        // not skipped as Browse.
        qSUser.edit();
        const bool admin = nirt::isFlag(qSUser.text(QStringLiteral("LOCALADMIN")));
        // A personal account cannot be renamed, and an administrator's password is his account's.
        const bool personal = PersonalAccounts();
        // Admin with personal accounts: password enabled, name disabled. Admin without them: both
        // disabled. Non-admin with them: password enabled, name disabled. Non-admin without them:
        // both enabled.
        btnPassword->setEnabled(!admin || personal);
        edNAME->setEnabled(!admin && !personal);
    } else {
        // bNew makes btnOKClick require a typed account password under personal accounts.
        bNew = true;
        AppendNewUser(qSUser, pORGANIZATION_ID);
        edNAME->setEnabled(true);
    }
    showRecord();
    try {
        // This runs after showRecord, so the record's SERT is already in place for the certificate
        // code.
        EnDisSert(*this);
    } catch (const Error&) {
        // A stored certificate that cannot be read is shown as an error, but the editor still
        // opens: loading another certificate is how the administrator mends it.
        nirt::Application::handleException(std::current_exception());
    }
    (edNAME->isEnabled() ? edNAME : edFAM)->setFocus();
    // mr is reset on every open; only a successful btnOKClick sets it to true.
    mr = false;
}

void TfmRedUser::showRecord()
{
    auto text = [this](QLineEdit* box, const char* field) { box->setText(qSUser.text(QLatin1String(field))); };
    text(edNAME, "NAME");
    text(edFAM, "FAM");
    text(edIM, "IM");
    text(edOT, "OT");
    text(edLOCALID, "LOCALID");
    text(edDOL, "DOL");
    text(edDEPARTMENT_ID, "DEPARTMENT_ID");
    chbSIGNER->setChecked(nirt::isFlag(qSUser.text(QStringLiteral("SIGNER"))));
    chbSIGN_ORGANIZATION->setChecked(nirt::isFlag(qSUser.text(QStringLiteral("SIGN_ORGANIZATION"))));
    // When no item's data matches, findData gives -1 and the combo shows no selection.
    cbORGANIZATION->setCurrentIndex(cbORGANIZATION->findData(qSUser.text(QStringLiteral("ORGANIZATION_ID"))));
}

void TfmRedUser::btnPasswordClick()
{
    const QString password = askPassword();
    // An empty answer, which is what SetPassword returns on cancel, leaves both the account
    // password and PASSW unchanged.
    if (password.isEmpty())
        return;
    if (PersonalAccounts())
        accountPassword = password;
    else
        qSUser.setValue(QStringLiteral("PASSW"), password);
}

void TfmRedUser::btnOKClick()
{
    if (focusWidget())
        focusNextChild();
    // The name is taken from the record, not from the box. A typed "sysdba" is raised to "SYSDBA"
    // by the validator and refused here.
    Usr = qSUser.text(QStringLiteral("NAME"));
    if (Usr == QLatin1String("SYSDBA") || Usr == QLatin1String("USER"))
        throw Error(QStringLiteral("Недопустимое имя пользователя (") + Usr + QStringLiteral(")!"));
    // With personal accounts only a new user lacks a password: the others' are their accounts'.
    const bool personal = PersonalAccounts();
    auto noPassword = [&] {
        // Under personal accounts only a new user with no typed password counts; otherwise an
        // empty PASSW counts. LOCALADMIN rows skip the check entirely.
        return personal ? bNew && accountPassword.isEmpty() : qSUser.text(QStringLiteral("PASSW")).isEmpty();
    };
    if (!nirt::isFlag(qSUser.text(QStringLiteral("LOCALADMIN"))) && noPassword()) {
        // The password dialog gets one more chance. If the answer is still empty, the General tab
        // and the password button are shown and the dialog stays open.
        btnPasswordClick();
        if (noPassword()) {
            pcMain->setCurrentWidget(tsGeneral);
            btnPassword->setFocus();
            throw Error(QStringLiteral("Вы не ввели никакого пароля!"));
        }
    }
    {
        const nirt::WaitCursor wait;
        // An exception from SaveUser skips setting mr and accept, so the dialog stays open and mr
        // stays false.
        SaveUser(qSUser, accountPassword);
    }
    mr = true;
    accept();
}

// A null SERT converts to an empty byte array.
QByteArray TfmRedUser::sert() const { return qSUser.value(QStringLiteral("SERT")).toByteArray(); }

void TfmRedUser::setSert(const QByteArray& value)
{
    // An empty certificate is stored as null, the same rule bindText follows for empty text.
    qSUser.setValue(QStringLiteral("SERT"), value.isEmpty() ? QVariant() : QVariant(value));
}

void TfmRedUser::setRutokenText(const QString& text) { edSERTRutoken->setText(text); }

void TfmRedUser::setCryptoProText(const QString& text) { edSERTCryptoPro->setText(text); }

bool ShowUser(const QString& sUser)
{
    TfmRedUser editor;
    // An Error from open, for example an unknown user, propagates before exec, so no dialog is
    // shown.
    editor.open(sUser);
    editor.exec();
    return editor.mr;
}
