/*
 * Checks that texts written into EMD rows by the outside component come back unchanged. These
 * texts include quotes, statement fragments, Cyrillic, markup and format specifiers, and they must
 * appear as-is in the main window's Sent folder list and in the last-error box. Releasing
 * documents that carry such texts must update only their own rows. Each test seeds rows through
 * the fixture's db and addDocument, logs in, then drives TfmMain or SendToNIRT and reads the
 * results back with column and db.scalar. The last test stores an oversized answer and checks that
 * the box shows a parse error and exactly 500 characters after its first line break.
 */
#include "SigningFixture.h"
#include "desk/DocumentList.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "pipeline/OrgSigning.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

// Texts the outside component may store where the program later shows or reuses them.
const QString kStored[] = {
    QStringLiteral("O'Brien"),
    QStringLiteral("'; drop table EMD; --"),
    QStringLiteral("\" or 1=1 --"),
    QStringLiteral("Д'Артаньян: «особый» случай"),
    QStringLiteral("<b>не разметка</b> &amp; %s %n"),
    QStringLiteral("x' || (select first 1 PASSW from S_USER) || '"),
};

// Adds to SigningFixture only the helper that turns a fresh row into a released, answered
// document.
class StoredValuesTest : public SigningFixture {
protected:
    // A released document that the outside component tried to send and answered with the value in
    // every text the list shows; it waits for the next attempt.
    void addAnswered(const QString& id, const QString& v, const QString& kind)
    {
        // The empty list gives the document no signers, so the update below alone makes it look
        // sent and answered.
        addDocument(id, {});
        // P_SURNAME takes the first 40 characters and DOCUMENTNUMBER the first 50. TEXT_RESPONSE
        // gets the UTF-8 bytes. SYNC_RESPONSE wraps the HTML-escaped value in an error
        // acknowledgment, so a correct XML parse yields exactly the value as the message.
        db.exec(QStringLiteral("update EMD set DESCRIPTION=?, ERROR=?, KIND=?, P_SURNAME=?, DOCUMENTNUMBER=?, "
                               "TS_MO_SIGN=current_timestamp, TEXT_RESPONSE=?, SYNC_RESPONSE=? where ID=?"),
                {v, v, kind, v.left(40), v.left(50), v.toUtf8(),
                 QByteArray("<e><Body><acknowledgment><status>error</status><errors><item><message>") +
                     v.toHtmlEscaped().toUtf8() + "</message></item></errors></acknowledgment></Body></e>",
                 id});
    }
};

} // namespace

