/*
 * Checks a registration request against the registry's format rules and its signatures, producing
 * an ordered list of RequestCheck rows. Each row holds a description, a fault text and an optional
 * note. The CheckRequest overloads take either raw XML or a parsed document, and optionally a
 * signer directory that names who must have signed and which roots to trust. FirstFault picks the
 * first failed row and ChecksText renders them all, while PersonalSignaturesRefusal runs only the
 * DOCTYPE and personal-signature checks. Elements are matched by local name, so any namespace
 * prefix is accepted.
 */
#include "pipeline/RequestChecks.h"

#include "pipeline/Crc32.h"
#include "pipeline/SoapXml.h"
#include "signature/SignatureStatus.h"

#include <openssl/err.h>

#include <QBuffer>
#include <cstring>
#include <initializer_list>

namespace {

const QString kFormat = QStringLiteral("Документ не прошел форматно-логический контроль: ");

// Returns the text after the first colon, or the whole name when there is no colon.
const char* localName(const char* qualified)
{
    const char* colon = std::strchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

pugi::xml_node child(pugi::xml_node parent, const char* name) { return RegistryChild(parent, name); }

// A missing step makes every later step null, so a broken path yields a null node whose text reads
// as empty.
pugi::xml_node path(pugi::xml_node from, std::initializer_list<const char*> steps)
{
    for (const char* s : steps)
        from = from ? child(from, s) : pugi::xml_node();
    return from;
}

// Surrounding whitespace is ignored in every value compared.
QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()).trimmed(); }

// Who must have made a signature; null when the directory is not at hand.
struct Judge {
    const SignerDirectory* directory = nullptr;
    std::optional<ExpectedSigner> expected;
};

QString signatureFault(const QByteArray& signature, const QByteArray& content, const Judge& judge)
{
    // With an expected signer, the check also gets the directory's trusted roots, which may be
    // null. Without one, only the signature over the content is checked.
    const SignatureStatus s = judge.expected
                                  ? CheckSignature(content, signature, {}, *judge.expected, judge.directory->roots.get())
                                  : CheckSignature(content, signature, {});
    // Clears OpenSSL's error queue, so errors left by this check do not surface in later OpenSSL
    // calls on the thread.
    ERR_clear_error();
    return s.fault();
}

quint32 crcOf(const QByteArray& bytes)
{
    // The bytes are copied into a read-only buffer because the CRC reader takes a stream.
    QByteArray copy = bytes;
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    return Crc32NextStream(stream, 0, bytes.size(), 0);
}

// The checksum and the signature of one signature element: two checks, faults prefixed as
// the registry names the signature.
void checkSignature(QList<RequestCheck>& out, pugi::xml_node signature, const QByteArray& content,
                    const QString& who, const QString& prefix, const Judge& judge)
{
    // Every call appends exactly these two rows, checksum first.
    RequestCheck sum{QStringLiteral("Контрольная сумма ") + who, {}};
    RequestCheck sig{who + QStringLiteral(" над текстом документа"), {}};
    const pugi::xml_node data = child(signature, "data");
    const pugi::xml_node checksum = child(signature, "checksum");
    QByteArray bytes;
    if (!data || !checksum) {
        sum.fault = prefix + QStringLiteral("нет подписи или контрольной суммы");
    } else {
        // Any character outside base64 fails the decoding instead of being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(text(data).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            sum.fault = prefix + QStringLiteral("подпись не в кодировке base64");
        else if (bytes = decoded.decoded; text(checksum) != QString::number(crcOf(bytes)))
            sum.fault = prefix + QStringLiteral("контрольная сумма не совпадает");
    }
    // When there are no bytes, the signature row repeats the checksum fault, or says there is no
    // signature.
    if (bytes.isEmpty())
        sig.fault = sum.fault.isEmpty() ? prefix + QStringLiteral("нет подписи") : sum.fault;
    else if (const QString fault = signatureFault(bytes, content, judge); !fault.isEmpty())
        sig.fault = prefix + fault;
    out << sum << sig;
}

pugi::xml_node requestOf(const pugi::xml_document& doc)
{
    return path(doc.document_element(), {"Body", "registerDocumentRequest"});
}

void personalChecks(QList<RequestCheck>& out, pugi::xml_node request, const QByteArray& content,
                    const SignerDirectory* directory)
{
    // Only the exact local name personalSignature counts here, unlike the case-insensitive match
    // in PrepareXML. Each match adds two rows.
    for (pugi::xml_node n : request.children()) {
        if (n.type() != pugi::node_element || std::strcmp(localName(n.name()), "personalSignature") != 0)
            continue;
        // A missing signer or localId gives an empty signer id, which is looked up like any other.
        const QString signer = text(path(n, {"signer", "localId"}));
        const Judge judge{directory, directory ? std::optional(directory->employee(signer)) : std::nullopt};
        checkSignature(out, child(n, "signature"), content, QStringLiteral("подписи сотрудника ") + signer,
                       QStringLiteral("ЭП сотрудника не верна (%1): ").arg(signer), judge);
    }
}

const QString kNoDoctype = QStringLiteral("запрос содержит объявление типа документа (DOCTYPE)");

QList<RequestCheck> parseFailure(const QString& description)
{
    // Returns a single row carrying the parser's description.
    return {{QStringLiteral("Структура запроса"),
             QStringLiteral("Internal error: запрос не является XML (%1)").arg(description)}};
}

