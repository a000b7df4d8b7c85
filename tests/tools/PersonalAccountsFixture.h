#pragma once
// A database moved over to personal accounts: an administrator, an organisation signer and two
// employees of ORG1, each with an account of his own on the test server, and documents in the
// states the rules look at. The accounts are the test's own (a random prefix) and go at the end.
#include "AccountsMove.h"
#include "TestDatabase.h"
#include "store/Accounts.h"
#include "store/Database.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

// Failures show the rows, one a line.
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << "\n" << list.join(QLatin1Char('\n')).toStdString(); }
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace nirt::test {

inline QString rulesScript()
{
    QFile f(sourceFile(QStringLiteral("db/personal-accounts.sql")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// Connects as an account, the way any client would.
class AccountSession {
public:
    AccountSession(const QString& path, const QString& user, const QString& password,
                   const QString& role = QStringLiteral("NIRT_USER"))
        : tr_(db_)
    {
        db_.setDatabaseName(path);
        db_.setUserName(user);
        db_.setPassword(password);
        db_.setRole(role);
        db_.open();
        tr_.start();
    }
    // Runs and commits the statement; false (rolled back) when the server refuses it.
    bool tryExec(const QString& sql, const QVariantList& params = {})
    {
        try {
            store::Query q(tr_);
            q.setSql(sql);
            q.execute(params);
            tr_.commitRetaining();
            return true;
        } catch (const store::DbError& e) {
            lastError = e.message();
            tr_.rollbackRetaining();
            return false;
        }
    }
    // The first value of the first row; nullopt when the server refuses the query.
    std::optional<QVariant> tryValue(const QString& sql, const QVariantList& params = {})
    {
        try {
            store::Query q(tr_);
            q.setSql(sql);
            q.open(params);
            return q.isEmpty() ? QVariant() : q.field(0, 0).value();
        } catch (const store::DbError& e) {
            lastError = e.message();
            return std::nullopt;
        }
    }
    QString lastError;

private:
    store::Database db_;
    store::Transaction tr_;
};

class PersonalAccountsFixture : public ::testing::Test {
protected:
    TestDatabase db;
    const QString prefix = QStringLiteral("P") + QUuid::createUuid().toString(QUuid::Id128).left(6).toUpper();
    const QString admin = prefix + QStringLiteral("_ADM");
    const QString orgSigner = prefix + QStringLiteral("_ORG");
    const QString employee = prefix + QStringLiteral("_EMP");
    const QString other = prefix + QStringLiteral("_OTH");
    store::Accounts accounts{store::Accounts::serverOf(db.path()), db.server().user, db.server().password};
    accounts::MoveReport moved;

    PersonalAccountsFixture()
    {
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Б2', 'Больница 2')"));
        const struct {
            QString name, localId, admin, orgSign, passw;
        } users[] = {
            {admin, QStringLiteral("LA"), QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("own")},
            {orgSigner, QStringLiteral("LO"), QStringLiteral("-"), QStringLiteral("+"), QStringLiteral("orgpw")},
            {employee, QStringLiteral("LE"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("emppw")},
            {other, QStringLiteral("LX"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("oth'pw")},
        };
        for (const auto& u : users)
            db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, LOCALADMIN, SIGN_ORGANIZATION, PASSW, FAM, IM, OT, "
                                   "ORGANIZATION_ID) values (?, ?, ?, ?, ?, 'Ф', 'И', 'О', 'ORG1')"),
                    {u.name, u.localId, u.admin, u.orgSign, u.passw});
        // D_SIGN: waiting for the employee and the other one; D_READY: all signed, not released;
        // D_OTHER: the other one's alone; D_MINE: the employee's alone; D_SENT: rejected with an
        // error that may be cleared; D_WAIT: sent, no answer yet; D_ORG2: another organisation's, ready.
        addDocument(QStringLiteral("D_SIGN"), QStringLiteral("ORG1"), QStringLiteral("LX"), {{"LE", false}, {"LX", false}});
        addDocument(QStringLiteral("D_READY"), QStringLiteral("ORG1"), QStringLiteral("LX"), {{"LE", true}});
        addDocument(QStringLiteral("D_OTHER"), QStringLiteral("ORG1"), QStringLiteral("LX"), {{"LX", false}});
        addDocument(QStringLiteral("D_MINE"), QStringLiteral("ORG1"), QStringLiteral("LE"), {{"LE", false}});
        addDocument(QStringLiteral("D_SENT"), QStringLiteral("ORG1"), QStringLiteral("LE"), {{"LE", true}});
        db.exec(QStringLiteral("update EMD set TS_MO_SIGN=current_timestamp, TS_SEND=current_timestamp, "
                               "ERROR='Непредвиденная ошибка', TRY_COUNT=3 where ID='D_SENT'"));
        addDocument(QStringLiteral("D_WAIT"), QStringLiteral("ORG1"), QStringLiteral("LE"), {{"LE", true}});
        db.exec(QStringLiteral("update EMD set TS_MO_SIGN=current_timestamp, TS_SEND=current_timestamp where ID='D_WAIT'"));
        addDocument(QStringLiteral("D_ORG2"), QStringLiteral("ORG2"), QStringLiteral("LE"), {{"LE", true}});
    }
    ~PersonalAccountsFixture() override
    {
        for (const QString& name : {admin, orgSigner, employee, other}) {
            try {
                if (accounts.exists(name))
                    accounts.drop(name);
            } catch (...) {
                // a leftover account of a random name harms nobody
            }
        }
    }

    void moveOver() { moved = accounts::moveOver(db.dm().Database, accounts, rulesScript()); }

    void addDocument(const QString& id, const QString& org, const QString& author,
                     std::initializer_list<std::pair<const char*, bool>> signers)
    {
        db.exec(QStringLiteral("insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, XML, TEXT, SIGNER_ID) values (?, current_timestamp, ?, '1', ?, ?, "
                               "current_timestamp, 'Выписка', ?, 'текст', ?)"),
                {id, id, org, id, QByteArray("<request/>"), author});
        for (const auto& [signer, signed_] : signers)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS, TS_SIGN, TEXT) values (?, ?, "
                                   "current_timestamp, %1, ?)")
                        .arg(signed_ ? QStringLiteral("current_timestamp") : QStringLiteral("null")),
                    {id, QString::fromLatin1(signer), signed_ ? QVariant(QByteArray("sig")) : QVariant()});
    }

    // Every value of the tables the rules guard, row by row, as the owner reads them.
    QStringList rows(const QString& table, const QString& order)
    {
        store::Query q(db.dm().Transaction);
        q.setSql(QStringLiteral("select * from %1 order by %2").arg(table, order));
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next()) {
            QStringList values;
            for (int c = 0; c < q.fieldCount(); ++c) {
                const auto f = q.field(q.recNo(), c);
                values << (f.isNull() ? QStringLiteral("<null>") : QString::fromLatin1(f.asBytes().toHex()));
            }
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }
    QStringList everything()
    {
        return rows(QStringLiteral("EMD"), QStringLiteral("ID")) + rows(QStringLiteral("SIGNS"), QStringLiteral("EMDID, SIGNER_ID")) +
               rows(QStringLiteral("S_USER"), QStringLiteral("NAME"));
    }
};

} // namespace nirt::test
