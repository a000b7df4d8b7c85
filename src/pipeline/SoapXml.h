#pragma once
#include <QByteArray>
#include <QString>
#include <pugixml.hpp>

// The SOAP documents of the registry exchange: requests in EMD.XML and the service's answers.
// Both are UTF-8 bytes; elements are found by local name whatever their prefix.

// Parses UTF-8 bytes into doc (cleared first). Entity references other than the five
// predefined ones are left as text, never expanded, and no external file or DTD is read.
// Raises the parser's own message when the bytes are not well-formed XML.
void LoadXml(pugi::xml_document& doc, const QByteArray& utf8);
// True when the document holds a document type declaration, which no SOAP message may carry.
bool HasDoctype(const pugi::xml_document& doc);
// Why the parser refused a text, in the program's language, with the byte position.
QString ParseErrorText(const pugi::xml_parse_result& r);
// The document as UTF-8 bytes, every node kept as parsed (no indentation is added).
QByteArray SaveXml(const pugi::xml_document& doc);

// The first child element of ParentNode named NodeName, letter case ignored: without ":" in
// NodeName the child's prefix is ignored, with ":" the whole qualified name is compared.
// A null node when there is none (or ParentNode is null).
pugi::xml_node SelectNode(pugi::xml_node ParentNode, const QString& NodeName);

// The envelope's Body; raises when there is no document element, no Body, or Body holds a Fault.
pugi::xml_node CheckFaultAndGetBody(pugi::xml_node DocumentElement);

// The text of an element: all its text and CDATA descendants joined.
QString NodeText(pugi::xml_node node);
// Replaces everything inside the element with one text node.
void SetNodeText(pugi::xml_node node, const QString& text);
