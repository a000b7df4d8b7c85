#pragma once
#include "platform/Error.h"

#include <exception>
#include <vector>

namespace Firebird {
class IStatus;
}

namespace nirt::store {

// An error of the database server or its client library: the first code of the
// status vector and the whole message as the server formats it (lines joined by CR LF).
class DbError : public nirt::Error {
public:
    DbError(long number, const QString& message, std::vector<long> codes = {})
        : nirt::Error(message), number_(number), codes_(std::move(codes))
    {
        if (codes_.empty())
            codes_.push_back(number_);
    }
    long number() const noexcept { return number_; }
    // Every error code of the status vector, the first one included: a reused statement may
    // report its own state first and the real cause (a dead connection) further down.
    const std::vector<long>& codes() const noexcept { return codes_; }
    bool hasCode(long code) const;
    // True when a code says the connection to the server is gone.
    bool meansConnectionLost() const;
    static bool meansConnectionLost(long code);
    // True when the statement was ended by Database::cancelOperation().
    bool meansCancelled() const;
    static bool isCancel(const std::exception_ptr& e);

    // Raises the status as a DbError when it holds an error.
    static void check(Firebird::IStatus* status);
    static DbError fromStatus(Firebird::IStatus* status);

private:
    long number_;
    std::vector<long> codes_;
};

} // namespace nirt::store
