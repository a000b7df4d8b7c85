#pragma once
#include <QString>

namespace load {

// One workstation: a process of its own with its own data module, session and attachment,
// driving the program's flows as its user would until the time is up.
struct WorkstationOptions {
    QString database;
    QString user;     // database account
    QString password;
    QString login;    // S_USER.NAME of the person at the workstation
    qint64 untilMs = 0; // wall clock, ms since the epoch
    unsigned seed = 1;
    QString out;      // one line per action: name, milliseconds, what was seen, the box's text
};

// Exit code: 0, or 3 when the connection was lost.
int runWorkstation(const WorkstationOptions& o);

} // namespace load
