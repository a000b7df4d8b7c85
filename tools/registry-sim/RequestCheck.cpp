#include "RequestCheck.h"

#include "pipeline/RequestChecks.h"

#include <pugixml.hpp>

#include <cstring>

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

QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()).trimmed(); }

} // namespace

QString checkRequest(const QByteArray& xml, const QByteArray& content, const QString& id)
{
    return FirstFault(CheckRequest(xml, content, id));
}

Replaced replacedBy(const QByteArray& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()), pugi::parse_default, pugi::encoding_utf8))
        return {};
    const pugi::xml_node replace = child(child(child(doc.document_element(), "Body"), "registerDocumentRequest"), "replace");
    return {text(child(replace, "root")), text(child(replace, "version"))};
}

} // namespace sim
