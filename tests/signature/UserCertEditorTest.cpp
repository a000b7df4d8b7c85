/*
 * Exercises the functions behind the employee-certificate editor: choosing from a list, refreshing
 * the two reference boxes, loading a certificate file, showing a stored certificate, and picking a
 * certificate from a token. FakeEditor stands in for the form and keeps the reference and both box
 * texts in memory. ScriptedUi supplies the file names that open dialogs return and records the
 * messages shown and the files launched. Modal list dialogs are answered by an SelListDriver
 * created before the call that opens them.
 */
#include "signature/SertEditor.h"

#include "TestCerts.h"
#include "TestDatabase.h"
#include "TokenFixture.h"
#include "platform/ScriptedUi.h"
#include "signature/Crypt.h"
#include "signature/SelList.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include "MessageOf.h"

#include <gtest/gtest.h>

using namespace nirt;
using namespace nirt::test;

namespace {


// Both box texts start as "old", so a test can tell whether a function wrote them, including
// writing an empty string.
struct FakeEditor : SertEditor {
    QByteArray value;
    QString rutoken = QStringLiteral("old");
    QString cryptoPro = QStringLiteral("old");

    QByteArray sert() const override { return value; }
    void setSert(const QByteArray& v) override { value = v; }
    void setRutokenText(const QString& t) override { rutoken = t; }
    void setCryptoProText(const QString& t) override { cryptoPro = t; }
};

// Acts on the list-choice dialog once it is shown modally.
class SelListDriver {
public:
    // The timer fires every 5 ms and keeps firing inside the modal dialog's own event loop, so the
    // driver must exist before the call that opens the dialog.
    explicit SelListDriver(std::function<void(TfmSelList&)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dlg = qobject_cast<TfmSelList*>(QApplication::activeModalWidget())) {
                // Stopping first means act_ runs at most once per driver; shown lets the test
                // check that the dialog appeared exactly once.
                timer_.stop();
                ++shown;
                act_(*dlg);
                if (dlg->isVisible()) // a failed expectation inside act_ must not leave it open
                    dlg->reject();
            }
        });
        timer_.start(5);
    }
    int shown = 0;

private:
    std::function<void(TfmSelList&)> act_;
    QTimer timer_;
};

