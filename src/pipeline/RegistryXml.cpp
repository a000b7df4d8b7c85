/*
 * Creates registry elements prefixed ser: and writes signature data into them. CreateSerElement
 * places an element and declares the namespace on it only when needed. SerChild finds a child or
 * creates it, and WriteSignature fills data with base64 and checksum with a decimal CRC-32.
 */
#include "pipeline/RegistryXml.h"

#include "pipeline/Base64.h"
#include "pipeline/Crc32.h"
#include "pipeline/SoapXml.h"

#include <QBuffer>
#include <cstring>

namespace {

// The namespace "ser" is bound to at node (the nearest declaration), null when none.
const char* serBinding(pugi::xml_node node)
{
    // The walk starts at node itself and goes upward, so the nearest declaration wins.
    for (; node; node = node.parent()) {
        if (node.type() != pugi::node_element)
            continue;
        if (const pugi::xml_attribute a = node.attribute("xmlns:ser"))
            return a.value();
    }
    return nullptr;
}

} // namespace

pugi::xml_node CreateSerElement(pugi::xml_node parent, const char* localName, const QString& ns, Place place,
                                pugi::xml_node after)
{
    const QByteArray name = QByteArray("ser:") + localName;
    pugi::xml_node n;
    switch (place) {
    case Place::Append: n = parent.append_child(name.constData()); break;
    case Place::First: n = parent.prepend_child(name.constData()); break;
    case Place::After: n = parent.insert_child_after(name.constData(), after); break;
    }
    const QByteArray uri = ns.toUtf8();
    const char* bound = serBinding(parent);
    // Example: under a parent whose scope binds ser to ns, no attribute is added. With no binding,
    // or with a different URI, the new element declares ser itself.
    if (!bound || std::strcmp(bound, uri.constData()) != 0)
        n.append_attribute("xmlns:ser").set_value(uri.constData());
    return n;
}

pugi::xml_node SerChild(pugi::xml_node parent, const char* localName, const QString& ns)
{
    pugi::xml_node n = SelectNode(parent, QString::fromLatin1(localName));
    return n ? n : CreateSerElement(parent, localName, ns);
}

void WriteSignature(pugi::xml_node signature, const QByteArray& bytes, const QString& ns)
{
    // The encoders read from a QIODevice, so the bytes are wrapped in a read-only buffer over a
    // copy.
    QByteArray copy = bytes;
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    SetNodeText(SerChild(signature, "data", ns), EncodeBase64_Stream(stream));
    SetNodeText(SerChild(signature, "checksum", ns), QString::number(Crc32NextStream(stream, 0, bytes.size(), 0)));
}
