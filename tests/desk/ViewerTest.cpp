// Seeing what is signed from the main window: the viewer on Enter, a double click and
// "Просмотр", signing from it, and each signature's status in the signers panel.
#include "DeskFixture.h"
#include "TestCerts.h"
#include "desk/DocumentList.h"
#include "desk/SignersPanel.h"
#include "desk/QueryTableModel.h"
#include "desk/SignatureBoard.h"
#include "desk/TfmMain.h"
#include "desk/TfmView.h"
#include "pipeline/DocumentView.h"
#include "platform/Error.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"
#include "store/Cp1251.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QStyle>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

// The document as CP1251 bytes, the encoding its header declares; the viewer must decode it to
// show the Cyrillic title and paragraph.
const QByteArray kText = store::toCp1251(QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ClinicalDocument><title>Протокол ЭКГ</title>"
    "<component><structuredBody><component><section><title>Заключение</title><text><paragraph>Ритм синусовый."
    "</paragraph></text></section></component></structuredBody></component></ClinicalDocument>"));

// The certificate PETROV signs with.
const TestCert& petrovCert()
{
    static const TestCert cert = makeCert();
    return cert;
}

// Signs the bytes with PETROV's key. With CMS_DETACHED the content is left out of the signature,
// so a check needs the stored document text. CMS_BINARY signs the bytes as they are, with no
// line-ending conversion.
QByteArray signatureOf(const QByteArray& text)
{
    const TestCert& cert = petrovCert();
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(cert.cert.get(), cert.key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // The CMS structure is written as DER into a memory BIO, and its contents are returned.
    i2d_CMS_bio(out.get(), cms.get());
    return ossl::memContents(out.get());
}

class ViewerTest : public DeskFixture {
protected:
    ScriptedUi ui;
    std::unique_ptr<TfmMain> w;

    void open()
    {
        // A new window for each call; a second open replaces the first, as after a session change.
        w = std::make_unique<TfmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ASSERT_TRUE(w->waitForStatements());
    }
    void setText(const QString& id, const QByteArray& text)
    {
        // Overwrites the stored text behind the window; the window sees it only at its next read.
        db.exec(QStringLiteral("update EMD set TEXT=? where ID=?"), {text, id});
    }
    // The status column of the signers panel, row by row, once the checks are done.
    QStringList statuses(int role = Qt::DisplayRole)
    {
        // The signers are read once the timer fires, by a statement of their own.
        for (int i = 0; i < 500 && (w->TimerMain->isActive() || w->statementRunning()); ++i)
            QTest::qWait(10);
        // The loop waits at most 500 × 10 ms for the timer and any statement; the signature checks
        // then finish separately.
        w->signers->signBoard->waitForChecks();
        QStringList out;
        for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
            out << w->signers->dsSigns->index(r, w->signers->dsSigns->columnCount() - 1).data(role).toString();
        return out;
    }
    // Runs check on the viewer as soon as it is shown, then closes it (unless check did).
    void onViewer(const std::function<void(TfmView&)>& check)
    {
        // The viewer is modal, so the click that opens it blocks; a zero timer fires inside its
        // event loop, where activeModalWidget finds it. An ASSERT failure returns only from this
        // lambda.
        QTimer::singleShot(0, [check] {
            auto* view = qobject_cast<TfmView*>(QApplication::activeModalWidget());
            ASSERT_NE(view, nullptr);
            check(*view);
            // Signing closes the viewer itself, so reject only while it is still open.
            if (view->isVisible())
                view->reject();
        });
    }
};

} // namespace

