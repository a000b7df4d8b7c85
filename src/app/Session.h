#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

// Session values: filled at start and at login, read by every later step.
extern QString pORGANIZATION_ID;   // organisation of the database account
extern QString pUser;              // NAME of the logged-in user
extern QString pSIGNER_ID;         // LOCALID of the logged-in user
extern QString pLocalAdmin;        // "+" for a local administrator
extern QString pSIGN_ORGANIZATION; // "+" for a user who signs for the organisation
extern QString pSIGNER;            // "+" for a user who may countersign
extern QByteArray pSERT;           // certificate reference of the user (token number or DER bytes)
extern QString pSERT_Password;     // remembered token PIN of this run
extern QString pSERT_PasswordToken; // the token (serial and label) pSERT_Password was typed for
extern QHash<QString, QString> pKeyPasswords; // remembered passwords of store keys of this run, by key container
extern QString pPELMARAdress;      // SPARAMS "PELMARAdress"

// True from the start of the data module's creation until a successful login.
extern bool CreateError;

namespace nirt {
// True for the "+" flag; "-", empty or null mean no.
inline bool isFlag(const QString& v) { return v == QLatin1String("+"); }
} // namespace nirt
