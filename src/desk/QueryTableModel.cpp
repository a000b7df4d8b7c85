/*
 * Shows the rows of a store::Query as a flat table for the grid, matching columns to query fields
 * by name. The query is reopened between beginReload and endReload, and endReload maps the fields
 * and takes the row count. While the rest of a list comes in, rowsArrived batches the
 * announcements: one sync at most every 250 ms, and always one when the last row is in. sync
 * announces new rows as an insertion, or resets when the count fell. Optional hooks supply
 * computed columns, display text and the look of a row.
 */
#include "desk/QueryTableModel.h"

#include <QBrush>
#include <QDateTime>
#include <QElapsedTimer>

namespace nirt::desk {

namespace {
// How often the grid hears of the rows that came meanwhile: it lays itself out anew each time.
constexpr int kSyncMs = 250;
} // namespace

// Every column is unmapped (-1) until endReload finds its field in the open query.
QueryTableModel::QueryTableModel(nirt::store::Query& query, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), q_(&query), columns_(std::move(columns)), queryColumn_(columns_.size(), -1)
{
    boldFont_.setBold(true);
    syncLater_.setSingleShot(true);
    syncLater_.setInterval(kSyncMs);
    // The deferred sync restarts the 250 ms interval, just as an immediate one does.
    connect(&syncLater_, &QTimer::timeout, this, [this] {
        sync();
        sinceSync_.start();
    });
}

void QueryTableModel::beginReload()
{
    // A pending sync must not fire while the query is being reopened under a reset.
    syncLater_.stop();
    beginResetModel();
}

void QueryTableModel::endReload()
{
    // A query that is not active leaves no rows and every column unmapped.
    const bool shown = q_ && q_->active();
    for (size_t i = 0; i < columns_.size(); ++i)
        queryColumn_[i] = shown ? q_->fieldIndex(columns_[i].field) : -1;
    // Without an error field, or without an active query, no row is marked as an error.
    errorColumn_ = shown && !errorField_.isEmpty() ? q_->fieldIndex(errorField_) : -1;
    rows_ = shown ? q_->recordCount() : 0;
    endResetModel();
}

void QueryTableModel::sync()
{
    const int n = q_ && q_->active() ? q_->recordCount() : 0;
    // More records than announced become one insertion: with 2048 announced and 4096 records, rows
    // 2048..4095 are inserted. Fewer records than announced cannot be announced as new rows, so
    // the model resets.
    if (n > rows_) {
        beginInsertRows({}, rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n < rows_) {
        beginResetModel();
        rows_ = n;
        endResetModel();
    }
}

void QueryTableModel::rowsArrived(bool done)
{
    // Syncs at once on the last rows, on the first call, or once 250 ms have passed. Otherwise one
    // deferred sync waits out the rest of the interval: 100 ms after the last sync, the timer is
    // set to 150 ms. rowsFetched is emitted on every call.
    if (done || !sinceSync_.isValid() || sinceSync_.elapsed() >= kSyncMs) {
        syncLater_.stop();
        sync();
        sinceSync_.start();
    } else if (!syncLater_.isActive()) {
        syncLater_.start(static_cast<int>(kSyncMs - sinceSync_.elapsed()));
    }
    emit rowsFetched(done);
}

void QueryTableModel::addComputedColumn(const GridColumn& column, ComputedCell cell)
{
    beginResetModel();
    columns_.push_back(column);
    queryColumn_.push_back(-1);
    // computed_ is indexed by column, so earlier columns get empty functions and stay query
    // columns.
    computed_.resize(columns_.size());
    computed_.back() = std::move(cell);
    endResetModel();
}

void QueryTableModel::computedChanged()
{
    // Computed cells may change without the query changing, so every row of each computed column
    // is announced as changed.
    for (size_t c = 0; c < computed_.size(); ++c)
        if (computed_[c] && rows_ > 0)
            emit dataChanged(index(0, static_cast<int>(c)), index(rows_ - 1, static_cast<int>(c)));
}

QString QueryTableModel::fieldOf(int column) const
{
    return column >= 0 && column < columnCount() ? columns_[static_cast<size_t>(column)].field : QString();
}

int QueryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int QueryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

bool QueryTableModel::rowHasError(int row) const
{
    // Checks both counts, because the announced rows and the query's records can differ between
    // syncs. An error is a non-null, non-empty value in the error field.
    if (errorColumn_ < 0 || row < 0 || row >= rowCount() || row >= q_->recordCount())
        return false;
    const auto f = q_->field(row, errorColumn_);
    return !f.isNull() && !f.asString().isEmpty();
}

QString QueryTableModel::cellText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || row >= q_->recordCount() || column < 0 || column >= columnCount())
        return {};
    const int qc = queryColumn_[static_cast<size_t>(column)];
    if (qc < 0)
        return {};
    const auto f = q_->field(row, qc);
    // A null value still goes through the display hook, with an empty text, so the hook decides
    // how null reads.
    if (f.isNull())
        return displayText_ ? displayText_(columns_[static_cast<size_t>(column)].field, QString()) : QString();
    QString text = f.asString();
    // A timestamp without a time of day reads as a date, as the users are used to.
    static const QString midnight = QStringLiteral(" 00:00:00");
    // "00.00.0000 00:00:00" has 19 characters. When the value is a timestamp ending at midnight,
    // the 9 characters " 00:00:00" are cut off, leaving 10.
    if (text.size() == 19 && text.endsWith(midnight) && !f.isBlob() && f.value().typeId() == QMetaType::QDateTime)
        text.chop(midnight.size());
    return displayText_ ? displayText_(columns_[static_cast<size_t>(column)].field, text) : text;
}

QVariant QueryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Computed columns answer display, tooltip and decoration themselves; other roles fall through
    // to the query.
    if (const auto c = static_cast<size_t>(index.column()); c < computed_.size() && computed_[c]
        && (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::DecorationRole))
        return index.row() < rowCount() ? computed_[c](index.row(), role) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::EditRole: {
        // The stored value: the list export writes numbers as numbers.
        const int qc = index.row() < rowCount() && index.column() < columnCount()
                           ? queryColumn_[static_cast<size_t>(index.column())]
                           : -1;
        if (qc < 0)
            return {};
        const auto f = q_->field(index.row(), qc);
        return f.isNull() || f.isBlob() ? QVariant() : f.value();
    }
    // Error rows are drawn bold and red; the grid's column fitting measures samples in bold for
    // this reason.
    case Qt::FontRole:
        return rowHasError(index.row()) ? QVariant(boldFont_) : QVariant();
    case Qt::ForegroundRole:
        return rowHasError(index.row()) ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ToolTipRole:
        // The background and the tooltip of a row come from the row hook, when one is set.
        return rowLook_ && index.row() < rowCount() ? rowLook_(index.row(), role) : QVariant();
    default:
        return {};
    }
}

QVariant QueryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return columns_[static_cast<size_t>(section)].title;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

Qt::ItemFlags QueryTableModel::flags(const QModelIndex& index) const
{
    // Cells can be selected but never edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace nirt::desk
