/*
 * Seeds a fresh TestDatabase with a second organisation, two document kinds and four users, then
 * sets the session globals as a login would for IVANOV. Doc describes a document by its stage, and
 * each stage method also sets the earlier stages. add writes such a Doc as one EMD row plus its
 * SIGNS rows. listed runs the real folder query for the session user and flags any ID returned
 * twice. The destructor clears the session globals so that no test inherits another's user.
 */
#pragma once
#include "TestDatabase.h"
#include "app/Session.h"
#include "desk/DocumentListQuery.h"
#include "store/Query.h"

#include <QDateTime>
#include <QSet>
#include <gtest/gtest.h>

namespace nirt::test {

// A document in any stage of its life, described by what has happened to it.
struct Doc {
    QString id;
    QString maker;          // EMD.SIGNER_ID
    QStringList unsignedBy; // SIGNS rows without TS_SIGN
    QStringList signedBy;   // SIGNS rows with TS_SIGN
    bool isReleased = false; // TS_MO_SIGN
    bool isSent = false;     // TS_SEND
    bool isAnswered = false; // TS_RESPONSE
    // This is stored as NULL when empty.
    QString emdrid;
    QString error;
    QString organization = QStringLiteral("ORG1");
    QString kind = QStringLiteral("1");
    QString number; // DOCUMENTNUMBER, the ID when empty
    // ts is used for EMD.TS and for each SIGNS.TS. Signed rows get TS_SIGN one minute later.
    QDateTime ts = QDateTime::currentDateTime().addSecs(-3600);

    Doc(QString id, QString maker, QStringList unsignedBy = {}, QStringList signedBy = {})
        : id(std::move(id)), maker(std::move(maker)), unsignedBy(std::move(unsignedBy)), signedBy(std::move(signedBy))
    {
    }
    Doc& released() { isReleased = true; return *this; }
    // The stages chain: sent implies released, answered implies sent, and registered and failed
    // both imply answered. So failed(x) yields a released, sent, answered document with ERROR x.
    Doc& sent() { isReleased = isSent = true; return *this; }
    Doc& answered() { sent(); isAnswered = true; return *this; }
    Doc& registered(const QString& number) { answered(); emdrid = number; return *this; }
    Doc& failed(const QString& text) { answered(); error = text; return *this; }
    Doc& inOrganization(const QString& org) { organization = org; return *this; }
    Doc& ofKind(const QString& k) { kind = k; return *this; }
    Doc& numbered(const QString& n) { number = n; return *this; }
    Doc& at(const QDateTime& t) { ts = t; return *this; }
};

// A fresh database with a few users of ORG1 and helpers that put documents into any stage.
// Users: ADMIN (local administrator, LOCALID "A"), ORGSIGN (signs for the organisation, "O"),
// IVANOV (ordinary, "U'1": an apostrophe in a value must change nothing) and PETROV ("X").
class DeskFixture : public ::testing::Test {
protected:
    TestDatabase db;

    DeskFixture()
    {
        // This adds a second organisation alongside ORG1, the organisation that addUser gives
        // every user.
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Другая', 'Другая')"));
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 1)"));
        // The doubled quotes are SQL escapes: the kind's ID is K'1, its name holds quotes, and it
        // needs two signers.
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('K''1', 'Протокол ''особый''', 2)"));
        addUser(QStringLiteral("ADMIN"), QStringLiteral("A"), QStringLiteral("+"), QStringLiteral("-"));
        addUser(QStringLiteral("ORGSIGN"), QStringLiteral("O"), QStringLiteral("-"), QStringLiteral("+"));
        addUser(QStringLiteral("IVANOV"), QStringLiteral("U'1"), QStringLiteral("-"), QStringLiteral("-"));
        // Empty strings become NULL in addUser, which is distinct from the "-" given to IVANOV.
        addUser(QStringLiteral("PETROV"), QStringLiteral("X"), QString(), QString());
        setSession(QStringLiteral("IVANOV"));
    }
    // These are the session globals that setSession fills.
    ~DeskFixture() override
    {
        pORGANIZATION_ID.clear();
        pUser.clear();
        pSIGNER_ID.clear();
        pLocalAdmin.clear();
        pSIGN_ORGANIZATION.clear();
    }

