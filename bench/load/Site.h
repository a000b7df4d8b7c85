#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nirt::test {
class TestDatabase;
}

namespace load {

// A person at a workstation: the user, and the certificate store and token folder of the machine.
struct Seat {
    QString login;
    QString localId;
    bool chief = false; // signs for the organisation
    bool token = false; // signs with the emulated token, else with the certificate store
    QString storeDir;
    QString tokenDir;
};

// The hospital of the run: one organisation with its employees and the few who sign for it,
// each with a key of his own, made anew for the run; the audit of signatures and states.
class Site {
public:
    Site(nirt::test::TestDatabase& db, int workstations, int chiefs);

    const QList<Seat>& seats() const { return seats_; }
    QStringList employeeIds() const;

private:
    void addSeat(nirt::test::TestDatabase& db, Seat seat, int n);
    static void installAudit(nirt::test::TestDatabase& db);

    QTemporaryDir root_;
    QList<Seat> seats_;
};

} // namespace load
