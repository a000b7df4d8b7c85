/*
 * Drives the user editor (TfmRedUser) and the user directory (TfmUsers) against the AdminFixture
 * database with text full of quotes, SQL fragments, wildcards and Cyrillic, and checks that each
 * value is stored or searched for literally. Each test opens an editor through the fixture's open
 * helper, fills its line edits and presses OK. It then reads the row back with queries whose user
 * name is a bound parameter. Certificate loading takes a file whose path is pushed onto the
 * fixture's ui.files list, and messageOf captures any message the load raises. Each test ends with
 * expectSchemaAndUsers, which confirms that the three tables still exist and that S_USER holds
 * exactly the rows the test added.
 */
#include "admin/TfmRedUser.h"
#include "admin/TfmUsers.h"
#include "admin/UserList.h"

#include "AdminFixture.h"
#include "MessageOf.h"
#include "TestCerts.h"
#include "signature/Crypt.h"
#include "store/Query.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace nirt;
using namespace nirt::test;

namespace {

// The exact refusal text for a user name with a character outside digits, Latin letters, "_" and
// "$"; the name-rule cases below compare against it character for character.
const std::string kChars = "В имени пользователя допускаются только цифры, латинские буквы и символы \"_\",\"$\"!";

// What a user may type where a statement could be fooled by it.
const QString kTyped[] = {
    QStringLiteral("O'Brien"),
    QStringLiteral("'; drop table S_USER; --"),
    QStringLiteral("\" or 1=1 --"),
    QStringLiteral("Д'Артаньян-О''Нил"),
    QStringLiteral("x' || (select PASSW from S_USER)||'"),
    QStringLiteral("?"),
    QStringLiteral("%_\\"),
};

// Adds editor and row-reading helpers to AdminFixture; they read S_USER through bound parameters,
// so the hostile text under test never becomes part of the helpers' own SQL.
class TypedValues : public AdminFixture {
protected:
    std::unique_ptr<TfmRedUser> open(const QString& name, const QString& password = QStringLiteral("pw"))
    {
        auto ed = std::make_unique<TfmRedUser>();
        // Capturing by value keeps the password valid for as long as the editor holds the
        // callback, after this helper has returned.
        ed->askPassword = [password] { return password; };
        ed->open(name);
        return ed;
    }
    QString column(const QString& name, const char* col)
    {
        // Only the column name is spliced into the SQL, and it always comes from the tests' own
        // literals; the user name is bound as a parameter.
        return db.scalar(QStringLiteral("select %1 from S_USER where NAME = ?").arg(QLatin1String(col)), {name});
    }
    QByteArray sert(const QString& name)
    {
        store::Query q(db.dm().Transaction);
        // SERT is cast to blob so the certificate comes back as raw bytes that can be compared
        // byte for byte with the loaded file.
        q.setSql(QStringLiteral("select cast(SERT as blob) from S_USER where NAME = ?"));
        q.open({name});
        return q.field(0, 0).asBytes();
    }
    // Every table still there and the users a test made, nothing more.
    void expectSchemaAndUsers(int users)
    {
        // RDB$RELATIONS is Firebird's system table of relations; a "drop table" slipped into any
        // statement would bring this count below 3.
        EXPECT_EQ(count(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in ('S_USER', "
                                       "'EMD', 'SIGNS')")),
                  3);
        EXPECT_EQ(count(QStringLiteral("select count(*) from S_USER")), users);
    }
};

} // namespace

