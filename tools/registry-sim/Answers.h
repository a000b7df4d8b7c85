#pragma once
#include <QByteArray>
#include <QString>

namespace sim {

// The service's synchronous answers to a send attempt, as SOAP 1.2 texts in UTF-8.
QByteArray acknowledgment(const QString& id);                         // status success
QByteArray acknowledgmentError(const QString& code, const QString& message); // status error with one item
QByteArray soapFault(const QString& reason);
// The registry's later answer about the registration (TEXT_RESPONSE).
QString registrationResult(const QString& id, const QString& emdrid, const QString& error);

} // namespace sim
