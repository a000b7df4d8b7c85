/*
 * Parses, writes and searches the SOAP XML of the registry exchange with pugixml, raising
 * nirt::Error with texts in the program's language on failure. LoadXml keeps whitespace text and
 * markup nodes so that SaveXml writes them back unchanged apart from edits. SelectNode matches
 * child elements by name with letter case ignored, and CheckFaultAndGetBody uses it to reach Body
 * and turn a Fault into an error. NodeText gathers the text under an element with an explicit walk
 * instead of recursion.
 */
#include "pipeline/SoapXml.h"

#include "platform/Error.h"

#include <cstring>

namespace {

// parse_full keeps the declaration, comments, processing instructions and the doctype as
// nodes (a doctype is stored, never interpreted); whitespace text is kept so that a
// rewritten document differs from the stored one only where it was changed.
constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_ws_pcdata;

// Appends each chunk pugixml writes, in order, to the caller's QByteArray; SaveXml uses it to get
// the whole document as one byte array.
class ByteWriter final : public pugi::xml_writer {
public:
    explicit ByteWriter(QByteArray& out) : out_(out) {}
    void write(const void* data, size_t size) override
    {
        out_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& out_;
};

// Local name of a qualified name: what follows the first ":".
const char* localPart(const char* name)
{
    const char* colon = std::strchr(name, ':');
    // A name without ":" comes back whole; "soap:Body" gives "Body", and "a:b:c" gives "b:c".
    return colon ? colon + 1 : name;
}

// Letter case is ignored the way an upper-case conversion of both sides ignores it; plain
// ASCII names (all that the registry uses) are compared without building strings.
bool sameName(const char* a, const QString& upperB, const QByteArray& asciiB, bool ascii)
{
    if (ascii) {
        const size_t n = static_cast<size_t>(asciiB.size());
        // Names of different byte length cannot match, so the loop below never reads past either
        // name.
        if (std::strlen(a) != n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(a[i]);
            // The expected name is upper-cased pure ASCII, so any element name byte at or above
            // 0x80 already rules out a match.
            if (c >= 0x80)
                return false;
            // Only a to z are raised: "body" becomes "BODY" byte by byte and so matches "Body"
            // upper-cased by the caller.
            if (c >= 'a' && c <= 'z')
                c = static_cast<unsigned char>(c - 'a' + 'A');
            if (c != static_cast<unsigned char>(asciiB[static_cast<qsizetype>(i)]))
                return false;
        }
        return true;
    }
    // Names with non-ASCII letters are decoded from UTF-8 and upper-cased as whole strings, the
    // slower path.
    return QString::fromUtf8(a).toUpper() == upperB;
}

// Iterative, so that a deeply nested answer cannot exhaust the stack.
void appendText(pugi::xml_node top, QByteArray& out)
{
    pugi::xml_node c = top.first_child();
    while (c) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out.append(c.value());
        // Goes down first into an element with children, so text is collected in document order.
        if (c.type() == pugi::node_element && c.first_child()) {
            c = c.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling, stopping at top so that the walk never
        // leaves the given element.
        while (c && c != top && !c.next_sibling())
            c = c.parent();
        if (!c || c == top)
            break;
        c = c.next_sibling();
    }
}

// The parser's reasons in the program's language.
const char* parseStatusText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_out_of_memory: return "недостаточно памяти";
    case pugi::status_unrecognized_tag: return "неизвестный вид тега";
    case pugi::status_bad_pi: return "ошибка в инструкции обработки";
    case pugi::status_bad_comment: return "ошибка в комментарии";
    case pugi::status_bad_cdata: return "ошибка в разделе CDATA";
    case pugi::status_bad_doctype: return "ошибка в объявлении типа документа";
    case pugi::status_bad_pcdata: return "ошибка в тексте";
    case pugi::status_bad_start_element: return "ошибка в открывающем теге элемента";
    case pugi::status_bad_attribute: return "ошибка в атрибуте элемента";
    case pugi::status_bad_end_element: return "ошибка в закрывающем теге элемента";
    case pugi::status_end_element_mismatch: return "закрывающий тег не соответствует открывающему";
    case pugi::status_no_document_element: return "не найден корневой элемент документа";
    default: return "внутренняя ошибка разбора";
    }
}