TEST_F(TypedValues, EveryTextFieldAndThePasswordAreStoredExactlyAsTyped)
{
    // Counted first because the fixture may already hold users; the final check adds the n rows
    // created here.
    const int before = count(QStringLiteral("select count(*) from S_USER"));
    int n = 0;
    for (const QString& v : kTyped) {
        // Names U1 to U7, one per kTyped entry, so each row can be found again by a plain name.
        const QString name = QStringLiteral("U%1").arg(++n);
        // Only the first 20 characters become the password, so the two longer entries ("'; drop
        // table S_USER; --" has 24) are cut; PASSW is compared with this cut text, not with v.
        const QString password = v.left(20);
        auto ed = open(QString(), password);
        ed->edNAME->setText(name);
        // The same hostile text goes into all six free-text fields, so one OK press covers every
        // column.
        for (QLineEdit* box : {ed->edFAM, ed->edIM, ed->edOT, ed->edDOL, ed->edDEPARTMENT_ID, ed->edLOCALID})
            box->setText(v);
        ed->btnOKClick();
        // ASSERT stops the loop on a failed save, before columns are read from a row that was
        // never written.
        ASSERT_TRUE(ed->mr) << v.toStdString();
        for (const char* col : {"FAM", "IM", "OT", "DOL", "DEPARTMENT_ID", "LOCALID"})
            EXPECT_EQ(column(name, col), v) << col << " " << v.toStdString();
        EXPECT_EQ(column(name, "PASSW"), password) << v.toStdString();
    }
    expectSchemaAndUsers(before + n);

    // Longer than the column: the box takes what fits and the row holds exactly that.
    auto ed = open(QString());
    ed->edNAME->setText(QStringLiteral("LONG"));
    // 30 characters repeated 40 times gives 1200 characters, far more than either column limit
    // checked below.
    const QString longText = QStringLiteral("О'Коннор; delete from S_USER; ").repeated(40);
    for (QLineEdit* box : {ed->edFAM, ed->edIM, ed->edOT, ed->edDOL})
        box->insert(longText);
    ed->btnOKClick();
    ASSERT_TRUE(ed->mr);
    // FAM is expected to hold the first 40 characters and DOL the first 100, so text is cut at the
    // start-anchored limit and not rejected.
    EXPECT_EQ(column(QStringLiteral("LONG"), "FAM"), longText.left(40));
    EXPECT_EQ(column(QStringLiteral("LONG"), "DOL"), longText.left(100));
    expectSchemaAndUsers(before + n + 1);
}

TEST_F(TypedValues, AUserNameWithSqlIsRefusedByTheNameRulesAndNothingIsWritten)
{
    const int before = count(QStringLiteral("select count(*) from S_USER"));
    // Each name is paired with the first rule it breaks: an apostrophe after Latin letters fails
    // the character rule, while a leading double quote fails the first-letter rule.
    const struct {
        QString typed;
        std::string message;
    } cases[] = {
        {QStringLiteral("O'BRIEN"), kChars},
        {QStringLiteral("X'; DROP TABLE EMD; --"), kChars},
        {QStringLiteral("\" OR 1=1 --"), "Имя пользователя должно начинаться с латинской буквы!"},
    };
    for (const auto& c : cases) {
        auto ed = open(QString());
        ed->edNAME->setText(c.typed);
        ed->edFAM->setText(QStringLiteral("Фамилия"));
        ed->edIM->setText(QStringLiteral("Имя"));
        ed->edOT->setText(QStringLiteral("Отчество"));
        // messageOf runs the OK press and returns the text of the error it raised, so the test
        // checks which rule refused the name, not just that one did.
        EXPECT_EQ(messageOf([&] { ed->btnOKClick(); }), c.message) << c.typed.toStdString();
        EXPECT_FALSE(ed->mr);
    }
    expectSchemaAndUsers(before);
}

