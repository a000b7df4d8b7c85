#pragma once
#include <QString>
#include <exception>

namespace load {

// What the user of a workstation saw at the end of one action.
enum class Seen { Success, LockConflict, Changed, Other };

const char* seenName(Seen s);

struct Outcome {
    Seen seen = Seen::Success;
    QString text; // the box's text when there was one
};

// What the application's error handler would have shown for the error: a lock conflict is
// the error dialog explaining the server's conflict, "changed meanwhile" the program's own box.
Outcome outcomeOf(std::exception_ptr e);

} // namespace load
