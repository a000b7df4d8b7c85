#pragma once
#include "TestDatabase.h"
#include "store/Database.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "store/Transaction.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <thread>

namespace nirt::test {

// What the outside component does to a document while the program is between its look at the
// document and its change.
enum class Move {
    Sends,              // TS_SEND
    Deletes,            // the EMD row, its SIGNS rows with it
    Locks,              // an update of the EMD row left uncommitted
    ChangesText,        // TEXT rewritten
    ChangesXml,         // XML rewritten
    ChangesDescription, // a column the program neither signs nor stores
    CountsAnAttempt,    // TRY_COUNT + 1
    Registers,          // EMDRID and REGISTRATIONDATE, the error gone
    SignsElsewhere,     // the employee's SIGNS row signed from another workstation
    LocksSignerRow,     // an update of the employee's SIGNS row left uncommitted
    LocksBriefly,       // an update of the EMD row committed a moment later, as another signer's signature is
    ReleasesElsewhere,  // XML and TS_MO_SIGN: another organisation signer released it
};

inline const QByteArray kTheirText = QByteArrayLiteral("<ClinicalDocument id=\"v2\">\r\nnew text\r\n</ClinicalDocument>");
inline const QByteArray kTheirXml = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope>v2</Envelope>");
inline const QByteArray kTheirSignature = QByteArrayLiteral("signature made elsewhere");

// The outside component: a second attachment to the test database. Its transaction is as
// nowait as the program's, so neither side ever waits for the other; a lock it takes stays
// until release(), called in the test's own flow.
class OutsideComponent {
public:
    explicit OutsideComponent(const TestDatabase& db)
    {
        database_.setDatabaseName(db.path());
        database_.setUserName(db.server().user);
        database_.setPassword(db.server().password);
        database_.open();
    }
    ~OutsideComponent() { release(); }
    OutsideComponent(const OutsideComponent&) = delete;
    OutsideComponent& operator=(const OutsideComponent&) = delete;

    // Carries the move out and commits it, but for a lock. False when the server refused it
    // at once because the program holds the row; then nothing of it stays.
    bool act(Move move, const QString& id, const QString& signerId = {})
    {
        try {
            switch (move) {
            case Move::Sends: run("update EMD set TS_SEND=current_timestamp where ID=?", {id}); break;
            case Move::Deletes: run("delete from EMD where ID=?", {id}); break;
            case Move::Locks: run("update EMD set DESCRIPTION='занято' where ID=?", {id}, false); break;
            case Move::ChangesText: run("update EMD set TEXT=? where ID=?", {kTheirText, id}); break;
            case Move::ChangesXml: run("update EMD set XML=? where ID=?", {kTheirXml, id}); break;
            case Move::ChangesDescription: run("update EMD set DESCRIPTION='Уточнено' where ID=?", {id}); break;
            case Move::CountsAnAttempt: run("update EMD set TRY_COUNT=TRY_COUNT+1 where ID=?", {id}); break;
            case Move::Registers:
                run("update EMD set EMDRID='R-77', REGISTRATIONDATE=current_timestamp, ERROR=null where ID=?", {id});
                break;
            case Move::SignsElsewhere:
                run("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where EMDID=? and SIGNER_ID=?",
                    {kTheirSignature, id, signerId});
                break;
            case Move::ReleasesElsewhere:
                run("update EMD set XML=?, TS_MO_SIGN=current_timestamp where ID=?", {kTheirXml, id});
                break;
            case Move::LocksSignerRow:
                run("update SIGNS set TS=current_timestamp where EMDID=? and SIGNER_ID=?", {id, signerId}, false);
                break;
            case Move::LocksBriefly:
                run("update EMD set DESCRIPTION='занято' where ID=?", {id}, false);
                // Only that thread touches the component until release() has joined it.
                committer_ = std::thread([this] {
                    database_.adoptThread();
                    tr_.adoptThread();
                    QThread::msleep(300);
                    tr_.commit();
                });
                break;
            }
            return true;
        } catch (const store::DbError&) {
            tr_.rollback();
            return false;
        }
    }

    // Ends a lock: the uncommitted update is rolled back.
    void release() noexcept
    {
        if (committer_.joinable()) {
            committer_.join();
            database_.adoptThread();
            tr_.adoptThread();
        }
        try {
            tr_.rollback();
        } catch (...) {
        }
    }

private:
    void run(const char* sql, const QVariantList& params, bool commit = true)
    {
        store::Query q(tr_);
        q.setSql(QString::fromUtf8(sql));
        q.execute(params);
        if (commit)
            tr_.commit();
    }

    store::Database database_;
    store::Transaction tr_{database_};
    std::thread committer_;
};

} // namespace nirt::test
