#include "app/Session.h"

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
