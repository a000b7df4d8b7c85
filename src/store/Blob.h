#pragma once
#include "store/Fb.h"

#include <QByteArray>

namespace nirt::store {

class Transaction;

// A blob's contents, read by its id in the transaction.
QByteArray readBlob(Transaction& tr, const ISC_QUAD& id);
// A new blob holding the bytes unchanged, in the transaction; its id.
ISC_QUAD writeBlob(Transaction& tr, const QByteArray& bytes);

} // namespace nirt::store
