#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <pugixml.hpp>

// The checks the registry makes on a released request, in the order it makes them. The
// registry simulator answers with the first failure; the client shows them all ("Проверить")
// and refuses to release a request whose personal signatures the registry would reject.
// Signatures are checked as detached CMS over the document text (the signer's certificate
// taken from the message, no chain), checksums as CRC-32 of the decoded signature bytes.

struct RequestCheck {
    QString what;  // what was checked, for the user
    QString fault; // the registry's error text; empty when the check passed
    bool passed() const { return fault.isEmpty(); }
};

// Every check of the request (UTF-8 bytes as stored in EMD.XML) against the document text and
// the row's ID. A request that does not parse or lacks registerDocumentRequest gives one failed check.
QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& text, const QString& id);
// Without withOrgSignature the organisation's signature is left out (a request not released yet).
QList<RequestCheck> CheckRequest(const pugi::xml_document& request, const QByteArray& text, const QString& id,
                                 bool withOrgSignature = true);

// The registry's answer to the checks: the first fault, empty when the request would be accepted.
QString FirstFault(const QList<RequestCheck>& checks);

// The personal signatures and their checksums only, for a request about to get the
// organisation's signature: empty when the registry would take them, else the refusal.
QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& text);

// The checks as lines for the user: each check, then its result.
QString ChecksText(const QList<RequestCheck>& checks);

// The child element of that local name, whatever its prefix: the registry matches names exactly.
pugi::xml_node RegistryChild(pugi::xml_node parent, const char* name);
