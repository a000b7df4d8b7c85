/*
 * Tests the desk list's search text on a seeded set of documents, each with a number and a patient
 * surname. The first test compares each folder's list with and without a prefix against two
 * references: hand-written sets for IVANOV's "На подпись" folder and an independent SQL statement
 * (byHand) for every folder, under two users. The second test asks the server for each folder's
 * plan and expects both search indexes in it. The third drives the main window: Ctrl+F focus,
 * typing, the count label, the search kept across folders, and Esc. Each test calls addDocuments
 * before reading any list.
 */
#include "Eventually.h"
#include "DeskFixture.h"
#include "desk/DocumentList.h"
#include "desk/TfmMain.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

class SearchTest : public DeskFixture {
protected:
    // Adds twelve documents, A to L, then writes each one's surname with its own update after add,
    // since the Doc rows set no surname. The row comments name the case each document covers, such
    // as another owner, another folder, date, kind or organisation.
    void addDocuments()
    {
        // U owns the documents and signs most of them; F uses "X" instead, so it never reaches U's
        // folders.
        const QString U = QStringLiteral("U'1");
        const QDateTime now = QDateTime::currentDateTime();
        struct Row {
            Doc doc;
            QString surname;
        };
        const std::vector<Row> rows = {
            {Doc("A", U, {U}).numbered("N-100"), "Иванов"},
            {Doc("B", U, {U}).numbered("n-101"), "ИВАНОВА"},
            {Doc("C", U, {U}).numbered("М-7"), "Петров-Иванов"},
            {Doc("D", U, {U}).numbered("D'1"), "ёлкин"},
            {Doc("E", U, {U}).numbered("100"), "Ёлкина"},
            {Doc("F", "X", {"X"}).numbered("N-105"), "Иванченко"},             // not his
            {Doc("G", U, {}, {U}).numbered("N-106"), "Иванов"},               // signed: folder 1
            {Doc("H", U, {}, {U}).registered("R").numbered("N-107"), "Сидоров"}, // folders 4, 5
            {Doc("I", U, {U}).numbered("N-108").at(now.addDays(-30)), "Иванов"},   // outside the dates
            {Doc("J", U, {U}).numbered("N-109").ofKind("K'1"), "Иванов"},          // another kind
            {Doc("K", U, {U}).numbered("%1"), "_ив"},                              // wildcards are letters
            {Doc("L", U, {U}).numbered("N-110").inOrganization("ORG2"), "Иванов"}, // another organisation
        };
        for (const Row& r : rows) {
            add(r.doc);
            // The surname is bound as a parameter, so apostrophes and wildcard characters reach
            // the column as they are.
            db.exec(QStringLiteral("update EMD set P_SURNAME=? where ID=?"), {r.surname, r.doc.id});
        }
        db.exec(QStringLiteral("update EMD set P_SURNAME=null where ID='M'"));
    }

    // The same folder without the search, narrowed by a statement of its own.
    QSet<QString> byHand(desk::Folder folder, const desk::ListFilter& filter, const QString& prefix)
    {
        // Copies the filter and clears only the search, so dates, kind and organisation still
        // narrow the folder and only the prefix is left to apply.
        desk::ListFilter all = filter;
        all.search.clear();
        const QSet<QString> listed = this->listed(folder, all);
        // Trimmed as the list trims, so "  иванова " means "иванова".
        const QString p = prefix.trimmed();
        // An empty prefix gives the folder unchanged, matching the case whose expected set is the
        // whole folder.
        if (p.isEmpty())
            return listed;
        store::Query q(db.dm().Transaction);
        // Compares the first char_length(prefix) characters of number and surname under lower(), a
        // prefix test without LIKE, so "%" and "_" stay ordinary characters. For "N-10" (4
        // characters), "n-101" gives "n-10", which equals lower("N-10"), so B is found.
        q.setSql(QStringLiteral("select ID from EMD where lower(substring(DOCUMENTNUMBER from 1 for char_length(cast(? as varchar(60))))) "
                                "= lower(cast(? as varchar(60))) or lower(substring(P_SURNAME from 1 for "
                                "char_length(cast(? as varchar(60))))) = lower(cast(? as varchar(60)))"));
        // The same prefix fills all four placeholders.
        q.open({p, p, p, p});
        QSet<QString> found;
        for (q.first(); !q.eof(); q.next())
            found.insert(q.field(QStringLiteral("ID")).asString());
        // found ignores folder and filter, so only IDs present in both sets count.
        return listed & found;
    }
};

} // namespace

