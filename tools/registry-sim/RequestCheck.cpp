#include "RequestCheck.h"

#include "platform/OpenSsl.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <cstring>
#include <optional>

namespace sim {

namespace {

const char* localName(const char* qualified)
{
    const char* colon = std::strchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

pugi::xml_node child(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node n : parent.children())
        if (n.type() == pugi::node_element && std::strcmp(localName(n.name()), name) == 0)
            return n;
    return {};
}

pugi::xml_node path(pugi::xml_node from, std::initializer_list<const char*> steps)
{
    for (const char* s : steps)
        from = from ? child(from, s) : pugi::xml_node();
    return from;
}

QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()).trimmed(); }

bool verifies(const QByteArray& signature, const QByteArray& content)
{
    nirt::ossl::BioPtr in = nirt::ossl::memReader(signature);
    nirt::ossl::CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms)
        return false;
    nirt::ossl::BioPtr data = nirt::ossl::memReader(content);
    const bool ok = CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    nirt::ossl::takeErrors();
    return ok;
}

// The reason a signature element is wrong, or nothing.
std::optional<QString> signatureFault(pugi::xml_node signature, const QByteArray& content)
{
    const pugi::xml_node data = child(signature, "data");
    const pugi::xml_node checksum = child(signature, "checksum");
    if (!data || !checksum)
        return QStringLiteral("нет подписи или контрольной суммы");
    const QByteArray encoded = text(data).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return QStringLiteral("подпись не в кодировке base64");
    const QByteArray& bytes = decoded.decoded;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                            static_cast<uInt>(bytes.size()));
    if (text(checksum) != QString::number(crc))
        return QStringLiteral("контрольная сумма не совпадает");
    if (!verifies(bytes, content))
        return QStringLiteral("подпись не соответствует тексту документа");
    return std::nullopt;
}

} // namespace

QString checkRequest(const QByteArray& xml, const QByteArray& content, const QString& id)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()),
                                                          pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return QStringLiteral("Internal error: запрос не является XML (%1)").arg(QString::fromUtf8(parsed.description()));
    const pugi::xml_node envelope = doc.document_element();
    const pugi::xml_node request = path(envelope, {"Body", "registerDocumentRequest"});
    if (!request)
        return QStringLiteral("Документ не прошел форматно-логический контроль: нет registerDocumentRequest");
    if (text(child(request, "messageId")) != id)
        return QStringLiteral("Документ не прошел форматно-логический контроль: messageId не совпадает с идентификатором запроса");
    if (text(child(request, "system")).isEmpty())
        return QStringLiteral("Документ не прошел форматно-логический контроль: не указана система");
    if (text(path(envelope, {"Header", "transportHeader", "authInfo", "clientEntityId"})).isEmpty())
        return QStringLiteral("Документ не прошел форматно-логический контроль: не указан clientEntityId");

    for (pugi::xml_node n : request.children()) {
        if (n.type() != pugi::node_element || std::strcmp(localName(n.name()), "personalSignature") != 0)
            continue;
        const QString signer = text(path(n, {"signer", "localId"}));
        if (auto fault = signatureFault(child(n, "signature"), content))
            return QStringLiteral("ЭП сотрудника не верна (%1): %2").arg(signer, *fault);
    }
    const pugi::xml_node org = child(request, "orgSignature");
    if (!org)
        return QStringLiteral("ЭП МО не верна: нет подписи организации");
    if (auto fault = signatureFault(org, content))
        return QStringLiteral("ЭП МО не верна: ") + *fault;
    return {};
}

Replaced replacedBy(const QByteArray& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()), pugi::parse_default, pugi::encoding_utf8))
        return {};
    const pugi::xml_node replace = path(doc.document_element(), {"Body", "registerDocumentRequest", "replace"});
    return {text(child(replace, "root")), text(child(replace, "version"))};
}

} // namespace sim
