/*
 * Presents a vector of StatRow as a flat nine-column table. columns() fixes each column's field,
 * title and width, and counter and text map a column number to a row field. data gives text for
 * display and, in the edit role, numbers for the counter columns. setRows replaces all rows in one
 * reset, and footer sums the counters over them.
 */
#include "reports/StatModel.h"

namespace nirt::reports {

namespace {
// Columns 4 to 8 are CNT_ALL to CNT_ERROR; these numbers must keep matching the order in
// columns().
constexpr int kFirstCounter = 4;

qint64 counter(const StatRow& r, int column)
{
    // Any column outside 4 to 7 gives CNT_ERROR, 0 to 3 included, so callers pass only counter
    // columns.
    switch (column) {
    case 4: return r.CNT_ALL;
    case 5: return r.CNT_SIGNED;
    case 6: return r.CNT_SENDED;
    case 7: return r.CNT_SUCCESS;
    default: return r.CNT_ERROR;
    }
}

QString text(const StatRow& r, int column)
{
    switch (column) {
    case 0: return r.LOCALID;
    case 1: return r.NAME;
    case 2: return r.FIO;
    case 3: return r.DOL;
    default: return QString::number(counter(r, column));
    }
}
} // namespace

const std::vector<StatModel::Column>& StatModel::columns()
{
    // Built once on first call; a row's position is the column number used by text and counter.
    static const std::vector<Column> c = {
        {QStringLiteral("LOCALID"), QStringLiteral("Код пользователя"), 99},
        {QStringLiteral("NAME"), QStringLiteral("Пользователь"), 0},
        {QStringLiteral("FIO"), QStringLiteral("ФИО"), 151},
        {QStringLiteral("DOL"), QStringLiteral("Должность"), 119},
        {QStringLiteral("CNT_ALL"), QStringLiteral("Всего ЭМД"), 0},
        {QStringLiteral("CNT_SIGNED"), QStringLiteral("Подписано"), 0},
        {QStringLiteral("CNT_SENDED"), QStringLiteral("Отправлено в НИРТ"), 109},
        {QStringLiteral("CNT_SUCCESS"), QStringLiteral("Отправленные в НИРТ успешно"), 170},
        {QStringLiteral("CNT_ERROR"), QStringLiteral("Отправленные в НИРТ с ошибкой"), 178},
    };
    return c;
}

void StatModel::setRows(std::vector<StatRow> rows)
{
    // The reset tells every view that all rows changed; the vector is moved in, not copied.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QStringList StatModel::footer() const
{
    QStringList f;
    // One entry per column. For example, rows with CNT_ALL 3 and 5 give "8" at column 4, while
    // columns 0, 2 and 3 stay empty.
    for (int c = 0; c < columnCount(); ++c) {
        if (c == 1) {
            f.append(QStringLiteral("ВСЕГО:"));
        } else if (c >= kFirstCounter) {
            qint64 sum = 0;
            for (const StatRow& r : rows_)
                sum += counter(r, c);
            f.append(QString::number(sum));
        } else {
            f.append(QString());
        }
    }
    return f;
}

int StatModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant StatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const StatRow& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return text(r, index.column());
    if (role == Qt::EditRole)
        return index.column() >= kFirstCounter ? QVariant(counter(r, index.column())) : QVariant(text(r, index.column()));
    return {};
}

QVariant StatModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display titles are given; the vertical header gets nothing.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return columns()[static_cast<size_t>(section)].title;
    return {};
}

} // namespace nirt::reports