[[noreturn]] void raise(const char* text)
{
    throw nirt::Error(QString::fromUtf8(text));
}

} // namespace

void LoadXml(pugi::xml_document& doc, const QByteArray& utf8)
{
    doc.reset();
    const pugi::xml_parse_result r =
        doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()), kParseOptions, pugi::encoding_utf8);
    // The message is the parser's reason with its byte offset, for example "Ошибка разбора XML:
    // ошибка в атрибуте элемента (позиция 57)".
    if (!r)
        throw nirt::Error(QStringLiteral("Ошибка разбора XML: ") + ParseErrorText(r));
}

bool HasDoctype(const pugi::xml_document& doc)
{
    // Only the document's own children are looked at, since a doctype can stand only before the
    // document element.
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_doctype)
            return true;
    return false;
}

QString ParseErrorText(const pugi::xml_parse_result& r)
{
    return QStringLiteral("%1 (позиция %2)").arg(QString::fromUtf8(parseStatusText(r.status))).arg(r.offset);
}

QByteArray SaveXml(const pugi::xml_document& doc)
{
    QByteArray out;
    ByteWriter writer(out);
    // format_no_declaration stops pugixml from adding a declaration of its own; a declaration that
    // was parsed is a node and is written as it stands.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

pugi::xml_node SelectNode(pugi::xml_node ParentNode, const QString& NodeName)
{
    if (!ParentNode)
        return {};
    // "soap:Body" is compared as a whole qualified name, while "Body" matches "Body", "soap:Body"
    // or "s:body".
    const bool qualified = NodeName.contains(QLatin1Char(':'));
    const QString upper = NodeName.toUpper();
    bool ascii = true;
    // The ASCII fast path of sameName is chosen once for the name here, not once for each child.
    for (QChar c : upper)
        ascii = ascii && c.unicode() < 0x80;
    const QByteArray asciiName = ascii ? upper.toLatin1() : QByteArray();
    for (pugi::xml_node c = ParentNode.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char* name = qualified ? c.name() : localPart(c.name());
        if (sameName(name, upper, asciiName, ascii))
            return c;
    }
    return {};
}

pugi::xml_node CheckFaultAndGetBody(pugi::xml_node DocumentElement)
{
    // Body is looked for before Fault, so a Fault outside Body is not reported as a service error.
    if (!DocumentElement || DocumentElement.type() != pugi::node_element)
        raise("Неправильная структура ответа от сервиса!\rОтвет не является XML.");
    const pugi::xml_node body = SelectNode(DocumentElement, QStringLiteral("Body"));
    if (!body)
        raise("Неправильная структура ответа от сервиса!\rНе найдена секция \"Body\"");
    const pugi::xml_node fault = SelectNode(body, QStringLiteral("Fault"));
    if (fault) {
        const QString prefix = QStringLiteral("Сервис вернул ошибку!\r\n");
        // faultstring is the SOAP 1.1 fault text and Reason/Text the SOAP 1.2 one; SelectNode on a
        // missing Reason gives a null node, so the second lookup finds nothing rather than
        // raising.
        if (const pugi::xml_node s = SelectNode(fault, QStringLiteral("faultstring")))
            throw nirt::Error(prefix + NodeText(s));
        if (const pugi::xml_node t = SelectNode(SelectNode(fault, QStringLiteral("Reason")), QStringLiteral("Text")))
            throw nirt::Error(prefix + NodeText(t));
        raise("Веб-сервис вернул ошибку!");
    }
    return body;
}

QString NodeText(pugi::xml_node node)
{
    QByteArray out;
    appendText(node, out);
    return QString::fromUtf8(out);
}

void SetNodeText(pugi::xml_node node, const QString& text)
{
    // Every child goes, elements included, so the element holds only the new text.
    while (node.first_child())
        node.remove_child(node.first_child());
    // The QString is written as UTF-8, the encoding LoadXml and SaveXml use.
    node.append_child(pugi::node_pcdata).set_value(text.toUtf8().constData());
}
