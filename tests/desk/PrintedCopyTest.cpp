// The viewer's printed copy: the document, one stamp per signature, the page footer, as a PDF.
#include "DeskFixture.h"
#include "TestCerts.h"
#include "desk/PrintedCopy.h"
#include "desk/TfmView.h"
#include "pipeline/DocumentView.h"
#include "platform/ExportNames.h"
#include "platform/ScriptedUi.h"
#include "store/Cp1251.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

QByteArray documentText(int paragraphs)
{
    // The declared windows-1251 encoding matches the toCp1251 conversion at the end. The stored
    // bytes and the bytes that get signed are therefore the same.
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ClinicalDocument>"
                               "<title>Протокол ЭКГ</title><component><structuredBody><component><section>"
                               "<title>Заключение</title><text>");
    for (int i = 1; i <= paragraphs; ++i)
        x += QStringLiteral("<paragraph>Абзац %1: ритм синусовый, &lt;b&gt;без&lt;/b&gt; изменений.</paragraph>").arg(i);
    x += QStringLiteral("</text></section></component></structuredBody></component></ClinicalDocument>");
    return store::toCp1251(x);
}

const TestCert& signersCert()
{
    // Built once and shared, so every signature and both S_USER rows carry the same certificate.
    // The serial and validity dates set here reappear on the stamp as "5E6F 7A8B" and "с
    // 01.01.2024 по 31.12.2035".
    static const TestCert cert = [] {
        CertSpec spec;
        spec.serial = QByteArray::fromHex("5E6F7A8B");
        spec.notBefore = QStringLiteral("20240101000000Z");
        spec.notAfter = QStringLiteral("20351231235959Z");
        return makeCert(spec);
    }();
    return cert;
}