QList<RequestCheck> checkRequest(const pugi::xml_document& doc, const QByteArray& content, const QString& id,
                                 const SignerDirectory* signers, bool withOrgSignature)
{
    const pugi::xml_node envelope = doc.document_element();
    // A DOCTYPE, or a missing registerDocumentRequest, gives a one-row result.
    if (HasDoctype(doc))
        return {{QStringLiteral("Структура запроса"), kFormat + kNoDoctype}};
    const pugi::xml_node request = requestOf(doc);
    if (!request)
        return {{QStringLiteral("Структура запроса"), kFormat + QStringLiteral("нет registerDocumentRequest")}};
    // Example count: two personal signatures, an orgSignature and a directory give 1 + 3 + 4 + 2 +
    // 1 = 11 rows.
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
    personalChecks(out, request, content, signers);
    if (withOrgSignature) {
        const QString org = QStringLiteral("подписи организации");
        const Judge judge{signers, signers ? std::optional(signers->organisationSigner()) : std::nullopt};
        // A missing orgSignature gives one row instead of two.
        if (const pugi::xml_node signature = child(request, "orgSignature"))
            checkSignature(out, signature, content, org, QStringLiteral("ЭП МО не верна: "), judge);
        else
            out.append({QStringLiteral("Наличие ") + org, QStringLiteral("ЭП МО не верна: нет подписи организации")});
    }
    if (signers) {
        // This row never has a fault; it only gains a note when the directory has no trusted
        // roots.
        RequestCheck chain{QStringLiteral("Цепочка сертификатов подписей"), {}};
        if (!signers->roots)
            chain.note = QStringLiteral("не проверяется: не задана папка доверенных корневых сертификатов "
                                        "(TrustedRootsDir в NIRT.ini)");
        out.append(chain);
    }
    return out;
}

QList<RequestCheck> checkParsed(const QByteArray& xml, const QByteArray& content, const QString& id,
                                const SignerDirectory* signers)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()),
                                                          pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed)
        return parseFailure(QString::fromUtf8(parsed.description()));
    // Checks of raw XML always include the organisation signature.
    return checkRequest(doc, content, id, signers, true);
}

} // namespace

QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& content, const QString& id)
{
    return checkParsed(xml, content, id, nullptr);
}

QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& content, const QString& id,
                                 const SignerDirectory& signers)
{
    return checkParsed(xml, content, id, &signers);
}

QList<RequestCheck> CheckRequest(const pugi::xml_document& doc, const QByteArray& content, const QString& id,
                                 bool withOrgSignature)
{
    return checkRequest(doc, content, id, nullptr, withOrgSignature);
}

QList<RequestCheck> CheckRequest(const pugi::xml_document& doc, const QByteArray& content, const QString& id,
                                 const SignerDirectory& signers, bool withOrgSignature)
{
    return checkRequest(doc, content, id, &signers, withOrgSignature);
}

QString FirstFault(const QList<RequestCheck>& checks)
{
    // List order decides, so structure and field faults come before signature faults.
    for (const RequestCheck& c : checks)
        if (!c.passed())
            return c.fault;
    return {};
}

namespace {

QString personalRefusal(const pugi::xml_document& request, const QByteArray& content, const SignerDirectory* signers)
{
    QList<RequestCheck> checks;
    // Only DOCTYPE and personal signatures are checked here. A request without personalSignature
    // elements gives an empty result.
    if (HasDoctype(request))
        checks.append({QStringLiteral("Структура запроса"), kFormat + kNoDoctype});
    personalChecks(checks, requestOf(request), content, signers);
    const QString fault = FirstFault(checks);
    return fault.isEmpty() ? QString()
                           : QStringLiteral("Документ не будет принят НИРТ: ") + fault
                                 + QStringLiteral("\r\nПодпись организации не добавлена, документ не отправлен.");
}

} // namespace

QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& content)
{
    // The directory is found from the messageId text. When none is found, the signatures are
    // checked without an expected signer.
    const std::optional<SignerDirectory> signers =
        DmSignerDirectoryOfDocument(text(child(requestOf(request), "messageId")));
    return personalRefusal(request, content, signers ? &*signers : nullptr);
}

QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& content,
                                  const SignerDirectory& signers)
{
    return personalRefusal(request, content, &signers);
}


QString ChecksText(const QList<RequestCheck>& checks)
{
    QStringList lines;
    for (const RequestCheck& c : checks) {
        QString what = c.what;
        // Upper-cases the first letter, so a signature row reads "Подписи сотрудника 7 над текстом
        // документа".
        what[0] = what[0].toUpper();
        // Failed rows show their fault, passed rows with a note show the note, and the rest read
        // "верно".
        if (!c.passed())
            lines << QStringLiteral("✘ ") + what + QStringLiteral(": ") + c.fault;
        else if (!c.note.isEmpty())
            lines << QStringLiteral("• ") + what + QStringLiteral(": ") + c.note;
        else
            lines << QStringLiteral("✔ ") + what + QStringLiteral(": верно");
    }
    return lines.join(QLatin1Char('\n'));
}

pugi::xml_node RegistryChild(pugi::xml_node parent, const char* name)
{
    // Text, comment and other non-element children are skipped. The first element whose local name
    // matches wins, compared case-sensitively.
    for (pugi::xml_node n : parent.children()) {
        if (n.type() != pugi::node_element)
            continue;
        if (std::strcmp(localName(n.name()), name) == 0)
            return n;
    }
    return {};
}