TEST_F(SearchTest, NarrowsEachFolderToTheNumbersAndSurnamesThatBeginWithTheText)
{
    addDocuments();
    // The first bound is a week ago and the rest are left open, which keeps I (30 days old) out.
    const desk::ListFilter lastWeek{QDate::currentDate().addDays(-7), std::nullopt, std::nullopt, {}};
    struct Case {
        QString prefix;
        QSet<QString> folder0; // what IVANOV's "На подпись" must hold, written out
    };
    const std::vector<Case> cases = {
        {"N-10", {"A", "B", "J"}},        // number, letters in either case; any kind
        {"иван", {"A", "B", "J"}},        // surname typed in lower case; "Петров-Иванов" is not found
        {"ИВАНОВА", {"B"}},               // upper case
        {"иВаНоВ", {"A", "B", "J"}},      // mixed
        {"Ё", {"D", "E"}},                // Ё and ё
        {"100", {"E"}},                   // a number that is digits only
        {"D'", {"D"}},                    // an apostrophe is a character like any other
        {"%", {"K"}},                     // as are the wildcards of LIKE
        {"_", {"K"}},
        {"  иванова ", {"B"}},            // blanks around the text do not count
        {"Сидоров", {}},                  // nothing in this folder
        {"", {"A", "B", "C", "D", "E", "J", "K"}}, // no search: the folder as it is
        {QString(60, QLatin1Char('N')), {}},  // longer than the columns
    };
    // Both users compare every folder with byHand; only IVANOV also checks the written-out sets,
    // which assume his folder.
    for (const QString& user : {QStringLiteral("IVANOV"), QStringLiteral("ADMIN")}) {
        setSession(user);
        for (const Case& c : cases) {
            desk::ListFilter filter = lastWeek;
            filter.search = c.prefix;
            if (user == QLatin1String("IVANOV")) {
                EXPECT_EQ(listed(desk::Folder::ToSign, filter), c.folder0) << c.prefix.toStdString();
            }
            for (const desk::Folder f : desk::kFolders)
                EXPECT_EQ(listed(f, filter), byHand(f, filter, c.prefix))
                    << user.toStdString() << " folder " << desk::folderIndex(f) << " '" << c.prefix.toStdString() << "'";
        }
    }
    // The dates and the kind still apply.
    setSession(QStringLiteral("IVANOV"));
    desk::ListFilter everyDate;
    everyDate.search = QStringLiteral("иванов");
    EXPECT_EQ(listed(desk::Folder::ToSign, everyDate), QSet<QString>({"A", "B", "I", "J"}));
    everyDate.kind = QStringLiteral("K'1");
    EXPECT_EQ(listed(desk::Folder::ToSign, everyDate), QSet<QString>({"J"}));
}

TEST_F(SearchTest, TheServerFindsTheRowsThroughTheSearchIndexes)
{
    addDocuments();
    for (const desk::Folder f : desk::kFolders) {
        desk::DocumentListQuery list;
        // The list statement is built with the search "Ив" and the session's viewer, and no dates
        // or kind.
        list.build(f, desk::Viewer::fromSession(), desk::ListFilter{{}, {}, {}, QStringLiteral("Ив")});
        store::Query q(db.dm().Transaction);
        q.setSql(list.sql());
        // The plan text is the server's; it must name both indexes, so the number and the surname
        // are each searched through an index.
        const QString plan = q.plan();
        EXPECT_TRUE(plan.contains(QStringLiteral("EMD_NUMBER_UPPER")) && plan.contains(QStringLiteral("EMD_SURNAME_UPPER")))
            << "folder " << desk::folderIndex(f) << ": " << plan.toStdString();
    }
}

TEST_F(SearchTest, TheWindowsFieldNarrowsAsTypedCountsWhatIsShownAndEscClearsIt)
{
    addDocuments();
    ScriptedUi ui;
    TfmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.waitForStatements());
    // Waits for the running statements to end, then collects the ID of every record the list's
    // query holds.
    const auto shown = [&w] {
        EXPECT_TRUE(w.waitForStatements());
        QSet<QString> ids;
        for (int r = 0; r < w.documents->query().recordCount(); ++r)
            ids.insert(w.documents->query().field(r, w.documents->query().fieldIndex(QStringLiteral("ID"))).asString());
        return ids;
    };
    EXPECT_EQ(w.edSearch->placeholderText(), QStringLiteral("Поиск: номер или фамилия пациента"));
    // Seven rows: A, B, C, D, E, J and K, the same as the empty-search case.
    EXPECT_EQ(shown().size(), 7);

    w.gMain->setFocus();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(w.edSearch->hasFocus());
    // Each character is sent as a KeyPress with Key_unknown and the character as its text, so the
    // edit inserts it by text alone.
    for (const QChar ch : QStringLiteral("ива")) { // typed: keys that are letters of no Latin keyboard
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w.edSearch, &press);
    }
    // The search reaches the list's statement after a delay, so the test waits until its
    // parameters carry the typed text.
    ASSERT_EVENTUALLY(w.listQuery().params().contains(QStringLiteral("ива")));
    EXPECT_EQ(shown(), QSet<QString>({"A", "B", "J"}));
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Документов: 3"));
    QDir().mkpath(QStringLiteral(NIRT_BINARY_DIR "/test-output/desk"));
    w.grab().save(QStringLiteral(NIRT_BINARY_DIR "/test-output/desk/main-window-search.png")); // for a person to look at

    // Another folder keeps the search.
    w.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Signed));
    // setCurrentIndex does not emit activated, so the folder handler is called directly.
    w.cbFolderClick();
    // G is in the signed folder with surname Иванов, so the search stays in force there.
    EXPECT_EQ(shown(), QSet<QString>({"G"}));
    w.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::ToSign));
    w.cbFolderClick();

    // Esc empties the field, and the list returns to its seven rows.
    QTest::keyClick(w.edSearch, Qt::Key_Escape);
    EXPECT_TRUE(w.edSearch->text().isEmpty());
    ASSERT_EVENTUALLY(!w.listQuery().params().contains(QStringLiteral("ива")));
    EXPECT_EQ(shown().size(), 7);
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Документов: 7"));
}
