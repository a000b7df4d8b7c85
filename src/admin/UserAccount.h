#pragma once
#include <QString>

// With personal accounts a user of the directory is also the server's account of the same name:
// these keep the two together. Each works in DM's transaction, which the caller commits after
// them, and manages accounts as the logged-in administrator.

// A new user: the users' role granted, the account made with its first password.
void CreateUserAccount(const QString& name, const QString& firstPassword);
// Undoes CreateUserAccount after the directory's change failed to commit.
void ForgetUserAccount(const QString& name) noexcept;
void ChangeUserAccountPassword(const QString& name, const QString& password);
// A deleted user: the role revoked where this administrator granted it, the account dropped
// (an account already gone is no failure).
void DropUserAccount(const QString& name);