// Throws on any failed open or short write, so a test never runs against a missing or partial
// file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable file reads as empty bytes, so a comparison with the expected certificate fails
    // instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SelectFromStrings, ListsTheLinesAndGivesTheChosenOne)
{
    // An empty list must return an empty string without showing a dialog; no driver exists yet to
    // close one.
    EXPECT_EQ(SelectFromStrings(QString(), QStringLiteral("x"), QStringLiteral("y")), QString());

    SelListDriver pickSecond([](TfmSelList& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выберите сертификат ЭП"));
        EXPECT_EQ(dlg.Label1->text(), QStringLiteral("Выберите ключ"));
        ASSERT_EQ(dlg.ListBox1->count(), 2);
        EXPECT_EQ(dlg.ListBox1->currentRow(), 0);
        EXPECT_TRUE(dlg.btnOK->isDefault());
        EXPECT_GE(dlg.width(), 300);
        // A double click in the list acts as "OK".
        QListWidgetItem* second = dlg.ListBox1->item(1);
        dlg.ListBox1->setCurrentItem(second);
        emit dlg.ListBox1->itemDoubleClicked(second);
    });
    // Lines are separated by CRLF, and the trailing CRLF adds no third item, which is why the
    // dialog must hold exactly two rows.
    EXPECT_EQ(SelectFromStrings(QStringLiteral("1a:2b\r\n3c:4d\r\n"), QStringLiteral("Выберите сертификат ЭП"),
                                QStringLiteral("Выберите ключ")),
              QStringLiteral("3c:4d"));
    EXPECT_EQ(pickSecond.shown, 1);

    SelListDriver cancel([](TfmSelList& dlg) { dlg.btnCancel->click(); });
    EXPECT_EQ(SelectFromStrings(QStringLiteral("1a:2b"), QStringLiteral("c"), QStringLiteral("l")), QString());
    EXPECT_EQ(cancel.shown, 1);
    // No override cursor may remain once the dialog has closed, whether by OK or by Cancel.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(UserCertEditor, BoxesShowTheReferenceByItsForm)
{
    // The serial bytes 01 12 34 AB CD appear in the box as "01 1234 ABCD": hex digits grouped in
    // fours counted from the right.
    TestCert t = makeCert({KeyAlg::Gost256, {{"CN", "x"}}, QByteArray::fromHex("011234ABCD")});
    const struct {
        QByteArray sert;
        QString rutoken;
        QString cryptoPro;
    } cases[] = {
        {QByteArray(), QString(), QString()},
        {QByteArray("1a:2b:3c"), QStringLiteral("1a:2b:3c"), QString()},
        {QByteArray(70, '7'), QString(70, QLatin1Char('7')), QString()},
        {t.der, QString(), QStringLiteral("01 1234 ABCD")},
    };
    for (const auto& c : cases) {
        FakeEditor ed;
        ed.value = c.sert;
        EnDisSert(ed);
        EXPECT_EQ(ed.rutoken, c.rutoken);
        EXPECT_EQ(ed.cryptoPro, c.cryptoPro);
    }
    FakeEditor notACertificate;
    // At 71 bytes a reference counts as a stored certificate, so bytes that do not parse as one
    // raise the load error.
    notACertificate.value = QByteArray(71, 'x');
    EXPECT_EQ(messageOf([&] { EnDisSert(notACertificate); }), "Не удалось загрузить сертификат!");
}

TEST(UserCertEditor, LoadTakesOnlyADerCertificate)
{
    QTemporaryDir dir;
    TestCert t = makeCert();
    const QString good = writeFile(dir, QStringLiteral("good.cer"), t.der);
    ScriptedUi ui;

    FakeEditor ed;
    ed.value = "1a:2b";
    // The queued path is what the open-file dialog returns for the next click.
    ui.files.push_back(good);
    btnLoadSertClick(ed);
    EXPECT_EQ(ed.value, t.der);
    EXPECT_EQ(ed.rutoken, QString());
    EXPECT_EQ(ed.cryptoPro, GetCertificateSerialNumber(t.der));
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].kind, QStringLiteral("open"));
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Загрузить сертификат из файла"));

    // Cancel leaves the value and refreshes the boxes.
    ed.rutoken = ed.cryptoPro = QStringLiteral("stale");
    // No file is queued, which the script treats as Cancel. The value stays, and both boxes are
    // rewritten from it.
    btnLoadSertClick(ed);
    EXPECT_EQ(ed.value, t.der);
    EXPECT_EQ(ed.cryptoPro, GetCertificateSerialNumber(t.der));

    // Only raw DER is accepted. The 60-byte case would pass for a token number by length, yet a
    // file load still demands a certificate.
    const QByteArray bad[] = {
        t.der.toBase64(),                              // a text (Base64) certificate file
        certPem(t.cert.get()),                         // the same with its PEM lines
        t.der.left(t.der.size() / 2),                  // truncated
        QByteArray::fromHex("d1e2f30405060708090a0b"), // random bytes
        QByteArray(60, '1'),                           // short enough to pass for a token number
    };
    for (const QByteArray& bytes : bad) {
        ui.files.push_back(writeFile(dir, QStringLiteral("bad.cer"), bytes));
        EXPECT_EQ(messageOf([&] { btnLoadSertClick(ed); }), "Не удалось загрузить сертификат!");
        // A failed load keeps the previous value, and the token box stays empty.
        EXPECT_EQ(ed.value, t.der);
        EXPECT_EQ(ed.rutoken, QString());
    }
}

