/*
 * Checks which of the desk's folders list each document for three kinds of session user. It also
 * checks how date and kind filters narrow the ToSign folder, and how DocumentListQuery toggles its
 * sort and keeps every value out of its statement text. The fixture's add stores a Doc, setSession
 * switches the user, and listed runs one folder's list and returns the set of IDs it holds. The
 * table-driven test adds every row first, then compares each folder's list against each row's
 * expected folders for each user.
 */
#include "DeskFixture.h"

using namespace nirt;
using namespace nirt::test;

namespace {

// Expected folders are positions in desk::kFolders, since the check below compares them with its
// loop counter; an empty set means the document must be in no folder for that user.
QSet<int> folders(std::initializer_list<int> l) { return QSet<int>(l); }

} // namespace

class FolderTest : public DeskFixture {};

TEST_F(FolderTest, EachLifeStageIsListedInItsFoldersForEachKindOfUser)
{
    // A user ID with an apostrophe, so each folder condition that matches the user is exercised
    // with a quote inside the compared value.
    const QString U = QStringLiteral("U'1");
    // One document and the folder positions each of the three session users must see it in.
    struct Row {
        Doc doc;
        QSet<int> admin;   // ADMIN: local administrator
        QSet<int> orgSign; // ORGSIGN: signs for the organisation
        QSet<int> user;    // IVANOV: ordinary user
    };
    // For example, NEW_MINE must show in folders 0, 2 and 3 for ADMIN and IVANOV but in none for
    // ORGSIGN, while NO_SIGNS reaches folder 1 for ADMIN and ORGSIGN and nothing for IVANOV.
    const std::vector<Row> table = {
        // waiting for his own signature, made by him
        {Doc("NEW_MINE", U, {U}), folders({0, 2, 3}), folders({}), folders({0, 2, 3})},
        // made by someone else, waiting for his signature
        {Doc("NEW_TO_SIGN", "X", {U}, {"X"}), folders({0, 2, 3}), folders({}), folders({0, 2})},
        // made by the organisation signer, waiting for the ordinary user
        {Doc("NEW_BY_ORG", "O", {U}), folders({0, 2, 3}), folders({0, 3}), folders({0, 2})},
        // nothing to do with him
        {Doc("NEW_OTHERS", "X", {"X"}), folders({0, 2, 3}), folders({}), folders({})},
        // fully signed
        {Doc("SIGNED_MINE", U, {}, {U}), folders({1}), folders({1}), folders({1})},
        // no signer rows at all: straight to "signed"
        {Doc("NO_SIGNS", "X"), folders({1}), folders({1}), folders({})},
        // released, not sent yet
        {Doc("RELEASED", U, {}, {U}).released(), folders({4}), folders({4}), folders({4})},
        // sent, no answer
        {Doc("SENT", U, {}, {U}).sent(), folders({4}), folders({4}), folders({4})},
        // registered
        {Doc("REGISTERED", U, {}, {U}).registered("R-1"), folders({4, 5}), folders({4, 5}), folders({4, 5})},
        // rejected, his and another's
        {Doc("FAILED_MINE", U, {}, {U}).failed("Непредвиденная ошибка"), folders({4, 6}), folders({4, 6}),
         folders({4, 6})},
        {Doc("FAILED_OTHER", "X", {}, {"X"}).failed("Ошибка"), folders({4, 6}), folders({4, 6}), folders({})},
        // another organisation is never listed
        {Doc("OTHER_ORG", U, {U}).inOrganization("ORG2"), folders({}), folders({}), folders({})},
        // an apostrophe in the ID is a value like any other
        {Doc("D'Q", U, {U}), folders({0, 2, 3}), folders({}), folders({0, 2, 3})},
    };
    // Every row is stored before any session is set, so all three users read their lists from the
    // same data.
    for (const auto& r : table)
        add(r.doc);

    for (const QString& user : {QStringLiteral("ADMIN"), QStringLiteral("ORGSIGN"), QStringLiteral("IVANOV")}) {
        setSession(user);
        // One list per folder, read in kFolders order, so lists[f] belongs to folder position f in
        // the comparison below.
        std::vector<QSet<QString>> lists;
        for (const desk::Folder f : desk::kFolders)
            lists.push_back(listed(f));
        for (const auto& r : table) {
            // Any user other than ADMIN and ORGSIGN takes the ordinary user's column.
            const QSet<int>& want = user == QLatin1String("ADMIN")     ? r.admin
                                    : user == QLatin1String("ORGSIGN") ? r.orgSign
                                                                       : r.user;
            // Both directions fail: a document listed where it should not be, and one missing
            // where it should be; the message names user, ID and folder.
            for (int f = 0; f < int(desk::kFolders.size()); ++f)
                EXPECT_EQ(lists[f].contains(r.doc.id), want.contains(f))
                    << user.toStdString() << " " << r.doc.id.toStdString() << " folder " << f;
        }
    }
}

