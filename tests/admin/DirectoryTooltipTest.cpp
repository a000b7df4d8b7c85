#include "admin/UserList.h"
#include "admin/UserListModel.h"

#include <QTextDocument>
#include <gtest/gtest.h>

// The directory's own view shows the cells' tooltips: a name, a full name or a post from the
// database that looks like markup still reads as it stands and loads nothing.
TEST(DirectoryTooltip, MarkupInAUserRowIsText)
{
    const QString img = QStringLiteral("<img src=\"/dev/zero\">");
    UserListModel model;
    model.setRows({UserRow{img + QStringLiteral("USER"), QStringLiteral("<b>Иванов</b>"), img, QStringLiteral("0")}});
    for (int c = 0; c < model.columnCount(); ++c) {
        const QModelIndex index = model.index(0, c);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        ASSERT_TRUE(Qt::mightBeRichText(tip));
        QTextDocument doc;
        doc.setHtml(tip);
        EXPECT_EQ(doc.toPlainText(), index.data(Qt::DisplayRole).toString()) << c;
        EXPECT_FALSE(doc.toHtml().contains(QStringLiteral("<img"))) << c;
    }
}
