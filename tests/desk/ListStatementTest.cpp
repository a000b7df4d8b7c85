/*
 * Runs the program's DocumentListQuery beside literalListSql, a reference statement, for every
 * user, folder, filter and sort, and checks that no list statement's plan sorts more than once.
 * addDocuments fills the database with documents over every stage, with ties on several sort
 * fields. open runs both statements on the same transaction. ordered turns each result into text
 * that can be compared despite the server's freedom to order ties.
 */
#include "DeskFixture.h"
#include "LiteralList.h"
#include "desk/MainColumns.h"

using namespace nirt;
using namespace nirt::test;

namespace {

// The list as it was first written (every column, distinct over the joined signer rows, values
// in the text) and the program's list must hold the same rows in the same order for every
// folder, kind of user, filter and sort.
class ListStatementTest : public DeskFixture {
protected:
    // Four session users, each seeing the folders through different conditions.
    const QStringList users = {"ADMIN", "ORGSIGN", "IVANOV", "PETROV"};

    void addDocuments()
    {
        const QString U = QStringLiteral("U'1");
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-6);
        int minute = 0;
        // Each document lands 37 minutes after the previous one, from six days back: the first at
        // t0+37 min, the fifteenth at t0+555 min, so TS never ties among them.
        auto at = [&](Doc d) { return d.at(t0.addSecs(60 * 37 * ++minute)); };
        add(at(Doc("NEW_MINE", U, {U})));
        // N-7 is shared with SIGNED_MINE, so sorting by DOCUMENTNUMBER meets a tie.
        add(at(Doc("NEW_TWO_PENDING", U, {U, "X"}, {"A"}).numbered("N-7"))); // two rows in the join
        add(at(Doc("NEW_THREE_PENDING", "X", {U, "X", "O"}).ofKind("K'1")));
        add(at(Doc("NEW_BY_ORG", "O", {U, "A"})));
        add(at(Doc("NEW_OTHERS", "X", {"X"}).ofKind("ZZ"))); // a kind without a name
        add(at(Doc("SIGNED_MINE", U, {}, {U, "X"}).numbered("N-7")));
        add(at(Doc("NO_SIGNS", "X")));
        add(at(Doc("RELEASED", U, {}, {U}).released()));
        add(at(Doc("SENT", "X", {}, {"X"}).sent().numbered("N-1")));
        add(at(Doc("REGISTERED", U, {}, {U}).registered("R-1").numbered("N-1")));
        add(at(Doc("REGISTERED_2", "O", {}, {"O"}).registered("R-2").ofKind("K'1")));
        add(at(Doc("FAILED_MINE", U, {}, {U}).failed("Непредвиденная ошибка")));
        add(at(Doc("FAILED_OTHER", "X", {}, {"X"}).failed("Другая ошибка").ofKind("ZZ")));
        add(at(Doc("OTHER_ORG", U, {U}).inOrganization("ORG2")));
        add(at(Doc("D'Q", U, {U, "O"})));
        // Placed 30 days back, outside every date bound the tests use.
        add(Doc("OLD", U, {U}).at(QDateTime::currentDateTime().addDays(-30)));
        // TRY_COUNT and P_SURNAME come from the ID, giving sort keys with both ties and distinct
        // values: NEW_MINE and NO_SIGNS (8 characters) get TRY_COUNT 0, D'Q gets 3, and every NEW_
        // document shares the surname NEW.
        db.exec(QStringLiteral("update EMD set TRY_COUNT=mod(char_length(ID), 4), P_SURNAME=substring(ID from 1 for 3)"));
    }

    // "key|ID" in list order; rows that tie on the sort key are put in ID order among themselves,
    // as the server may give them in any.
    static std::string ordered(store::Query& q, const QString& key)
    {
        std::vector<std::pair<QString, QString>> rows;
        const int k = q.fieldIndex(key), id = q.fieldIndex(QStringLiteral("ID"));
        for (int r = 0; r < q.recordCount(); ++r) {
            // A null key is written as <null> so it still groups and compares.
            const auto f = q.field(r, k);
            rows.emplace_back(f.isNull() ? QStringLiteral("<null>") : f.asString(), q.field(r, id).asString());
        }
        QStringList out;
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            QStringList ids;
            // Groups consecutive rows with an equal key, which relies on the query being sorted by
            // that key so equal keys sit together.
            while (j < rows.size() && rows[j].first == rows[i].first)
                ids << rows[j++].second;
            // Within a tie the IDs are sorted, e.g. N-7 rows SIGNED_MINE then NEW_TWO_PENDING
            // become N-7|NEW_TWO_PENDING, N-7|SIGNED_MINE.
            ids.sort();
            for (const QString& s : ids)
                out << rows[i].first + QLatin1Char('|') + s;
            i = j;
        }
        return out.join(QLatin1Char('\n')).toStdString();
    }

    struct Both {
        // Both queries use the same transaction, so they read the same data.
        store::Query ours, literal;
        explicit Both(TDM& dm) : ours(dm.Transaction), literal(dm.Transaction) {}
    };

    void open(Both& b, const desk::DocumentListQuery& list, const QString& literalSql)
    {
        b.ours.setSql(list.sql());
        // Opening with three rows first and fetching the rest makes the comparison cover a result
        // read in several fetches.
        b.ours.openIncremental(list.params(), 3); // walked below: the rest comes as it is read
        b.ours.fetchAll();
        b.literal.setSql(literalSql);
        b.literal.open();
    }
};

} // namespace