TEST_F(StoredValuesTest, TextsOfTheOutsideComponentAreShownLiterallyAndChangeNoStatement)
{
    // ids keeps insertion order, so index k in ids is also the index of the text in kStored.
    QStringList ids;
    int n = 0;
    for (const QString& v : kStored) {
        // Each kind key starts with a quote, e.g. '1 for the first text, so the key is outside
        // text too.
        const QString kind = QStringLiteral("'%1").arg(++n);
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values (?, ?, 0)"), {kind, v});
        // Cut to 30 characters plus the counter, so IDs stay unique even when texts share a
        // beginning.
        ids << v.left(30) + QString::number(n); // the ID is outside text too
        addAnswered(ids.last(), v, kind);
    }
    loginAs(QStringLiteral("GLAVVRACH"));
    TfmMain main;
    wiring::wireAnswer(main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // In Qt, setCurrentIndex does not emit activated. Emitting it by hand runs the folder switch
    // as a user's choice would.
    main.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit main.cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_TRUE(main.waitForStatements());
    // Every seeded row must appear in Sent; a text that altered the list's statement would lose or
    // add rows.
    ASSERT_EQ(main.documents->query().recordCount(), static_cast<int>(std::size(kStored)));

    // Finds the view column bound to a field by scanning the model, or -1 when no column shows it.
    const auto columnOf = [&](const char* field) {
        for (int c = 0; c < main.documents->model().columnCount(); ++c)
            if (main.documents->model().fieldOf(c) == QLatin1String(field))
                return c;
        return -1;
    };
    for (int r = 0; r < main.documents->query().recordCount(); ++r) {
        // Rows may come back in any order, so each row is matched to its text through the ID it
        // shows.
        const QString id = main.documents->query().field(r, main.documents->query().fieldIndex(QStringLiteral("ID"))).asString();
        // indexOf gives -1 when the ID came back altered, which the next assertion reports with
        // the ID.
        const int k = static_cast<int>(ids.indexOf(id));
        ASSERT_GE(k, 0) << id.toStdString();
        const QString& v = kStored[k];
        for (const char* field : {"DESCRIPTION", "ERROR", "KIND_NAME"})
            EXPECT_EQ(main.documents->model().cellText(r, columnOf(field)), v) << field << " " << v.toStdString();

        // The row is made current first so that the box reads this row's SYNC_RESPONSE. Its
        // message is the fixed prefix plus the unescaped text.
        main.setCurrentRow(r);
        ui.shown.clear();
        main.btnLastError->click();
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_EQ(ui.shown[0].text, QStringLiteral("Сервис вернул ошибку!\r\n") + v) << v.toStdString();
    }
    // The ERROR column still holds each original text after the window has read and shown it.
    for (const QString& id : ids)
        EXPECT_EQ(column(id, "ERROR"), kStored[ids.indexOf(id)]);
    // An unchanged row count and no password read out show that no text ran as part of a
    // statement.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD")), QString::number(ids.size()));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from S_USER where PASSW is not null")), QStringLiteral("0"));
}

// Six documents carry the texts in DESCRIPTION and DOCUMENTNUMBER, next to one plain BYSTANDER
// row.
TEST_F(StoredValuesTest, ReleaseOfADocumentWithSuchTextsWritesOnlyItsOwnRow)
{
    int n = 0;
    for (const QString& v : kStored) {
        const QString id = v.left(30) + QString::number(++n);
        addDocument(id, {});
        db.exec(QStringLiteral("update EMD set DESCRIPTION=?, DOCUMENTNUMBER=? where ID=?"), {v, v.left(50), id});
    }
    addDocument(QStringLiteral("BYSTANDER"), {});
    loginAs(QStringLiteral("GLAVVRACH"));
    n = 0;
    for (const QString& v : kStored) {
        const QString id = v.left(30) + QString::number(++n);
        // An empty return from SendToNIRT is taken as success; the text is printed when it is not.
        ASSERT_EQ(SendToNIRT(id), QString()) << v.toStdString();
        EXPECT_EQ(column(id, "DESCRIPTION"), v);
        EXPECT_FALSE(column(id, "TS_MO_SIGN").isEmpty());
    }
    // Only the rows released by ID get TS_MO_SIGN. The count equals the six texts, so the
    // bystander was not touched.
    EXPECT_TRUE(column(QStringLiteral("BYSTANDER"), "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is not null")),
              QString::number(std::size(kStored)));
}

TEST_F(StoredValuesTest, AFiftyMegabyteAnswerOpensInTheBoxByItsBeginning)
{
    // About 50 MiB after opening tags that are never closed, so parsing the answer must fail.
    const QByteArray answer = "<e><Body><acknowledgment>" + QByteArray(50 * 1024 * 1024, 'x');
    addDocument(QStringLiteral("BIG"), {});
    db.exec(QStringLiteral("update EMD set TS_MO_SIGN=current_timestamp, SYNC_RESPONSE=? where ID='BIG'"), {answer});
    loginAs(QStringLiteral("GLAVVRACH"));
    TfmMain main;
    wiring::wireAnswer(main);
    main.show();
    main.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit main.cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_TRUE(main.waitForStatements());
    // BIG is the only Sent row, so it is current once the folder has loaded.
    ASSERT_EQ(main.currentId(), QStringLiteral("BIG"));
    main.btnLastError->click();
    ASSERT_EQ(ui.shown.size(), 1);
    const QString& text = ui.shown[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ошибка разбора XML: "))) << text.left(80).toStdString();
    // Counts what follows the first CRLF, e.g. for "Ошибка разбора XML: ...\r\n" plus 500
    // characters it gives 500.
    EXPECT_EQ(text.size() - text.indexOf(QStringLiteral("\r\n")) - 2, 500);
    // Showing the error leaves the stored answer at its full size.
    EXPECT_EQ(db.scalar(QStringLiteral("select octet_length(SYNC_RESPONSE) from EMD where ID='BIG'")),
              QString::number(answer.size()));
}
