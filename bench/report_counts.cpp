// The statistics and the kind report over many documents, against one grouped statement
// that returns the same counts; prints how many times slower each is.
// Usage: bench_report_counts [documents] (1 000 000 unless given).
#include "Bench.h"
#include "TestDatabase.h"
#include "reports/KindReport.h"
#include "reports/StatQuery.h"
#include "platform/Error.h"
#include "store/Query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nirt;

namespace {

constexpr int kSigners = 300;
constexpr int kOrganizations = 50;
constexpr int kKinds = 30;
constexpr int kRounds = 3;

// Fills the database with server-side execute blocks, one statement per table, in dependency
// order: kinds, organisations, signers, then documents with their signatures. TS goes back mod(i,
// 400) days, so most but not all documents fall inside the last-year filter. TS_SEND is null for
// every third document, EMDRID is set for every fifth and SEMD_BETA is '+' for every fiftieth.
// LOCALUID can repeat (i = 0 and i = 1 both give L0). Only even documents get a SIGNS row, and its
// TS_SIGN is null for every sixth.
void fill(test::TestDatabase& db, int documents)
{
    // Builds the kind dictionary server-side in one execute block, ids 0 to kKinds - 1, matching
    // the documents' KIND = mod(i, kKinds) below.
    db.exec(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                           "insert into S_KIND (ID, NAME, CNT_SIGNERS) values (:i, 'Вид ' || :i, 1); i = i + 1; end end")
                .arg(kKinds));
    // The counter starts at 2, so this creates ORG2 to ORG50 (49 rows); ORG1 is not inserted here,
    // and the odd documents are spread over exactly these 49 through 'ORG' || (2 + mod(i / 2,
    // 49)), for example i = 3 gives ORG3.
    db.exec(QStringLiteral("execute block as declare i integer = 2; begin while (i <= %1) do begin "
                           "insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG' || :i, 'МО ' || :i, "
                           "'Медицинская организация ' || :i); i = i + 1; end end")
                .arg(kOrganizations));
    // Every signer belongs to ORG1 and gets LOCALID S0 to S299, the ids that the documents'
    // SIGNER_ID and the SIGNS rows point to through mod(…, kSigners).
    db.exec(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                           "insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, ORGANIZATION_ID) values ('U' || :i, "
                           "'S' || :i, 'Фамилия' || :i, 'Имя', 'Отчество', 'Врач', 'ORG1'); i = i + 1; end end")
                .arg(kSigners));
    // Half of the documents belong to ORG1 (the statistics' organisation), the rest spread over the others.
    db.exec(QStringLiteral(
                "execute block as declare i integer = 0; declare org varchar(36); begin while (i < %1) do begin "
                "org = iif(mod(:i, 2) = 0, 'ORG1', 'ORG' || (2 + mod(:i / 2, %2))); "
                "insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, DESCRIPTION, "
                "SIGNER_ID, XML, TEXT, TS_SEND, EMDRID, TS_RESPONSE, REGISTRATIONDATE, SEMD_BETA, P_SNILS) values "
                "('D' || :i, dateadd(-mod(:i, 400) day to current_timestamp), 'L' || (:i / 2 * 2 + mod(:i, 3) / 2), "
                "mod(:i, %3), :org, :i, current_date, 'Документ', 'S' || mod(:i / 2, %4), 'x', 'x', "
                "iif(mod(:i, 3) = 0, null, current_timestamp), iif(mod(:i, 5) = 0, 'R' || :i, null), "
                "iif(mod(:i, 4) = 0, current_timestamp, null), iif(mod(:i, 10) = 0, current_timestamp, null), "
                "iif(mod(:i, 50) = 0, '+', iif(mod(:i, 7) = 0, null, '-')), mod(:i * 7919, 200000)); "
                "if (mod(:i, 2) = 0) then insert into SIGNS (EMDID, SIGNER_ID, TS, TS_SIGN) values ('D' || :i, "
                "'S' || mod(:i, %4), current_timestamp, iif(mod(:i, 6) = 0, null, current_timestamp)); "
                "i = i + 1; end end")
                .arg(documents)
                .arg(kOrganizations - 1)
                .arg(kKinds)
                .arg(kSigners));
}

