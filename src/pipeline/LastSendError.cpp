/*
 * Turns the registry's stored SOAP answer into text for the user. DecodeSyncResponse decodes the
 * bytes. readAnswer walks Body, acknowledgment and status, and on any status other than success
 * reads the message of the first errors item. Each missing node raises nirt::Error through
 * require. LastSendErrorText catches every failure and appends the start of the decoded answer.
 */
#include "pipeline/LastSendError.h"

#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "store/Cp1251.h"

namespace {

const QString kNoErrors = QStringLiteral("Ошибок не найдено.");
const QString kCrLf = QStringLiteral("\r\n");
constexpr qsizetype kShownAnswerLength = 500;

pugi::xml_node require(pugi::xml_node node, const char* message)
{
    if (!node)
        throw nirt::Error(QString::fromUtf8(message));
    return node;
}

// The item of the errors list: its first element, whatever it is called; the layout text and
// comments around it are not items.
pugi::xml_node firstElement(pugi::xml_node parent)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return {};
}

QString readAnswer(const QString& answer)
{
    pugi::xml_document doc;
    LoadXml(doc, answer.toUtf8());
    const pugi::xml_node body = CheckFaultAndGetBody(doc.document_element());
    const pugi::xml_node ack = require(SelectNode(body, QStringLiteral("acknowledgment")),
                                       "В ответе сервиса не найден вложенный в Body раздел acknowledgment!");
    const pugi::xml_node status = require(SelectNode(ack, QStringLiteral("status")),
                                          "В ответе сервиса не найден раздел Body\\acknowledgment\\status!");
    // Only the exact status text "success" means no errors; any other value goes on to look for
    // the errors.
    if (NodeText(status) == QLatin1String("success"))
        return kNoErrors;
    const pugi::xml_node errors =
        require(SelectNode(ack, QStringLiteral("errors")),
                "Сервис вернул ошибку, но в ответе сервиса не найден раздел Body\\acknowledgment\\errors!");
    const pugi::xml_node item = require(firstElement(errors), "Сервис вернул ошибку, но в ответе сервиса не найден "
                                                              "элемент, вложенный в раздел Body\\acknowledgment\\errors!");
    const pugi::xml_node message =
        require(SelectNode(item, QStringLiteral("message")),
                "Сервис вернул ошибку, но в ответе сервиса не найден раздел Body\\acknowledgment\\errors\\item\\message!");
    return QStringLiteral("Сервис вернул ошибку!") + kCrLf + NodeText(message);
}

} // namespace

QString DecodeSyncResponse(const QByteArray& syncResponse)
{
    bool ascii = true;
    for (const char c : syncResponse)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Bytes below 0x80 decode the same way in Latin-1 and UTF-8, so the round trip below is
    // skipped.
    if (ascii)
        return QString::fromLatin1(syncResponse);
    QString text = QString::fromUtf8(syncResponse);
    // A character outside the basic plane is one character: one "?", not one per half.
    qsizetype kept = 0;
    // Each surrogate pair is kept as its high half alone, so the Windows-1251 round trip gives one
    // "?" for the character instead of two.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        text[kept++] = text.at(i);
    }
    text.truncate(kept);
    return nirt::store::fromCp1251(nirt::store::toCp1251(text));
}

QString LastSendErrorText(const QByteArray& syncResponse)
{
    QString answer;
    // The answer is declared outside the try so that the handlers can show what was decoded; if
    // decoding itself failed it is empty.
    try {
        answer = DecodeSyncResponse(syncResponse);
        return readAnswer(answer);
    } catch (const nirt::Error& e) {
        return e.message() + kCrLf + answer.left(kShownAnswerLength);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what()) + kCrLf + answer.left(kShownAnswerLength);
    }
}
