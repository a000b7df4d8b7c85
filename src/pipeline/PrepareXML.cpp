/*
 * Completes a parsed registration request in place for one EMD row, before the organisation signs
 * it and it is sent. It drops header elements, ensures an orgSignature placeholder, rewrites the
 * replace block from the previous registration number, and sets messageId, system and
 * clientEntityId. It then copies each personal signer's stored signature into that signer's
 * personalSignature. Database values come through ctx.data and installation values through
 * ctx.settings. Problems in the request come back as text at the first one found, with Doc already
 * partly changed; a previous number with an empty version is raised instead.
 */
#include "pipeline/PrepareXML.h"

#include "pipeline/RegistryXml.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"

#include <QByteArrayView>
#include <cstring>

namespace {

// Returned for the first personalSignature whose signer has no stored signature, instead of
// completing the request with a blank personal signature.
const QString kNotSignedByAll = QStringLiteral("Этот документ завизировали не все сотрудники!");

// Names are looked up through SelectNode, so the matching rule here is SelectNode's, not
// RegistryChild's local-name rule.
pugi::xml_node child(pugi::xml_node parent, const char* name)
{
    return SelectNode(parent, QString::fromLatin1(name));
}

// Accepts a null node, so optional elements can be dropped without first checking that they exist.
void removeChild(pugi::xml_node parent, pugi::xml_node node)
{
    if (node)
        parent.remove_child(node);
}

// Writes the previous registration number into replace, or removes replace when there is none.
void writeReplace(pugi::xml_node R, const QString& previous, const QString& ns)
{
    // An existing replace element is reused as found; only a missing one is created in the service
    // namespace.
    pugi::xml_node replace = child(R, "replace");
    if (previous.isEmpty()) {
        removeChild(R, replace);
        return;
    }
    if (!replace)
        replace = CreateSerElement(R, "replace", ns);
    // Only the first slash splits the number: "A/B/2" gives root A and version B/2. Without a
    // slash the whole number is the root, and any old version element is removed.
    const qsizetype slash = previous.indexOf(QLatin1Char('/'));
    SetNodeText(SerChild(replace, "root", ns), slash >= 0 ? previous.left(slash) : previous);
    pugi::xml_node version = child(replace, "version");
    if (slash < 0) {
        removeChild(replace, version);
        return;
    }
    // The version is copied as written: E-77/3 gives root E-77 and version 3.
    if (!version)
        version = CreateSerElement(replace, "version", ns);
    const QString text = previous.mid(slash + 1);
    // A number ending in a slash, such as E-77/, has no version text and raises rather than
    // writing an empty version.
    if (text.isEmpty())
        throw nirt::Error(QStringLiteral("Не удалось определить номер версии документа (") + previous +
                          QStringLiteral(")!"));
    SetNodeText(version, text);
}

} // namespace

QString PrepareXML(const EmdRow& ds, pugi::xml_document& Doc, const PrepareContext& ctx)
{
    const QString& ns = ctx.settings.serviceNamespace;
    const pugi::xml_node root = Doc.document_element();
    // The registry would take it as given; a declaration may redefine what the request says.
    if (HasDoctype(Doc))
        return QStringLiteral("Запрос содержит объявление типа документа (DOCTYPE), недопустимое в сообщении "
                              "SOAP. Документ не может быть отправлен в НИРТ!");

    pugi::xml_node header = child(root, "Header");
    if (!header)
        return QStringLiteral("В запросе не найден вложенный раздел Header!");
    // child returns the first match each time, so the loop runs until every To in the header is
    // gone.
    while (const pugi::xml_node to = child(header, "To"))
        header.remove_child(to);

    const pugi::xml_node body = CheckFaultAndGetBody(root);
    const pugi::xml_node R = child(body, "registerDocumentRequest");
    if (!R)
        return QStringLiteral("В запросе не найден вложенный в Body раздел registerDocumentRequest!");

    // An existing orgSignature is left untouched. Otherwise an empty one is created right after
    // patient, or as the first child of registerDocumentRequest when there is no patient.
    if (!child(R, "orgSignature")) {
        const pugi::xml_node patient = child(R, "patient");
        if (patient)
            CreateSerElement(R, "orgSignature", ns, Place::After, patient);
        else
            CreateSerElement(R, "orgSignature", ns, Place::First);
    }
    removeChild(R, child(R, "pluggableAttributes"));
    header = child(root, "Header");
    removeChild(header, child(header, "programVersion"));

    // Runs before the messageId check, so a request without messageId has already had replace
    // rewritten when the error comes back.
    writeReplace(R, ctx.data.previousRegistryNumber(ds), ns);

    const pugi::xml_node messageId = child(R, "messageId");
    if (!messageId)
        return QStringLiteral("В запросе не найден раздел Body\\registerDocumentRequest\\messageId!");
    SetNodeText(messageId, ds.ID);

    const pugi::xml_node system = child(R, "system");
    if (!system)
        return QStringLiteral("В запросе не найден раздел Body\\registerDocumentRequest\\system!");
    // An unset address must not match every server.
    const QString& regional = ctx.settings.regionalServerAddress;
    SetNodeText(system, !regional.isEmpty() && ctx.pelmarAddress.contains(regional) ? QStringLiteral("emdr-rmis-148")
                                                                                    : QStringLiteral("emdr-rmis-133"));

    header = child(root, "Header");
    if (!header)
        return QStringLiteral("В запросе не найден раздел Header!");
    const pugi::xml_node transport = child(header, "transportHeader");
    if (!transport)
        return QStringLiteral("В запросе не найден раздел Header\\transportHeader!");
    const pugi::xml_node authInfo = child(transport, "authInfo");
    if (!authInfo)
        return QStringLiteral("В запросе не найден раздел Header\\transportHeader\\authInfo!");
    const pugi::xml_node clientEntityId = child(authInfo, "clientEntityId");
    if (!clientEntityId)
        return QStringLiteral("В запросе не найден раздел Header\\transportHeader\\authInfo\\clientEntityId!");
    SetNodeText(clientEntityId, ctx.settings.clientEntityId);

    const pugi::xml_node emdrTransport = child(header, "emdrTransportHeader");
    removeChild(emdrTransport, child(emdrTransport, "trialMode"));

    // Each element child of registerDocumentRequest whose name after any prefix equals
    // personalSignature, ignoring case, gets its signature. The loop stops at the first problem,
    // so signatures written before it stay in Doc.
    for (pugi::xml_node c = R.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char* colon = std::strchr(c.name(), ':');
        if (qstricmp(colon ? colon + 1 : c.name(), "personalSignature") != 0)
            continue;
        const pugi::xml_node signer = child(c, "signer");
        if (!signer)
            return QStringLiteral("В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signer!");
        const pugi::xml_node localId = child(signer, "localId");
        if (!localId)
            return QStringLiteral(
                "В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signer\\localId!");
        // The signer is identified by the text of signer/localId, and the signature is looked up
        // for this document and that signer.
        const QByteArray bytes = ctx.data.signature(ds.ID, NodeText(localId));
        if (bytes.isEmpty())
            return kNotSignedByAll;
        const pugi::xml_node signature = child(c, "signature");
        if (!signature)
            return QStringLiteral(
                "В запросе не найден раздел Body\\registerDocumentRequest\\personalSignature\\signature!");
        WriteSignature(signature, bytes, ns);
    }
    // Empty text means the request is complete.
    return {};
}
