/*
 * Tests PrepareXML, which completes a parsed registration request in place and returns an empty
 * string on success or the text of the first missing required element. Fields come from an EmdRow,
 * the registry settings, the site address and a MemoryRequestData that supplies the previous
 * registry number and the signature bytes per signer. It sets clientEntityId, messageId and
 * system, and adds orgSignature, signature data (Base64) with a CRC-32 checksum, and replace with
 * root and version. Created elements get the "ser" prefix, with an xmlns:ser declaration wherever
 * that prefix is not already bound to the service namespace. Some failures are thrown rather than
 * returned and are caught with messageOf.
 */
#include "MemoryRequestData.h"
#include "MessageOf.h"
#include "TestDatabase.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"

#include <QFile>
#include <gtest/gtest.h>
#include <zlib.h>

using nirt::test::messageOf;

namespace {

// Service namespace: created elements must be in it, and it is the expected value of any xmlns:ser
// they carry.
const QString kNs = QStringLiteral("http://registry.nirt.local/iehr/emdr/service/");
// Canonical lower-case GUID, the value expected in clientEntityId after a run.
const QString kClient = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Throwing makes the test fail at once when a request file cannot be opened, instead of running on
// an empty document.
QByteArray fixture(const char* name)
{
    QFile f(nirt::test::sourceFile(QStringLiteral("tests/pipeline/requests/") + QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("fixture ") + name);
    return f.readAll();
}

// Follows local names from the document element; a null node when a step is missing.
pugi::xml_node at(const pugi::xml_document& doc, const QString& path)
{
    // Paths start below the document element, so "Header" names a child of the envelope, and steps
    // can omit prefixes the documents use.
    pugi::xml_node n = doc.document_element();
    for (const QString& step : path.split(QLatin1Char('/')))
        n = SelectNode(n, step);
    return n;
}

// Text of the element a path leads to.
QString textAt(const pugi::xml_document& doc, const QString& path) { return NodeText(at(doc, path)); }

// Local names of the element children in order.
QStringList childNames(pugi::xml_node n)
{
    QStringList names;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element)
            names.append(QString::fromUtf8(c.name()).section(QLatin1Char(':'), -1));
    return names;
}

QString crcText(const QByteArray& b)
{
    // CRC-32 seeded with 0, written as an unsigned decimal number: the checksum text PrepareXML is
    // expected to write.
    return QString::number(crc32(0, reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size())));
}

class PrepareXMLTest : public ::testing::Test {
protected:
    // Answers database reads from memory; each test sets previous and may add signatures.
    MemoryRequestData data;
    // Site address; the regional-system test changes it between runs.
    QString pelmar = QStringLiteral("192.168.5.5");
    // The first field is the ID that must appear as messageId.
    EmdRow row{QStringLiteral("EMD-1"), QStringLiteral("N-1"), QStringLiteral("ORG1"), QStringLiteral("1")};
    pugi::xml_document doc;

    PrepareXMLTest()
    {
        // Explicit lengths keep the bytes after embedded NULs, so the Base64 and CRC checks cover
        // every byte of the signature.
        data.signatures.insert(QStringLiteral("U1"), QByteArray("\x30\x82\x01\x00signature-one\xff", 17));
        data.signatures.insert(QStringLiteral("U2"), QByteArray("second \x00 signature", 18));
    }
    QString run()
    {
        // The context is rebuilt on each call, so a changed pelmar or data takes effect on the
        // next run.
        const PrepareContext ctx{RegistrySettings{kNs, kClient, QStringLiteral("10.1.2.3")}, pelmar, data};
        // Changes doc in place and returns the message; an empty result means the request was
        // completed.
        return PrepareXML(row, doc, ctx);
    }
    // Replaces the document's content, so one fixture object can load several requests in a loop.
    void load(const QByteArray& xml) { LoadXml(doc, xml); }
};

} // namespace

