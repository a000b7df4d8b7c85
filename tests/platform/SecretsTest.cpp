#include "platform/Secrets.h"

#include <QHash>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Started the program's way, a process is dumpable (another process of the user may trace it)
// until the start-up makes it not.
TEST(Secrets, TheProcessIsNoLongerDumpableOrTraceable)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        const bool done = nirt::protectProcess();
        const int after = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::_exit(before * 100 + (done ? 10 : 0) + after);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 110) << "dumpable before, set, not dumpable after";
}

// A secret held elsewhere too is only let go, and a literal is never written: wiping must
// neither crash nor spoil the other holder's value.
TEST(Secrets, WipingEmptiesTheVariableAndSparesOtherHolders)
{
    QString typed = QStringLiteral("Tajna-42").repeated(2); // on the heap, ours alone
    nirt::wipe(typed);
    EXPECT_TRUE(typed.isEmpty());

    QString stored = QStringLiteral("Tajna-42").repeated(2);
    QString copy = stored;
    nirt::wipe(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(stored, QStringLiteral("Tajna-42Tajna-42"));

    QString literal = QStringLiteral("Tajna-42");
    nirt::wipe(literal);
    EXPECT_TRUE(literal.isEmpty());
    EXPECT_EQ(QStringLiteral("Tajna-42").size(), 8);

    QByteArray pin = QByteArray("12345678").repeated(2);
    {
        const nirt::WipeAtEnd guard(pin);
    }
    EXPECT_TRUE(pin.isEmpty());
}

// The session's remembered key passwords: every one is forgotten, while a value or the whole
// table still held elsewhere (a signing in progress, a copy) keeps what it holds.
TEST(Secrets, ForgettingTheRememberedTableSparesOtherHolders)
{
    const QString first = QStringLiteral("parol-odin").repeated(2);
    const QString second = QStringLiteral("parol-dva").repeated(2);
    struct Case {
        const char* name;
        bool keepValue; // a signing still holds the first password
        bool keepTable; // the table was copied before it was forgotten
    };
    for (const Case& c : {Case{"ours alone", false, false}, Case{"value held", true, false},
                          Case{"table copied", false, true}}) {
        SCOPED_TRACE(c.name);
        QHash<QString, QString> remembered;
        remembered.insert(QStringLiteral("key-1"), QString(first.constData(), first.size()));
        remembered.insert(QStringLiteral("key-2"), QString(second.constData(), second.size()));
        const QString held = c.keepValue ? remembered.value(QStringLiteral("key-1")) : QString();
        const QHash<QString, QString> copy = c.keepTable ? remembered : QHash<QString, QString>();
        {
            const nirt::WipeAtEnd guard(remembered);
        }
        EXPECT_TRUE(remembered.isEmpty());
        if (c.keepValue) {
            EXPECT_EQ(held, first);
        }
        if (c.keepTable) {
            EXPECT_EQ(copy.value(QStringLiteral("key-1")), first);
            EXPECT_EQ(copy.value(QStringLiteral("key-2")), second);
        }
    }
}

} // namespace