QByteArray signatureOf(const QByteArray& text)
{
    const TestCert& cert = signersCert();
    ossl::BioPtr in = ossl::memReader(text);
    // CMS_DETACHED leaves the text out of the signature, so it can only be checked against the
    // text stored with the document. CMS_BINARY signs the bytes unchanged, keeping the CRLF in the
    // XML prolog intact.
    ossl::CmsPtr cms(CMS_sign(cert.cert.get(), cert.key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    i2d_CMS_bio(out.get(), cms.get());
    return ossl::memContents(out.get());
}

// The NIRT_BINARY_DIR macro is joined to the literal at compile time, and mkpath creates any
// missing parents. The returned path ends in a slash, so callers append a bare file name.
QString outputFolder()
{
    const QString dir = QStringLiteral(NIRT_BINARY_DIR "/test-output/desk");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

// Returns an empty string when the program is not on PATH, so a caller can tell a missing tool
// apart from real output. Otherwise it waits up to 60 seconds and fails the test on a timeout or a
// non-zero exit code, showing stderr.
QString run(const QString& program, const QStringList& args)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PrintedCopyTest : public DeskFixture {
protected:
    // D1: PETROV's signature verifies, ADMIN's was made over another text; IVANOV has not signed.
    QByteArray addTwoSignatureDocument(int paragraphs)
    {
        const QByteArray text = documentText(paragraphs);
        add(Doc("D1", "U'1", {"U'1"}, {"X", "A"}).numbered("ЭКГ-17"));
        db.exec(QStringLiteral("update EMD set TEXT=? where ID='D1'"), {text});
        db.exec(QStringLiteral("update SIGNS set TEXT=?, TS_SIGN=? where EMDID='D1' and SIGNER_ID='X'"),
                {signatureOf(text), QDateTime(QDate(2024, 3, 2), QTime(9, 15, 30))});
        // Signed over the text with extra bytes appended, so this signature cannot match the
        // stored text and its stamp reports a mismatch. Its later TS_SIGN puts it after the valid
        // stamp.
        db.exec(QStringLiteral("update SIGNS set TEXT=?, TS_SIGN=? where EMDID='D1' and SIGNER_ID='A'"),
                {signatureOf(text + "изменено"), QDateTime(QDate(2024, 3, 2), QTime(10, 0, 0))});
        db.exec(QStringLiteral("update S_USER set FAM='Петров', IM='Петр', OT='Петрович', DOL='Врач-кардиолог' "
                               "where NAME='PETROV'"));
        // Both signers have that certificate registered: the stamps judge the texts, not whose key it is.
        db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID in ('X', 'A')"), {signersCert().der});
        return text;
    }
};

} // namespace

TEST_F(PrintedCopyTest, ThePdfHoldsTheDocumentAStampPerSignatureAndTheFooterOnEveryPage)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    // 120 paragraphs are enough to spill past one page, which the footer check further down needs.
    const QByteArray text = addTwoSignatureDocument(120); // more than one page
    const desk::PrintedCopy copy = desk::ReadPrintedCopy(db.dm().Transaction, QStringLiteral("D1"), text, RenderDocument(text));
    ASSERT_EQ(copy.stamps.size(), 2);

    const QString pdf = outputFolder() + QStringLiteral("printed-copy.pdf");
    // Removing the old file keeps a stale PDF from a previous run from passing the checks if the
    // write fails.
    QFile::remove(pdf);
    desk::WritePrintedCopyPdf(copy, pdf);
    const QString all = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // simplified collapses the runs of spaces and line breaks that -layout produces, so phrases
    // match whatever the column spacing.
    const QString flat = all.simplified();

    // The document as the viewer renders it; markup in its text stays text.
    EXPECT_TRUE(flat.contains(QStringLiteral("Протокол ЭКГ"))) << flat.left(400).toStdString();
    EXPECT_TRUE(flat.contains(QStringLiteral("Абзац 120: ритм синусовый, <b>без</b> изменений.")));

    // PETROV's stamp, and ADMIN's printed as not verifying, never as signed.
    EXPECT_EQ(flat.count(QStringLiteral("Документ подписан электронной подписью")), 1);
    EXPECT_EQ(flat.count(QStringLiteral("Электронная подпись не подтверждена")), 1);
    for (const QString& expected : {QStringLiteral("Подписал: Петров Петр Петрович"),
                                    QStringLiteral("Должность: Врач-кардиолог"),
                                    QStringLiteral("Сертификат: 5E6F 7A8B"),
                                    QStringLiteral("Действителен: с 01.01.2024 по 31.12.2035"),
                                    QStringLiteral("Время подписания: 02.03.2024 09:15:30"),
                                    QStringLiteral("Статус подписи: верна"),
                                    QStringLiteral("Подписал: Admin Иван Иванович"),
                                    QStringLiteral("Время подписания: 02.03.2024 10:00:00"),
                                    QStringLiteral("Статус подписи: не соответствует тексту документа")})
        EXPECT_TRUE(flat.contains(expected)) << expected.toStdString() << "\n" << flat.right(1500).toStdString();
    // The valid stamp comes first (signed earlier), and both after the document.
    EXPECT_LT(flat.indexOf(QStringLiteral("Абзац 120")), flat.indexOf(QStringLiteral("Документ подписан")));
    EXPECT_LT(flat.indexOf(QStringLiteral("Документ подписан")), flat.indexOf(QStringLiteral("не подтверждена")));

    // The number and date and the page number on every page.
    const QStringList pages = all.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    const int n = static_cast<int>(pages.size());
    ASSERT_GE(n, 2);
    for (int i = 0; i < n; ++i) {
        const QString page = pages[i].simplified();
        EXPECT_TRUE(page.contains(QStringLiteral("Документ № ЭКГ-17 от 01.03.2024"))) << "page " << i + 1;
        EXPECT_TRUE(page.contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(n))) << "page " << i + 1;
    }
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    // An empty result means pdfinfo is not installed, so the paper-size check is skipped rather
    // than failed.
    EXPECT_TRUE(info.isEmpty() || info.contains(QStringLiteral("(A4)"))) << info.toStdString();

    // The first page as a picture, for a person to look at.
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(n),
                                     pdf, outputFolder() + QStringLiteral("printed-copy")});
}

TEST_F(PrintedCopyTest, SavePdfFromTheViewerWritesIntoTheExportFolderAndOpensTheFile)
{
    const QByteArray text = addTwoSignatureDocument(3);
    ScriptedUi ui;
    // The expected export name is computed before the viewer opens, so it can be compared with the
    // file that the PDF button launches.
    const QString before = GetNIRTTempFileName(QStringLiteral("Документ ЭКГ-17"), QStringLiteral("pdf"));
    bool clicked = false;
    // ShowView blocks in the modal viewer's own event loop, so this zero-delay timer runs inside
    // it. It presses the PDF button, then rejects the dialog so that ShowView returns.
    QTimer::singleShot(0, [&] {
        auto* view = qobject_cast<TfmView*>(QApplication::activeModalWidget());
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->btnPrint->isEnabled());
        view->grab().save(outputFolder() + QStringLiteral("viewer-buttons.png")); // for a person to look at
        view->btnPdf->click();
        clicked = true;
        view->reject();
    });
    ShowView(nullptr, QStringLiteral("D1"), QStringLiteral("Документ"), {});
    ASSERT_TRUE(clicked);
    // ScriptedUi records launched files instead of opening them. Exactly one launch means the PDF
    // was handed to the system once.
    ASSERT_EQ(ui.launched.size(), 1);
    const QString path = ui.launched.front();
    EXPECT_EQ(path, before);
    EXPECT_TRUE(path.startsWith(NirtExportFolder()));
    // A size above 1000 bytes shows that a real PDF was written, not an empty file.
    EXPECT_GT(QFileInfo(path).size(), 1000);
    QFile::remove(path);
}