TEST_F(PrepareXMLTest, CompletesARealisticRequestAndKeepsWhatItDoesNotTouch)
{
    load(fixture("full.xml"));
    data.previous = QStringLiteral("E-77/3");
    // The fixture's previous registration number "E-77/3" is split at '/' into root "E-77" and
    // version "3".
    ASSERT_EQ(run(), QString());

    EXPECT_EQ(childNames(at(doc, QStringLiteral("Header"))),
              QStringList({"Action", "MessageID", "transportHeader", "emdrTransportHeader"}));
    EXPECT_EQ(textAt(doc, QStringLiteral("Header/transportHeader/authInfo/clientEntityId")), kClient);
    EXPECT_EQ(childNames(at(doc, QStringLiteral("Header/emdrTransportHeader"))), QStringList({"priority"}));

    // The expected order pins where the created elements go relative to the ones already there;
    // both personalSignature elements are kept.
    const pugi::xml_node R = at(doc, QStringLiteral("Body/registerDocumentRequest"));
    EXPECT_EQ(childNames(R), QStringList({"messageId", "system", "patient", "orgSignature", "document",
                                          "personalSignature", "personalSignature", "replace"}));
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/messageId")), row.ID);
    // The site address does not contain the regional server address, so the non-regional system is
    // written.
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/system")), QStringLiteral("emdr-rmis-133"));
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/replace/root")), QStringLiteral("E-77"));
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/replace/version")), QStringLiteral("3"));
    // The escaped ampersand comes back as a plain character, so untouched text is preserved.
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/document/description")),
              QStringLiteral("Выписной эпикриз & справка"));

    // "ser" is declared by the envelope for the service namespace: nothing declared again.
    const pugi::xml_node org = SelectNode(R, QStringLiteral("ser:orgSignature"));
    ASSERT_TRUE(org);
    EXPECT_FALSE(org.attribute("xmlns:ser"));

    // Signature blocks are taken in document order and matched to signers U1 and U2; each gets the
    // Base64 of its bytes as data and their CRC-32 as checksum, and nothing else.
    int n = 0;
    for (pugi::xml_node c : R.children("ser:personalSignature")) {
        const QByteArray sig = data.signatures.value(n == 0 ? QStringLiteral("U1") : QStringLiteral("U2"));
        const pugi::xml_node s = SelectNode(c, QStringLiteral("signature"));
        EXPECT_EQ(NodeText(SelectNode(s, QStringLiteral("data"))), QString::fromLatin1(sig.toBase64()));
        EXPECT_EQ(NodeText(SelectNode(s, QStringLiteral("checksum"))), crcText(sig));
        EXPECT_EQ(childNames(s), QStringList({"data", "checksum"}));
        EXPECT_EQ(QString::fromUtf8(SelectNode(s, QStringLiteral("checksum")).name()), QStringLiteral("ser:checksum"));
        ++n;
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/personalSignature/signer/role")),
              QStringLiteral("врач"));

    // A second run over the completed request writes the same again.
    const QByteArray once = SaveXml(doc);
    ASSERT_EQ(run(), QString());
    EXPECT_EQ(SaveXml(doc), once);
    EXPECT_TRUE(once.contains("<!-- пациент -->"));
}

TEST_F(PrepareXMLTest, DeclaresTheServicePrefixOnCreatedElementsWhereItIsNotInScope)
{
    // In this fixture "ser" is not bound to the service namespace where the new elements go, so
    // each created element must declare it itself.
    load(fixture("other-prefix.xml"));
    data.previous = QStringLiteral("ABC/2");
    ASSERT_EQ(run(), QString());
    const pugi::xml_node R = at(doc, QStringLiteral("Body/registerDocumentRequest"));
    EXPECT_EQ(childNames(R),
              QStringList({"orgSignature", "messageId", "system", "document", "personalSignature", "replace"}));
    for (const char* created : {"ser:orgSignature", "ser:replace"}) {
        const pugi::xml_node n = R.child(created);
        ASSERT_TRUE(n) << created;
        EXPECT_EQ(QString::fromUtf8(n.attribute("xmlns:ser").value()), kNs) << created;
    }
    // Below a declaring element the prefix is in scope: no second declaration.
    const pugi::xml_node root = R.child("ser:replace").child("ser:root");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root.attribute("xmlns:ser"));
    const pugi::xml_node sig = SelectNode(SelectNode(R, QStringLiteral("personalSignature")), QStringLiteral("signature"));
    EXPECT_EQ(childNames(sig), QStringList({"data", "checksum"}));
    // data already existed and comes first, so only checksum is created and only checksum carries
    // the declaration.
    EXPECT_STREQ(sig.first_child().name(), "data"); // the existing element is filled, not replaced
    EXPECT_EQ(QString::fromUtf8(sig.child("ser:checksum").attribute("xmlns:ser").value()), kNs);
    EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/replace/version")), QStringLiteral("2"));

    // No element carries one attribute twice.
    for (const pugi::xpath_node& x : doc.select_nodes("//*")) {
        QStringList seen;
        for (pugi::xml_attribute a : x.node().attributes()) {
            EXPECT_FALSE(seen.contains(QString::fromUtf8(a.name()))) << x.node().name();
            seen.append(QString::fromUtf8(a.name()));
        }
    }
}

