/*
 * Checks the text LastSendErrorText builds from the raw bytes of a service answer, and that
 * ShowLastSendError puts that text in a warning box. A readable acknowledgment gives a short
 * verdict; a SOAP fault or a structural problem gives the reason, a CRLF and the first 500
 * characters of the answer; unreadable XML gives a parse error with its position. The cases pin
 * the exact strings and cover entity declarations, a NUL byte, characters outside Windows-1251,
 * very large and very deep input, and the cut at 500 characters.
 */
#include "pipeline/LastSendError.h"
#include "platform/ScriptedUi.h"

#include <gtest/gtest.h>

namespace {

// Separator between the reason and the answer's beginning in every failure text built below.
const QString kCrLf = QStringLiteral("\r\n");

QByteArray envelope(const QByteArray& body)
{
    // Wraps a body in a SOAP 1.1 envelope that starts with an XML declaration and a CRLF, so the
    // byte positions in the parse-error cases include those 40 leading bytes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

QByteArray ack(const QByteArray& inside)
{
    // Puts the content in a prefixed acknowledgment element; the cases mix prefixed and plain
    // children, so lookup is expected to go by local name.
    return envelope("<ns2:acknowledgment xmlns:ns2=\"urn:registry\">" + inside + "</ns2:acknowledgment>");
}

// What the box shows when the answer could not be read: the reason and the answer's beginning.
QString failed(const QString& reason, const QByteArray& answer)
{
    // QString::left counts UTF-16 units, which equals characters for the answers this helper is
    // used with.
    return reason + kCrLf + QString::fromUtf8(answer).left(500);
}

} // namespace

TEST(LastSendError, EveryAnswerGivesItsText)
{
    // The only case whose status is exactly "success"; the expected text has no answer appended.
    const QByteArray okAnswer = ack("<ns2:status>success</ns2:status>");
    // SOAP 1.1 fault: the reason comes from faultstring.
    const QByteArray fault11 = envelope("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>Неверная "
                                        "подпись</faultstring></soap:Fault>");
    // SOAP 1.2 fault in its own namespace: the reason comes from Reason/Text, not faultstring.
    const QByteArray fault12 =
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault><env:Code>"
        "<env:Value>env:Sender</env:Value></env:Code><env:Reason><env:Text xml:lang=\"ru\">Доступ "
        "запрещен</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
    // A fault with only a faultcode falls back to a fixed text without the service's words.
    const QByteArray faultBare = envelope("<soap:Fault><faultcode>soap:Server</faultcode></soap:Fault>");
    // Has an envelope but no Body, so the structure check fails before acknowledgment is looked
    // for.
    const QByteArray noBody = "<soap:Envelope xmlns:soap=\"u\"><soap:Header/></soap:Envelope>";
    const QByteArray noAck = envelope("<other/>");
    // Each of these removes exactly one level of the acknowledgment/status/errors/item/message
    // chain, so each expects the message for that level; noItem has only whitespace and a comment
    // inside errors.
    const QByteArray noStatus = ack("<ns2:errors/>");
    const QByteArray noErrors = ack("<ns2:status>error</ns2:status>");
    const QByteArray noItem = ack("<ns2:status>error</ns2:status><ns2:errors>\r\n  <!-- none -->\r\n</ns2:errors>");
    const QByteArray noMessage = ack("<ns2:status>error</ns2:status><ns2:errors><item><code>1</code></item></ns2:errors>");
    // Entity a is declared as "success", but the expected text is the missing-errors message: &a;
    // is not replaced, so the status is not "success" and the reader goes on to look for errors.
    const QByteArray entities = "<!DOCTYPE e [<!ENTITY a \"success\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                "<e><Body><acknowledgment><status>&a;</status></acknowledgment></Body></e>";
    const QString dtdText = QString::fromUtf8(entities);
    // Nine entity levels, each referencing the previous one ten times, so fully expanding lol9
    // would give 10^9 copies of "lol"; the test expects the literal reference to be shown instead.
    QByteArray laughs = "<!DOCTYPE e [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"" +
                  QByteArray("&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ";").repeated(10) + "\">";
    laughs += "]><e><Body><acknowledgment><status>error</status><errors><item><message>&lol9;</message></item>"
              "</errors></acknowledgment></Body></e>";
    // The entity points at a file on the local disk; the expected text is the reference itself, so
    // nothing is read.
    const QByteArray external = "<!DOCTYPE e [<!ENTITY pw SYSTEM \"file:///etc/passwd\">]><e><Body><acknowledgment>"
                                "<status>error</status><errors><item><message>&pw;</message></item></errors>"
                                "</acknowledgment></Body></e>";
    // The explicit length of 25 keeps the NUL byte, which would otherwise end the literal after
    // "succ".
    const QByteArray nulInside = ack(QByteArray("<status>succ\0ess</status>", 25));

    // Rules pinned by the table: status is compared case-sensitively, so "SUCCESS" is an error.
    // Only the first element child of errors counts, whatever its name, with whitespace and
    // comments skipped. A CRLF inside a message comes back as LF, as XML parsing requires. Faults
    // and structure failures append the answer's beginning, while readable errors and success do
    // not. An empty answer gives the reason and a CRLF with nothing after it.
    struct Case {
        const char* what;
        QByteArray answer;
        QString shown;
    } cases[] = {
        {"success", okAnswer, QStringLiteral("Ошибок не найдено.")},
        {"status in capitals is an error",
         ack("<ns2:status>SUCCESS</ns2:status><ns2:errors><ns2:item><ns2:code>E1</ns2:code><ns2:message>Документ не "
             "прошел проверку</ns2:message></ns2:item></ns2:errors>"),
         QStringLiteral("Сервис вернул ошибку!\r\nДокумент не прошел проверку")},
        {"first error only, layout text and comments skipped",
         ack("\n  <ns2:status>error</ns2:status>\n  <ns2:errors>\n    <!-- list -->\n    <any><message>Первая\r\nстрока"
             "</message></any>\n    <item><message>Вторая</message></item>\n  </ns2:errors>\n"),
         QStringLiteral("Сервис вернул ошибку!\r\nПервая\nстрока")},
        {"empty message", ack("<status>failure</status><errors><item><message/></item></errors>"),
         QStringLiteral("Сервис вернул ошибку!\r\n")},
        {"SOAP 1.1 fault", fault11, failed(QStringLiteral("Сервис вернул ошибку!\r\nНеверная подпись"), fault11)},
        {"SOAP 1.2 fault", fault12, failed(QStringLiteral("Сервис вернул ошибку!\r\nДоступ запрещен"), fault12)},
        {"fault without a text", faultBare, failed(QStringLiteral("Веб-сервис вернул ошибку!"), faultBare)},
        {"not XML", "Service Unavailable",
         failed(QStringLiteral("Ошибка разбора XML: не найден корневой элемент документа (позиция 19)"), "Service Unavailable")},
        {"empty", "", QStringLiteral("Ошибка разбора XML: не найден корневой элемент документа (позиция 0)\r\n")},
        {"cut off", okAnswer.left(67),
         failed(QStringLiteral("Ошибка разбора XML: ошибка в атрибуте элемента (позиция 66)"), okAnswer.left(67))},
        {"no Body", noBody,
         failed(QStringLiteral("Неправильная структура ответа от сервиса!\rНе найдена секция \"Body\""), noBody)},
        {"no acknowledgment", noAck,
         failed(QStringLiteral("В ответе сервиса не найден вложенный в Body раздел acknowledgment!"), noAck)},
        {"no status", noStatus,
         failed(QStringLiteral("В ответе сервиса не найден раздел Body\\acknowledgment\\status!"), noStatus)},
        {"no errors", noErrors,
         failed(QStringLiteral("Сервис вернул ошибку, но в ответе сервиса не найден раздел "
                               "Body\\acknowledgment\\errors!"),
                noErrors)},
        {"no item", noItem,
         failed(QStringLiteral("Сервис вернул ошибку, но в ответе сервиса не найден элемент, вложенный в раздел "
                               "Body\\acknowledgment\\errors!"),
                noItem)},
        {"no message", noMessage,
         failed(QStringLiteral("Сервис вернул ошибку, но в ответе сервиса не найден раздел "
                               "Body\\acknowledgment\\errors\\item\\message!"),
                noMessage)},
        {"entities are never expanded", entities,
         failed(QStringLiteral("Сервис вернул ошибку, но в ответе сервиса не найден раздел "
                               "Body\\acknowledgment\\errors!"),
                entities)},
        {"a billion laughs are not expanded", laughs, QStringLiteral("Сервис вернул ошибку!\r\n&lol9;")},
        {"an external entity is not read", external, QStringLiteral("Сервис вернул ошибку!\r\n&pw;")},
        {"a NUL byte inside an element", nulInside,
         failed(QStringLiteral("Ошибка разбора XML: закрывающий тег не соответствует открывающему (позиция 178)"),
                nulInside)},
        {"characters Windows-1251 lacks and bad bytes become one \"?\" each",
         ack("<status>x</status><errors><item><message>Ошибка №5 € Müller \xF0\x9F\x98\x80 \xE4\xB8\xAD \xFF\xC3 "
             "конец</message></item></errors>"),
         QStringLiteral("Сервис вернул ошибку!\r\nОшибка №5 € M?ller ? ? ?? конец")},
    };
    // Compares as std::string so gtest prints readable values, and labels each failure with the
    // case's description.
    for (const Case& c : cases)
        EXPECT_EQ(LastSendErrorText(c.answer).toStdString(), c.shown.toStdString()) << c.what;
}

TEST(LastSendError, ShowsExactlyTheFirst500CharactersOfTheAnswer)
{
    // 2000 characters, most of them two bytes in UTF-8, with line breaks: characters are counted.
    const QStringList around = QString::fromUtf8(envelope("<data>|</data>")).split(QLatin1Char('|'));
    const QString& head = around[0];
    const QString& tail = around[1];
    QString filler;
    // Each "Ответ\r\n" adds 7 characters, mostly Cyrillic ones that take two bytes in UTF-8, so a
    // byte count and a character count would give different cuts.
    while (head.size() + filler.size() + tail.size() < 2000)
        filler += QStringLiteral("Ответ\r\n");
    // Trims the last partial repetition so head, filler and tail add up to exactly 2000.
    filler.truncate(2000 - head.size() - tail.size());
    const QString text = head + filler + tail;
    ASSERT_EQ(text.size(), 2000);
    // The body holds data instead of acknowledgment, so the reason is the missing-acknowledgment
    // text.
    const QString shown = LastSendErrorText(text.toUtf8());
    const QString reason = QStringLiteral("В ответе сервиса не найден вложенный в Body раздел acknowledgment!");
    ASSERT_TRUE(shown.startsWith(reason + kCrLf)) << shown.left(100).toStdString();
    // Skips the reason and the two characters of the CRLF.
    const QString beginning = shown.mid(reason.size() + 2);
    EXPECT_EQ(beginning.size(), 500);
    EXPECT_EQ(beginning, text.left(500));
    // The CRLF pairs survive in the shown beginning: it is the raw answer, not parsed text.
    EXPECT_TRUE(beginning.contains(QStringLiteral("Ответ\r\nОтвет")));

    // A character outside the basic plane near the cut is one character, never half of one.
    const QString edge = QString(498, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80yz");
    // 498 'x', one supplementary character, then "yz" is 502 UTF-16 units. The 500 shown
    // characters are 498 'x', the supplementary character as a single "?", and 'y', so the cut
    // counts the pair as one character and drops 'z'.
    EXPECT_EQ(LastSendErrorText(edge.toUtf8()).right(500), QString(498, QLatin1Char('x')) + QStringLiteral("?y"));
}

TEST(LastSendError, HugeAndDeepAnswersEndInTheirText)
{
    // 50 MB that never ends its first element.
    const QByteArray big(50 * 1024 * 1024, 'a');
    const QString open = LastSendErrorText("<e><Body>" + big);
    EXPECT_TRUE(open.startsWith(QStringLiteral("Ошибка разбора XML:"))) << open.left(80).toStdString();
    // The reason contains no CRLF, so everything after the first CRLF is the answer's beginning,
    // exactly 500 characters.
    EXPECT_EQ(open.size() - open.indexOf(kCrLf) - 2, 500);

    QByteArray deep;
    // 200,000 unclosed nested elements inside the message must still end in a parse-error text.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    const QString nested = LastSendErrorText(ack("<status/><errors><item><message>" + deep + "</message></item>"));
    EXPECT_TRUE(nested.startsWith(QStringLiteral("Ошибка разбора XML:")));
}

TEST(LastSendError, BoxHasItsCaptionAndWarningIcon)
{
    // The box is read back from ui.shown, which must hold exactly one entry after a single call.
    nirt::ScriptedUi ui;
    ShowLastSendError(ack("<status>success</status>"));
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка последней отправки"));
    EXPECT_EQ(ui.shown[0].icon, nirt::MsgIcon::Warning);
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Ошибок не найдено."));
}
