#pragma once
#include <QString>
#include <QStringList>

// The login without its window, on DM->qWork.

// Names of the users of the organisation, in name order.
QStringList LoginUserNames(const QString& organisationId);

// The item to preselect: the last logged-in user when listed, otherwise the first one;
// -1 for an empty list.
int LoginInitialIndex(const QStringList& names, const QString& lastLoggedUser);

// Checks the typed password of the user (a local administrator against the configuration
// password, everyone else against his PASSW; exact comparisons) and fills pSIGNER_ID,
// pLocalAdmin, pSERT, pSIGN_ORGANIZATION and pSIGNER. Raises the program's message otherwise,
// leaving the session values as they were.
// With personal accounts the name is typed and the password is the account's: the login
// connects DM with them (in the users' role) and fills pORGANIZATION_ID from the user's own row.
void LoginUser(const QString& name, const QString& typedPassword);
