// The signers panel without a window: the rows of the last document asked for, none while read.
#include "DeskFixture.h"
#include "Eventually.h"
#include "desk/QueryTableModel.h"
#include "desk/SignatureBoard.h"
#include "desk/SignersPanel.h"

#include <QSignalSpy>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

class SignersPanelTest : public DeskFixture {
protected:
    static QStringList signersOf(const desk::SignersPanel& panel)
    {
        QStringList out;
        for (int r = 0; r < panel.dsSigns->rowCount(); ++r)
            out << panel.signerAt(r);
        out.sort();
        return out;
    }
};

} // namespace

TEST_F(SignersPanelTest, OnlyTheLastDocumentAskedForIsShownAndNoRowsWhileOneIsRead)
{
    add(Doc("A", "U'1", {"U'1"}, {"X"}));
    add(Doc("B", "U'1", {"U'1", "O"}, {"A"}));
    add(Doc("C", "U'1", {"O"}));
    desk::SignersPanel panel(db.dm().Database);
    QSignalSpy shown(&panel, &desk::SignersPanel::rowsShown);
    panel.show(QStringLiteral("A"), QStringLiteral("ORG1"));
    ASSERT_EVENTUALLY_EQ(shown.count(), 1);
    EXPECT_EQ(signersOf(panel), (QStringList{QStringLiteral("U'1"), QStringLiteral("X")}));

    // Quickly through B to C: B's rows never show, and the panel holds none meanwhile.
    panel.show(QStringLiteral("B"), QStringLiteral("ORG1"));
    EXPECT_EQ(panel.dsSigns->rowCount(), 0);
    EXPECT_TRUE(panel.signerAt(0).isEmpty());
    panel.show(QStringLiteral("C"), QStringLiteral("ORG1"));
    ASSERT_EVENTUALLY(!panel.reading());
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(signersOf(panel), QStringList{QStringLiteral("O")});

    // No document after one being read: the panel ends empty, its statuses too.
    panel.show(QStringLiteral("A"), QStringLiteral("ORG1"));
    panel.show(QString(), QStringLiteral("ORG1"));
    ASSERT_EVENTUALLY(!panel.reading());
    EXPECT_EQ(shown.count(), 3);
    EXPECT_EQ(panel.dsSigns->rowCount(), 0);
    EXPECT_EQ(panel.signBoard->statusOf(QStringLiteral("X")), nullptr);
}
