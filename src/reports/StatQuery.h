#pragma once
#include <QDate>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

namespace nirt::store {
class Transaction;
}

namespace nirt::reports {

// What the statistics are narrowed to: the date the request was received (each side may be
// open; the last day is included whole) and a kind (none: every kind; a kind's key may be
// any text, "0" and the empty one included).
struct StatFilter {
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QString> kind;
};

// One signer row of the statistics with its five counters.
struct StatRow {
    QString LOCALID;
    QString ORGANIZATION_ID;
    QString NAME;
    QString FIO;
    QString DOL;
    qint64 CNT_ALL = 0;
    qint64 CNT_SIGNED = 0;
    qint64 CNT_SENDED = 0;
    qint64 CNT_SUCCESS = 0;
    qint64 CNT_ERROR = 0;
};

struct Statement {
    QString sql;
    QVariantList params;
};

// One statement giving every signer of the organisation's documents with the five counters:
// documents (distinct LOCALUID), signed by all, sent, registered, answered without registration.
// Only documents whose SEMD_BETA is set and not "+" are counted (a null one is left out too).
Statement statStatement(const QString& organization, const StatFilter& filter);

// How many rows the statement gives: the signers alone, without counting their documents.
Statement statSignersStatement(const QString& organization, const StatFilter& filter);

// Runs the statement on the transaction and returns the rows. A signer row without
// identifier gets the counters of the documents whose signer is the empty text.
std::vector<StatRow> countStat(nirt::store::Transaction& tr, const QString& organization, const StatFilter& filter);
// The same, row by row as the server finishes counting them: `progress` hears of every row
// counted and of how many there are. On a failure `rows` keeps the rows counted so far.
void countStat(nirt::store::Transaction& tr, const QString& organization, const StatFilter& filter,
               std::vector<StatRow>& rows, const std::function<void(int counted, int total)>& progress);

} // namespace nirt::reports
