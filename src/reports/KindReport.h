#pragma once
#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace nirt::store {
class Query;
class Transaction;
} // namespace nirt::store

namespace nirt::reports {

// The four counts of one kind: documents sent to the registry, their distinct patients,
// the registered ones among them, and their distinct patients.
struct KindCounts {
    qint64 sent = 0;
    qint64 sentPatients = 0;
    qint64 registered = 0;
    qint64 registeredPatients = 0;
};

// The organisation and document-kind report: a header row, one row per organisation by
// FULLNAME, the total row "ИТОГО"; columns ID, FULLNAME, then F1_, F1P_, F2_, F3_ per kind.
class KindReport {
public:
    using Status = std::function<void(const QString&)>;

    KindReport(std::optional<QDate> DateStart, std::optional<QDate> DateEnd) : DateStart(DateStart), DateEnd(DateEnd) {}

    std::optional<QDate> DateStart;
    std::optional<QDate> DateEnd;

    // Reads the kinds and the organisations (into qRep) and counts. A kind identifier that
    // cannot stand in a column name is refused with a message before anything is counted.
    void build(nirt::store::Query& qWork, nirt::store::Query& qRep, const Status& status = {});

    // Fills the counts of the current row: of one organisation (its ID may be empty), or of
    // all organisations for none.
    void CalcRow(const std::optional<QString>& organization);

    const QStringList& columns() const { return columns_; }
    const std::vector<QStringList>& rows() const { return rows_; }
    // "с 01.01.2024 по 31.03.2024"; an open side reads "..." .
    QString periodText() const;

    // The statement text of qRep for these kind identifiers.
    static QString reportSql(const QStringList& kinds);
    // True when "F1P_" + the identifier is a column name the server takes without quotes.
    static bool isColumnSafe(const QString& kind);

private:
    void count(nirt::store::Transaction& tr);

    QStringList kinds_;
    QStringList columns_;
    std::vector<QStringList> rows_;
    int current_ = -1;
    QHash<QString, KindCounts> byOrganization_; // organisation + '\n' + kind
    QHash<QString, KindCounts> byKind_;
};

// The report table for the template report (all columns visible, titles are the column names).
class KindReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    KindReportModel(const KindReport& report, QObject* parent = nullptr) : QAbstractTableModel(parent), r_(report) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const KindReport& r_;
};

} // namespace nirt::reports
