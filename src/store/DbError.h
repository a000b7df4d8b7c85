#pragma once
#include "platform/Error.h"

namespace Firebird {
class IStatus;
}

namespace nirt::store {

// An error of the database server or its client library: the first code of the
// status vector and the whole message as the server formats it (lines joined by CR LF).
class DbError : public nirt::Error {
public:
    DbError(long number, const QString& message) : nirt::Error(message), number_(number) {}
    long number() const noexcept { return number_; }

    // Raises the status as a DbError when it holds an error.
    static void check(Firebird::IStatus* status);
    static DbError fromStatus(Firebird::IStatus* status);

private:
    long number_;
};

} // namespace nirt::store
