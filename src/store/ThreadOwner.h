#pragma once
#include <atomic>
#include <thread>

namespace nirt::store {

// Threading rule of the store: an object of the store (Database, Transaction, Query) is used
// by one thread at a time, the thread that made it or the one that last adopted it. A worker
// handed an object calls adoptThread() on it before the first use, and the thread that gets
// it back does the same; in between the giver leaves it alone (BackgroundReader does both for
// its attachment and queries). The client library serialises the calls of one attachment, so
// a call from a second thread would wait behind a statement of the first one, and these
// wrappers keep no locks.
//
// One call is allowed across threads: Database::cancelOperation(), which the user-interface
// thread makes to end a statement that a worker is waiting on.
//
// Every entry point checks its caller. A debug build (NDEBUG not defined) stops the program at
// the first call from a thread that does not own the object, naming the call; every build
// counts such calls (threadRuleViolations()).
class ThreadOwner {
public:
    ThreadOwner() : owner_(std::this_thread::get_id()) {}
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    void check(const char* call) const
    {
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
            violated(call);
    }
    void adopt() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    bool ownedByCaller() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    static void violated(const char* call);
    std::atomic<std::thread::id> owner_;
};

// Calls made so far from a thread that did not own their object.
unsigned long threadRuleViolations();

} // namespace nirt::store