TEST_F(PrepareXMLTest, APrefixSerBoundElsewhereIsShadowedOnTheNewElementOnly)
{
    // The root binds "ser" to another URI, so the new element must declare the service namespace
    // itself.
    load("<e xmlns:ser='urn:other'><Header><transportHeader><authInfo><clientEntityId/></authInfo></transportHeader>"
         "</Header><Body><registerDocumentRequest><messageId/><system/></registerDocumentRequest></Body></e>");
    ASSERT_EQ(run(), QString());
    const pugi::xml_node org = at(doc, QStringLiteral("Body/registerDocumentRequest/orgSignature"));
    EXPECT_EQ(QString::fromUtf8(org.attribute("xmlns:ser").value()), kNs);
    // The outer declaration is left as it was; only the new element shadows it.
    EXPECT_STREQ(doc.document_element().attribute("xmlns:ser").value(), "urn:other");
}

TEST_F(PrepareXMLTest, PreviousRegistrationNumberDecidesReplace)
{
    const char* base = "<e><Header><transportHeader><authInfo><clientEntityId/></authInfo></transportHeader></Header>"
                       "<Body><registerDocumentRequest><messageId/><system/>%1</registerDocumentRequest></Body></e>";
    // Case rules: an empty previous number removes any existing replace; a number without '/'
    // gives root only; otherwise the text before the first '/' is root and the rest is version, so
    // "ABC/2/b" gives root "ABC" and version "2/b". An existing replace under another prefix is
    // replaced.
    struct Case {
        const char* existing; // replace element in the request before
        const char* previous;
        const char* root;    // expected, nullptr: no replace
        const char* version; // expected, nullptr: no version
    } cases[] = {
        {"", "", nullptr, nullptr},
        {"<replace><root>R</root><version>1</version></replace>", "", nullptr, nullptr},
        {"", "ABC", "ABC", nullptr},
        {"<replace><root>R</root><version>1</version></replace>", "ABC", "ABC", nullptr},
        {"", "ABC/2", "ABC", "2"},
        {"<x:replace xmlns:x='u'><x:version>9</x:version></x:replace>", "ABC/2/b", "ABC", "2/b"},
    };
    for (const Case& c : cases) {
        // A fresh document for each case, so no earlier run leaves a replace behind.
        load(QString::fromLatin1(base).arg(QLatin1String(c.existing)).toUtf8());
        data.previous = QString::fromLatin1(c.previous);
        ASSERT_EQ(run(), QString()) << c.existing << c.previous;
        const pugi::xml_node replace = at(doc, QStringLiteral("Body/registerDocumentRequest/replace"));
        EXPECT_EQ(bool(replace), c.root != nullptr) << c.previous;
        if (c.root) {
            EXPECT_EQ(NodeText(SelectNode(replace, QStringLiteral("root"))).toStdString(), c.root);
        }
        const pugi::xml_node version = SelectNode(replace, QStringLiteral("version"));
        EXPECT_EQ(bool(version), c.version != nullptr) << c.previous;
        if (c.version) {
            EXPECT_EQ(NodeText(version).toStdString(), c.version);
        }
    }
    load(QString::fromLatin1(base).arg(QString()).toUtf8());
    data.previous = QStringLiteral("ABC/");
    // An empty part after '/' is not a version: PrepareXML throws with the number in its message.
    EXPECT_EQ(messageOf([&] { run(); }), "Не удалось определить номер версии документа (ABC/)!");
}

