/*
 * Simulates the registry side on the EMD table in two stages. Released rows are attempted and
 * either acknowledged or given an injected failure, then sent rows are checked and given a
 * registry number or an error. Candidates are read in one short transaction, then each row is
 * changed in its own transaction whose WHERE clause repeats the expected state. A seeded generator
 * drives the injected failures, and signer directories are cached per organisation for one pass.
 */
#include "Transmitter.h"

#include "Answers.h"
#include "RequestCheck.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "store/Transaction.h"

#include <QDateTime>
#include <QThread>
#include <QVariant>

namespace sim {

namespace {

using nirt::store::Query;
using nirt::store::Transaction;

// Returns the count execute reports; callers treat exactly 1 as the row still being in the
// expected state.
quint64 exec(Transaction& tr, const QString& sql, const QVariantList& params)
{
    Query q(tr);
    q.setSql(sql);
    return q.execute(params);
}

struct Row {
    QString id;
    QByteArray xml;
    QByteArray text;
    QString organisation;
};

QList<Row> rows(Transaction& tr, const QString& sql, const QVariantList& params = {})
{
    Query q(tr);
    q.setSql(sql);
    q.open(params);
    QList<Row> out;
    for (q.first(); !q.eof(); q.next())
        out.append({q.field(QStringLiteral("ID")).asString(), q.field(QStringLiteral("XML")).asBytes(),
                    q.field(QStringLiteral("TEXT")).asBytes(), q.field(QStringLiteral("ORGANIZATION")).asString()});
    return out;
}

// One document's changes commit together or not at all.
template <class F> void inTransaction(nirt::store::Database& db, F&& work)
{
    Transaction tr(db);
    tr.start();
    try {
        work(tr);
        tr.commit();
    } catch (...) {
        tr.rollback();
        throw;
    }
}

// A row a workstation holds at this moment is taken up again on the next pass: the client's
// transactions are short, and the component must not stop for one of them.
template <class F> void inRowTransaction(nirt::store::Database& db, F&& work)
{
    try {
        inTransaction(db, std::forward<F>(work));
    } catch (const nirt::store::DbError& e) {
        // Only the three conflict codes are swallowed, which drops that row for this pass; any
        // other database error, or any other exception type, propagates.
        if (!e.hasCode(335544451 /* isc_update_conflict */) && !e.hasCode(335545096 /* isc_read_conflict */)
            && !e.hasCode(335544345 /* isc_lock_conflict */))
            throw;
    }
}

} // namespace

Transmitter::Transmitter(nirt::store::Database& db, TransmitOptions options)
    : db_(db), options_(std::move(options)), random_(options_.seed)
{
}

bool Transmitter::roll(double share)
{
    // A share of 0 returns before drawing, so zero shares leave the generator's sequence as it
    // would be without them.
    return share > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < share;
}

QString Transmitter::nextRegistryNumber(const QString& replacedRoot, const QString& replacedVersion)
{
    if (!replacedRoot.isEmpty()) {
        bool ok = false;
        const int version = replacedVersion.toInt(&ok);
        // A replacement is the replaced root plus the next version: root ABC with version 3 gives
        // ABC/4, and a version that is not a number gives ABC/2.
        return replacedRoot + QLatin1Char('/') + QString::number(ok ? version + 1 : 2);
    }
    // Year, then a number that does not repeat within this process or across runs.
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch() % 10000000000LL;
    // The millisecond clock modulo 10^10 plus a per-process counter, padded to ten digits after
    // the current year and a dash.
    return QStringLiteral("%1-%2").arg(QDate::currentDate().year()).arg(stamp + numbers_++, 10, 10, QLatin1Char('0'));
}

const SignerDirectory& Transmitter::signersOf(const QString& organisation)
{
    // A directory is read once per organisation in its own transaction; pass clears the cache, so
    // each pass sees current users.
    auto found = signers_.find(organisation);
    if (found == signers_.end()) {
        Transaction tr(db_);
        tr.start();
        SignerDirectory d = ReadSignerDirectory(tr, organisation, options_.roots);
        tr.commit();
        found = signers_.insert(organisation, std::move(d));
    }
    return *found;
}

PassResult Transmitter::pass()
{
    PassResult r;
    signers_.clear();
    // Answers run before sends, so requests sent in this pass wait for the next pass unless
    // immediate answers them right away.
    answerSent(r);
    sendReleased(r);
    if (options_.immediate)
        answerSent(r);
    return r;
}

void Transmitter::sendReleased(PassResult& r)
{
    QList<Row> released;
    inTransaction(db_, [&](Transaction& tr) {
        released = rows(tr,
                        QStringLiteral("select ID, XML, TEXT, ORGANIZATION from EMD where TS_MO_SIGN is not null and TS_SEND is null "
                                       "and coalesce(TRY_COUNT, 0) < ? order by TS_MO_SIGN, ID"),
                        {options_.maxTries});
    });
    for (const Row& row : released) {
        inRowTransaction(db_, [&](Transaction& tr) {
            const QString stillReleased = QStringLiteral(" where ID=? and TS_MO_SIGN is not null and TS_SEND is null");
            // TRY_COUNT rises for every attempt, successful or not. If no row matches, the client
            // changed it meanwhile and the attempt is not counted. With maxTries 10, a row at 9 is
            // attempted once more and then no longer selected.
            if (exec(tr, QStringLiteral("update EMD set TRY_COUNT=coalesce(TRY_COUNT, 0)+1") + stillReleased, {row.id}) != 1)
                return;
            ++r.attempts;
            QByteArray answer;
            // Fault is drawn only when unavailable did not hit, so its effective share is (1 -
            // unavailable) × fault.
            if (roll(options_.failures.unavailable))
                answer = acknowledgmentError(QStringLiteral("SERVICE_UNAVAILABLE"),
                                             QStringLiteral("Сервис предоставляющей ИС не доступен, повторите попытку позже"));
            else if (roll(options_.failures.fault))
                answer = soapFault(QStringLiteral("Внутренняя ошибка сервиса при приеме запроса"));
            if (!answer.isEmpty()) {
                // A failed attempt stores only the reply; TS_SEND stays null, so the row is
                // selected again next pass.
                exec(tr, QStringLiteral("update EMD set SYNC_RESPONSE=?") + stillReleased, {answer, row.id});
                return;
            }
            exec(tr,
                 QStringLiteral("update EMD set TS_SEND=current_timestamp, SYNC_RESPONSE=?, PROGRAMVERSION=?") + stillReleased,
                 {acknowledgment(row.id), QStringLiteral("registry-sim 1.0"), row.id});
            ++r.sent;
        });
    }
}

void Transmitter::answerSent(PassResult& r)
{
    QList<Row> sent;
    inTransaction(db_, [&](Transaction& tr) {
        sent = rows(tr, QStringLiteral("select ID, XML, TEXT, ORGANIZATION from EMD where TS_SEND is not null and TS_RESPONSE is null "
                                       "order by TS_SEND, ID"));
    });
    for (const Row& row : sent) {
        // The check and the failure draws run outside the row transaction. A real check failure
        // comes first, then transient, then reject; later draws happen only while the error is
        // still empty.
        QString error = checkRequest(row.xml, row.text, row.id, signersOf(row.organisation));
        if (error.isEmpty() && roll(options_.failures.transient))
            error = roll(0.5) ? QStringLiteral("Непредвиденная ошибка")
                              : QStringLiteral("Сервис предоставляющей ИС не доступен, повторите попытку позже");
        if (error.isEmpty() && roll(options_.failures.reject))
            error = QStringLiteral("Документ не прошел форматно-логический контроль: неверный СНИЛС пациента");
        inRowTransaction(db_, [&](Transaction& tr) {
            const QString stillSent = QStringLiteral(" where ID=? and TS_SEND is not null and TS_RESPONSE is null");
            if (!error.isEmpty()) {
                // Cut before the result text is built, so TEXT_RESPONSE and ERROR carry the same
                // text of at most 255 characters.
                error.truncate(255);
                if (exec(tr, QStringLiteral("update EMD set TS_RESPONSE=current_timestamp, TEXT_RESPONSE=?, ERROR=?") + stillSent,
                         {registrationResult(row.id, {}, error).toUtf8(), error, row.id}) == 1)
                    ++r.rejected;
                return;
            }
            const Replaced replaced = replacedBy(row.xml);
            const QString number = nextRegistryNumber(replaced.root, replaced.version);
            QString sql = QStringLiteral("update EMD set TS_RESPONSE=current_timestamp, TEXT_RESPONSE=?, EMDRID=?, "
                                         "REGISTRATIONDATE=current_timestamp");
            QVariantList params{registrationResult(row.id, number, {}).toUtf8(), number};
            if (!options_.vimisStatus.isEmpty()) {
                sql += QStringLiteral(", VIMIS_STATUS=?");
                params.append(options_.vimisStatus);
            }
            // Parameter order follows the placeholders: result text, number, the optional status,
            // then the row ID for the WHERE clause.
            params.append(row.id);
            if (exec(tr, sql + stillSent, params) == 1)
                ++r.registered;
        });
    }
}

void transmitLoop(nirt::store::Database& db, Transmitter& transmitter, const LoopOptions& options,
                  const std::function<bool()>& stop, const std::function<void(const QString&)>& log)
{
    const auto wait = [&stop](std::chrono::milliseconds span) {
        // Sleeps in 100 ms steps and checks stop between them, so a stop is seen within about 100
        // ms; a 1000 ms span is ten sleeps.
        for (auto waited = std::chrono::milliseconds(0); waited < span && !stop(); waited += std::chrono::milliseconds(100))
            QThread::msleep(100);
    };
    bool told = false; // one line per outage, not one per try
    while (!stop()) {
        if (!db.connected()) {
            try {
                db.open();
                log(QStringLiteral("connection to the database restored"));
                told = false;
            } catch (const nirt::store::DbError& e) {
                if (!told)
                    log(QStringLiteral("database not reachable, trying again: ") + e.message());
                told = true;
                wait(options.reconnect);
                continue;
            }
        }
        try {
            const PassResult r = transmitter.pass();
            if (r.attempts || r.registered || r.rejected)
                log(QStringLiteral("attempts %1, sent %2, registered %3, rejected %4")
                        .arg(r.attempts)
                        .arg(r.sent)
                        .arg(r.registered)
                        .arg(r.rejected));
        } catch (const nirt::store::DbError& e) {
            // A DbError counts as a lost connection if it says so, or if the database reports
            // itself lost or not alive; otherwise it ends the loop. The connection is closed so
            // that the next iteration reopens it.
            if (!e.meansConnectionLost() && !db.lost() && db.alive())
                throw;
            log(QStringLiteral("connection to the database lost: ") + e.message());
            db.close();
            told = false;
            wait(options.reconnect);
            continue;
        }
        wait(options.interval);
    }
}

} // namespace sim
