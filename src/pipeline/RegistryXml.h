#pragma once
#include <QByteArray>
#include <QString>
#include <pugixml.hpp>

// Elements the client creates in a request: "ser:" + local name in the registry service namespace.

// Where the new element goes among parent's children.
enum class Place { Append, First, After };

// Creates "ser:" + localName in namespace ns. The prefix is declared on the new element only
// when "ser" is not bound to ns where it is inserted.
pugi::xml_node CreateSerElement(pugi::xml_node parent, const char* localName, const QString& ns,
                                Place place = Place::Append, pugi::xml_node after = {});
// The child found by SelectNode(parent, localName), created (appended) when absent.
pugi::xml_node SerChild(pugi::xml_node parent, const char* localName, const QString& ns);
// Writes base64 of the signature into data and its CRC-32 into checksum below signature,
// creating either when absent.
void WriteSignature(pugi::xml_node signature, const QByteArray& bytes, const QString& ns);
