/*
 * Drives the user directory window against a fresh database. It covers the list of the session's
 * organisation, its remembered placement, edit, new and double click, the search that wraps past
 * the end, Enter chosen by focus, and deletion with its question and the revoking of the account's
 * rights. Globals record what the window's beep and showUser hooks do, and each fixture resets
 * them so every test sees only its own calls. Revokes adds a uniquely named user with rights on
 * six tables and, when a SYSDBA password can be found, a real server account to try them with.
 */
#include "admin/TfmUsers.h"
#include "admin/UserDelete.h"
#include "admin/UserList.h"
#include "admin/UserListModel.h"

#include "AdminFixture.h"
#include "MessageOf.h"
#include "store/DbError.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUuid>
#include <optional>

using namespace nirt;
using namespace nirt::test;

namespace {

// Shared with the capture-less hooks set in open(), and reset by every Directory fixture.
int beeps = 0;
QStringList edited;
// What the stubbed editor answers: true stands for a saved edit, false for a cancelled one.
bool editorSaves = true;

class Directory : public AdminFixture {
protected:
    Directory()
    {
        // Four users of ORG1 besides NIRT_TEST, one of them an administrator, make five rows in
        // ORG1. SIDOROVA goes to the organisation whose id holds an apostrophe.
        addUser(QStringLiteral("PETROVA"), QStringLiteral("Петрова Ольга Ивановна"));
        addUser(QStringLiteral("GLAVVRACH"), QStringLiteral("Главная Анна Петровна"), QStringLiteral("+"));
        addUser(QStringLiteral("IVANOV"), QStringLiteral("Иванова Мария Сергеевна"));
        addUser(QStringLiteral("KOZLOV"), QStringLiteral("Козлов Пётр Иванович"));
        addUser(QStringLiteral("SIDOROVA"), QStringLiteral("Сидорова Ольга Ивановна"), QStringLiteral("-"),
                QStringLiteral("O'RG2"));
        beeps = 0;
        edited.clear();
        editorSaves = true;
    }

    // The window as ShowUsers opens it, with the editor and the beeps counted.
    std::unique_ptr<TfmUsers> open()
    {
        auto w = std::make_unique<TfmUsers>();
        // These replace the real beep and the real user editor. The editor stub records the name
        // it was opened with and answers with editorSaves.
        w->beep = [] { ++beeps; };
        w->showUser = [](const QString& name) {
            edited.append(name);
            return editorSaves;
        };
        w->openList();
        return w;
    }
    // Empty when no row is current.
    static QString currentName(const TfmUsers& w) { return w.current() ? w.current()->name : QString(); }
};

// Names of the rows of the list, in order.
QStringList names(const TfmUsers& w)
{
    QStringList out;
    for (const UserRow& row : w.qSUser->rows())
        out.append(row.name);
    return out;
}

} // namespace

TEST_F(Directory, ListsTheOrganisationsUsersByName)
{
    auto w = open();
    // Sorted by NAME, so GLAVVRACH comes first and becomes the current row. That is why the delete
    // test starts from the administrator.
    EXPECT_EQ(names(*w), (QStringList{QStringLiteral("GLAVVRACH"), QStringLiteral("IVANOV"), QStringLiteral("KOZLOV"),
                                      QStringLiteral("NIRT_TEST"), QStringLiteral("PETROVA")}));
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Всего: 5"));
    EXPECT_EQ(currentName(*w), QStringLiteral("GLAVVRACH"));
    EXPECT_TRUE(w->btnEdit->isEnabled());
    EXPECT_TRUE(w->btnDel->isEnabled());
    EXPECT_TRUE(w->btnEdit->isDefault());
    const auto* m = w->gUsers->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Пользователь"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("ФИО"));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Должность"));
    // Row 1 is IVANOV, and column 1 shows FAM, IM and OT joined by spaces.
    EXPECT_EQ(m->data(m->index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("Иванова Мария Сергеевна"));
    EXPECT_EQ(w->gUsers->palette().color(QPalette::AlternateBase), QColor(0xF0, 0xFA, 0xFF));

    // The organisation reaches the statement as a value: an apostrophe in it changes nothing.
    pORGANIZATION_ID = QStringLiteral("O'RG2");
    // The list is read again with pORGANIZATION_ID as it is now, and only SIDOROVA belongs to
    // O'RG2.
    w->openList();
    EXPECT_EQ(names(*w), QStringList{QStringLiteral("SIDOROVA")});

    // An organisation with no users leaves no current row, so both row buttons are disabled.
    pORGANIZATION_ID = QStringLiteral("EMPTY");
    w->openList();
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Всего: 0"));
    EXPECT_FALSE(w->btnEdit->isEnabled());
    EXPECT_FALSE(w->btnDel->isEnabled());
}

