/*
 * Feeds personal signing and release requests that are empty, not XML, of the wrong shape, cut off
 * or carrying NUL or bad bytes. Each one must be refused with its message, and rows must show the
 * stored EMD and SIGNS values unchanged. Requests with a document type declaration must be refused
 * without expanding or reading their entities. A 50 MB request must either be released whole or
 * refused whole.
 */
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "store/Query.h"

using namespace nirt::test;

namespace {

const QString kParse = QStringLiteral("Ошибка разбора XML: ");

// Requests the outside component may have stored: everything that can go wrong with the text.
class BadXmlTest : public SigningFixture {
protected:
    // What signing and release may touch, read back as one value.
    QByteArray rows(const QString& id)
    {
        // Reads through the data module's own transaction, so it sees what signing and release
        // have written.
        nirt::store::Query q(db.dm().Transaction);
        q.setSql(QStringLiteral("select e.XML, e.TS_PERS_SIGN, e.TS_MO_SIGN, s.SIGNER_ID, s.TEXT, s.TS_SIGN "
                                "from EMD e left join SIGNS s on s.EMDID = e.ID where e.ID = ? order by s.SIGNER_ID"));
        q.open({id});
        QByteArray all;
        // Six fields for each row of the join, each followed by '|', with null written as
        // "<null>". XML and TEXT are kept as raw bytes and the other fields as UTF-8 text, so any
        // change in any of them changes the value.
        for (int r = 0; r < q.recordCount(); ++r)
            for (int i = 0; i < 6; ++i)
                all += q.field(r, i).isNull()     ? QByteArray("<null>|")
                       : (i == 0 || i == 4) ? q.field(r, i).asBytes() + '|'
                                            : q.field(r, i).asString().toUtf8() + '|';
        q.close();
        return all;
    }
    // The last unsigned signature of IVANOVA ("U1"), so that her signing prepares the request.
    void addForSigning(const QString& id, const QByteArray& xml)
    {
        // U1 is the only signer, so IVANOVA's signing is the last one and prepares the request.
        addDocument(id, {QStringLiteral("U1")});
        db.exec(QStringLiteral("update EMD set XML=? where ID=?"), {xml, id});
    }
    // Every employee has signed: ready for the chief's release.
    void addForRelease(const QString& id, const QByteArray& xml)
    {
        addForSigning(id, xml);
        loginAs(QStringLiteral("IVANOVA"));
        // Fills the only SIGNS row with IVANOVA's signature of the document's text, as she is the
        // logged-in user.
        db.exec(QStringLiteral("update SIGNS set TEXT=?, TS_SIGN=current_timestamp where EMDID=?"),
                {SignDocumentText(documentText(id)), id});
    }
    std::string sign(const QString& id)
    {
        loginAs(QStringLiteral("IVANOVA"));
        ListOf list;
        list.ids = {id};
        list.current = id;
        return messageOf([&] { SignCurrentDocument(list); });
    }
    std::string release(const QString& id)
    {
        loginAs(QStringLiteral("GLAVVRACH"));
        const QString m = SendToNIRT(id);
        // An empty result reads as "<no error>", the same wording messageOf uses.
        return m.isEmpty() ? std::string("<no error>") : m.toStdString();
    }
};

QByteArray withNulAt(QByteArray x, const char* before)
{
    // Puts a NUL byte just before the first occurrence of before.
    x.insert(x.indexOf(before), '\0');
    return x;
}

// Ten levels of ten references each: a billion "lol" once expanded.
QByteArray billionLaughs()
{
    // Level 0 holds one "lol". Each level from 1 to 9 refers ten times to the level below, so lol1
    // is 10 copies, lol2 is 100 and lol9 is 10^9. The subset is left open, and withDoctype closes
    // it.
    QByteArray d = "<!DOCTYPE soap:Envelope [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
        QByteArray refs;
        for (int k = 0; k < 10; ++k)
            refs += "&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ";";
        d += "<!ENTITY lol" + QByteArray::number(i) + " \"" + refs + "\">";
    }
    return d;
}

