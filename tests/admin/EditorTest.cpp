/*
 * Drives the user editor against a fresh database. It covers saving a new user with its flags,
 * password and certificate, the password rule for ordinary users and administrators, a rename that
 * keeps the columns the editor has no control for, refusals that leave the editor open with its
 * input, and a stored certificate that cannot be read. The fixture's open() replaces the password
 * dialog with a counter and nextPassword, so each test sets what the dialog answers and checks how
 * often it was asked. column() reads one S_USER column back by user name.
 */
#include "admin/TfmRedUser.h"

#include "AdminFixture.h"
#include "MessageOf.h"
#include "TestCerts.h"
#include "signature/Crypt.h"
#include "platform/Application.h"
#include "store/DbError.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

// The message OK raises when a password is needed and the dialog gives an empty one.
const std::string kNoPassword = "Вы не ввели никакого пароля!";

class Editor : public AdminFixture {
protected:
    int asked = 0;
    QString nextPassword;

    // The editor with its password dialog answered by nextPassword.
    std::unique_ptr<TfmRedUser> open(const QString& name)
    {
        auto ed = std::make_unique<TfmRedUser>();
        // Stands in for the password dialog; an empty nextPassword acts as a cancelled dialog.
        ed->askPassword = [this] {
            ++asked;
            return nextPassword;
        };
        ed->open(name);
        return ed;
    }
    static void type(QLineEdit* box, const QString& text)
    {
        box->clear();
        // Key clicks know Latin letters only; other text is put in as a paste would.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(box, text);
        else
            box->insert(text);
    }
    QString column(const QString& name, const char* col)
    {
        // The column name is pasted into the statement, and only the user name is a parameter.
        return db.scalar(QStringLiteral("select %1 from S_USER where NAME = ?").arg(QLatin1String(col)), {name});
    }
};

} // namespace

TEST_F(Editor, NewUserIsSavedWithItsFlagsPasswordAndCertificate)
{
    const TestCert cert = makeCert();
    QTemporaryDir dir;
    const QString certFile = dir.filePath(QStringLiteral("user.cer"));
    {
        QFile f(certFile);
        // Writes the DER bytes so the load button can read them from disk.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cert.der);
    }

    // An empty name opens the editor on a new user.
    auto ed = open(QString());
    EXPECT_EQ(ed->windowTitle(), QStringLiteral("Добавление нового пользователя"));
    EXPECT_TRUE(ed->bNew);
    EXPECT_TRUE(ed->edNAME->isEnabled());
    EXPECT_TRUE(ed->btnPassword->isEnabled());
    // The organisation is fixed to the session's ORG1 and shown by its name.
    EXPECT_FALSE(ed->cbORGANIZATION->isEnabled());
    EXPECT_EQ(ed->cbORGANIZATION->currentText(), QStringLiteral("Больница 1"));
    EXPECT_EQ(ed->pcMain->tabText(0), QStringLiteral("Общие"));

    // Lower-case input is upper-cased as it is typed; digits, _ and $ are kept.
    type(ed->edNAME, QStringLiteral("d_artanyan$2"));
    EXPECT_EQ(ed->edNAME->text(), QStringLiteral("D_ARTANYAN$2"));
    type(ed->edFAM, QStringLiteral("Д'Артаньян"));
    type(ed->edIM, QStringLiteral("Шарль"));
    type(ed->edOT, QStringLiteral("Ожье"));
    type(ed->edDOL, QStringLiteral("Мушкетёр"));
    ed->chbSIGN_ORGANIZATION->click();
    // ScriptedUi hands this path to the file dialog the load button opens.
    ui.files.push_back(certFile);
    ed->btnLoadSert->click();
    // The loaded certificate's serial fills edSERTCryptoPro, and edSERTRutoken stays empty.
    EXPECT_EQ(ed->edSERTCryptoPro->text(), GetCertificateSerialNumber(cert.der));
    EXPECT_TRUE(ed->edSERTRutoken->text().isEmpty());

    // The apostrophe in the password must reach PASSW unchanged.
    nextPassword = QStringLiteral("pw'1");
    // A new ordinary user needs a password, so OK asks once before saving.
    ed->btnOKClick();
    EXPECT_TRUE(ed->mr);
    EXPECT_EQ(asked, 1);

    const QString name = QStringLiteral("D_ARTANYAN$2");
    EXPECT_EQ(column(name, "FAM"), QStringLiteral("Д'Артаньян"));
    EXPECT_EQ(column(name, "DOL"), QStringLiteral("Мушкетёр"));
    EXPECT_EQ(column(name, "SIGNER"), QStringLiteral("-"));
    EXPECT_EQ(column(name, "SIGN_ORGANIZATION"), QStringLiteral("+"));
    EXPECT_EQ(column(name, "LOCALADMIN"), QStringLiteral("-"));
    EXPECT_EQ(column(name, "ORGANIZATION_ID"), QStringLiteral("ORG1"));
    EXPECT_EQ(column(name, "PASSW"), QStringLiteral("pw'1"));
    // SERT holds the certificate, while FROLE, which has no control, stays null on a new row.
    EXPECT_EQ(count(QStringLiteral("select count(*) from S_USER where NAME = ? and SERT is not null and FROLE is null"),
                    {name}),
              1);
    // Read back as a blob in the fixture's transaction to compare the stored bytes with the DER
    // file.
    store::Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select cast(SERT as blob) from S_USER where NAME = ?"));
    q.open({name});
    EXPECT_EQ(q.field(0, 0).asBytes(), cert.der);
}

