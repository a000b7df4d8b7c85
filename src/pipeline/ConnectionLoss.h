#pragma once
#include <QString>
#include <functional>

namespace nirt::store {
class Database;
class DbError;
}

namespace nirt {

// Whether the error means the connection is gone, so that the program warns and ends rather than
// carry on with it: any code of its status vector says so (DbError::meansConnectionLost), or the
// call went unanswered, or the attachment itself no longer answers. A statement opened before
// the drop may first report a cursor state ("Attempt to reopen an open cursor") instead.
bool isConnectionLost(const nirt::store::DbError& e, nirt::store::Database& db);

// Warns that the connection is gone, with the server's own message, and ends the process.
void tellConnectionLostAndExit(const QString& serverMessage);

// True while the loss is being told: the same loss met again on another road (the list's
// worker, the watch) while the message is on screen is not told a second time.
bool connectionLossBeingTold();

// How the process ends after a lost connection; tests replace it to observe the exit.
// An empty function restores the real one (ends at once, no clean-up).
void setProcessExit(std::function<void(int)> exitProcess);

} // namespace nirt
