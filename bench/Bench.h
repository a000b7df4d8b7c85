/*
 * Measures the plain Firebird client path that the benchmarks compare against and gathers the
 * readings they report. BareStatement prepares one statement in a given transaction and packs its
 * text values into the input message once. After that, fetch or execute can run any number of
 * times, each returning a Bare with elapsed seconds and counts. The memory helpers read the
 * current process's Linux /proc files, so resetPeak has to come before the work whose peakBytes is
 * wanted. PauseMeter needs events to be processed between start and stop, since its timer fires
 * only then.
 */
#pragma once
// What the benchmarks share: the bare client-API loop they measure the program against (one
// prepared statement, every row fetched into one reused message), resident memory, and the
// statistics of paired rounds.
#include "platform/Error.h"
#include "store/Cp1251.h"
#include "store/Fb.h"
#include "store/Transaction.h"

#include <ibase.h>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace bench {

using nirt::store::FbRef;
using nirt::store::Status;

struct Bare {
    // For fetch this spans opening the cursor through closing it; for execute it also includes the
    // commit retaining.
    double seconds = 0;
    quint64 rows = 0;
    quint64 valueBytes = 0; // a varying text counts its length, anything else its width
    quint64 changed = 0;    // rows changed by a statement without result set
};

// A prepared statement with its "?" values (texts only) in an input message of the server's own layout.
class BareStatement {
public:
    // Prepares with metadata prefetched and throws if the statement's parameter count differs from
    // the number of values given.
    BareStatement(nirt::store::Transaction& tr, const QString& sql, const QVariantList& params) : tr_(tr)
    {
        Status st;
        const QByteArray text = nirt::store::toCp1251(sql);
        stmt_.reset(tr.database().attachment()->prepare(&st, tr.handle(), static_cast<unsigned>(text.size()),
                                                         text.constData(), SQL_DIALECT_V6,
                                                         Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        st.check();
        in_.reset(stmt_->getInputMetadata(&st));
        st.check();
        const unsigned n = in_->getCount(&st);
        if (n != static_cast<unsigned>(params.size()))
            throw nirt::Error(QStringLiteral("bare statement: %1 parameters, %2 values").arg(n).arg(params.size()));
        // The buffer starts zeroed, so every null indicator reads 0 and each parameter is sent as
        // not null.
        inBuf_.assign(in_->getMessageLength(&st), 0);
        for (unsigned i = 0; i < n; ++i) {
            // Clearing the low bit drops the type's nullable flag, so nullable and not-null
            // VARCHAR parameters both pass; any other type, or a value that is not a QString,
            // throws.
            if ((in_->getType(&st, i) & ~1u) != SQL_VARYING || params[static_cast<int>(i)].typeId() != QMetaType::QString)
                throw nirt::Error(QStringLiteral("bare statement: only text values are bound"));
            const QByteArray v = nirt::store::toCp1251(params[static_cast<int>(i)].toString());
            // A varying value in the message is a two-byte length followed by its bytes, e.g.
            // "ORG1" is written as length 4 and then four bytes.
            const auto len = static_cast<unsigned short>(v.size());
            unsigned char* p = inBuf_.data() + in_->getOffset(&st, i);
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, v.constData(), len);
        }
        st.check();
    }

    // The output layout is read before the clock starts, so only the cursor's open, every fetch
    // and the close are timed; the packed parameters are reused, so fetch may run again.
    Bare fetch()
    {
        Status st;
        FbRef<Firebird::IMessageMetadata> out(stmt_->getOutputMetadata(&st));
        st.check();
        struct Col {
            unsigned type, length, offset, nullOffset;
        };
        std::vector<Col> cols;
        for (unsigned i = 0, n = out->getCount(&st); i < n; ++i)
            cols.push_back({out->getType(&st, i) & ~1u, out->getLength(&st, i), out->getOffset(&st, i),
                            out->getNullOffset(&st, i)});
        // One message buffer is reused for every row, and each fetchNext overwrites it.
        std::vector<unsigned char> msg(out->getMessageLength(&st));
        st.check();
        Bare r;
        QElapsedTimer t;
        t.start();
        FbRef<Firebird::IResultSet> rs(stmt_->openCursor(&st, tr_.handle(), in_.get(), inBuf_.data(), out.get(), 0));
        st.check();
        while (rs->fetchNext(&st, msg.data()) == Firebird::IStatus::RESULT_OK) {
            ++r.rows;
            for (const Col& c : cols) {
                short isNull;
                std::memcpy(&isNull, msg.data() + c.nullOffset, sizeof isNull);
                // A null column adds nothing to valueBytes, whatever its width.
                if (isNull)
                    continue;
                if (c.type == SQL_VARYING) {
                    unsigned short len;
                    std::memcpy(&len, msg.data() + c.offset, sizeof len);
                    r.valueBytes += len;
                } else {
                    // A fixed-width column adds its full width, e.g. a 4-byte integer adds 4 per
                    // non-null row.
                    r.valueBytes += c.length;
                }
            }
        }
        st.check();
        rs->close(&st);
        st.check();
        rs.release();
        r.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        return r;
    }

    // For a statement without a result set; no output message is passed.
    Bare execute()
    {
        Status st;
        Bare r;
        QElapsedTimer t;
        t.start();
        stmt_->execute(&st, tr_.handle(), in_.get(), inBuf_.data(), nullptr, nullptr);
        st.check();
        r.changed = stmt_->getAffectedRecords(&st);
        st.check();
        // Committing retaining makes this run's changes durable inside the timed span and keeps
        // the transaction open for the next round.
        tr_.commitRetaining();
        r.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        return r;
    }

    // The false asks for the brief plan; whitespace is collapsed onto one line, and a null plan
    // gives an empty string.
    QString plan()
    {
        Status st;
        const char* p = stmt_->getPlan(&st, false);
        st.check();
        return p ? QString::fromUtf8(p).simplified() : QString();
    }

private:
    // Held by reference, so the transaction must outlive the statement.
    nirt::store::Transaction& tr_;
    FbRef<Firebird::IStatement> stmt_;
    FbRef<Firebird::IMessageMetadata> in_;
    std::vector<unsigned char> inBuf_;
};

// --- memory ------------------------------------------------------------------

inline quint64 residentBytes()
{
    // The second field of statm is resident pages, e.g. 2500 pages of 4096 bytes give 10240000; an
    // unreadable file gives 0.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toULongLong() * static_cast<quint64>(sysconf(_SC_PAGESIZE)) : 0;
}

// The peak is counted again from the present resident size.
inline void resetPeak()
{
    // If the file can't be opened nothing is reset, and peakBytes then reports the peak since the
    // process began.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// VmHWM is given in kB, so e.g. "VmHWM:  20480 kB" yields 20971520 bytes; a missing line or
// unreadable file gives 0.
inline quint64 peakBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// --- statistics --------------------------------------------------------------

inline double median(std::vector<double> v)
{
    // v is taken by value, so sorting leaves the caller's vector alone; an even count averages the
    // middle two, e.g. {1,2,3,4} gives 2.5; for an odd count both indices meet; empty gives 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// Nanoseconds one call takes.
template <class F> double timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    // Nanoseconds, unlike the seconds held in Bare.
    return static_cast<double>(t.nsecsElapsed());
}

inline double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Pairs the values by index and stops at the shorter vector; a zero in b makes that ratio infinite
// or NaN.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

// Decimal megabytes, dividing by 1e6 rather than 1048576.
inline double mb(quint64 bytes) { return static_cast<double>(bytes) / 1e6; }

inline void printMachine()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    QByteArray model = "unknown";
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("model name")) {
                // Only the first "model name" line is used, taking the text after its colon;
                // otherwise the model stays "unknown".
                model = line.mid(line.indexOf(':') + 1).trimmed();
                break;
            }
    std::printf("machine: %s, %d cores\n", model.constData(), QThread::idealThreadCount());
}

// The longest time the event loop went without serving a timer that asks every 2 ms: what a
// user would feel as the window not answering. The timer's own interval is part of it.
class PauseMeter {
public:
    PauseMeter()
    {
        // The 2 ms interval is a floor under every measured gap.
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Each tick records the time since the previous tick and starts the next gap.
            longest_ = std::max(longest_, since_.nsecsElapsed());
            since_.restart();
        });
    }
    void start()
    {
        // Resetting here lets one meter be started again.
        longest_ = 0;
        since_.start();
        timer_.start();
    }
    // Seconds.
    double stop()
    {
        timer_.stop();
        // The gap still open at stop counts too, so a stall after the last tick isn't lost, e.g.
        // ticks every 2 ms and then 40 ms without one give 0.040.
        return static_cast<double>(std::max(longest_, since_.nsecsElapsed())) / 1e9;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    // Nanoseconds.
    qint64 longest_ = 0;
};

} // namespace bench