TEST_F(Directory, PlacementIsRemembered)
{
    QSize smallest;
    {
        // Scoped, so the first window is destroyed and its placement stored before the second one
        // opens.
        auto w = open();
        smallest = w->minimumSize();
        // Grown by 40×30 past the minimum, so a restored size can be told apart from the minimum.
        w->resize(smallest + QSize(40, 30));
    }
    auto w = open();
    EXPECT_EQ(w->size(), smallest + QSize(40, 30));
    // Never below the size its buttons need.
    EXPECT_GE(w->minimumHeight(), w->btnClose->sizeHint().height() * 460 / 25);
}

TEST_F(Directory, EditAndNewReReadAtTheSamePlace)
{
    auto w = open();
    // Row 2 of GLAVVRACH, IVANOV, KOZLOV, NIRT_TEST, PETROVA.
    w->setCurrentRow(2);
    w->btnEditClick();
    EXPECT_EQ(edited, QStringList{QStringLiteral("KOZLOV")});
    // Renamed behind the window's back, so only a fresh read can show KOZLOVA. It still sorts to
    // row 2.
    db.exec(QStringLiteral("update S_USER set NAME = 'KOZLOVA' where NAME = 'KOZLOV'"));
    w->btnEditClick(); // saved: the list is read anew at the same row
    EXPECT_EQ(currentName(*w), QStringLiteral("KOZLOVA"));

    editorSaves = false;
    // Deleted behind the window. Because the editor reports no save, the list is not read again
    // and still counts five.
    db.exec(QStringLiteral("delete from S_USER where NAME = 'KOZLOVA'"));
    w->btnNewClick(); // nothing saved: the list stays as it was
    // New opens the editor with an empty name.
    EXPECT_EQ(edited.last(), QString());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Всего: 5"));

    // A double click opens the editor on that row.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // A single click first makes IVANOV current, and the double click on the same cell then opens
    // it.
    const QRect cell = w->gUsers->visualRect(w->qSUser->index(1, 0));
    QTest::mouseClick(w->gUsers->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w->gUsers->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(edited.last(), QStringLiteral("IVANOV"));
}

TEST_F(Directory, SearchWalksForwardAndStartsAgainAfterTheEnd)
{
    auto w = open();
    w->show();
    w->edSearch->insert(QStringLiteral("ова"));
    // The first search starts at the top. Of the full names, only Иванова and Петрова contain
    // "ова", so the walk finds them in order and the third click runs past the end.
    w->btnSearchClick();
    EXPECT_EQ(currentName(*w), QStringLiteral("IVANOV")); // "Иванова"
    EXPECT_EQ(w->btnSearch->text(), QStringLiteral("Далее"));
    w->btnSearchClick();
    EXPECT_EQ(currentName(*w), QStringLiteral("PETROVA"));
    w->btnSearchClick();
    // Past the end there is one information message and three beeps, the button goes back to
    // Найти, and the current row stays on the last match.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Подстрока \"ова\" не найдена.")});
    EXPECT_EQ(ui.shown.last().caption, QStringLiteral("Сообщение"));
    EXPECT_EQ(ui.shown.last().icon, MsgIcon::Information);
    EXPECT_EQ(w->btnSearch->text(), QStringLiteral("Найти"));
    EXPECT_EQ(currentName(*w), QStringLiteral("PETROVA")); // the last row
    EXPECT_EQ(beeps, 3);
    w->btnSearchClick();
    // With the button reset, the next click searches from the top again.
    EXPECT_EQ(currentName(*w), QStringLiteral("IVANOV"));

    // Typing starts a new search from the top; the name is searched too, in any letter case.
    w->btnSearchClick();
    EXPECT_EQ(w->btnSearch->text(), QStringLiteral("Далее"));
    w->edSearch->clear();
    // "Koz" typed in Latin is found in the login name KOZLOV despite the different letter case.
    QTest::keyClicks(w->edSearch, QStringLiteral("Koz"));
    EXPECT_EQ(w->btnSearch->text(), QStringLiteral("Найти"));
    w->btnSearchClick();
    EXPECT_EQ(currentName(*w), QStringLiteral("KOZLOV"));

    // Nothing typed: three beeps and no move.
    w->edSearch->clear();
    beeps = 0;
    w->btnSearchClick();
    EXPECT_EQ(beeps, 3);
    EXPECT_EQ(currentName(*w), QStringLiteral("KOZLOV"));
    // Still only the message from the earlier miss: an empty search beeps and shows nothing.
    EXPECT_EQ(ui.messages().size(), 1);
}

TEST_F(Directory, EnterSearchesOnlyWhileTheSearchBoxHasTheFocus)
{
    auto w = open();
    w->show();
    // The window must be active for focus changes, and with them the swap of the default button,
    // to take effect.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->edSearch->setFocus();
    w->edSearch->insert(QStringLiteral("петр"));
    // With the focus in the search box, Найти is the default button, so Return searches instead of
    // opening the editor.
    EXPECT_TRUE(w->btnSearch->isDefault());
    EXPECT_FALSE(w->btnEdit->isDefault());
    QTest::keyClick(w->edSearch, Qt::Key_Return);
    // The first search includes the current row from the top. GLAVVRACH's Петровна matches "петр"
    // ahead of PETROVA's Петрова, with case ignored.
    EXPECT_EQ(currentName(*w), QStringLiteral("GLAVVRACH")); // "Петровна"
    EXPECT_TRUE(edited.isEmpty());

    // With the focus back in the grid, Edit is the default again and Return opens the current row.
    w->gUsers->setFocus();
    EXPECT_FALSE(w->btnSearch->isDefault());
    EXPECT_TRUE(w->btnEdit->isDefault());
    QTest::keyClick(w->gUsers, Qt::Key_Return);
    EXPECT_EQ(edited, QStringList{QStringLiteral("GLAVVRACH")});
}

TEST_F(Directory, DeleteAsksAndSparesTheAdministrator)
{
    auto w = open();
    w->btnDelClick(); // GLAVVRACH
    // The current row is the administrator (LOCALADMIN '+'), so no question is asked and the row
    // stays.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Администратора удалить нельзя!")});
    EXPECT_EQ(ui.shown.last().caption, QStringLiteral("Сообщение"));
    EXPECT_EQ(ui.shown.last().icon, MsgIcon::Information);
    EXPECT_EQ(users(QStringLiteral("GLAVVRACH")), 1);

    w->setCurrentRow(1);
    w->btnDelClick(); // unanswered: Cancel
    ASSERT_EQ(ui.shown.size(), 2);
    const auto& q = ui.shown.last();
    EXPECT_EQ(q.kind, QStringLiteral("okcancel"));
    EXPECT_EQ(q.caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(q.text, QStringLiteral("Вы уверены, что хотите удалить пользователя \"IVANOV\"?"));
    EXPECT_EQ(q.icon, MsgIcon::Warning);
    EXPECT_EQ(q.value, QStringLiteral("Cancel")); // the default button
    EXPECT_EQ(users(QStringLiteral("IVANOV")), 1);

    // Scripted answers are used in order, and this Ok confirms the next question.
    ui.answers.push_back(Answer::Ok);
    w->btnDelClick();
    EXPECT_EQ(users(QStringLiteral("IVANOV")), 0);
    // The rows left are GLAVVRACH, KOZLOV, NIRT_TEST and PETROVA, so KOZLOV sits at row 1 where
    // IVANOV was.
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Всего: 4"));
    EXPECT_EQ(currentName(*w), QStringLiteral("KOZLOV")); // the same place in the list read anew
}

namespace {

// The tables Revokes grants rights on; the delete must take back the rights on each of them.
const char* const kTables[] = {"DB_INFO", "EMD", "SIGNS", "SPARAMS", "S_USER", "WS_LOG"};

// The SYSDBA password as the server's package stores it, when this process may read it.
std::optional<QString> sysdbaPassword()
{
    // The environment setting is taken before the server's password file, and an empty value
    // counts as unset.
    if (const QString v = qEnvironmentVariable("NIRT_TEST_SYSDBA_PASSWORD"); !v.isEmpty())
        return v;
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Takes the first line starting with ISC_PASSWORD=, drops those 13 characters and any double
    // quotes, and trims the rest.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("ISC_PASSWORD="))
            return QString::fromLatin1(line.mid(13)).remove(QLatin1Char('"')).trimmed();
    // No such line was found, so the test tries no real account.
    return std::nullopt;
}

// One statement on a connection of its own, committed.
void execAs(const QString& path, const QString& user, const QString& password, const QString& sql)
{
    // A connection of its own, so the statement is checked against the given user's rights rather
    // than the fixture's.
    store::Database db;
    db.setDatabaseName(path);
    db.setUserName(user);
    db.setPassword(password);
    db.open();
    store::Transaction tr(db);
    store::Query q(tr);
    q.setSql(sql);
    // Selects are opened; every other statement is executed.
    if (sql.startsWith(QLatin1String("select")))
        q.open();
    else
        q.execute();
    tr.commit();
}

// A database account made through SYSDBA for the test, dropped at the end.
class Account {
public:
    Account(QString path, QString name, QString sysdba) : path_(std::move(path)), name_(std::move(name)), sysdba_(std::move(sysdba))
    {
        // Creates or replaces the server account with the fixed test password. name_ goes into the
        // statement as it stands, so it must be a plain identifier.
        execAs(path_, QStringLiteral("SYSDBA"), sysdba_,
               QStringLiteral("create or alter user %1 password 'pw_1' using plugin Srp").arg(name_));
    }
    ~Account()
    {
        try {
            execAs(path_, QStringLiteral("SYSDBA"), sysdba_, QStringLiteral("drop user %1 using plugin Srp").arg(name_));
        } catch (...) {
            // a leftover test account has no rights on any lasting database
        }
    }
    // Reads the table as that account; the database's refusal when it may not.
    std::string read(const char* table) const
    {
        // messageOf gives "<no error>" when the select runs and the server's refusal otherwise.
        return messageOf([&] {
            execAs(path_, name_, QStringLiteral("pw_1"), QStringLiteral("select count(*) from %1").arg(QLatin1String(table)));
        });
    }

private:
    QString path_, name_, sysdba_;
};

} // namespace

class Revokes : public Directory {
protected:
    // DEL followed by the first ten hex digits of a fresh UUID, upper-cased, so each run works on
    // a name of its own.
    QString name = QStringLiteral("DEL") + QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper();

    Revokes()
    {
        addUser(name, QStringLiteral("Удаляемый Пользователь Тестовый"));
        // Grants all rights on each of the six tables, which is why at least six privilege rows
        // are expected.
        for (const char* table : kTables)
            db.exec(QStringLiteral("grant all on %1 to %2").arg(QLatin1String(table), name));
    }
    int privileges()
    {
        // Counts the rows for this name in the server's privilege table.
        return count(QStringLiteral("select count(*) from RDB$USER_PRIVILEGES where RDB$USER = ?"), {name});
    }
    void selectUser(TfmUsers& w)
    {
        // The row index is taken from the list's own order, because the generated name can sort
        // anywhere.
        w.setCurrentRow(static_cast<int>(names(w).indexOf(name)));
        ASSERT_EQ(currentName(w), name);
    }
};

TEST_F(Revokes, DeleteRevokesTheAccountsRightsInTheSameTransaction)
{
    // Without a SYSDBA password the rights are still checked in the system table, and only the
    // login checks are left out.
    const auto sysdba = sysdbaPassword();
    std::optional<Account> account;
    if (sysdba) {
        account.emplace(db.path(), name, *sysdba);
        // Before the delete, the account can read the tables it was granted.
        EXPECT_EQ(account->read("S_USER"), "<no error>");
        EXPECT_EQ(account->read("EMD"), "<no error>");
    }
    const int granted = privileges();
    EXPECT_GE(granted, 6);

    auto w = open();
    selectUser(*w);
    ui.answers.push_back(Answer::Ok);
    // With Ok scripted the delete runs, and the S_USER row and every privilege of the name must be
    // gone together.
    w->btnDelClick();
    EXPECT_EQ(users(name), 0);
    EXPECT_EQ(privileges(), 0);
    if (account) {
        // After the delete, every table refuses the account.
        for (const char* table : kTables)
            EXPECT_NE(account->read(table), "<no error>") << table;
    } else {
        // Marks the test skipped only after the system-table checks have run.
        GTEST_SKIP() << "rights revoked; no SYSDBA password here to try them with a real account";
    }
}

TEST_F(Revokes, AFailingRevokeKeepsTheUserAndEveryRight)
{
    db.exec(QStringLiteral("drop table WS_LOG")); // the last revoke cannot run
    const int granted = privileges();
    ASSERT_GT(granted, 0);
    auto w = open();
    selectUser(*w);
    ui.answers.push_back(Answer::Ok);
    // The revoke on WS_LOG fails and its DbError comes out of the click. The user, all its rights
    // and the list of six rows stay as they were, so the delete and the revokes share one
    // transaction.
    EXPECT_THROW(w->btnDelClick(), store::DbError);
    EXPECT_EQ(users(name), 1);
    EXPECT_EQ(privileges(), granted);
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Всего: 6"));

    // A name that is no account name never reaches a revoke, and nothing is deleted.
    addUser(QStringLiteral("X\" , PUBLIC"), QStringLiteral("Чужой Пользователь Странный"));
    // A quote, a comma and PUBLIC make this no account name. DeleteUser throws Error, and the row
    // stays.
    EXPECT_THROW(DeleteUser(QStringLiteral("X\" , PUBLIC")), Error);
    EXPECT_EQ(users(QStringLiteral("X\" , PUBLIC")), 1);
}
