#pragma once
#include <QByteArray>
#include <QString>

namespace sim {

// What a registry finds wrong with a released request, checked against the document text and
// the request's identifier; empty when the request would be accepted. The texts are the
// registry's own, so that the transient ones can be cleared by the client.
// Signatures are checked as detached CMS over the text (the signer's certificate taken from
// the message, no chain), checksums as CRC-32 of the decoded signature bytes.
QString checkRequest(const QByteArray& xml, const QByteArray& text, const QString& id);

// The registry number and version of the document a request replaces (empty root: none).
struct Replaced {
    QString root;
    QString version;
};
Replaced replacedBy(const QByteArray& xml);

} // namespace sim