TEST_F(Editor, OrdinaryUserNeedsAPasswordAdministratorDoesNot)
{
    auto ed = open(QString());
    type(ed->edNAME, QStringLiteral("SIDOROV"));
    type(ed->edFAM, QStringLiteral("Сидоров"));
    type(ed->edIM, QStringLiteral("Сидор"));
    type(ed->edOT, QStringLiteral("Сидорович"));
    // nextPassword is empty, so the dialog counts as cancelled and OK refuses with kNoPassword.
    EXPECT_EQ(messageOf([&] { ed->btnOKClick(); }), kNoPassword);
    EXPECT_EQ(asked, 1);
    // The editor goes back to the general tab and stays open with mr false.
    EXPECT_EQ(ed->pcMain->currentWidget(), ed->tsGeneral);
    EXPECT_FALSE(ed->mr);
    EXPECT_EQ(users(QStringLiteral("SIDOROV")), 0);
    // The editor keeps its input: a password now, and the same OK saves.
    nextPassword = QStringLiteral("pw");
    // The same editor, with its input kept, now gets "pw" from the dialog and saves.
    ed->btnOKClick();
    EXPECT_TRUE(ed->mr);
    EXPECT_EQ(column(QStringLiteral("SIDOROV"), "PASSW"), QStringLiteral("pw"));

    // An administrator's row has no password and is saved as it is; its name cannot change.
    addUser(QStringLiteral("GLAVVRACH"), QStringLiteral("Главная Анна Петровна"), QStringLiteral("+"));
    // Reset, so the check below can show that the administrator's OK asks for nothing.
    asked = 0;
    auto admin = open(QStringLiteral("GLAVVRACH"));
    // An administrator's name and password controls are disabled; its save asks for no password
    // and leaves PASSW empty.
    EXPECT_FALSE(admin->edNAME->isEnabled());
    EXPECT_FALSE(admin->btnPassword->isEnabled());
    type(admin->edDOL, QStringLiteral("Главный врач"));
    admin->btnOKClick();
    EXPECT_TRUE(admin->mr);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(column(QStringLiteral("GLAVVRACH"), "DOL"), QStringLiteral("Главный врач"));
    EXPECT_TRUE(column(QStringLiteral("GLAVVRACH"), "PASSW").isEmpty());
}

TEST_F(Editor, RenameKeepsTheRowAndWhatHasNoControl)
{
    addUser(QStringLiteral("IVANOV"), QStringLiteral("Иванов Иван Иванович"), QStringLiteral("-"), QStringLiteral("ORG1"),
            QStringLiteral("old"));
    // FROLE and SS have no control in the editor. LOCALID carries an apostrophe and SERT holds
    // bytes that read as text, to show that a rename carries all of them over.
    db.exec(QStringLiteral("update S_USER set FROLE = 'R1', SS = '123-456', LOCALID = 'L''1', SERT = ? "
                           "where NAME = 'IVANOV'"),
            {QByteArray("01:02:0A")});
    const int before = count(QStringLiteral("select count(*) from S_USER"));

    auto ed = open(QStringLiteral("IVANOV"));
    EXPECT_EQ(ed->windowTitle(), QStringLiteral("Пользователь: \"IVANOV\""));
    EXPECT_FALSE(ed->bNew);
    EXPECT_TRUE(ed->edNAME->isEnabled());
    // These stored bytes show as they stand in edSERTRutoken.
    EXPECT_EQ(ed->edSERTRutoken->text(), QStringLiteral("01:02:0A"));
    EXPECT_EQ(ed->edLOCALID->text(), QStringLiteral("L'1"));
    type(ed->edNAME, QStringLiteral("petrov"));
    ed->btnOKClick();
    EXPECT_TRUE(ed->mr);
    EXPECT_EQ(asked, 0); // it has a password

    // The row count is the same and IVANOV is gone, so the row was renamed, not copied.
    EXPECT_EQ(count(QStringLiteral("select count(*) from S_USER")), before);
    EXPECT_EQ(users(QStringLiteral("IVANOV")), 0);
    EXPECT_EQ(column(QStringLiteral("PETROV"), "FROLE"), QStringLiteral("R1"));
    EXPECT_EQ(column(QStringLiteral("PETROV"), "SS"), QStringLiteral("123-456"));
    EXPECT_EQ(column(QStringLiteral("PETROV"), "LOCALID"), QStringLiteral("L'1"));
    EXPECT_EQ(column(QStringLiteral("PETROV"), "PASSW"), QStringLiteral("old"));
    EXPECT_EQ(column(QStringLiteral("PETROV"), "FAM"), QStringLiteral("Иванов"));

    // "Пароль..." replaces the password; a cancelled dialog keeps it.
    auto again = open(QStringLiteral("PETROV"));
    // An empty answer stands for a cancelled dialog, so the editor's record keeps "old".
    nextPassword.clear();
    again->btnPasswordClick();
    EXPECT_EQ(again->qSUser.text(QStringLiteral("PASSW")), QStringLiteral("old"));
    nextPassword = QStringLiteral("new");
    again->btnPasswordClick();
    // The new password reaches the database only through OK.
    again->btnOKClick();
    EXPECT_EQ(column(QStringLiteral("PETROV"), "PASSW"), QStringLiteral("new"));
}

