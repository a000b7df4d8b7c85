/*
 * Seeds a fresh test database with users and EMD documents for the report tests. Each test also
 * gets the organisation global set to ORG1, which the destructor clears again. EmdRow describes
 * one document. add() writes it as one EMD row plus one SIGNS row per signer, signed or not, and
 * at() builds timestamps in 2024.
 */
#pragma once
#include "TestDatabase.h"
#include "app/Session.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace nirt::test {

// An EMD row with what the statistics and the report look at.
struct EmdRow {
    QString id;
    QString localUid;
    QString signer;
    QDateTime ts;
    QVariant semdBeta; // "+", "-" or null
    QString kind = QStringLiteral("1");
    QString organization = QStringLiteral("ORG1");
    QDateTime sent;     // TS_SEND, null when invalid
    QString emdrid;
    bool answered = false;     // TS_RESPONSE
    bool registeredOn = false; // REGISTRATIONDATE
    QString snils;
    QStringList signedBy, unsignedBy;
};

class ReportsFixture : public ::testing::Test {
protected:
    TestDatabase db;

    // The organisation global is set before any test body runs and cleared on teardown, so no
    // later test starts with it set.
    ReportsFixture() { pORGANIZATION_ID = QStringLiteral("ORG1"); }
    ~ReportsFixture() override { pORGANIZATION_ID.clear(); }

    // Every user gets the same first name and patronymic and belongs to ORG1, so FIO values differ
    // only by surname.
    void user(const QString& name, const QString& localId, const QString& fam, const QString& dol)
    {
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, ORGANIZATION_ID) "
                               "values (?, ?, ?, 'Иван', 'Петрович', ?, 'ORG1')"),
                {name, localId, fam, dol});
    }

    void add(const EmdRow& r)
    {
        // Empty strings become SQL NULL, so a default EmdRow leaves SIGNER_ID, EMDRID and P_SNILS
        // null rather than empty.
        auto orNull = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
        // TS_RESPONSE and REGISTRATIONDATE both get this fixed moment (6 March 2024, noon) when
        // their flag is set; otherwise they stay null.
        const QDateTime at(QDate(2024, 3, 6), QTime(12, 0));
        db.exec(QStringLiteral("insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, SIGNER_ID, XML, TEXT, TS_SEND, EMDRID, TS_RESPONSE, REGISTRATIONDATE, "
                               "SEMD_BETA, P_SNILS) values (?, ?, ?, ?, ?, ?, ?, 'Документ', ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {r.id, r.ts, r.localUid, r.kind, r.organization, r.id, r.ts, orNull(r.signer), QByteArray("<xml/>"),
                 QByteArray("text"), r.sent.isValid() ? QVariant(r.sent) : QVariant(), orNull(r.emdrid),
                 r.answered ? QVariant(at) : QVariant(), r.registeredOn ? QVariant(at) : QVariant(), r.semdBeta,
                 orNull(r.snils)});
        // Signers in signedBy get TS_SIGN equal to the document time. Those in unsignedBy, below,
        // get a SIGNS row with TS_SIGN left unset.
        for (const QString& s : r.signedBy)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS, TS_SIGN) values (?, ?, ?, ?)"),
                    {r.id, s, r.ts, r.ts});
        for (const QString& s : r.unsignedBy)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS) values (?, ?, ?)"), {r.id, s, r.ts});
    }
};

// The year is fixed to 2024, so at(2, 29) is a valid leap day; the time defaults to 10:00:00.
inline QDateTime at(int month, int day, int h = 10, int m = 0, int s = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(h, m, s));
}

} // namespace nirt::test
