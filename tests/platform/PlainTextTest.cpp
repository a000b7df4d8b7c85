#include "platform/Grid.h"
#include "platform/PlainText.h"
#include "platform/Ui.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Markup that Qt would act on: an image from a FIFO blocks the window for good, /dev/zero eats memory.
QStringList markups(const QString& fifo)
{
    return {QStringLiteral("<img src=\"%1\">").arg(fifo), QStringLiteral("<img src=\"/dev/zero\">"),
            QStringLiteral("<b>жирный</b> текст"), QStringLiteral("a < b & c > d\nвторая строка")};
}

// What a person sees of a tooltip: Qt's own rich-text test decides how the text is taken.
// Rich text must hold no image and read back as the value itself.
QString seenAs(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat()) << tip.toStdString();
    return doc.toPlainText();
}

struct Fifo {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("pipe"));
    Fifo() { EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }
};

QString hover(QWidget* widget, QPoint pos)
{
    QToolTip::hideText();
    QHelpEvent e(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Every road a grid's tooltip takes: a cut cell, the model's own tooltip of a cell that is not
// cut, a cut title and a cut footer.
TEST(PlainText, MarkupInCellsTitlesAndFootersOfTheGridIsShownAsText)
{
    Fifo fifo;
    const QStringList values = markups(fifo.path);
    const int n = static_cast<int>(values.size());
    QStandardItemModel model(2, n);
    QStringList footer;
    for (int c = 0; c < n; ++c) {
        model.setItem(0, c, new QStandardItem(values[c] + QString(40, QLatin1Char('x'))));
        auto* own = new QStandardItem(QStringLiteral("a"));
        own->setToolTip(values[c]);
        model.setItem(1, c, own);
        model.setHorizontalHeaderItem(c, new QStandardItem(values[c] + QString(40, QLatin1Char('y'))));
        footer.append(values[c] + QString(40, QLatin1Char('z')));
    }
    nirt::Grid grid;
    grid.setModel(&model);
    grid.setFooter(footer);
    grid.resize(900, 300);
    for (int c = 0; c < n; ++c)
        grid.setColumnWidth(c, 30);
    grid.show();
    QWidget* footerBar = nullptr;
    for (auto* w : grid.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->geometry().top() > grid.viewport()->geometry().bottom())
            footerBar = w;
    ASSERT_NE(footerBar, nullptr);
    for (int c = 0; c < n; ++c) {
        SCOPED_TRACE(values[c].toStdString());
        const QModelIndex cut = model.index(0, c);
        ASSERT_TRUE(grid.cellIsCut(cut));
        EXPECT_EQ(seenAs(hover(grid.viewport(), grid.visualRect(cut).center())), cut.data().toString());
        const QModelIndex own = model.index(1, c);
        ASSERT_FALSE(grid.cellIsCut(own));
        EXPECT_EQ(seenAs(hover(grid.viewport(), grid.visualRect(own).center())), values[c]);
        const int x = grid.horizontalHeader()->sectionViewportPosition(c) + 10;
        ASSERT_TRUE(grid.titleIsCut(c));
        EXPECT_EQ(seenAs(hover(grid.horizontalHeader()->viewport(), QPoint(x, 5))),
                  model.headerData(c, Qt::Horizontal).toString());
        ASSERT_TRUE(grid.footerIsCut(c));
        EXPECT_EQ(seenAs(hover(footerBar, QPoint(x, footerBar->height() / 2))), footer[c]);
    }
}

TEST(PlainText, TooltipsThatLookLikeMarkupAreEscapedOthersStayAsTheyAre)
{
    Fifo fifo;
    for (const QString& v : markups(fifo.path))
        EXPECT_EQ(seenAs(nirt::plainToolTip(v)), v) << v.toStdString();
    EXPECT_EQ(nirt::plainToolTip(QStringLiteral("Иванов И. И.")), QStringLiteral("Иванов И. И."));
}

// Every box of the message layer: the text exactly as given, never interpreted.
TEST(PlainText, MessageBoxesShowTheirTextAsItStands)
{
    Fifo fifo;
    const QString text = QStringLiteral("Документ ") + markups(fifo.path).join(QLatin1Char(' '));
    nirt::QtUi real;
    const std::function<void()> calls[] = {
        [&] { real.message(QStringLiteral("Ошибка"), text, nirt::MsgIcon::Warning); },
        [&] { real.ask(QStringLiteral("Подтверждение"), text, nirt::MsgIcon::Question, nirt::Buttons::YesNo); },
        [&] { real.okCancel(QStringLiteral("Подтверждение"), text, nirt::MsgIcon::Warning, nirt::Answer::Ok); },
    };
    for (const auto& call : calls) {
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            shown = box->text();
            box->done(QMessageBox::Ok);
        });
        call();
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown, text);
    }
}

} // namespace
