/*
 * Checks the XML helpers used on SOAP messages. LoadXml parses bytes into a pugixml document and
 * raises a message on bad input, and SaveXml writes the document back. SelectNode finds a child
 * element by name, NodeText and SetNodeText read and replace text, and CheckFaultAndGetBody
 * returns the Body or raises the service's fault text. Raised errors are turned into their text by
 * messageOf, which gives "<no error>" when nothing was raised.
 */
#include "MessageOf.h"
#include "pipeline/SoapXml.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nirt::test::messageOf;

namespace {

// Parses a literal through LoadXml, so a malformed test input fails with the parser's message.
pugi::xml_document parse(const char* text)
{
    pugi::xml_document doc;
    LoadXml(doc, QByteArray(text));
    return doc;
}

} // namespace

TEST(SelectNode, MatchesLocalNameOrWholeQualifiedNameIgnoringCase)
{
    // The comment node is skipped; "data" first matches x:data by local name, while DATA, ser:Data
    // and dat follow as later candidates.
    auto doc = parse("<r><!--data--><x:data>1</x:data><DATA>2</DATA><ser:Data>3</ser:Data><dat>4</dat></r>");
    const pugi::xml_node r = doc.document_element();
    struct Case {
        const char* name;
        const char* found; // text of the element found, nullptr for none
    } cases[] = {
        {"data", "1"}, {"Data", "1"}, {"ser:data", "3"}, {"SER:DATA", "3"}, {"y:data", nullptr},
        {"da", nullptr}, {"dat", "4"}, {"missing", nullptr},
    };
    for (const Case& c : cases) {
        const pugi::xml_node n = SelectNode(r, QString::fromUtf8(c.name));
        if (c.found)
            EXPECT_EQ(NodeText(n).toStdString(), c.found) << c.name;
        else
            EXPECT_FALSE(n) << c.name;
    }
    // Searching a null node returns a null node instead of failing.
    EXPECT_FALSE(SelectNode(pugi::xml_node(), QStringLiteral("data")));
}

TEST(SelectNode, NonAsciiNamesCompareByUpperCase)
{
    auto doc = parse("<r><п:Поле>1</п:Поле></r>");
    // The query ПОЛЕ matches the local name Поле after both are upper-cased, with the п prefix
    // ignored.
    EXPECT_EQ(NodeText(SelectNode(doc.document_element(), QStringLiteral("ПОЛЕ"))), QStringLiteral("1"));
}

TEST(CheckFaultAndGetBody, FaultFormsAndStructureMessages)
{
    struct Case {
        const char* xml;
        std::string message; // "<no error>" when Body is returned
    } cases[] = {
        {"<e><Body><ok/></Body></e>", "<no error>"},
        {"<s:Envelope xmlns:s='u'><s:Header/><s:Body><x/></s:Body></s:Envelope>", "<no error>"},
        {"<e><Header/></e>", "Неправильная структура ответа от сервиса!\rНе найдена секция \"Body\""},
        {"<e><Body><Fault><faultcode>x</faultcode><faultstring>Сбой &amp; отказ</faultstring></Fault></Body></e>",
         "Сервис вернул ошибку!\r\nСбой & отказ"},
        {"<e><Body><Fault><faultstring/></Fault></Body></e>", "Сервис вернул ошибку!\r\n"},
        {"<env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope'><env:Body><env:Fault>"
         "<env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason><env:Text xml:lang='ru'>Нет "
         "<b>доступа</b></env:Text></env:Reason></env:Fault></env:Body></env:Envelope>",
         "Сервис вернул ошибку!\r\nНет доступа"},
        {"<e><Body><Fault><Reason/></Fault></Body></e>", "Веб-сервис вернул ошибку!"},
        {"<e><Body><Fault/></Body></e>", "Веб-сервис вернул ошибку!"},
    };
    for (const Case& c : cases) {
        auto doc = parse(c.xml);
        EXPECT_EQ(messageOf([&] { CheckFaultAndGetBody(doc.document_element()); }), c.message) << c.xml;
    }
    pugi::xml_document empty;
    // An empty document has a null document element, which is reported as a reply that is not XML.
    EXPECT_EQ(messageOf([&] { CheckFaultAndGetBody(empty.document_element()); }),
              "Неправильная структура ответа от сервиса!\rОтвет не является XML.");
}

TEST(LoadXml, NotXmlRaisesTheParserMessage)
{
    for (const char* bad : {"", "not xml", "<a><b></a>", "<a>"}) {
        pugi::xml_document doc;
        const std::string m = messageOf([&] { LoadXml(doc, QByteArray(bad)); });
        // rfind at position 0 returning 0 means the message starts with the parser prefix.
        EXPECT_EQ(m.rfind("Ошибка разбора XML: ", 0), 0u) << bad << " -> " << m;
    }
}

TEST(LoadXml, SaveKeepsEveryNodeAsParsed)
{
    // Whitespace between top-level nodes is not part of the document and is not kept.
    const QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c -->"
                            "<s:E xmlns:s=\"u\" xmlns:ser=\"n\" a=\"1\">\n  <s:H>Текст &amp; &lt;x&gt;</s:H>"
                            "<?pi x?><![CDATA[<raw>]]>\n</s:E>";
    pugi::xml_document doc;
    LoadXml(doc, text);
    // The round trip must return the same bytes, including the declaration, the comment, the
    // processing instruction, the CDATA section, the inner whitespace and the re-escaped entities.
    EXPECT_EQ(SaveXml(doc), text);
}

TEST(LoadXml, EntitiesAreNeverExpandedNorExternalFilesRead)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET-CONTENT");
    secret.close();

    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each lolN is ten references to the level below; for i equal to 1 the reference is plain
    // &lol;, so lol9 would expand to 10^9 copies of "lol".
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">")
                      .arg(i)
                      .arg(QStringLiteral("&lol%1;").arg(i - 1 == 0 ? QString() : QString::number(i - 1)).repeated(10))
                      .toUtf8();
    // xxe names the temporary file through a file URL, so its content would only appear if
    // external entities were read.
    laughs += "<!ENTITY xxe SYSTEM \"file://" + secret.fileName().toUtf8() + "\">]><lolz>&lol9;&xxe;</lolz>";
    pugi::xml_document doc;
    LoadXml(doc, laughs);
    const QString text = NodeText(doc.document_element());
    // The text stays under 100 characters and lacks the file content, so neither entity was
    // expanded.
    EXPECT_LT(text.size(), 100);
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_LT(SaveXml(doc).size(), laughs.size() * 2);
}

TEST(NodeText, SetReplacesChildrenAndDeepNestingIsWalkedWithoutRecursion)
{
    auto doc = parse("<r><a>1<b>2</b>3</a></r>");
    pugi::xml_node a = SelectNode(doc.document_element(), QStringLiteral("a"));
    // NodeText joins the text of all descendants in order: "1", "2" and "3" give "123".
    EXPECT_EQ(NodeText(a), QStringLiteral("123"));
    SetNodeText(a, QStringLiteral("новый"));
    // SetNodeText removes every child, the b element included, and leaves only the new text.
    EXPECT_EQ(SaveXml(doc), QByteArray("<r><a>новый</a></r>"));

    QByteArray deep = "<r>";
    // 200000 nested elements; reading the inner text must not depend on call depth.
    for (int i = 0; i < 200000; ++i)
        deep += "<d>";
    deep += "x";
    for (int i = 0; i < 200000; ++i)
        deep += "</d>";
    deep += "</r>";
    pugi::xml_document d;
    LoadXml(d, deep);
    EXPECT_EQ(NodeText(d.document_element()), QStringLiteral("x"));
}
