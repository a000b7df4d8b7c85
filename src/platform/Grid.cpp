#include "platform/Grid.h"

#include "platform/ColumnWidths.h"
#include "platform/PlainText.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace nirt {

// The footer row, drawn under the viewport and scrolled with it.
class Grid::FooterBar : public QWidget {
public:
    explicit FooterBar(Grid* grid) : QWidget(grid), grid_(grid) { setMouseTracking(true); }

    int sectionAt(int x) const { return grid_->horizontalHeader()->logicalIndexAt(x); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        const QHeaderView* header = grid_->horizontalHeader();
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width(), 0);
        for (int v = 0; v < header->count(); ++v) {
            const int section = header->logicalIndex(v);
            if (header->isSectionHidden(section))
                continue;
            const QRect cell(header->sectionViewportPosition(section), 0, header->sectionSize(section), height());
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(cell.right(), 0, cell.right(), height());
            p.setPen(palette().color(QPalette::WindowText));
            const QString text = grid_->footer_.value(section);
            p.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       p.fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 8));
        }
    }

private:
    Grid* grid_;
};

Grid::Grid(QWidget* parent) : QTableView(parent), bar_(new FooterBar(this))
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // The selection stays visible when the grid loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->viewport()->installEventFilter(this);
    bar_->installEventFilter(this);
    bar_->hide();
    auto repaintBar = [this] { bar_->update(); };
    connect(horizontalHeader(), &QHeaderView::sectionResized, bar_, repaintBar);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, bar_, repaintBar);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, bar_, repaintBar);
}

void Grid::setFooter(const QStringList& texts)
{
    footer_ = texts;
    updateGeometries();
    bar_->update();
}

void Grid::updateGeometries()
{
    const int h = footer_.isEmpty() ? 0 : verticalHeader()->defaultSectionSize() + 2;
    QTableView::updateGeometries();
    // The table sets the margins for its headers; the footer takes room below the rows.
    QMargins m = viewportMargins();
    if (m.bottom() != h) {
        m.setBottom(h);
        setViewportMargins(m);
    }
    const QRect vp = viewport()->geometry();
    bar_->setGeometry(vp.left(), vp.bottom() + 1, vp.width(), h);
    bar_->setVisible(h > 0);
}

bool Grid::cellIsCut(const QModelIndex& index) const
{
    if (!index.isValid())
        return false;
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics fm(font.isValid() ? font.value<QFont>() : this->font());
    return textIsCut(fm, index.data(Qt::DisplayRole).toString(), columnWidth(index.column()), kCellMargin);
}

bool Grid::titleIsCut(int section) const
{
    if (!model() || section < 0)
        return false;
    return textIsCut(horizontalHeader()->fontMetrics(),
                     model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(),
                     horizontalHeader()->sectionSize(section), titleMargin(*this));
}

bool Grid::footerIsCut(int section) const
{
    if (section < 0)
        return false;
    QFont bold = font();
    bold.setBold(true);
    return textIsCut(QFontMetrics(bold), footer_.value(section), horizontalHeader()->sectionSize(section), kCellMargin);
}

bool Grid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        if (cellIsCut(index))
            showPlainToolTip(he->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool Grid::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && (watched == horizontalHeader()->viewport() || watched == bar_)) {
        auto* he = static_cast<QHelpEvent*>(event);
        const int section = horizontalHeader()->logicalIndexAt(he->pos().x());
        const bool title = watched != bar_;
        if (title ? titleIsCut(section) : footerIsCut(section))
            showPlainToolTip(he->globalPos(),
                             title ? model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString()
                                   : footer_.value(section),
                             static_cast<QWidget*>(watched));
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace nirt
