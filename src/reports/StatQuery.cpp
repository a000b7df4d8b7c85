/*
 * Builds and runs the per-signer statistics of one organisation's documents. statWhere produces
 * the conditions both statements share and appends their values in placeholder order.
 * statSignersStatement only counts the rows to expect, while statStatement groups the counters per
 * signer and joins the users. countStat runs the counting statement only when progress is wanted,
 * then reads the main statement row by row. Finally it copies the counters of the empty-text
 * signer onto the null-signer rows of the same organisation.
 */
#include "reports/StatQuery.h"

#include "store/Query.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace nirt::reports {

namespace {

// The document is counted once however many rows share its LOCALUID within the organisation.
QString countOf(const QString& condition)
{
    // A row of a document whose LOCALUID is null makes the key null, and count(distinct) skips
    // nulls. The case without else likewise yields null for rows failing the condition. For
    // example, three rows with LOCALUID 'A' in organisation '1', two of them matching, count once.
    const QString doc = QStringLiteral("EMD.LOCALUID||'-'||EMD.ORGANIZATION");
    if (condition.isEmpty())
        return QStringLiteral("count(distinct ") + doc + QStringLiteral(")");
    return QStringLiteral("count(distinct case when ") + condition + QStringLiteral(" then ") + doc
           + QStringLiteral(" end)");
}

} // namespace

namespace {
// The organisation, date and kind conditions of both statements, with their values.
QString statWhere(const QString& organization, const StatFilter& filter, QVariantList& params)
{
    // A null SEMD_BETA fails the <> comparison too. The organisation value goes first because its
    // placeholder comes first; each later append follows its own placeholder.
    QString where = QStringLiteral("where EMD.SEMD_BETA<>'+' and EMD.ORGANIZATION=? ");
    params.append(organization);
    if (filter.from) {
        where += QStringLiteral("and EMD.TS>=? ");
        // The first day is counted from its midnight, inclusive.
        params.append(QDateTime(*filter.from, QTime(0, 0)));
    }
    if (filter.to) {
        where += QStringLiteral("and EMD.TS<? ");
        // The last day is kept whole by comparing against the next midnight. For example, to =
        // 31.03 gives TS < 01.04 00:00.
        params.append(QDateTime(filter.to->addDays(1), QTime(0, 0)));
    }
    if (filter.kind) {
        where += QStringLiteral("and EMD.KIND=? ");
        // The kind is bound as text, so "0" or an empty key is compared like any other.
        params.append(*filter.kind);
    }
    return where;
}
} // namespace

Statement statSignersStatement(const QString& organization, const StatFilter& filter)
{
    Statement st;
    const QString where = statWhere(organization, filter, st.params);
    // Counting distinct signer and organisation pairs through the same left join gives as many
    // rows as statStatement. Signers with no user are kept, and users sharing a LOCALID are
    // repeated.
    st.sql = QStringLiteral("select count(*) from (select distinct EMD.SIGNER_ID, EMD.ORGANIZATION from EMD ") + where
             + QStringLiteral(") C left outer join S_USER on (S_USER.LOCALID=C.SIGNER_ID and "
                              "S_USER.ORGANIZATION_ID=C.ORGANIZATION)");
    return st;
}

Statement statStatement(const QString& organization, const StatFilter& filter)
{
    Statement st;
    const QString where = statWhere(organization, filter, st.params);
    // Counted per signer first, then joined to the organisation's users: two users with the same
    // LOCALID give two rows with the same counters.
    st.sql = QStringLiteral("select C.SIGNER_ID LOCALID, C.ORGANIZATION ORGANIZATION_ID, S_USER.NAME, "
                            "S_USER.FAM||' '||S_USER.IM||' '||S_USER.OT FIO, S_USER.DOL, "
                            "C.CNT_ALL, C.CNT_SIGNED, C.CNT_SENDED, C.CNT_SUCCESS, C.CNT_ERROR from ("
                            "select EMD.SIGNER_ID, EMD.ORGANIZATION, ")
             + countOf({}) + QStringLiteral(" CNT_ALL, ")
             + countOf(QStringLiteral("not exists(select * from SIGNS where SIGNS.EMDID=EMD.ID and SIGNS.TS_SIGN is null)"))
             + QStringLiteral(" CNT_SIGNED, ") + countOf(QStringLiteral("EMD.TS_SEND is not null"))
             + QStringLiteral(" CNT_SENDED, ")
             + countOf(QStringLiteral("EMD.TS_SEND is not null and EMD.EMDRID is not null"))
             + QStringLiteral(" CNT_SUCCESS, ")
             + countOf(QStringLiteral("EMD.TS_SEND is not null and EMD.TS_RESPONSE is not null and "
                                      "EMD.REGISTRATIONDATE is null"))
             + QStringLiteral(" CNT_ERROR from EMD ") + where
             + QStringLiteral("group by EMD.SIGNER_ID, EMD.ORGANIZATION) C "
                              "left outer join S_USER on (S_USER.LOCALID=C.SIGNER_ID and "
                              "S_USER.ORGANIZATION_ID=C.ORGANIZATION)");
    return st;
}

