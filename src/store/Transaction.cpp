/*
 * Wraps one server transaction that is started lazily. handle() starts it on demand with a
 * read-committed, no-wait parameter block, and commit or rollback end it; the next use then starts
 * a new one. Each entry point first checks that the caller owns the object.
 */
#include "store/Transaction.h"
#include "store/DbError.h"

#include <ibase.h>

namespace nirt::store {

Transaction::~Transaction()
{
    // On a lost attachment the handle is abandoned instead of rolled back; otherwise rollback
    // errors are left unraised here.
    if (db_.lost())
        abandon(handle_);
    if (handle_) {
        Status st;
        handle_->rollback(&st);
        if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS))
            handle_.release();
    }
}

void Transaction::start()
{
    owner_.check("Transaction::start");
    // Starting an active transaction does nothing, so handle() may call this on every use.
    if (active())
        return;
    if (!db_.connected())
        db_.open();
    // access_ picks write or read; nowait makes a lock conflict fail at once, and rec_version
    // reads the latest committed version of a record.
    const unsigned char tpb[] = {isc_tpb_version3,
                                 static_cast<unsigned char>(access_ == Access::Write ? isc_tpb_write : isc_tpb_read),
                                 isc_tpb_nowait, isc_tpb_read_committed, isc_tpb_rec_version};
    Status st;
    Firebird::ITransaction* t = db_.attachment()->startTransaction(&st, sizeof tpb, tpb);
    db_.check(st);
    // The handle is taken only after check() has passed.
    handle_.reset(t);
}

Firebird::ITransaction* Transaction::handle()
{
    owner_.check("Transaction::handle");
    start();
    return handle_.get();
}

void Transaction::commit()
{
    owner_.check("Transaction::commit");
    // Committing with no transaction does nothing.
    if (!handle_)
        return;
    Status st;
    handle_->commit(&st);
    db_.check(st);
    handle_.release();
}

void Transaction::rollback()
{
    owner_.check("Transaction::rollback");
    if (!handle_)
        return;
    if (db_.lost()) {
        abandon(handle_); // the server rolls it back as the attachment goes
        return;
    }
    Status st;
    handle_->rollback(&st);
    db_.check(st);
    handle_.release();
}

void Transaction::commitRetaining()
{
    owner_.check("Transaction::commitRetaining");
    Status st;
    // The retaining variants start a transaction if none is active, and keep the same handle open
    // afterwards.
    handle()->commitRetaining(&st);
    db_.check(st);
}

void Transaction::rollbackRetaining()
{
    owner_.check("Transaction::rollbackRetaining");
    Status st;
    handle()->rollbackRetaining(&st);
    db_.check(st);
}

} // namespace nirt::store