TEST_F(ViewerTest, EnterADoubleClickAndTheButtonOpenTheDocumentAsAPersonReadsIt)
{
    add(Doc("D1", "U'1", {"U'1"}));
    setText(QStringLiteral("D1"), kText);
    open();
    EXPECT_TRUE(w->btnView->isEnabled());
    EXPECT_FALSE(w->btnView->toolTip().isEmpty());

    int shown = 0;
    // Counts each viewer shown; since the viewer is modal, the count is already updated when the
    // click or key returns.
    const auto expectDocument = [&](TfmView& v) {
        ++shown;
        EXPECT_TRUE(v.windowTitle().contains(QStringLiteral("D1")));
        const QString text = v.edDocument->toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("Протокол ЭКГ"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Ритм синусовый."))) << text.toStdString();
        // The XML tab shows the source indented with two spaces per level, as the expected title
        // line shows.
        v.tabs->setCurrentWidget(v.edXml);
        EXPECT_TRUE(v.edXml->toPlainText().contains(QStringLiteral("  <title>Протокол ЭКГ</title>")));
        EXPECT_FALSE(v.lblNote->isVisible());
        // The viewer's sign button follows the enabled state of the main window's button.
        EXPECT_EQ(v.btnSign->isEnabled(), w->btnSign->isEnabled());
    };
    w->gMain->setFocus();
    onViewer(expectDocument);
    QTest::keyClick(w->gMain, Qt::Key_Return);
    EXPECT_EQ(shown, 1) << "Enter";
    onViewer(expectDocument);
    // The cell at row 0, column 1 of the list.
    const QRect cell = w->gMain->visualRect(w->documents->model().index(0, 1));
    // A double click arrives after the press and release of its first click.
    QTest::mouseClick(w->gMain->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w->gMain->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(shown, 2) << "double click";
    onViewer(expectDocument);
    w->btnView->click();
    EXPECT_EQ(shown, 3);
}

TEST_F(ViewerTest, SigningFromTheViewerRunsTheMainWindowsSigning)
{
    add(Doc("D1", "U'1", {"U'1"}));
    open();
    int signings = 0;
    // Replaces the main window's signing with a counter, so the test sees whether the viewer
    // routes its click there.
    w->actions.sign = [&] { ++signings; };
    onViewer([](TfmView& v) {
        ASSERT_TRUE(v.btnSign->isEnabled()); // folder "На подпись"
        v.btnSign->click();
        // Signing closes the viewer.
        EXPECT_FALSE(v.isVisible());
    });
    w->btnView->click();
    EXPECT_EQ(signings, 1);

    // With the signing road that takes what was shown: the viewer's document and its bytes as shown.
    setText(QStringLiteral("D1"), kText);
    QString signedId;
    QByteArray signedText;
    // Once signShown is set, signing from the viewer takes this road instead of actions.sign,
    // which is why signings stays at 1 below.
    w->signShown = [&](const QString& id, const QByteArray& text) {
        signedId = id;
        signedText = text;
    };
    onViewer([&](TfmView& v) {
        // The stored text changes while the viewer is open; the bytes signed must still be those
        // shown, kText, not the new row.
        setText(QStringLiteral("D1"), kText + "later"); // changed while the viewer shows it
        v.btnSign->click();
    });
    w->btnView->click();
    EXPECT_EQ(signings, 1);
    EXPECT_EQ(signedId, QStringLiteral("D1"));
    EXPECT_EQ(signedText, kText);
    // Cleared so later clicks go back to actions.sign.
    w->signShown = {};

    // Where the main window's button is disabled, so is the viewer's.
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    // Setting the index alone does not emit activated, so the signal is raised by hand.
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    // D2 is released and signed by U'1, so it sits in the sent folder, where signing is off.
    add(Doc("D2", "U'1", {}, {"U'1"}).released());
    w->miRefreshClick();
    ASSERT_TRUE(w->waitForStatements());
    ASSERT_FALSE(w->btnSign->isEnabled());
    onViewer([](TfmView& v) { EXPECT_FALSE(v.btnSign->isEnabled()); });
    w->btnView->click();
    EXPECT_EQ(signings, 1);
}

TEST_F(ViewerTest, EachSignatureShowsWhetherItStillMatchesTheText)
{
    // Three signer rows: X gets a valid signature under the registered certificate, A gets bytes
    // that are no CMS, and U'1 gets none.
    add(Doc("D1", "U'1", {"U'1"}, {"X", "A"}));
    setText(QStringLiteral("D1"), kText);
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID='D1' and SIGNER_ID='X'"), {signatureOf(kText)});
    db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID='X'"), {petrovCert().der});
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID='D1' and SIGNER_ID='A'"), {QByteArray("garbage")});
    open();
    w->setCurrentRow(0);
    // Rows: ADMIN (A), IVANOV (U'1, not signed), PETROV (X); the order is the server's.
    const auto statusOf = [&](const QString& name, int role = Qt::DisplayRole) {
        const QStringList s = statuses(role);
        for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
            if (w->signers->qSigns.field(r, w->signers->qSigns.fieldIndex(QStringLiteral("NAME"))).asString() == name)
                return s.value(r);
        return QStringLiteral("<no row>");
    };
    // A word with an icon in the narrow column, the whole reason in the tooltip.
    EXPECT_EQ(statusOf(QStringLiteral("PETROV")), QStringLiteral("верна"));
    // A signer who has not signed has an empty status.
    EXPECT_EQ(statusOf(QStringLiteral("IVANOV")), QString());
    EXPECT_EQ(statusOf(QStringLiteral("ADMIN")), QStringLiteral("не проверена"));
    EXPECT_TRUE(statusOf(QStringLiteral("ADMIN"), Qt::ToolTipRole).startsWith(QStringLiteral("Подпись: не проверяется: ")));
    const QString details = statusOf(QStringLiteral("PETROV"), Qt::ToolTipRole);
    EXPECT_TRUE(details.startsWith(QStringLiteral("Подпись: верна; цепочка сертификата не проверяется"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Сертификат: CN = Тестовый врач"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Серийный номер: 1234 ABCD")));
    EXPECT_TRUE(details.contains(QStringLiteral("В момент подписания сертификат действовал.")));
    // Every word the column shows fits it beside its icon at the default width.
    const int statusColumn = w->signers->dsSigns->columnCount() - 1;
    // For each word, the text width plus the small icon plus 16 pixels of margin must fit the
    // column's default width.
    const int room = w->gSigns->columnWidth(statusColumn);
    const int icon = w->gSigns->style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (const char* word : {"верна", "неверна", "не проверена"})
        EXPECT_LE(w->gSigns->fontMetrics().horizontalAdvance(QString::fromUtf8(word)) + icon + 16, room) << word;
    // "проверяется…" shows before a check ends, and has no icon then.
    EXPECT_LE(w->gSigns->fontMetrics().horizontalAdvance(QStringLiteral("проверяется…")) + 16, room); // no icon yet
    for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
        if (!statuses().value(r).isEmpty()) {
            // Each row with a status carries an icon.
            EXPECT_FALSE(w->signers->dsSigns->index(r, statusColumn).data(Qt::DecorationRole).value<QIcon>().isNull());
        }
    // When H2_GRAB is set, a screenshot of the window is saved to that path.
    if (!qEnvironmentVariableIsEmpty("H2_GRAB"))
        w->grab().save(qEnvironmentVariable("H2_GRAB"));

    // Enter on a row tells the same.
    for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
        if (w->signers->qSigns.field(r, w->signers->qSigns.fieldIndex(QStringLiteral("NAME"))).asString() == QLatin1String("PETROV"))
            w->gSigns->setCurrentIndex(w->signers->dsSigns->index(r, 0));
    w->gSigns->setFocus();
    // Enter on the signer's row shows a message with the same text as the tooltip.
    QTest::keyClick(w->gSigns, Qt::Key_Return);
    ASSERT_FALSE(ui.shown.isEmpty());
    EXPECT_EQ(ui.shown.back().text, details);

    // The text changed behind the program's back: the status turns at the next reload.
    setText(QStringLiteral("D1"), kText + "изменено");
    // After the refresh the stored signature no longer matches the changed text.
    w->miRefreshClick();
    EXPECT_EQ(statusOf(QStringLiteral("PETROV")), QStringLiteral("неверна"));
    EXPECT_TRUE(statusOf(QStringLiteral("PETROV"), Qt::ToolTipRole)
                    .startsWith(QStringLiteral("Подпись: не соответствует тексту документа")));

    // The text back, but PETROV's registered certificate is another one now.
    setText(QStringLiteral("D1"), kText);
    // The text matches again, but the registered certificate is a new one, so the signature was
    // made with another certificate.
    db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID='X'"), {makeCert().der});
    w->miRefreshClick();
    EXPECT_EQ(statusOf(QStringLiteral("PETROV")), QStringLiteral("неверна"));
    EXPECT_TRUE(statusOf(QStringLiteral("PETROV"), Qt::ToolTipRole)
                    .startsWith(QStringLiteral("Подпись: сделана не сертификатом, указанным для сотрудника")));
}

TEST(LargeDocumentViewer, ShowsItsFirstSectionAtOnceAndTheWholeOnceTheSlicesEnd)
{
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ClinicalDocument>"
                               "<title>Выписной эпикриз</title><component><structuredBody>");
    int sections = 0;
    // The length is counted in QString characters; each section adds a title, two paragraphs and a
    // 20-row table.
    while (x.size() < 1024 * 1024) { // four times what the window takes in at once
        x += QStringLiteral("<component><section><title>Раздел %1</title><text><paragraph>Абзац %1.</paragraph>"
                            "<table><tbody>").arg(++sections);
        for (int r = 0; r < 20; ++r)
            x += QStringLiteral("<tr><td>Показатель %1</td><td>%2 ед.</td></tr>").arg(r).arg(sections);
        x += QStringLiteral("</tbody></table><paragraph>Конец раздела %1.</paragraph></text></section></component>")
                 .arg(sections);
    }
    x += QStringLiteral("</structuredBody></component></ClinicalDocument>");
    const DocumentView rendered = RenderDocument(store::toCp1251(x));
    ASSERT_TRUE(rendered.structured);
    // The renderer gives one piece per section plus one more.
    ASSERT_EQ(rendered.pieces.size(), sections + 1);

    // Built straight from the rendered view, with no database behind it.
    TfmView v(QStringLiteral("D1"), rendered, {});
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    const QString first = v.edDocument->toPlainText();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Выписной эпикриз\n"))) << first.left(200).toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("Конец раздела 1.")));
    // Only the first slices are in so far: the first section is shown but the last is not.
    EXPECT_FALSE(v.documentComplete());
    EXPECT_FALSE(first.contains(QStringLiteral("Конец раздела %1.").arg(sections)));

    // The XML tab, shown while the document is still coming, starts with its first lines too.
    v.tabs->setCurrentWidget(v.edXml);
    EXPECT_TRUE(v.edXml->toPlainText().startsWith(QStringLiteral("<?xml")));
    EXPECT_FALSE(v.xmlComplete());

    // The slices arrive through the event loop; the wait is capped at 240 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.documentComplete() && v.xmlComplete(); }, 240000));
    QTextDocument whole;
    // The finished edit must hold the same plain text that a QTextDocument gives for the whole
    // HTML.
    whole.setHtml(rendered.html);
    EXPECT_EQ(v.edDocument->toPlainText(), whole.toPlainText());
    EXPECT_EQ(v.edXml->toPlainText(), rendered.xml);
}

TEST_F(ViewerTest, AnInvalidSignatureGoesBackToItsEmployeeFromTheSignersPanel)
{
    // D1 is signed by X and U'1, so it is not in anyone's to-sign list.
    add(Doc("D1", "U'1", {}, {"X", "U'1"}));
    setText(QStringLiteral("D1"), kText);
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID='D1' and SIGNER_ID='X'"), {signatureOf(kText)});
    // U'1's signature covers other text, so it cannot match; the doubled apostrophe is SQL's
    // escape for 'U''1'.
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID='D1' and SIGNER_ID='U''1'"),
            {signatureOf(kText + "другой")});
    // Both signers are registered with the certificate that made the signatures, so only U'1's
    // text mismatch makes a signature invalid.
    db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID in ('X', 'U''1')"), {petrovCert().der});
    // Not offered to a user who may not release.
    open();
    // Under the default session the send-back action is not created at all.
    EXPECT_EQ(w->miSendBack, nullptr);

    setSession(QStringLiteral("ORGSIGN"));
    open();
    ASSERT_NE(w->miSendBack, nullptr);
    EXPECT_TRUE(w->gSigns->actions().contains(w->miSendBack));
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Signed)); // signed, ready for release
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Signed));
    ASSERT_TRUE(w->waitForStatements());
    w->setCurrentRow(0);
    // Called for its wait, so the signers and their checks are ready before a row is chosen.
    statuses();
    const auto selectSigner = [&](const QString& id) {
        for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
            if (w->signers->qSigns.field(r, w->signers->qSigns.fieldIndex(QStringLiteral("SIGNER_ID"))).asString() == id)
                w->gSigns->setCurrentIndex(w->signers->dsSigns->index(r, 0));
    };
    const auto signedRows = [&] {
        // Lists the IDs of signers whose TS_SIGN is set, sorted and joined with commas.
        return db.scalar(QStringLiteral("select list(SIGNER_ID, ',') from (select SIGNER_ID from SIGNS where EMDID='D1' "
                                        "and TS_SIGN is not null order by SIGNER_ID)"));
    };
    // A valid signature is not sent back.
    selectSigner(QStringLiteral("X"));
    QString refusal;
    try {
        // The error leaves trigger and reaches the test's catch.
        w->miSendBack->trigger(); // raised to the application's handler in the program
    } catch (const nirt::Error& e) {
        refusal = e.message();
    }
    EXPECT_EQ(refusal, QStringLiteral("Подпись сотрудника верна: возвращать документ на подпись не нужно."));
    EXPECT_EQ(signedRows(), QStringLiteral("U'1,X"));

    selectSigner(QStringLiteral("U'1"));
    // The confirmation is answered Yes, so the send-back goes ahead.
    ui.answers = {nirt::Answer::Yes};
    w->miSendBack->trigger();
    // U'1's signing is cleared and X's remains.
    EXPECT_EQ(signedRows(), QStringLiteral("X"));
    EXPECT_EQ(ui.shown.back().caption, QStringLiteral("Подтверждение"));
    EXPECT_TRUE(ui.shown.back().text.contains(QStringLiteral("не соответствует тексту документа")))
        << ui.shown.back().text.toStdString();
}
