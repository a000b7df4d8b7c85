#pragma once
#include <QByteArray>
#include <QString>

#include "pipeline/SignerDirectory.h"

namespace sim {

// What a registry finds wrong with a released request, checked against the document text and
// the request's identifier; empty when the request would be accepted. The checks are the
// product's own (the client runs the same before release); the answer is the first failure.
QString checkRequest(const QByteArray& xml, const QByteArray& text, const QString& id);
// The same, every signature judged against its signer in the organisation's user directory.
QString checkRequest(const QByteArray& xml, const QByteArray& text, const QString& id, const SignerDirectory& signers);

// The registry number and version of the document a request replaces (empty root: none).
struct Replaced {
    QString root;
    QString version;
};
Replaced replacedBy(const QByteArray& xml);

} // namespace sim