TEST(UserCertEditor, ShowWritesNumberedFilesIntoTheTemporaryFolder)
{
    QTemporaryDir tmp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The temporary folder used for shown certificates comes from XDG_RUNTIME_DIR, so files land
    // in tmp/NIRT/; the old value is put back at the end.
    qputenv("XDG_RUNTIME_DIR", tmp.path().toUtf8());
    ScriptedUi ui;

    FakeEditor token;
    token.value = "1a:2b";
    // Neither a token reference nor an empty one can be shown, and both get the same information
    // message.
    btnShowSertClick(token);
    FakeEditor none;
    btnShowSertClick(none);
    ASSERT_EQ(ui.shown.size(), 2);
    for (const auto& s : ui.shown) {
        EXPECT_EQ(s.caption, QStringLiteral("Информация"));
        EXPECT_EQ(s.text, QStringLiteral("У сотрудника не указан сертификат ЭП КриптоПро."));
        EXPECT_EQ(s.icon, MsgIcon::Information);
    }

    TestCert t = makeCert();
    FakeEditor ed;
    ed.value = t.der;
    btnShowSertClick(ed);
    btnShowSertClick(ed);
    const QString folder = tmp.path() + QStringLiteral("/NIRT/");
    // Each call writes the next numbered file rather than overwriting, so two calls give
    // Certificat0 and Certificat1.
    EXPECT_EQ(ui.launched, (QStringList{folder + QStringLiteral("Certificat0.cer"), folder + QStringLiteral("Certificat1.cer")}));
    for (const QString& path : ui.launched) {
        EXPECT_EQ(readAll(path), t.der);
        // With the user bits masked out, only owner read and write may remain; group and others
        // get no access.
        EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                  QFile::ReadOwner | QFile::WriteOwner);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Without a default application for certificates the user learns where the file is.
    ui.opens = false;
    // When the launch fails, the file is still written, as number 2, and its path is reported.
    btnShowSertClick(ed);
    EXPECT_EQ(ui.messages().value(ui.messages().size() - 1),
              QStringLiteral("Файл сохранен: ") + folder + QStringLiteral("Certificat2.cer; не удалось открыть его программой по умолчанию"));

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// Each token test gets a fresh database and a fresh scripted UI.
class UserCertTokenTest : public ::testing::Test {
protected:
    TestDatabase db;
    ScriptedUi ui;
};

TEST_F(UserCertTokenTest, ChooseStoresTheNumberOfAValidCertificate)
{
    QTemporaryDir dir;
    QByteArray serial = QByteArray::fromHex("3a0102030405060708090a0b0c0d0e0f");
    TestCert expiredCert = makeCert({KeyAlg::Gost256, {{"CN", "Истекший"}}, serial, "20200101000000Z", "20210101000000Z"});
    // The expired certificate is laid out as files with its serial in colon-separated hex, the
    // form the token lists it by.
    const TokenCert expired{writeFile(dir, QStringLiteral("e.der"), expiredCert.der),
                            writeFile(dir, QStringLiteral("e.key"), expiredCert.keyPkcs8),
                            QString::fromLatin1(serial.toHex(':'))};
    const TokenCert& valid = tokenCert(0);

    FakeEditor ed;
    ed.value = "old";

    // No token at all: the token signer's message, nothing changed.
    EXPECT_EQ(messageOf([&] { btnSertClick(ed); }), "На этом компьютере не найдено ключей Рутокен ЭЦП 2.0!");
    EXPECT_EQ(ed.value, QByteArray("old"));

    TokenFolder token;
    // The certificates appear in the list in this order, so row 1 is the expired one.
    token.addSlot(QStringLiteral("a"), {QStringLiteral("pin=12345678")}, {&valid, &expired});

    SelListDriver cancel([](TfmSelList& dlg) { dlg.btnCancel->click(); });
    btnSertClick(ed);
    EXPECT_EQ(cancel.shown, 1);
    EXPECT_EQ(ed.value, QByteArray("old"));

    SelListDriver pickExpired([&](TfmSelList& dlg) {
        ASSERT_EQ(dlg.ListBox1->count(), 2);
        dlg.ListBox1->setCurrentRow(1);
        dlg.btnOK->click();
    });
    EXPECT_EQ(messageOf([&] { btnSertClick(ed); }),
              "Срок действия выбранного сертификата (" + expired.serialText.toStdString() + ") истек!");
    EXPECT_EQ(ed.value, QByteArray("old"));

    SelListDriver pickValid([&](TfmSelList& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выберите сертификат ЭП"));
        EXPECT_EQ(dlg.Label1->text(), QStringLiteral("Выберите ключ Рутокен ЭЦП 2.0"));
        EXPECT_EQ(dlg.ListBox1->item(0)->text(), valid.serialText);
        dlg.btnOK->click();
    });
    btnSertClick(ed);
    // The stored reference is the serial text's Latin-1 bytes. It shows in the token box, and the
    // other box is cleared.
    EXPECT_EQ(ed.value, valid.serialText.toLatin1());
    EXPECT_EQ(ed.rutoken, valid.serialText);
    EXPECT_EQ(ed.cryptoPro, QString());
    // The token library must not stay loaded once the choice is done.
    EXPECT_FALSE(tokenLibraryLoaded());
}

} // namespace
