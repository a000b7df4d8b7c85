/*
 * Reads and writes Firebird blobs in the given transaction, moving data in segments of 32 KiB.
 */
#include "store/Blob.h"
#include "store/Transaction.h"

#include <algorithm>

namespace nirt::store {

QByteArray readBlob(Transaction& tr, const ISC_QUAD& id)
{
    Database& db = tr.database();
    Status st;
    QByteArray out;
    FbRef<Firebird::IBlob> blob(db.attachment()->openBlob(&st, tr.handle(), const_cast<ISC_QUAD*>(&id), 0, nullptr));
    db.check(st);
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(&st, sizeof buf, buf, &got);
        // Reading stops at the first result that is neither a full nor a partial segment, which is
        // either the end or an error. The check after the loop raises in the error case.
        if (rc == Firebird::IStatus::RESULT_OK || rc == Firebird::IStatus::RESULT_SEGMENT)
            out.append(buf, got);
        else
            break;
    }
    db.check(st);
    blob->close(&st);
    db.check(st);
    // close() already freed the blob, so the reference must not release it again.
    blob.release(); // close() freed it
    return out;
}

ISC_QUAD writeBlob(Transaction& tr, const QByteArray& bytes)
{
    Database& db = tr.database();
    Status st;
    ISC_QUAD id{};
    FbRef<Firebird::IBlob> blob(db.attachment()->createBlob(&st, tr.handle(), &id, 0, nullptr));
    db.check(st);
    constexpr qsizetype kSegment = 32768;
    // 70000 bytes are written as segments of 32768, 32768 and 4464. Empty input writes no segment,
    // leaving an empty blob.
    for (qsizetype off = 0; off < bytes.size(); off += kSegment) {
        const auto len = static_cast<unsigned>(std::min(kSegment, bytes.size() - off));
        blob->putSegment(&st, len, bytes.constData() + off);
        db.check(st);
    }
    blob->close(&st);
    db.check(st);
    blob.release(); // close() freed it
    return id;
}

} // namespace nirt::store