TEST_F(ListStatementTest, EveryFolderUserFilterAndSortGivesTheRowsAndOrderOfTheStatementAsFirstWritten)
{
    addDocuments();
    const QDate today = QDate::currentDate();
    const std::vector<desk::ListFilter> filters = {
        {}, {today.addDays(-7), {}, {}}, {today.addDays(-3), today, {}}, {{}, {}, "K'1"}, {{}, today.addDays(-2), "1"}, {{}, {}, "0"}};
    const QStringList sortFields = {"TS", "DOCUMENTNUMBER", "KIND_NAME", "P_SURNAME", "TS_SEND", "ERROR",
                                    "EMDRID", "TRY_COUNT"};
    Both b(db.dm());
    int nonEmpty = 0;
    for (const QString& user : users) {
        setSession(user);
        const desk::Viewer viewer = desk::Viewer::fromSession();
        for (const desk::Folder folder : desk::kFolders) {
            const std::string where = user.toStdString() + " folder " + std::to_string(desk::folderIndex(folder));
            for (size_t fi = 0; fi < filters.size(); ++fi) {
                desk::DocumentListQuery list;
                list.build(folder, viewer, filters[fi]);
                open(b, list, literalListSql(folder, viewer, filters[fi]));
                // Rows and order must match under the default TS sort before any column is
                // compared.
                ASSERT_EQ(ordered(b.ours, "TS"), ordered(b.literal, "TS")) << where << " filter " << fi;
                nonEmpty += !b.ours.isEmpty();
                // Every column the program keeps reads as the full statement gives it.
                for (int r = 0; r < b.ours.recordCount(); ++r)
                    for (int c = 0; c < b.ours.fieldCount(); ++c) {
                        const auto f = b.ours.field(r, c);
                        // The reference column is looked up by name, as the two statements need
                        // not place their columns alike.
                        const auto g = b.literal.field(r, b.literal.fieldIndex(f.name()));
                        ASSERT_EQ(f.isNull(), g.isNull()) << where << " " << f.name().toStdString();
                        // Blob columns are compared only for being null.
                        if (!f.isBlob()) {
                            ASSERT_EQ(f.asString(), g.asString()) << where << " " << f.name().toStdString();
                        }
                    }
            }
            for (const QString& field : sortFields) {
                desk::DocumentListQuery list;
                list.build(folder, viewer, {});
                // Two clicks per field: the direction is read back from the marker rather than
                // assumed, since a field already sorted ascending turns descending on its first
                // click.
                for (int click = 0; click < 2; ++click) {
                    const int position = desk::DocumentListQuery::fieldPosition(field);
                    list.sortBy(position);
                    const bool descending = list.marker(position) == desk::SortMarker::Descending;
                    // literalListPosition gives the field's column number in the reference
                    // statement, which may differ from the program's.
                    const QString order = QStringLiteral("order by %1%2").arg(literalListPosition(field))
                                              .arg(descending ? QStringLiteral(" descending") : QString());
                    open(b, list, literalListSql(folder, viewer, {}, order));
                    ASSERT_EQ(ordered(b.ours, field), ordered(b.literal, field))
                        << where << " by " << field.toStdString() << (descending ? " descending" : "");
                }
            }
        }
    }
    // Counts lists that were not empty, so matching results cannot all be empty ones.
    EXPECT_GT(nonEmpty, 60); // the fixture fills the folders, the comparison is not between empty lists
}

TEST_F(ListStatementTest, NoFolderSortsTwiceOnTheServerWhateverItsFiltersAndSort)
{
    const desk::ListFilter filter{QDate(2024, 1, 1), QDate(2024, 2, 1), "1"};
    store::Query q(db.dm().Transaction);
    for (const QString& user : users) {
        setSession(user);
        for (const desk::Folder folder : desk::kFolders)
            for (const bool filtered : {false, true})
                for (const auto& column : desk::documentColumns()) {
                    desk::DocumentListQuery list;
                    list.build(folder, desk::Viewer::fromSession(), filtered ? filter : desk::ListFilter{});
                    list.sortBy(desk::DocumentListQuery::fieldPosition(column.field));
                    q.setSql(list.sql());
                    // Only the plan is read; the statement is never run, and the dates need hold
                    // no rows.
                    const QString plan = q.plan();
                    // More than one SORT in the plan fails for that user, folder and sort column,
                    // and the plan is printed.
                    EXPECT_LE(plan.count(QStringLiteral("SORT")), 1)
                        << user.toStdString() << " " << desk::folderIndex(folder) << " " << column.field.toStdString() << "\n"
                        << plan.toStdString();
                }
    }
}
