#pragma once
#include <QString>

// Revokes every right on the program's six tables from the database account of the user,
// in the caller's transaction.
void RevokeAll(const QString& s);

// Deletes the user's row and revokes the account's rights in one transaction: committed
// together (retaining), or rolled back together when any statement fails.
void DeleteUser(const QString& name);
