#include "app/Session.h"

#include "platform/Secrets.h"

QString pORGANIZATION_ID;
QString pUser;
QString pSIGNER_ID;
QString pLocalAdmin;
QString pSIGN_ORGANIZATION;
QString pSIGNER;
QByteArray pSERT;
QString pSERT_Password;
QString pSERT_PasswordToken;
QHash<QString, QString> pKeyPasswords;
QString pPELMARAdress;
bool CreateError = false;

namespace {
// Defined after the values they guard, so destroyed before them: the remembered PIN and key
// passwords are overwritten when the program ends, however main returns.
const nirt::WipeAtEnd<QString> wipePinAtEnd(pSERT_Password);
const nirt::WipeAtEnd<QHash<QString, QString>> wipeKeyPasswordsAtEnd(pKeyPasswords);
} // namespace
