/*
 * Builds a table of EMD record counts per organisation and document kind, and a Qt model over it.
 * build reads the kinds and opens an organisation query that yields ID, FULLNAME and four empty
 * columns per kind, then copies its rows under a header row. count runs grouped queries once into
 * two maps, and CalcRow fills each row's four cells per kind from them. A final total row is
 * filled from the per-kind map. KindReportModel shows rows_ under the query's column names and
 * makes the header and total rows bold.
 */
#include "reports/KindReport.h"

#include "platform/Error.h"
#include "store/Query.h"

#include <QDateTime>
#include <QFont>
#include <QRegularExpression>

namespace nirt::reports {

namespace {

// Joins organisation and kind into one map key, as in "ORG" + "\n" + "KIND".
const QString kSep = QStringLiteral("\n");

// Values compare as the server compares them: trailing blanks do not count.
QString key(const QString& s)
{
    qsizetype n = s.size();
    // Only spaces are trimmed: "K1  " becomes "K1".
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

// A missing bound is shown as "...".
QString dateText(const std::optional<QDate>& d)
{
    return d ? d->toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("...");
}

} // namespace

// Kind IDs are pasted into reportSql's text as parts of column names. Only letters, digits, '_'
// and '$' pass, and an empty ID fails.
bool KindReport::isColumnSafe(const QString& kind)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_$]+$"));
    return re.match(kind).hasMatch();
}

// For kinds A and B the columns are ID, FULLNAME, F1_A, F1P_A, F2_A, F3_A, F1_B and so on.
// CalcRow's offset 2 + i * 4 relies on this order, putting kind B at 6 to 9.
QString KindReport::reportSql(const QStringList& kinds)
{
    QString sql = QStringLiteral("SELECT ID, FULLNAME");
    for (const QString& k : kinds)
        for (const char* prefix : {"F1_", "F1P_", "F2_", "F3_"})
            sql += QStringLiteral(",cast(null as varchar(255)) ") + QLatin1String(prefix) + k;
    return sql + QStringLiteral(" FROM S_ORGANIZATION order by FULLNAME");
}

void KindReport::build(nirt::store::Query& qWork, nirt::store::Query& qRep, const Status& status)
{
    QStringList names;
    qWork.close();
    qWork.setSql(QStringLiteral("SELECT ID, NAME FROM S_KIND"));
    qWork.open();
    for (qWork.first(); !qWork.eof(); qWork.next()) {
        kinds_.append(qWork.field(QStringLiteral("ID")).asString());
        names.append(qWork.field(QStringLiteral("NAME")).asString());
    }
    qWork.close();
    // All kinds are checked before any of them reaches reportSql.
    for (const QString& k : kinds_)
        if (!isColumnSafe(k))
            throw nirt::Error(QStringLiteral("Код вида документа \"") + k
                              + QStringLiteral("\" не может быть частью имени столбца отчета. Допустимы латинские "
                                               "буквы, цифры, \"_\" и \"$\"."));

    qRep.close();
    qRep.setSql(reportSql(kinds_));
    qRep.open();
    for (int c = 0; c < qRep.fieldCount(); ++c)
        columns_.append(qRep.fieldName(c));

    // Four header cells per kind line up with the four count columns of that kind.
    QStringList header{QString(), QStringLiteral("Медицинская организация")};
    for (const QString& n : names)
        header << n << QStringLiteral("граждан, направленных в НИРТ") << QStringLiteral("зарегистрированных в НИРТ")
               << QStringLiteral("граждан");
    rows_.push_back(header);
    for (qRep.first(); !qRep.eof(); qRep.next()) {
        QStringList row;
        for (int c = 0; c < qRep.fieldCount(); ++c)
            row.append(qRep.field(qRep.recNo(), c).asString());
        rows_.push_back(row);
    }

    // All counts are fetched at once, before any row is filled.
    count(qWork.transaction());
    const int total = static_cast<int>(rows_.size());
    for (int i = 1; i < total; ++i) {
        if (status)
            status(QStringLiteral("%1 из %2").arg(i + 1).arg(total));
        // CalcRow writes into the row at current_, so current_ is set first.
        current_ = i;
        CalcRow(rows_[static_cast<size_t>(i)].value(0));  // an empty ID is an organisation too
    }
    // Sized to the column count so CalcRow can assign cells by index.
    QStringList totalRow(columns_.size());
    totalRow[1] = QStringLiteral("ИТОГО");
    rows_.push_back(totalRow);
    current_ = static_cast<int>(rows_.size()) - 1;
    CalcRow(std::nullopt);
}