TEST_F(TypedValues, CertificateFilesOfEveryKindEitherLoadWholeOrLeaveTheRowAsItWas)
{
    addUser(QStringLiteral("IVANOV"), QStringLiteral("Иванов Иван Иванович"), QStringLiteral("-"),
            QStringLiteral("ORG1"), QStringLiteral("pw"));
    const TestCert own = makeCert();
    // Gives the row a valid certificate first, so a refused load can be shown to leave exactly
    // this value in place.
    db.exec(QStringLiteral("update S_USER set SERT = ? where NAME = 'IVANOV'"), {own.der});
    // A 0x7F byte followed by 40 filler bytes makes a 41-byte serial whose high bit is clear, so
    // it stays positive as a DER integer.
    const QByteArray longSerial = QByteArray::fromHex("7F") + QByteArray(40, '\x5A');

    // Validity periods wholly in the past and wholly in the future; both are expected to load
    // whole, so the load does not reject a certificate for its dates.
    const TestCert expired = makeCert({KeyAlg::Gost256, {{"CN", "Истек"}}, QByteArray::fromHex("01"),
                                       "20100101000000Z", "20111231235959Z"});
    const TestCert future = makeCert({KeyAlg::Gost256, {{"CN", "Будущий"}}, QByteArray::fromHex("02"),
                                      "20900101000000Z", "20991231235959Z"});
    const TestCert rsa = makeCert({KeyAlg::Rsa, {{"CN", "RSA"}}});
    const TestCert longNumber = makeCert({KeyAlg::Gost256, {{"CN", "Длинный номер"}}, longSerial});
    const QByteArray refused = "Не удалось загрузить сертификат!";
    const struct {
        const char* what;
        QByteArray file;
        QByteArray message; // empty: taken whole
    } cases[] = {
        {"empty file", QByteArray(), refused},
        {"truncated DER", own.der.left(own.der.size() - 7), refused},
        {"PEM text", certPem(own.cert.get()), refused},
        {"random blob", QByteArray::fromHex("3082ffff0102030405060708090a0b0c0d0e0f"), refused},
        {"DER followed by other bytes", own.der + "trailing", {}},
        {"apostrophes and SQL", "'; update S_USER set SERT = null; --", refused},
        {"expired", expired.der, {}},
        {"not yet valid", future.der, {}},
        {"RSA key", rsa.der, {}},
        {"serial of 41 bytes", longNumber.der, {}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        auto ed = open(QStringLiteral("IVANOV"));
        // Every case reuses one file name; Truncate discards the previous case's bytes before the
        // new ones are written.
        const QString path = dir.filePath(QStringLiteral("x.cer"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.file);
        }
        ui.files.push_back(path);
        // Read before loading, so a refused file can be compared with the certificate stored until
        // then.
        const QByteArray before = sert(QStringLiteral("IVANOV"));
        const std::string m = messageOf([&] { btnLoadSertClick(*ed); });
        // OK is pressed even after a refused load and must still succeed, so a refusal leaves the
        // editor usable and the row unchanged.
        ed->btnOKClick();
        ASSERT_TRUE(ed->mr) << c.what;
        if (c.message.isEmpty()) {
            EXPECT_EQ(m, "<no error>") << c.what;
            EXPECT_EQ(sert(QStringLiteral("IVANOV")), c.file) << c.what;
            // The serial shown in the editor must equal what GetCertificateSerialNumber reports
            // for the same bytes.
            EXPECT_EQ(ed->edSERTCryptoPro->text(), GetCertificateSerialNumber(c.file)) << c.what;
        } else {
            EXPECT_EQ(m, c.message.toStdString()) << c.what;
            EXPECT_EQ(sert(QStringLiteral("IVANOV")), before) << c.what;
        }
    }
    // With its spaces removed, the reported serial equals all 41 bytes in upper-case hex, so long
    // serials are shown in full.
    EXPECT_EQ(GetCertificateSerialNumber(longNumber.der).remove(QLatin1Char(' ')),
              QString::fromLatin1(longSerial.toHex().toUpper()));
}

TEST_F(TypedValues, TheDirectorySearchMatchesTypedTextLiterally)
{
    addUser(QStringLiteral("OBRIEN"), QStringLiteral("O'Brien Джон Патрик"));
    addUser(QStringLiteral("DARTANYAN"), QStringLiteral("Д'Артаньян Шарль Ожье"));
    const int users = count(QStringLiteral("select count(*) from S_USER"));
    TfmUsers w;
    // The beep is silenced and showUser returns false, so searches that fail or succeed stay
    // inside the test.
    w.beep = [] {};
    w.showUser = [](const QString&) { return false; };
    w.openList();
    // Types the text the way a user would, runs the search and returns the name of the current
    // row, or an empty string when no row is current.
    const auto found = [&](const QString& typed) {
        w.edSearch->clear();
        w.edSearch->insert(typed);
        w.btnSearchClick();
        return w.current() ? w.current()->name : QString();
    };
    // Lower-case "o'bri" finds OBRIEN, so the match ignores case while the apostrophe is matched
    // as a plain character.
    EXPECT_EQ(found(QStringLiteral("o'bri")), QStringLiteral("OBRIEN"));
    EXPECT_EQ(found(QStringLiteral("Д'Арт")), QStringLiteral("DARTANYAN"));
    ui.shown.clear();
    for (const QString& typed : {QStringLiteral("' or 1=1 --"), QStringLiteral("%"), QStringLiteral("'; drop table S_USER; --")}) {
        found(typed);
        ASSERT_FALSE(ui.messages().isEmpty()) << typed.toStdString();
        // Each of these finds nothing and reports the not-found message quoting the typed text;
        // the "%" case shows that the wildcard is matched literally.
        EXPECT_EQ(ui.messages().last(), QStringLiteral("Подстрока \"%1\" не найдена.").arg(typed));
    }
    expectSchemaAndUsers(users);
}