using bench::median;
using bench::timed;

// Opens the statement on the shared transaction and returns the query's record count. The same
// helper times both the reference statements and supplies the row count that the statistics are
// checked against.
int openAll(store::Transaction& tr, const QString& sql, const QVariantList& params = {})
{
    store::Query q(tr);
    q.setSql(sql);
    q.open(params);
    return q.recordCount();
}

} // namespace

int main(int argc, char** argv)
{
    // Must run before QApplication is constructed; it keeps a platform set from outside and
    // otherwise uses offscreen so the bench runs without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // std::atoi turns a non-numeric argument into 0 documents.
    const int documents = argc > 1 ? std::atoi(argv[1]) : 1000000;
    try {
        test::TestDatabase db;
        std::fprintf(stderr, "filling %d documents...\n", documents);
        fill(db, documents);
        // Every measurement below runs on this one transaction of the data module.
        auto& tr = db.dm().Transaction;

        // The statistics: all of ORG1's documents of the last year.
        reports::StatFilter filter{QDate::currentDate().addYears(-1), QDate::currentDate(), std::nullopt};
        const reports::Statement st = reports::statStatement(QStringLiteral("ORG1"), filter);
        // Cuts the inner grouped select out of the statistics statement: the text after the first
        // "from (" up to the last ") C ". This relies on both markers being present in the SQL
        // that statStatement builds.
        const QString inner = st.sql.mid(st.sql.indexOf(QStringLiteral("from (")) + 6);
        const QString grouped = inner.left(inner.lastIndexOf(QStringLiteral(") C ")));
        std::vector<double> stat, statRef, kind, kindRef;
        for (int round = 0; round < kRounds; ++round) {
            int refRows = 0;
            statRef.push_back(timed([&] { refRows = openAll(tr, grouped, st.params); }));
            size_t rows = 0;
            stat.push_back(timed([&] { rows = reports::countStat(tr, QStringLiteral("ORG1"), filter).size(); }));
            // The row counts must agree so that the ratio compares equal work; a mismatch aborts
            // the run with an Error.
            if (rows != static_cast<size_t>(refRows))
                throw Error(QStringLiteral("statistics: %1 rows, the grouped statement %2").arg(rows).arg(refRows));

            // Reference for the kind report: one select grouped by organisation and kind. The
            // three bounds are: sent after 2020-01-01, and TS from a year ago up to tomorrow's
            // midnight, so today's documents count.
            kindRef.push_back(timed([&] {
                openAll(tr,
                        QStringLiteral("select ORGANIZATION, KIND, count(*), count(distinct P_SNILS), count(EMDRID), "
                                       "count(distinct case when EMDRID is not null then P_SNILS end) from EMD "
                                       "where SEMD_BETA is distinct from '+' and TS_SEND>? and TS>=? and TS<? "
                                       "group by ORGANIZATION, KIND"),
                        {QDateTime(QDate(2020, 1, 1), QTime(0, 0)), QDateTime(QDate::currentDate().addYears(-1), QTime(0, 0)),
                         QDateTime(QDate::currentDate().addDays(1), QTime(0, 0))});
            }));
            // The report is constructed inside the timed lambda, so its construction is part of
            // the measured time.
            kind.push_back(timed([&] {
                reports::KindReport report(QDate::currentDate().addYears(-1), QDate::currentDate());
                report.build(db.dm().qWork, db.dm().qRep);
            }));
        }
        std::printf("documents: %d, signers: %d, organisations: %d, kinds: %d\n", documents, kSigners, kOrganizations,
                    kKinds);
        // A ratio of medians over kRounds rounds; a value above 1 means the program is that many
        // times slower than the single statement.
        std::printf("statistics / one grouped statement: %.3f\n", median(stat) / median(statRef));
        std::printf("kind report / one grouped statement: %.3f\n", median(kind) / median(kindRef));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
