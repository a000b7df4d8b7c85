#pragma once
#include "store/Transaction.h"

#include <type_traits>
#include <utility>

namespace nirt::store {

// Retaining keeps the transaction's context for the next action (the data module's own);
// Hard ends it (a transaction that belongs to one action).
enum class Ending { Retaining, Hard };

// A change in a transaction: rolled back when the scope is left without commit(), by an error
// or by an early return. The rollback's own failure never hides the error that led to it.
class RollBackUnlessCommitted {
public:
    explicit RollBackUnlessCommitted(Transaction& tr, Ending ending = Ending::Retaining) : tr_(tr), ending_(ending) {}
    ~RollBackUnlessCommitted()
    {
        if (!committed_)
            rollBackQuietly();
    }
    RollBackUnlessCommitted(const RollBackUnlessCommitted&) = delete;
    RollBackUnlessCommitted& operator=(const RollBackUnlessCommitted&) = delete;

    // A failed commit still rolls back when the scope is left.
    void commit()
    {
        if (ending_ == Ending::Retaining)
            tr_.commitRetaining();
        else
            tr_.commit();
        committed_ = true;
    }

private:
    void rollBackQuietly() noexcept
    {
        try {
            if (ending_ == Ending::Retaining)
                tr_.rollbackRetaining();
            else
                tr_.rollback();
        } catch (...) {
            // the failure that led here is what the user must see
        }
    }

    Transaction& tr_;
    Ending ending_;
    bool committed_ = false;
};

// Runs a change and commits it; on failure rolls back and rethrows the change's own error.
// Returns what the change returns.
template <class F> auto commitOrRollBack(Transaction& tr, F&& change, Ending ending = Ending::Retaining)
{
    RollBackUnlessCommitted scope(tr, ending);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        std::forward<F>(change)();
        scope.commit();
    } else {
        auto result = std::forward<F>(change)();
        scope.commit();
        return result;
    }
}

} // namespace nirt::store
