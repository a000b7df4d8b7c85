#include "pipeline/RequestChecks.h"

#include "pipeline/Crc32.h"
#include "platform/CertStore.h"
#include "platform/CryptError.h"

#include <openssl/err.h>

#include <QBuffer>
#include <cstring>
#include <initializer_list>

namespace {

const QString kFormat = QStringLiteral("Документ не прошел форматно-логический контроль: ");

const char* localName(const char* qualified)
{
    const char* colon = std::strchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

pugi::xml_node child(pugi::xml_node parent, const char* name) { return RegistryChild(parent, name); }

pugi::xml_node path(pugi::xml_node from, std::initializer_list<const char*> steps)
{
    for (const char* s : steps)
        from = from ? child(from, s) : pugi::xml_node();
    return from;
}

QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()).trimmed(); }

bool verifies(const QByteArray& signature, const QByteArray& content)
{
    try {
        nirt::CertStore::verifyDetached(signature, content);
        return true;
    } catch (const std::exception&) {
        ERR_clear_error();
        return false;
    }
}

quint32 crcOf(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    return Crc32NextStream(stream, 0, bytes.size(), 0);
}

// The checksum and the signature of one signature element: two checks, faults prefixed as
// the registry names the signature.
void checkSignature(QList<RequestCheck>& out, pugi::xml_node signature, const QByteArray& content,
                    const QString& who, const QString& prefix)
{
    RequestCheck sum{QStringLiteral("Контрольная сумма ") + who, {}};
    RequestCheck sig{who + QStringLiteral(" над текстом документа"), {}};
    const pugi::xml_node data = child(signature, "data");
    const pugi::xml_node checksum = child(signature, "checksum");
    QByteArray bytes;
    if (!data || !checksum) {
        sum.fault = prefix + QStringLiteral("нет подписи или контрольной суммы");
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(text(data).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            sum.fault = prefix + QStringLiteral("подпись не в кодировке base64");
        else if (bytes = decoded.decoded; text(checksum) != QString::number(crcOf(bytes)))
            sum.fault = prefix + QStringLiteral("контрольная сумма не совпадает");
    }
    if (bytes.isEmpty())
        sig.fault = sum.fault.isEmpty() ? prefix + QStringLiteral("нет подписи") : sum.fault;
    else if (!verifies(bytes, content))
        sig.fault = prefix + QStringLiteral("подпись не соответствует тексту документа");
    out << sum << sig;
}

pugi::xml_node requestOf(const pugi::xml_document& doc)
{
    return path(doc.document_element(), {"Body", "registerDocumentRequest"});
}

void personalChecks(QList<RequestCheck>& out, pugi::xml_node request, const QByteArray& content)
{
    for (pugi::xml_node n : request.children()) {
        if (n.type() != pugi::node_element || std::strcmp(localName(n.name()), "personalSignature") != 0)
            continue;
        const QString signer = text(path(n, {"signer", "localId"}));
        checkSignature(out, child(n, "signature"), content, QStringLiteral("подписи сотрудника ") + signer,
                       QStringLiteral("ЭП сотрудника не верна (%1): ").arg(signer));
    }
}

} // namespace

QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& content, const QString& id)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()),
                                                          pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return {{QStringLiteral("Структура запроса"),
                 QStringLiteral("Internal error: запрос не является XML (%1)").arg(QString::fromUtf8(parsed.description()))}};
    return CheckRequest(doc, content, id);
}

QList<RequestCheck> CheckRequest(const pugi::xml_document& doc, const QByteArray& content, const QString& id,
                                 bool withOrgSignature)
{
    const pugi::xml_node envelope = doc.document_element();
    const pugi::xml_node request = requestOf(doc);
    if (!request)
        return {{QStringLiteral("Структура запроса"), kFormat + QStringLiteral("нет registerDocumentRequest")}};
    QList<RequestCheck> out{{QStringLiteral("Структура запроса"), {}}};
    out.append({QStringLiteral("messageId совпадает с идентификатором документа"),
                text(child(request, "messageId")) == id
                    ? QString()
                    : kFormat + QStringLiteral("messageId не совпадает с идентификатором запроса")});
    out.append({QStringLiteral("Указана система (system)"),
                text(child(request, "system")).isEmpty() ? kFormat + QStringLiteral("не указана система") : QString()});
    out.append({QStringLiteral("Указан clientEntityId"),
                text(path(envelope, {"Header", "transportHeader", "authInfo", "clientEntityId"})).isEmpty()
                    ? kFormat + QStringLiteral("не указан clientEntityId")
                    : QString()});
    personalChecks(out, request, content);
    if (!withOrgSignature)
        return out;
    const QString org = QStringLiteral("подписи организации");
    if (const pugi::xml_node signature = child(request, "orgSignature"))
        checkSignature(out, signature, content, org, QStringLiteral("ЭП МО не верна: "));
    else
        out.append({QStringLiteral("Наличие ") + org, QStringLiteral("ЭП МО не верна: нет подписи организации")});
    return out;
}

QString FirstFault(const QList<RequestCheck>& checks)
{
    for (const RequestCheck& c : checks)
        if (!c.passed())
            return c.fault;
    return {};
}

QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& content)
{
    QList<RequestCheck> checks;
    personalChecks(checks, requestOf(request), content);
    const QString fault = FirstFault(checks);
    return fault.isEmpty() ? QString()
                           : QStringLiteral("Документ не будет принят НИРТ: ") + fault
                                 + QStringLiteral("\r\nПодпись организации не добавлена, документ не отправлен.");
}

QString ChecksText(const QList<RequestCheck>& checks)
{
    QStringList lines;
    for (const RequestCheck& c : checks) {
        QString what = c.what;
        what[0] = what[0].toUpper();
        lines << (c.passed() ? QStringLiteral("✔ ") + what + QStringLiteral(": верно")
                             : QStringLiteral("✘ ") + what + QStringLiteral(": ") + c.fault);
    }
    return lines.join(QLatin1Char('\n'));
}

pugi::xml_node RegistryChild(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node n : parent.children()) {
        if (n.type() != pugi::node_element)
            continue;
        if (std::strcmp(localName(n.name()), name) == 0)
            return n;
    }
    return {};
}
