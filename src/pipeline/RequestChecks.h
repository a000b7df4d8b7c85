#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <pugixml.hpp>

// The checks the registry makes on a released request, in the order it makes them. The
// registry simulator answers with the first failure; the client shows them all ("Проверить")
// and refuses to release a request whose personal signatures the registry would reject.
// Signatures are checked as detached CMS over the document text and, given the user directory,
// against the certificate registered for their signer (and the site's trusted authorities);
// checksums as CRC-32 of the decoded signature bytes. A request with a document type
// declaration is no SOAP message and fails its structure.
#include "pipeline/SignerDirectory.h"

struct RequestCheck {
    QString what;  // what was checked, for the user
    QString fault; // the registry's error text; empty when the check passed
    QString note = {}; // a passed check that could not be made in full: what was left out
    bool passed() const { return fault.isEmpty(); }
};

// Every check of the request (UTF-8 bytes as stored in EMD.XML) against the document text and
// the row's ID. A request that does not parse or lacks registerDocumentRequest gives one failed check.
QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& text, const QString& id);
// Without withOrgSignature the organisation's signature is left out (a request not released yet).
QList<RequestCheck> CheckRequest(const pugi::xml_document& request, const QByteArray& text, const QString& id,
                                 bool withOrgSignature = true);
// The same with every signature judged against its signer in the directory.
QList<RequestCheck> CheckRequest(const QByteArray& xml, const QByteArray& text, const QString& id,
                                 const SignerDirectory& signers);
QList<RequestCheck> CheckRequest(const pugi::xml_document& request, const QByteArray& text, const QString& id,
                                 const SignerDirectory& signers, bool withOrgSignature = true);

// The registry's answer to the checks: the first fault, empty when the request would be accepted.
QString FirstFault(const QList<RequestCheck>& checks);

// The personal signatures and their checksums only, for a request about to get the
// organisation's signature: empty when the registry would take them, else the refusal.
// The signers are those of the user directory (through the data module) for the document that
// the request's messageId names; without a data module they are not looked at.
QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& text);
QString PersonalSignaturesRefusal(const pugi::xml_document& request, const QByteArray& text,
                                  const SignerDirectory& signers);

// The checks as lines for the user: each check, then its result.
QString ChecksText(const QList<RequestCheck>& checks);

// The child element of that local name, whatever its prefix: the registry matches names exactly.
pugi::xml_node RegistryChild(pugi::xml_node parent, const char* name);