TEST_F(Editor, RefusedSavesLeaveTheEditorOpenWithItsInput)
{
    // SYSDBA and USER are refused before anything else is asked or checked.
    for (const QString& name : {QStringLiteral("SYSDBA"), QStringLiteral("USER")}) {
        addUser(name, QStringLiteral("Системный Пользователь Сервера"));
        auto ed = open(name);
        EXPECT_EQ(messageOf([&] { ed->btnOKClick(); }),
                  "Недопустимое имя пользователя (" + name.toStdString() + ")!");
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(ed->mr);
    }

    addUser(QStringLiteral("KOZLOV"), QStringLiteral("Козлов Пётр Иванович"));
    nextPassword = QStringLiteral("pw");
    auto ed = open(QString());
    // A name that starts with a digit is refused by the editor itself.
    type(ed->edNAME, QStringLiteral("1abc"));
    type(ed->edFAM, QStringLiteral("Новиков"));
    type(ed->edIM, QStringLiteral("Иван"));
    type(ed->edOT, QStringLiteral("Иванович"));
    EXPECT_EQ(messageOf([&] { ed->btnOKClick(); }), "Имя пользователя должно начинаться с латинской буквы!");
    // A duplicate is the database's own refusal.
    type(ed->edNAME, QStringLiteral("KOZLOV"));
    // The DbError of the save comes out of OK, and KOZLOV's row keeps its own surname.
    EXPECT_THROW(ed->btnOKClick(), store::DbError);
    EXPECT_FALSE(ed->mr);
    EXPECT_EQ(column(QStringLiteral("KOZLOV"), "FAM"), QStringLiteral("Козлов"));
    // Corrected, the same editor saves.
    type(ed->edNAME, QStringLiteral("NOVIKOV"));
    ed->btnOKClick();
    EXPECT_TRUE(ed->mr);
    EXPECT_EQ(column(QStringLiteral("NOVIKOV"), "FAM"), QStringLiteral("Новиков"));
    // The first, refused name was never saved, not even in upper case.
    EXPECT_EQ(users(QStringLiteral("1ABC")), 0);
}

TEST_F(Editor, AStoredCertificateThatCannotBeReadDoesNotLockTheUserOut)
{
    addUser(QStringLiteral("IVANOV"), QStringLiteral("Иванов Иван Иванович"), QStringLiteral("-"), QStringLiteral("ORG1"),
            QStringLiteral("pw"));
    // 100 bytes of 'x' are no certificate, so loading it fails while the editor opens.
    db.exec(QStringLiteral("update S_USER set SERT = ? where NAME = 'IVANOV'"), {QByteArray(100, 'x')});
    QStringList shown;
    // Collects the messages of exceptions that reach the application's handler. The load failure
    // is reported there, and open() still returns an editor.
    Application::setExceptionHandler([&](std::exception_ptr e) { shown.append(QString::fromStdString(messageOf([&] {
                                                                    std::rethrow_exception(e);
                                                                }))); });
    auto ed = open(QStringLiteral("IVANOV"));
    // Cleared so the handler does not outlive the local list it writes to.
    Application::setExceptionHandler(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Не удалось загрузить сертификат!")});

    // Another certificate replaces it and is saved.
    const TestCert cert = makeCert();
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("new.cer")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cert.der);
    f.close();
    ui.files.push_back(f.fileName());
    btnLoadSertClick(*ed);
    EXPECT_EQ(ed->edSERTCryptoPro->text(), GetCertificateSerialNumber(cert.der));
    // The row keeps its password "pw", so OK saves without one.
    ed->btnOKClick();
    store::Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select cast(SERT as blob) from S_USER where NAME = 'IVANOV'"));
    q.open();
    EXPECT_EQ(q.field(0, 0).asBytes(), cert.der);
}
