#pragma once
#include "store/Fb.h"

#include <QVariant>
#include <vector>

namespace nirt::store {

class Transaction;

// A statement's input message built from its positional ("?") parameters: QString, integers,
// bool, double, QDate, QDateTime, QByteArray (a blob's bytes, unchanged; small ones inside the
// message) or a null QVariant. Texts go as the connection's character set. A count that differs from the
// statement's is an error.
class Params {
public:
    Params(Firebird::IStatement* stmt, Transaction& tr, const QVariantList& values);

    // Both null for a statement without parameters.
    Firebird::IMessageMetadata* metadata() const { return meta_.get(); }
    unsigned char* data() { return buf_.empty() ? nullptr : buf_.data(); }

private:
    FbRef<Firebird::IMessageMetadata> meta_;
    std::vector<unsigned char> buf_;
};

} // namespace nirt::store