// Messages appear in the order of the checks: Header, then registerDocumentRequest, messageId and
// system in Body, then transportHeader, authInfo and clientEntityId in Header.
TEST_F(PrepareXMLTest, EveryMissingRequiredElementGivesItsMessage)
{
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<e><Body/></e>", "В запросе не найден вложенный раздел Header!"},
        {"<e><Header/><Body><other/></Body></e>", "В запросе не найден вложенный в Body раздел registerDocumentRequest!"},
        {"<e><Header/><Body><registerDocumentRequest/></Body></e>",
         "В запросе не найден раздел Body\\registerDocumentRequest\\messageId!"},
        {"<e><Header/><Body><registerDocumentRequest><messageId/></registerDocumentRequest></Body></e>",
         "В запросе не найден раздел Body\\registerDocumentRequest\\system!"},
        {"<e><Header/><Body><registerDocumentRequest><messageId/><system/></registerDocumentRequest></Body></e>",
         "В запросе не найден раздел Header\\transportHeader!"},
        {"<e><Header><transportHeader/></Header><Body><registerDocumentRequest><messageId/><system/>"
         "</registerDocumentRequest></Body></e>",
         "В запросе не найден раздел Header\\transportHeader\\authInfo!"},
        {"<e><Header><transportHeader><authInfo/></transportHeader></Header><Body><registerDocumentRequest>"
         "<messageId/><system/></registerDocumentRequest></Body></e>",
         "В запросе не найден раздел Header\\transportHeader\\authInfo\\clientEntityId!"},
    };
    for (const Case& c : cases) {
        load(QByteArray(c.xml));
        EXPECT_EQ(run().toStdString(), c.message);
    }

    const QString ok = QStringLiteral(
        "<e><Header><transportHeader><authInfo><clientEntityId/></authInfo></transportHeader></Header>"
        "<Body><registerDocumentRequest><messageId/><system/>%1</registerDocumentRequest></Body></e>");
    struct Signature {
        const char* element;
        const char* message;
    } signatures[] = {
        {"<personalSignature/>", "В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signer!"},
        {"<personalSignature><signer/></personalSignature>",
         "В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signer\\localId!"},
        {"<personalSignature><signer><localId>U1</localId></signer></personalSignature>",
         "В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signature!"},
        {"<personalSignature><signer><localId>NOBODY</localId></signer><signature/></personalSignature>",
         "Этот документ завизировали не все сотрудники!"},
        {"<personalSignature><signer><localId>EMPTY</localId></signer><signature/></personalSignature>",
         "Этот документ завизировали не все сотрудники!"},
    };
    // A signer with empty bytes is treated like an unknown one: both give the not-all-signed
    // message.
    data.signatures.insert(QStringLiteral("EMPTY"), QByteArray());
    for (const Signature& s : signatures) {
        load(ok.arg(QLatin1String(s.element)).toUtf8());
        EXPECT_EQ(run().toStdString(), s.message);
    }

    // A Fault in Body is thrown as the service error with its faultstring, not returned.
    load("<e><Header/><Body><Fault><faultstring>нет</faultstring></Fault></Body></e>");
    EXPECT_EQ(messageOf([&] { run(); }), "Сервис вернул ошибку!\r\nнет");
    // No Body at all is thrown with the structure message.
    load("<e><Header/></e>");
    EXPECT_EQ(messageOf([&] { run(); }), "Неправильная структура ответа от сервиса!\rНе найдена секция \"Body\"");
}

TEST_F(PrepareXMLTest, RegionalServerAnywhereInTheSiteAddressChoosesTheRegionalSystem)
{
    const QByteArray xml = "<e><Header><transportHeader><authInfo><clientEntityId/></authInfo></transportHeader>"
                           "</Header><Body><registerDocumentRequest><messageId/><system/></registerDocumentRequest>"
                           "</Body></e>";
    // The site address selects "emdr-rmis-148" when it contains the regional server address
    // anywhere, even inside a URL with scheme, port and path, and "emdr-rmis-133" otherwise,
    // including an empty address.
    struct Case {
        const char* pelmar;
        const char* system;
    } cases[] = {{"10.1.2.3", "emdr-rmis-148"},
                 {"http://10.1.2.3:8080/ws", "emdr-rmis-148"},
                 {"10.1.2.4", "emdr-rmis-133"},
                 {"", "emdr-rmis-133"}};
    for (const Case& c : cases) {
        load(xml);
        pelmar = QString::fromLatin1(c.pelmar);
        ASSERT_EQ(run(), QString());
        EXPECT_EQ(textAt(doc, QStringLiteral("Body/registerDocumentRequest/system")).toStdString(), c.system);
    }
}

TEST(RegistrySettings, ClientEntityIdMustBeACanonicalLowerCaseGuid)
{
    // Accepted form: lower-case hex in 8-4-4-4-12 groups with hyphens and nothing around it; each
    // rejected value breaks exactly one of these rules (case, braces, no hyphens, one digit short,
    // trailing newline, non-hex letter).
    EXPECT_TRUE(IsCanonicalGuid(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")));
    for (const char* bad : {"", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
                            "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",
                            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1g0"})
        EXPECT_FALSE(IsCanonicalGuid(QString::fromLatin1(bad))) << bad;
}

TEST_F(PrepareXMLTest, AFiftyMegabyteRequestIsCompletedWithoutAHang)
{
    QByteArray big = fixture("full.xml");
    // The local variable hides the helper at() inside this test.
    const qsizetype at = big.indexOf("</ser:description>");
    // 52,428,800 'A' characters go into the description text, just before its closing tag.
    big.insert(at, QByteArray(50 * 1024 * 1024, 'A'));
    load(big);
    ASSERT_EQ(run(), QString());
    // The saved document is larger than the inserted text, so the large content is kept.
    EXPECT_GT(SaveXml(doc).size(), 50 * 1024 * 1024);
}