std::vector<StatRow> countStat(nirt::store::Transaction& tr, const QString& organization, const StatFilter& filter)
{
    std::vector<StatRow> rows;
    // An empty progress skips the counting statement.
    countStat(tr, organization, filter, rows, {});
    return rows;
}

void countStat(nirt::store::Transaction& tr, const QString& organization, const StatFilter& filter,
               std::vector<StatRow>& rows, const std::function<void(int counted, int total)>& progress)
{
    // Cleared first, so a failure leaves only the rows of this run.
    rows.clear();
    nirt::store::Query q(tr);
    int total = 0;
    if (progress) {
        const Statement signers = statSignersStatement(organization, filter);
        q.setSql(signers.sql);
        q.open(signers.params);
        // An empty result counts as zero signers.
        total = q.isEmpty() ? 0 : q.field(0, 0).asInt();
        q.close();
        progress(0, total);
    }
    const Statement st = statStatement(organization, filter);
    q.setSql(st.sql);
    // The server hands each signer's row over as soon as it has counted it.
    q.openIncremental(st.params, 1);
    QHash<QString, StatRow> byEmptySigner; // counters of the documents whose signer is ''
    // Indexes into rows rather than pointers, which stay valid as the vector grows.
    std::vector<size_t> withoutSigner;
    // Rows already fetched are used first; then one more is fetched, and the loop ends when
    // fetchMore brings none.
    for (int row = 0; row < q.recordCount() || q.fetchMore(1) > 0; ++row) {
        q.moveTo(row);
        StatRow r;
        // A null LOCALID is told from the empty text before it is converted to a string.
        const bool noSigner = q.field(QStringLiteral("LOCALID")).isNull();
        r.LOCALID = q.field(QStringLiteral("LOCALID")).asString();
        r.ORGANIZATION_ID = q.field(QStringLiteral("ORGANIZATION_ID")).asString();
        r.NAME = q.field(QStringLiteral("NAME")).asString();
        r.FIO = q.field(QStringLiteral("FIO")).asString();
        r.DOL = q.field(QStringLiteral("DOL")).asString();
        r.CNT_ALL = q.field(QStringLiteral("CNT_ALL")).asInt64();
        r.CNT_SIGNED = q.field(QStringLiteral("CNT_SIGNED")).asInt64();
        r.CNT_SENDED = q.field(QStringLiteral("CNT_SENDED")).asInt64();
        r.CNT_SUCCESS = q.field(QStringLiteral("CNT_SUCCESS")).asInt64();
        r.CNT_ERROR = q.field(QStringLiteral("CNT_ERROR")).asInt64();
        if (noSigner)
            withoutSigner.push_back(rows.size());
        else if (r.LOCALID.isEmpty())
            byEmptySigner.insert(r.ORGANIZATION_ID, r);
        rows.push_back(r);
        if (progress)
            progress(static_cast<int>(rows.size()), std::max(total, static_cast<int>(rows.size())));
    }
    // A signer compared as "EMD.SIGNER_ID=''" matches the documents signed by the empty text.
    for (size_t i : withoutSigner) {
        StatRow& r = rows[i];
        // With no empty-text row for the organisation, value gives a default StatRow, so the
        // counters become zero.
        const StatRow same = byEmptySigner.value(r.ORGANIZATION_ID);
        r.CNT_ALL = same.CNT_ALL;
        r.CNT_SIGNED = same.CNT_SIGNED;
        r.CNT_SENDED = same.CNT_SENDED;
        r.CNT_SUCCESS = same.CNT_SUCCESS;
        r.CNT_ERROR = same.CNT_ERROR;
    }
}

} // namespace nirt::reports