TEST_F(FolderTest, DateAndKindFiltersNarrowTheList)
{
    // Times are set relative to now and bounds relative to today, so the cases hold whatever day
    // the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    add(Doc("RECENT", "U'1", {"U'1"}).at(now));
    add(Doc("OLD", "U'1", {"U'1"}).at(now.addDays(-10)));
    add(Doc("SPECIAL", "U'1", {"U'1"}).at(now.addDays(-3)).ofKind("K'1"));
    add(Doc("ZERO", "U'1", {"U'1"}).at(now.addDays(-20)).ofKind("0"));
    add(Doc("NOKEY", "U'1", {"U'1"}).at(now.addDays(-20)).ofKind(""));
    const QDate today = QDate::currentDate();

    struct Case {
        const char* name;
        desk::ListFilter filter;
        QSet<QString> want;
    };
    // The filter's fields are from-date, to-date, kind. std::nullopt means no kind filter, while
    // "0" and "" are real keys matching only their own documents. Lower bound today-7 keeps RECENT
    // and SPECIAL (3 days) and drops OLD (10) and the two at 20; upper bound today-5 keeps exactly
    // those three. A single-day range on today-3 holds SPECIAL, so both bounds include their day.
    const std::vector<Case> cases = {
        {"no filter", {}, {"RECENT", "OLD", "SPECIAL", "ZERO", "NOKEY"}},
        {"kind <Все>", {{}, {}, std::nullopt}, {"RECENT", "OLD", "SPECIAL", "ZERO", "NOKEY"}},
        {"a real kind keyed \"0\"", {{}, {}, "0"}, {"ZERO"}},
        {"a real kind keyed with the empty text", {{}, {}, ""}, {"NOKEY"}},
        {"last week", {today.addDays(-7), {}, {}}, {"RECENT", "SPECIAL"}},
        {"upper bound only", {{}, today.addDays(-5), {}}, {"OLD", "ZERO", "NOKEY"}},
        {"both bounds, a single day", {today.addDays(-3), today.addDays(-3), {}}, {"SPECIAL"}},
        {"kind with an apostrophe in its key", {{}, {}, "K'1"}, {"SPECIAL"}},
        {"kind and dates together", {today.addDays(-7), {}, "1"}, {"RECENT"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(desk::Folder::ToSign, c.filter), c.want) << c.name;
}

TEST(DocumentListQuery, SortTogglesAndOnlyTheSortedTitleCarriesTheMarker)
{
    desk::DocumentListQuery q;
    // A fresh build starts sorted by column 1 ascending.
    q.build(desk::Folder::ToSign, {"ORG1", "U'1", false, false}, {});
    EXPECT_EQ(q.lines().last(), QStringLiteral("order by 1"));
    EXPECT_EQ(q.marker(1), desk::SortMarker::Ascending);

    // A click on the title that is already ascending turns it descending, then back.
    q.sortBy(1);
    EXPECT_EQ(q.lines().last(), QStringLiteral("order by 1 descending"));
    EXPECT_EQ(q.marker(1), desk::SortMarker::Descending);
    q.sortBy(1);
    EXPECT_EQ(q.marker(1), desk::SortMarker::Ascending);

    // fieldPosition gives a field's position in the select list, the number the order line uses.
    const int tsSend = desk::DocumentListQuery::fieldPosition(QStringLiteral("TS_SEND"));
    EXPECT_EQ(tsSend, 14);
    q.sortBy(tsSend);
    EXPECT_EQ(q.lines().last(), QStringLiteral("order by 14"));
    EXPECT_EQ(q.marker(14), desk::SortMarker::Ascending);
    EXPECT_EQ(q.marker(1), desk::SortMarker::None);
    EXPECT_EQ(q.marker(4), desk::SortMarker::None); // "order by 14" does not mark column 1 or 4

    // Sorting never touches the folder condition or the values.
    const QVariantList params = q.params();
    q.sortBy(tsSend);
    EXPECT_EQ(q.params(), params);
    EXPECT_EQ(q.lines().size(), 3);

    // A folder change starts again from column 1.
    q.build(desk::Folder::Sent, {"ORG1", "U'1", false, false}, {});
    EXPECT_EQ(q.marker(1), desk::SortMarker::Ascending);
    EXPECT_EQ(q.marker(14), desk::SortMarker::None);
}

TEST(DocumentListQuery, ValuesNeverEnterTheStatementText)
{
    // Organisation, user and kind values that hold quotes or statement text, so any value spliced
    // into the SQL would show up as a substring of it.
    const desk::Viewer v{"ORG'1", "U' or 1=1 --", false, false};
    const desk::ListFilter f{QDate(2024, 1, 2), QDate(2024, 2, 3), "K'1"};
    for (const desk::Folder folder : desk::kFolders) {
        desk::DocumentListQuery q;
        q.build(folder, v, f);
        EXPECT_FALSE(q.sql().contains(QLatin1String("ORG'1"))) << desk::folderIndex(folder);
        EXPECT_FALSE(q.sql().contains(QLatin1String("or 1=1"))) << desk::folderIndex(folder);
        EXPECT_FALSE(q.sql().contains(QLatin1String("K'1"))) << desk::folderIndex(folder);
        // For every folder there is one bound value per '?', and the organisation is the first
        // one.
        EXPECT_EQ(q.sql().count(QLatin1Char('?')), q.params().size()) << desk::folderIndex(folder);
        EXPECT_EQ(q.params().first(), QVariant(QStringLiteral("ORG'1")));
        EXPECT_TRUE(q.params().contains(QVariant(QStringLiteral("K'1"))));
    }
}
