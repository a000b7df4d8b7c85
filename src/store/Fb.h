#pragma once
// RAII over the Firebird object API: every interface is owned by exactly one holder.
#include <firebird/Interface.h>

#include <memory>

namespace nirt::store {

Firebird::IMaster* master();

struct ReleaseFb {
    template <class T> void operator()(T* p) const noexcept
    {
        if (p)
            p->release();
    }
};
struct DisposeFb {
    template <class T> void operator()(T* p) const noexcept
    {
        if (p)
            p->dispose();
    }
};

template <class T> using FbRef = std::unique_ptr<T, ReleaseFb>;
template <class T> using FbOwned = std::unique_ptr<T, DisposeFb>;

// Lets go of a handle without a word to the server. Releasing a live transaction, statement or
// attachment makes the client library end it on the server, and a server that ended the
// attachment itself may never answer that: a connection known lost keeps its handles unfreed
// for the little time left before the program ends.
template <class T> void abandon(FbRef<T>& ref) noexcept { [[maybe_unused]] T* p = ref.release(); }

// Whether a call of the store is running and since when (steady clock, milliseconds; -1 when
// none): a status object lives exactly as long as the store operation that uses it.
long long storeCallStartedAt();
long long steadyClockMs();

// A status object whose errors are turned into DbError by check().
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    Firebird::CheckStatusWrapper* get() { return &wrapper_; }
    void check();
    void clear() { wrapper_.init(); }

private:
    FbOwned<Firebird::IStatus> status_;
    Firebird::CheckStatusWrapper wrapper_;
};

} // namespace nirt::store
