// The outside component acts on a document while a maintenance action is between its check and
// its change: nothing of a sent document is touched, a lock is explained by the error dialog,
// and a change that found its row gone or sent does not pass for done.
#include "DeskFixture.h"
#include "OutsideComponent.h"
#include "WindowOutcome.h"
#include "desk/DocumentActions.h"

using namespace nirt;
using namespace nirt::test;
using desk::DocumentActions;

namespace {

// The document afterwards.
struct After {
    bool exists;
    bool sent = false; // TS_SEND
    const char* tryCount = "";
};

struct Case {
    Move move;
    Outcome outcome;
    After after;
};

class DeskConcurrencyTest : public DeskFixture {
protected:
    ScriptedUi ui;
    OutsideComponent outside{db};
    WindowOutcome window{ui};

    ~DeskConcurrencyTest() override { ui.whileShown = {}; }

    QString value(const char* column, const QString& id)
    {
        return db.scalar(QStringLiteral("select %1 from EMD where ID=?").arg(QLatin1String(column)), {id});
    }
    void expectAfter(const After& a, const QString& id, const std::string& label)
    {
        EXPECT_EQ(exists(id), a.exists) << label;
        if (!a.exists) {
            EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where EMDID=?"), {id}), QStringLiteral("0"));
            return;
        }
        EXPECT_EQ(!value("TS_SEND", id).isEmpty(), a.sent) << label;
        EXPECT_EQ(value("TRY_COUNT", id), QLatin1String(a.tryCount)) << label;
    }
};

} // namespace

TEST_F(DeskConcurrencyTest, DeleteWhileItsQuestionIsOnScreen)
{
    using enum Move;
    using enum Outcome;
    // A released, unsent document of IVANOV, attempted three times.
    const Case cases[] = {
        {Sends, Changed, {true, true, "3"}},
        {Deletes, Changed, {false}},
        {Locks, LockConflict, {true, false, "3"}},
        // still unsent: the user's to delete whatever else changed
        {ChangesText, Done, {false}},
        {CountsAnAttempt, Done, {false}},
    };
    int row = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("DEL%1").arg(++row);
        add(Doc(id, "U'1", {}, {"U'1"}).released());
        ui.answers = {Answer::Yes};
        ui.whileShown = [&](const ScriptedUi::Shown& s) {
            if (s.kind == QLatin1String("question")) {
                ASSERT_TRUE(outside.act(c.move, id));
            }
        };
        window.run([&] { DocumentActions::deleteDocument(id); });
        outside.release();
        const std::string label = "delete, row " + std::to_string(row);
        window.expect(c.outcome, label);
        expectAfter(c.after, id, label);
    }
}

TEST_F(DeskConcurrencyTest, ResetOfTheAttemptsBetweenItsCheckAndItsUpdate)
{
    using enum Move;
    using enum Outcome;
    const Case cases[] = {
        {Sends, Changed, {true, true, "3"}},
        {Deletes, Changed, {false}},
        {Locks, LockConflict, {true, false, "3"}},
        {CountsAnAttempt, Done, {true, false, "0"}},
        {ChangesXml, Done, {true, false, "0"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("RST%1").arg(++row);
        add(Doc(id, "U'1", {}, {"U'1"}).released());
        window.run([&] { DocumentActions::resetTryCount(id, [&] { ASSERT_TRUE(outside.act(c.move, id)); }); });
        outside.release();
        const std::string label = "reset, row " + std::to_string(row);
        window.expect(c.outcome, label);
        expectAfter(c.after, id, label);
    }
}

// Clearing has no check of its own before its statement: the statement's conditions are the
// check. The outside component acts on one of two failed documents just before it.
TEST_F(DeskConcurrencyTest, ClearingErrorsAfterTheListWasRead)
{
    using enum Move;
    using enum Outcome;
    struct ClearCase {
        Move move;
        Outcome outcome;
        int count; // "Обработано ЭМД: "
        bool targetExists;
        bool targetCleared;
        bool otherCleared;
    };
    const ClearCase cases[] = {
        {Sends, Done, 2, true, true, true}, // sent again and failed again: still transient
        {Registers, Done, 1, true, false, true},
        {Deletes, Done, 1, false, false, true},
        {Locks, LockConflict, 0, true, false, false},
    };
    int row = 0;
    for (const ClearCase& c : cases) {
        const QString target = QStringLiteral("CLR%1").arg(++row);
        const QString other = target + QStringLiteral("-OTHER");
        add(Doc(target, "U'1", {}, {"U'1"}).failed(QStringLiteral("Непредвиденная ошибка")));
        add(Doc(other, "U'1", {}, {"U'1"}).failed(QStringLiteral("Непредвиденная ошибка")));
        ASSERT_TRUE(outside.act(c.move, target));
        int count = -1;
        window.run([&] { count = DocumentActions::clearErrors(desk::Viewer::fromSession()); });
        outside.release();
        const std::string label = "clear, row " + std::to_string(row);
        window.expect(c.outcome, label);
        if (c.outcome == Done) {
            EXPECT_EQ(count, c.count) << label;
        }
        EXPECT_EQ(exists(target), c.targetExists) << label;
        const auto cleared = [&](const QString& id) {
            return value("TS_SEND", id).isEmpty() && value("ERROR", id).isEmpty() && value("TRY_COUNT", id) == "0";
        };
        if (c.targetExists) {
            EXPECT_EQ(cleared(target), c.targetCleared) << label;
        }
        EXPECT_EQ(cleared(other), c.otherCleared) << label;
        db.exec(QStringLiteral("delete from EMD where ID in (?, ?)"), {target, other});
    }
}
