#pragma once
#include <QString>

namespace nirt::store {
class RecordSet;
}

// The editor's record of S_USER: its fields in order, with the labels of the messages.
void DefineUserFields(nirt::store::RecordSet& ds);

// Loads the user of that name (none for an empty name) into the record set.
void OpenUser(nirt::store::RecordSet& ds, const QString& name);

// Appends the record of a new user of the organisation: no rights, not an administrator.
void AppendNewUser(nirt::store::RecordSet& ds, const QString& organizationId);

// The checks run before the record is posted: required fields, then the name's rules.
void qSUserBeforePost(const nirt::store::RecordSet& ds);

// Posts the edited record (with the checks above) and writes the cached change: an insert for
// a new user, an update found by the name it was read with for an existing one; then commits
// retaining. On failure rolls back retaining and leaves the record editable with its input.
// With personal accounts a new user's account is made with accountPassword, and an existing
// user's account takes it when it is not empty.
void SaveUser(nirt::store::RecordSet& ds, const QString& accountPassword = {});
