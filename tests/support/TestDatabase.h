#pragma once
#include "app/DM.h"

#include <QString>
#include <memory>

namespace nirt::test {

// Where the test server and account are: NIRT_TEST_HOST (localhost), NIRT_TEST_DB_DIR
// (/var/tmp/nirt-test-db), NIRT_TEST_USER (NIRT_TEST), NIRT_TEST_PASSWORD (nirt_test).
struct TestServer {
    QString host;
    QString dir;
    QString user;
    QString password;
    static TestServer fromEnvironment();
};

// A fresh database made from db/schema.sql on the test server, dropped at the end.
// It owns a data module (the global DM while it lives), connected and with its
// transaction started, whose account has an S_USER row in organisation "ORG1".
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& path() const { return path_; } // "host:/dir/file.fdb"
    const TestServer& server() const { return server_; }
    TDM& dm() { return *dm_; }

    // Runs a statement in DM's transaction and commits (retaining).
    void exec(const QString& sql, const QVariantList& params = {});
    // First column of the first row as text (empty when no row).
    QString scalar(const QString& sql, const QVariantList& params = {});

private:
    TestServer server_;
    QString path_;
    std::unique_ptr<TDM> dm_;
};

QString sourceFile(const QString& relative);

} // namespace nirt::test
