/*
 * Runs the pipeline's own request checks and reduces them to their first failure. It also reads
 * from a request the replaced document's root and version under Body, registerDocumentRequest,
 * replace.
 */
#include "RequestCheck.h"

#include "pipeline/RequestChecks.h"

#include <pugixml.hpp>


namespace sim {

namespace {

pugi::xml_node child(pugi::xml_node parent, const char* name) { return RegistryChild(parent, name); }

QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()).trimmed(); }

} // namespace

QString checkRequest(const QByteArray& xml, const QByteArray& content, const QString& id)
{
    return FirstFault(CheckRequest(xml, content, id));
}

QString checkRequest(const QByteArray& xml, const QByteArray& content, const QString& id, const SignerDirectory& signers)
{
    return FirstFault(CheckRequest(xml, content, id, signers));
}

Replaced replacedBy(const QByteArray& xml)
{
    pugi::xml_document doc;
    // Text that does not parse as UTF-8 XML yields an empty root, read as replacing nothing.
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()), pugi::parse_default, pugi::encoding_utf8))
        return {};
    const pugi::xml_node replace = child(child(child(doc.document_element(), "Body"), "registerDocumentRequest"), "replace");
    return {text(child(replace, "root")), text(child(replace, "version"))};
}

} // namespace sim