// The request with a doctype after the declaration and a reference put into the document's title.
QByteArray withDoctype(const QString& id, const QByteArray& doctype, const QByteArray& reference)
{
    QByteArray x = requestFor(id, {QStringLiteral("U1")});
    // The doctype goes in just before the envelope and is closed with "]>", so it follows the XML
    // declaration.
    x.insert(x.indexOf("<soap:Envelope"), doctype + "]>");
    // The reference lands just before the title text, inside the ser:document element.
    x.insert(x.indexOf(" Выписной эпикриз</ser:document>"), reference);
    return x;
}

} // namespace

TEST_F(BadXmlTest, ARefusedRequestShowsItsMessageAndChangesNoRowInSigningOrRelease)
{
    const QByteArray good = requestFor(QStringLiteral("X"), {QStringLiteral("U1")});
    QByteArray utf8Tag = good;
    // Two bytes that are not valid UTF-8 go inside the messageId start tag.
    utf8Tag.replace("<ser:messageId>", "<ser:messageId\xFF\xFE>");
    const struct {
        const char* what;
        QByteArray xml;
        std::string message;
    } cases[] = {
        {"empty value", QByteArray(), (kParse + QStringLiteral("не найден корневой элемент документа (позиция 0)")).toStdString()},
        {"only blanks", "  \r\n\t", (kParse + QStringLiteral("не найден корневой элемент документа (позиция 5)")).toStdString()},
        {"not XML", "Service Unavailable",
         (kParse + QStringLiteral("не найден корневой элемент документа (позиция 19)")).toStdString()},
        {"wrong root", "<html><body><p>Ошибка 502</p></body></html>",
         "В запросе не найден вложенный раздел Header!"},
        {"envelope without a body", "<soap:Envelope xmlns:soap=\"u\"><soap:Header/></soap:Envelope>",
         "Неправильная структура ответа от сервиса!\rНе найдена секция \"Body\""},
        {"cut off", good.left(good.size() / 2), "<parse error>"},
        {"NUL byte inside an element", withNulAt(good, "<ser:system>"), "<parse error>"},
        {"NUL byte inside a tag", withNulAt(good, "Envelope>"), "<parse error>"},
        {"bad bytes where a tag ends", utf8Tag, "<parse error>"},
        {"doctype never closed", "<!DOCTYPE e [<!ENTITY a \"b\"><e/>", "<parse error>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString toSign = QStringLiteral("S%1").arg(++n), toRelease = QStringLiteral("R%1").arg(n);
        addForSigning(toSign, c.xml);
        addForRelease(toRelease, c.xml);
        const QByteArray signBefore = rows(toSign), releaseBefore = rows(toRelease);
        // Every case goes through both the signing of S-n and the release of R-n. For "<parse
        // error>" only the common prefix is checked, since the rest depends on the parser.
        for (const auto& [message, id] : {std::pair{sign(toSign), toSign}, std::pair{release(toRelease), toRelease}}) {
            if (c.message == "<parse error>")
                EXPECT_EQ(message.rfind(kParse.toStdString(), 0), 0u) << c.what << ": " << message;
            else
                EXPECT_EQ(message, c.message) << c.what << " " << id.toStdString();
        }
        EXPECT_EQ(rows(toSign), signBefore) << c.what;
        EXPECT_EQ(rows(toRelease), releaseBefore) << c.what;
    }
    // Every refusal comes back as a returned text; none of them is shown in a box.
    EXPECT_TRUE(ui.shown.isEmpty());
}

// A request with a document type declaration is no SOAP message: neither its personal signing
// nor its release completes it, nothing is stored, and no entity is expanded or read meanwhile.
TEST_F(BadXmlTest, ADoctypeIsRefusedWithoutExpandingOrReadingItsEntities)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    // A marker that must never appear in a message if the entity had been read.
    secret.write("SECRET-CONTENT");
    secret.close();
    const QByteArray file = "file://" + secret.fileName().toUtf8();
    const struct {
        const char* what;
        QByteArray doctype;
        QByteArray reference;
    } cases[] = {
        {"billion laughs", billionLaughs(), "&lol9;"},
        {"external file", "<!DOCTYPE soap:Envelope [<!ENTITY xxe SYSTEM \"" + file + "\">", "&xxe;"},
        {"system file", "<!DOCTYPE soap:Envelope [<!ENTITY pw SYSTEM \"file:///etc/passwd\">", "&pw;"},
        {"parameter entity", "<!DOCTYPE soap:Envelope [<!ENTITY % p SYSTEM \"" + file + "\"> %p;", ""},
        {"external doctype", "<!DOCTYPE soap:Envelope SYSTEM \"" + file + "\" [", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString id = QStringLiteral("E%1").arg(++n);
        const QByteArray xml = withDoctype(id, c.doctype, c.reference);
        addForSigning(id, xml);
        const QByteArray before = rows(id);
        const std::string refused = sign(id);
        EXPECT_NE(refused.find("(DOCTYPE)"), std::string::npos) << c.what << ": " << refused;
        EXPECT_EQ(rows(id), before) << c.what;
        const QString released = QStringLiteral("R%1").arg(n);
        addForRelease(released, withDoctype(released, c.doctype, c.reference));
        const QByteArray ready = rows(released);
        const std::string refusal = release(released);
        EXPECT_NE(refusal.find("(DOCTYPE)"), std::string::npos) << c.what << ": " << refusal;
        EXPECT_EQ(rows(released), ready) << c.what;
        // Neither message may hold the file's marker, a line from /etc/passwd or repeated "lol"
        // text, any of which would show that an entity was read or expanded.
        for (const std::string& m : {refused, refusal}) {
            EXPECT_EQ(m.find("SECRET"), std::string::npos) << c.what;
            EXPECT_EQ(m.find("root:"), std::string::npos) << c.what;
            EXPECT_EQ(m.find("lollol"), std::string::npos) << c.what;
        }
    }
}

TEST_F(BadXmlTest, FiftyMegabyteRequestsAreReleasedOrRefusedWhole)
{
    // Bytes that are not UTF-8 and a 50 MB title: the registry judges them, the program keeps them.
    const QString id = QStringLiteral("BIG");
    QByteArray big = requestFor(id, {QStringLiteral("U1")});
    // Bytes that are not UTF-8, followed by 50 MiB of 'A', go into the title; the release must
    // keep them exactly as they are.
    big.insert(big.indexOf(" Выписной эпикриз</ser:document>"), "\xC0\xFF\xE9t\xE9 " + QByteArray(50 * 1024 * 1024, 'A'));
    addForRelease(id, big);
    ASSERT_EQ(release(id), "<no error>");
    const QByteArray stored = storedXml(id);
    EXPECT_GT(stored.size(), 50 * 1024 * 1024);
    EXPECT_TRUE(stored.contains("\xC0\xFF\xE9t\xE9 AAAA"));
    // The stored request verifies against the document's text, giving 2.
    EXPECT_EQ(verifyRequest(stored, documentText(id)), 2);

    // Never closed: refused by the parser with nothing written.
    const QString open = QStringLiteral("OPEN");
    // The envelope and body are never closed, so the parser refuses the 50 MiB request and no row
    // changes.
    addForRelease(open, "<soap:Envelope><soap:Body>" + QByteArray(50 * 1024 * 1024, 'a'));
    const QByteArray before = rows(open);
    const std::string m = release(open);
    EXPECT_EQ(m.rfind(kParse.toStdString(), 0), 0u) << m;
    EXPECT_EQ(rows(open), before);
}
