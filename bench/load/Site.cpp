/*
 * Sets up the run's hospital in a test database and on disk. It creates one document kind that
 * needs two signers, the audit tables and triggers, then one S_USER row and one key for each
 * workstation. Seats are made in order: the first `chiefs` are chiefs and the rest are employees.
 * Each certificate goes either into a store folder or into an emulated token folder under root_,
 * which is a temporary directory that lives as long as the Site. The audit tables are created
 * without checking for them, so a second Site on the same database fails there.
 */
#include "Site.h"

#include "TestCerts.h"
#include "TestDatabase.h"
#include "TokenFixture.h"
#include "platform/CertStore.h"

#include <QDir>
#include <QFile>

namespace load {

Site::Site(nirt::test::TestDatabase& db, int workstations, int chiefs)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 2)"));
    installAudit(db);
    for (int i = 0; i < workstations; ++i) {
        Seat s;
        s.chief = i < chiefs;
        // With 2 chiefs and 5 workstations, seats 0 and 1 become CHIEF1 and CHIEF2 (C1, C2). Seat
        // 2 becomes EMP01 (E1) and seat 4 becomes EMP03 (E3). Zero padding to two digits applies
        // to the login only.
        s.login = s.chief ? QStringLiteral("CHIEF%1").arg(i + 1) : QStringLiteral("EMP%1").arg(i + 1 - chiefs, 2, 10, QLatin1Char('0'));
        s.localId = s.chief ? QStringLiteral("C%1").arg(i + 1) : QStringLiteral("E%1").arg(i + 1 - chiefs);
        // Every third employee signs with a token, the others with the store.
        s.token = !s.chief && (i - chiefs) % 3 == 2;
        // With one chief, the token seats are EMP03, EMP06 and EMP09 (employee indexes 2, 5, 8). n
        // is the overall seat index. It selects the token certificate, or the store certificate's
        // serial.
        addSeat(db, s, i);
    }
}

QStringList Site::employeeIds() const
{
    QStringList ids;
    for (const Seat& s : seats_)
        if (!s.chief)
            ids.append(s.localId);
    return ids;
}

// The seat is taken by copy, its folders are filled in, and it is appended to seats_ only after
// its S_USER row is inserted. For a token seat, SERT receives the certificate's serial text; for a
// store seat, it receives the DER bytes.
void Site::addSeat(nirt::test::TestDatabase& db, Seat s, int n)
{
    QByteArray sert;
    s.storeDir = root_.filePath(QStringLiteral("store-") + s.login);
    // A store folder is made for every seat, token seats included.
    QDir().mkpath(s.storeDir);
    if (s.token) {
        const nirt::test::TokenCert& c = nirt::test::tokenCert(n);
        s.tokenDir = root_.filePath(QStringLiteral("token-") + s.login);
        const QString slot = s.tokenDir + QStringLiteral("/a");
        QDir().mkpath(slot);
        QFile conf(slot + QStringLiteral("/token.conf"));
        // A token.conf that cannot be written stops the whole setup with an exception.
        if (!conf.open(QIODevice::WriteOnly))
            throw std::runtime_error("token.conf");
        conf.write("label=main\npin=12345678\n");
        QFile::copy(c.certPath, slot + QStringLiteral("/cert0.der"));
        QFile::copy(c.keyPath, slot + QStringLiteral("/cert0.key"));
        sert = c.serialText.toLatin1();
    } else {
        nirt::test::CertSpec spec;
        spec.subject = {{QStringLiteral("CN"), s.login}, {QStringLiteral("O"), QStringLiteral("Городская больница № 1")}};
        // A chief's certificate names the organisation: releasing requires it.
        if (s.chief)
            spec.subject.append({QStringLiteral("OGRN"), QStringLiteral("1027700132195")});
        // For n = 3, the hex "5003" is left-padded with '1' to "11115003" and becomes the four
        // bytes 11 11 50 03. Each seat gets its own serial.
        spec.serial = QByteArray::fromHex(QByteArray::number(0x5000 + n, 16).rightJustified(8, '1'));
        const nirt::test::TestCert t = nirt::test::makeCert(spec);
        nirt::CertStore::open(s.storeDir).addWithPlainKey(t.cert.get(), t.key.get());
        sert = t.der;
    }
    // Chiefs get '+' for both LOCALADMIN and SIGN_ORGANIZATION, and everyone else gets '-'. Every
    // user belongs to ORG1.
    db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, LOCALADMIN, SIGN_ORGANIZATION, "
                           "ORGANIZATION_ID, SERT, PASSW) values (?, ?, ?, 'Имя', 'Отчество', ?, ?, 'ORG1', ?, 'x')"),
            {s.login, s.localId, s.login, s.chief ? QStringLiteral("+") : QStringLiteral("-"),
             s.chief ? QStringLiteral("+") : QStringLiteral("-"), sert});
    seats_.append(s);
}

// Committed changes only: what a rolled-back attempt wrote never reaches the audit.
void Site::installAudit(nirt::test::TestDatabase& db)
{
    // LOGGED_AT takes the time of the insert, which happens inside the committing transaction.
    db.exec(QStringLiteral("create table LOAD_SIGN_LOG (EMDID varchar(36), SIGNER_ID varchar(36), OLD_TS timestamp, "
                           "NEW_TS timestamp, LOGGED_AT timestamp default current_timestamp)"));
    db.exec(QStringLiteral("create table LOAD_EMD_LOG (ID varchar(36), WHAT char(1), LOGGED_AT timestamp default current_timestamp)"));
    // A row is logged only when TS_SIGN actually changes, so an update that rewrites the same
    // value leaves no trace.
    db.exec(QStringLiteral(
        "create trigger LOAD_SIGNS_AU for SIGNS after update as begin "
        "if (new.TS_SIGN is distinct from old.TS_SIGN) then "
        "insert into LOAD_SIGN_LOG (EMDID, SIGNER_ID, OLD_TS, NEW_TS) values (new.EMDID, new.SIGNER_ID, old.TS_SIGN, new.TS_SIGN); end"));
    // P: completed by the last personal signature, M: released, S: sent, R: registered, E: rejected, C: error cleared
    db.exec(QStringLiteral(
        "create trigger LOAD_EMD_AU for EMD after update as begin "
        "if (new.TS_PERS_SIGN is distinct from old.TS_PERS_SIGN) then insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'P'); "
        "if (new.TS_MO_SIGN is distinct from old.TS_MO_SIGN and new.TS_SEND is null and old.TS_SEND is null) then "
        "insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'M'); "
        "if (new.TS_SEND is not null and old.TS_SEND is null) then insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'S'); "
        "if (new.TS_SEND is null and old.TS_SEND is not null) then insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'C'); "
        "if (new.EMDRID is not null and old.EMDRID is null) then insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'R'); "
        "if (new.ERROR is not null and old.ERROR is null) then insert into LOAD_EMD_LOG (ID, WHAT) values (new.ID, 'E'); end"));
}

} // namespace load
