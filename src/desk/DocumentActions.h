#pragma once
#include "desk/DocumentListQuery.h"

#include <QString>
#include <functional>

namespace nirt::store {
class Transaction;
}

namespace nirt::desk {

// The maintenance actions on documents. Each changing statement repeats its state condition,
// so a document sent or removed by the outside component in the meantime is left as it is;
// each action commits retaining, or rolls back retaining and rethrows when it fails.
// Delete and reset then fail with changedMeanwhileText() rather than pass for done.
class DocumentActions {
public:
    // Refuses a sent document, asks, deletes. True when the user said Yes and the document
    // was deleted (the list is to be reopened then).
    static bool deleteDocument(const QString& id);
    // Refuses a sent document and sets the attempt counter of an unsent one to 0. afterCheck
    // runs between the check and the change: empty but in tests, which act as the outside
    // component there.
    static void resetTryCount(const QString& id, const std::function<void()>& afterCheck = {});
    // Releases again the failed sends with a transient error; returns how many rows it changed.
    static int clearErrors(const Viewer& viewer);
    // The same on a transaction of its own (a worker's), committed when the statement has run
    // and rolled back when it failed or was cancelled.
    static int clearErrors(store::Transaction& tr, const Viewer& viewer);
    // Sends the document back to an employee whose signature fails the checks: for a user who
    // may release, after a confirmation, the employee's signature is cleared (and the document is
    // no longer complete in its personal signatures) so that it can be signed again. Refuses a
    // signature that verifies, and a document released or sent. True when it was cleared.
    static bool sendBackSignature(const QString& id, const QString& signerId, const Viewer& viewer);
    // Raises the refusal for a user who is not a local administrator.
    static void checkUsersAccess(const Viewer& viewer);

    static const QString& clearErrorsSql();
};

} // namespace nirt::desk