    // Many documents sent by the organisation, numbered from "00000" in the order of their TS.
    void addSent(int count)
    {
        // A single execute block inserts count rows. IDs are zero-padded to five digits, and TS
        // rises one second per row from 2024-01-01, so TS order matches ID order. Each row has
        // TS_MO_SIGN but no TS_SEND, and its SIGNER_ID is U'1.
        db.exec(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                               "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, SIGNER_ID, XML, TEXT, TS_MO_SIGN) values (lpad(:i, 5, '0'), "
                               "dateadd(:i second to timestamp '2024-01-01 00:00:00'), 'L', '1', 'ORG1', 'N-' || :i, "
                               "current_timestamp, 'Эпикриз', 'U''1', 'x', 'y', current_timestamp); i = i + 1; end end")
                    .arg(count));
    }

    void addUser(const QString& name, const QString& localId, const QString& admin, const QString& signOrg)
    {
        // FAM is derived from the name: "IVANOV" becomes "Ivanov".
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, LOCALADMIN, SIGN_ORGANIZATION, "
                               "ORGANIZATION_ID) values (?, ?, ?, 'Иван', 'Иванович', 'Врач', ?, ?, 'ORG1')"),
                {name, localId, name.left(1) + name.mid(1).toLower(), admin.isEmpty() ? QVariant() : admin,
                 signOrg.isEmpty() ? QVariant() : signOrg});
    }

    // Session values as the login fills them for this user.
    void setSession(const QString& user)
    {
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pUser = user;
        pSIGNER_ID = db.scalar(QStringLiteral("select LOCALID from S_USER where NAME=?"), {user});
        pLocalAdmin = db.scalar(QStringLiteral("select LOCALADMIN from S_USER where NAME=?"), {user});
        pSIGN_ORGANIZATION = db.scalar(QStringLiteral("select SIGN_ORGANIZATION from S_USER where NAME=?"), {user});
    }

    void add(const Doc& d)
    {
        // One fixed moment serves as TS_MO_SIGN, TS_SEND and TS_RESPONSE, each set only when its
        // stage applies.
        const QDateTime sentAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
        // TRY_COUNT is always 3. LOCALUID is the ID, and DOCUMENTNUMBER falls back to the ID.
        // SYNC_RESPONSE is set only for answered documents, and an empty emdrid or error is stored
        // as NULL.
        db.exec(QStringLiteral(
                    "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, "
                    "DESCRIPTION, SIGNER_ID, XML, TEXT, TS_MO_SIGN, TS_SEND, TS_RESPONSE, EMDRID, ERROR, TRY_COUNT, "
                    "SYNC_RESPONSE) values (?, ?, ?, ?, ?, ?, ?, ?, 'Выписной эпикриз', ?, ?, ?, ?, ?, ?, ?, ?, 3, ?)"),
                {d.id, d.ts, d.id, d.kind, d.organization, d.number.isEmpty() ? d.id : d.number,
                 QDateTime(QDate(2024, 3, 1), QTime(0, 0)), QStringLiteral("Пациентов"), d.maker,
                 QByteArray("<xml/>"), QByteArray("text"), d.isReleased || d.isSent ? QVariant(sentAt) : QVariant(),
                 d.isSent ? QVariant(sentAt) : QVariant(), d.isAnswered ? QVariant(sentAt) : QVariant(),
                 d.emdrid.isEmpty() ? QVariant() : d.emdrid, d.error.isEmpty() ? QVariant() : d.error,
                 d.isAnswered ? QVariant(QByteArray("<answer/>")) : QVariant()});
        for (const auto& s : d.unsignedBy)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS) values (?, ?, ?)"), {d.id, s, d.ts});
        for (const auto& s : d.signedBy)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS, TS_SIGN) values (?, ?, ?, ?)"),
                    {d.id, s, d.ts, d.ts.addSecs(60)});
    }

    // IDs that the list of a folder holds for the session's user.
    QSet<QString> listed(desk::Folder folder, const desk::ListFilter& filter = {})
    {
        desk::DocumentListQuery list;
        list.build(folder, desk::Viewer::fromSession(), filter);
        // The list query runs in the test database's own transaction, with the SQL and parameters
        // that DocumentListQuery built.
        store::Query q(db.dm().Transaction);
        q.setSql(list.sql());
        q.open(list.params());
        QSet<QString> ids;
        for (q.first(); !q.eof(); q.next())
            ids.insert(q.field(QStringLiteral("ID")).asString());
        // The set drops repeated IDs, so a size below the fetched record count means a document
        // was listed twice.
        EXPECT_EQ(ids.size(), q.recordCount()) << "a document listed twice in folder " << desk::folderIndex(folder);
        return ids;
    }

    bool exists(const QString& id)
    {
        // An empty scalar means no EMD row has this ID.
        return !db.scalar(QStringLiteral("select ID from EMD where ID=?"), {id}).isEmpty();
    }

    // A second attachment to the same database, with its own transaction.
    struct Other {
        store::Database database;
        // database is declared first, so it exists before tr is bound to it; the constructor body
        // then opens it.
        store::Transaction tr{database};
        explicit Other(const TestDatabase& db)
        {
            // The same path and credentials give an attachment separate from db's, with its own
            // transaction.
            database.setDatabaseName(db.path());
            database.setUserName(db.server().user);
            database.setPassword(db.server().password);
            database.open();
        }
    };
};

} // namespace nirt::test
