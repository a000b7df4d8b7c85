#pragma once
#include "TestDatabase.h"
#include "app/Session.h"
#include "platform/ScriptedUi.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace nirt::test {

// A fresh database whose session is a local administrator of ORG1, with answers by script.
// ORG1 holds the test account's own row (NIRT_TEST) besides what a test adds.
class AdminFixture : public ::testing::Test {
protected:
    QTemporaryDir settings; // window placements of the test, not of the user running it
    TestDatabase db;
    ScriptedUi ui;

    AdminFixture()
    {
        qputenv("NIRT_SETTINGS_DIR", settings.path().toUtf8());
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('O''RG2', 'Другая', 'Другая')"));
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pLocalAdmin = QStringLiteral("+");
    }
    ~AdminFixture() override
    {
        pORGANIZATION_ID.clear();
        pLocalAdmin.clear();
        qunsetenv("NIRT_SETTINGS_DIR");
    }

    void addUser(const QString& name, const QString& fio, const QString& admin = QStringLiteral("-"),
                 const QString& org = QStringLiteral("ORG1"), const QVariant& passw = {})
    {
        const QStringList parts = fio.split(QLatin1Char(' '));
        db.exec(QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, DOL, LOCALADMIN, ORGANIZATION_ID, PASSW) "
                               "values (?, ?, ?, ?, 'Врач', ?, ?, ?)"),
                {name, parts.value(0), parts.value(1), parts.value(2), admin, org, passw});
    }

    int count(const QString& sql, const QVariantList& params = {}) { return db.scalar(sql, params).toInt(); }
    int users(const QString& name)
    {
        return count(QStringLiteral("select count(*) from S_USER where NAME = ?"), {name});
    }
};

} // namespace nirt::test