void KindReport::count(nirt::store::Transaction& tr)
{
    // Grouped statements instead of four per kind and organisation.
    QString where = QStringLiteral("where SEMD_BETA<>'+' and TS_SEND>? ");
    // Parameters are appended in the same order as the placeholders in where.
    QVariantList params{QDateTime(QDate(2020, 1, 1), QTime(0, 0))};
    if (DateStart) {
        where += QStringLiteral("and TS>=? ");
        params.append(QDateTime(*DateStart, QTime(0, 0)));
    }
    // The end day is included by comparing with midnight of the following day.
    if (DateEnd) {
        where += QStringLiteral("and TS<? ");
        params.append(QDateTime(DateEnd->addDays(1), QTime(0, 0)));
    }
    nirt::store::Query q(tr);
    // F1 counts all records, F1P distinct P_SNILS, F2 records with an EMDRID, and F3 distinct
    // P_SNILS among those. iif turns the others into null, which count ignores.
    q.setSql(QStringLiteral("select ORGANIZATION, KIND, count(*) F1, count(distinct P_SNILS) F1P, count(EMDRID) F2, "
                            "count(distinct iif(EMDRID is null, null, P_SNILS)) F3 from EMD ")
             + where + QStringLiteral("group by ORGANIZATION, KIND"));
    q.open(params);
    for (q.first(); !q.eof(); q.next()) {
        const QString k = key(q.field(QStringLiteral("KIND")).asString());
        KindCounts& c = byOrganization_[key(q.field(QStringLiteral("ORGANIZATION")).asString()) + kSep + k];
        c.sent = q.field(QStringLiteral("F1")).asInt64();
        c.sentPatients = q.field(QStringLiteral("F1P")).asInt64();
        c.registered = q.field(QStringLiteral("F2")).asInt64();
        c.registeredPatients = q.field(QStringLiteral("F3")).asInt64();
        // Record counts of all organisations add up into the kind's total.
        KindCounts& t = byKind_[k];
        t.sent += c.sent;
        t.registered += c.registered;
    }
    // The total row's patients are distinct over all organisations: only they need a second pass.
    q.close();
    q.setSql(QStringLiteral("select KIND, count(distinct P_SNILS) F1P, count(distinct iif(EMDRID is null, null, P_SNILS)) F3 "
                            "from EMD ")
             + where + QStringLiteral("group by KIND"));
    q.open(params);
    for (q.first(); !q.eof(); q.next()) {
        KindCounts& t = byKind_[key(q.field(QStringLiteral("KIND")).asString())];
        t.sentPatients = q.field(QStringLiteral("F1P")).asInt64();
        t.registeredPatients = q.field(QStringLiteral("F3")).asInt64();
    }
}

// Fills the four count cells of each kind in the row at current_, from byOrganization_, or from
// byKind_ for the total row. A combination with no records takes a default-constructed KindCounts,
// and an out-of-range current_ does nothing.
void KindReport::CalcRow(const std::optional<QString>& organization)
{
    if (current_ < 0 || current_ >= static_cast<int>(rows_.size()))
        return;
    QStringList& row = rows_[static_cast<size_t>(current_)];
    for (int i = 0; i < kinds_.size(); ++i) {
        const QString k = key(kinds_.at(i));
        const KindCounts c = organization ? byOrganization_.value(key(*organization) + kSep + k) : byKind_.value(k);
        const int at = 2 + i * 4;
        row[at] = QString::number(c.sent);
        row[at + 1] = QString::number(c.sentPatients);
        row[at + 2] = QString::number(c.registered);
        row[at + 3] = QString::number(c.registeredPatients);
    }
}

QString KindReport::periodText() const
{
    return QStringLiteral("с ") + dateText(DateStart) + QStringLiteral(" по ") + dateText(DateEnd);
}

int KindReportModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(r_.rows().size());
}

int KindReportModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(r_.columns().size());
}

QVariant KindReportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // GridToFileXLS reads FontRole of the first cell to mark bold rows in the workbook.
    if (role == Qt::FontRole) {
        // The kinds' titles and the totals stand out from the organisations' rows.
        if (index.row() != 0 && index.row() != rowCount() - 1)
            return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role != Qt::DisplayRole)
        return {};
    // Columns beyond a row's length read as empty.
    return r_.rows()[static_cast<size_t>(index.row())].value(index.column());
}

QVariant KindReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Horizontal headers are the query's field names.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return r_.columns().value(section);
    return {};
}

} // namespace nirt::reports
