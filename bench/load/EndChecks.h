#pragma once
#include <QString>
#include <QStringList>

namespace nirt::test {
class TestDatabase;
}

namespace load {

// What must hold after a run, whatever the workstations and the outside component did.
// Each check gives its failures (empty: it holds).
struct CheckResult {
    QString name;
    int examined = 0;
    QStringList failures;
};

QList<CheckResult> runEndChecks(nirt::test::TestDatabase& db);

// gfix -v -full as SYSDBA (password from NIRT_TEST_SYSDBA_PASSWORD or the server's password
// file); the database must have no other attachment.
CheckResult validateDatabase(const QString& path);

} // namespace load
