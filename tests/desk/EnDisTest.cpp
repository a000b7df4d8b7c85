/*
 * Checks that EnDis maps each DeskState to the six button enable flags given in the table. It also
 * checks that vimisStatusText turns exactly two status codes into Russian text. Any other value,
 * including a change of case, a trailing space or an empty string, comes back as stored.
 */
#include "desk/EnDis.h"
#include "desk/VimisStatus.h"

#include <gtest/gtest.h>

using namespace nirt::desk;

TEST(EnDis, ButtonStatesFollowTheTable)
{
    struct Case {
        const char* name;
        // In every case, the fifth state flag alone enables the last button, even with an empty
        // list. The sixth enables send and autoSend only in the Signed folder with a row.
        DeskState state;
        ButtonStates want; // sign, send, autoSend, del, lastError, resetTryCount
    };
    // Deletion is enabled exactly when a row is present, in every case. Signing is enabled only in
    // ToSign and Countersign with a row. lastError is enabled only in SentWithError when the third
    // flag is off and the fourth is on.
    const std::vector<Case> cases = {
        {"empty, to sign", {Folder::ToSign, false, false, false, false, false},
         {false, false, false, false, false, false}},
        {"to sign, a row", {Folder::ToSign, true, false, false, false, false},
         {true, false, false, true, false, false}},
        {"countersign, a row", {Folder::Countersign, true, false, false, false, false},
         {true, false, false, true, false, false}},
        {"sent for countersign: no signing", {Folder::SentForCountersign, true, false, false, false, false},
         {false, false, false, true, false, false}},
        // Automatic sending releases too: not for a user without the right.
        {"signed, ordinary user", {Folder::Signed, true, false, false, false, false},
         {false, false, false, true, false, false}},
        {"signed, local administrator", {Folder::Signed, true, false, false, true, false},
         {false, false, false, true, false, true}},
        {"signed, organisation signer", {Folder::Signed, true, false, false, false, true},
         {false, true, true, true, false, false}},
        {"empty signed, organisation signer", {Folder::Signed, false, false, false, false, true},
         {false, false, false, false, false, false}},
        {"organisation signer elsewhere", {Folder::Sent, true, false, false, false, true},
         {false, false, false, true, false, false}},
        {"answered, not sent again", {Folder::SentWithError, true, false, true, false, false},
         {false, false, false, true, true, false}},
        {"answered and sent", {Folder::SentWithError, true, true, true, false, false},
         {false, false, false, true, false, false}},
        {"sent without answer", {Folder::Sent, true, true, false, false, false},
         {false, false, false, true, false, false}},
        {"local administrator, empty list", {Folder::Registered, false, false, false, true, false},
         {false, false, false, false, false, true}},
        {"local administrator with a row", {Folder::ToSign, true, false, false, true, false},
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
    // Matching is exact, so a capitalised code is not recognised and comes back unchanged.
    EXPECT_EQ(vimisStatusText(QStringLiteral("Processed")), QStringLiteral("Processed"));
    EXPECT_EQ(vimisStatusText(QString()), QString());
    EXPECT_EQ(vimisStatusText(QStringLiteral("processed ")), QStringLiteral("processed "));
}
