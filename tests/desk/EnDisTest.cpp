#include "desk/EnDis.h"
#include "desk/VimisStatus.h"

#include <gtest/gtest.h>

using namespace nirt::desk;

TEST(EnDis, ButtonStatesFollowTheTable)
{
    struct Case {
        const char* name;
        DeskState state;
        ButtonStates want; // sign, send, autoSend, del, lastError, resetTryCount
    };
    const std::vector<Case> cases = {
        {"empty folder 0", {0, false, false, false, false, false}, {false, false, false, false, false, false}},
        {"folder 0 with a row", {0, true, false, false, false, false}, {true, false, false, true, false, false}},
        {"folder 2 with a row", {2, true, false, false, false, false}, {true, false, false, true, false, false}},
        {"folder 3 with a row: no signing", {3, true, false, false, false, false},
         {false, false, false, true, false, false}},
        // Automatic sending releases too: not for a user without the right.
        {"folder 1, ordinary user", {1, true, false, false, false, false}, {false, false, false, true, false, false}},
        {"folder 1, local administrator", {1, true, false, false, true, false}, {false, false, false, true, false, true}},
        {"folder 1, organisation signer", {1, true, false, false, false, true}, {false, true, true, true, false, false}},
        {"empty folder 1, organisation signer", {1, false, false, false, false, true},
         {false, false, false, false, false, false}},
        {"organisation signer elsewhere", {4, true, false, false, false, true},
         {false, false, false, true, false, false}},
        {"answered, not sent again", {6, true, false, true, false, false}, {false, false, false, true, true, false}},
        {"answered and sent", {6, true, true, true, false, false}, {false, false, false, true, false, false}},
        {"sent without answer", {4, true, true, false, false, false}, {false, false, false, true, false, false}},
        {"local administrator, empty list", {5, false, false, false, true, false},
         {false, false, false, false, false, true}},
        {"local administrator with a row", {0, true, false, false, true, false},
         {true, false, false, true, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnDis(c.state), c.want) << c.name;
}

TEST(VimisStatus, KnownCodesReadAsTextOthersAsStored)
{
    EXPECT_EQ(vimisStatusText(QStringLiteral("processed")),
              QStringLiteral("Документ обработан и успешно принят в региональную ВИМИС"));
    EXPECT_EQ(vimisStatusText(QStringLiteral("not-applicable")),
              QStringLiteral("Документ не прошел проверку форматно-логического контроля"));
    EXPECT_EQ(vimisStatusText(QStringLiteral("Processed")), QStringLiteral("Processed"));
    EXPECT_EQ(vimisStatusText(QString()), QString());
    EXPECT_EQ(vimisStatusText(QStringLiteral("processed ")), QStringLiteral("processed "));
}
