#include "desk/GridView.h"

#include <QHeaderView>
#include <algorithm>
#include <QHelpEvent>
#include <QToolTip>

namespace nirt::desk {

namespace {
// Room the style takes around a cell's or a title's text (margins, sort arrow).
constexpr int kCellMargin = 8;
constexpr int kTitleMargin = 24;
} // namespace

GridView::GridView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setAlternatingRowColors(false);
    // The selection stays visible when the grid loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->viewport()->installEventFilter(this);
}

void GridView::applyColumnWidths(const std::vector<GridColumn>& columns)
{
    QFont bold = font();
    bold.setBold(true); // rows with an error are bold
    const QFontMetrics cell(bold);
    const QFontMetrics title(horizontalHeader()->font());
    for (size_t i = 0; i < columns.size(); ++i) {
        const GridColumn& c = columns[i];
        int w = std::max(c.width, title.horizontalAdvance(c.title) + kTitleMargin);
        if (!c.sample.isEmpty())
            w = std::max(w, cell.horizontalAdvance(c.sample) + kCellMargin);
        setColumnWidth(static_cast<int>(i), w);
    }
}

bool GridView::cellIsCut(const QModelIndex& index) const
{
    if (!index.isValid())
        return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return false;
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics fm(font.isValid() ? font.value<QFont>() : this->font());
    return fm.horizontalAdvance(text) + kCellMargin > columnWidth(index.column()) || text.contains(QLatin1Char('\n'));
}

bool GridView::titleIsCut(int section) const
{
    if (!model() || section < 0)
        return false;
    const QString title = model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    return horizontalHeader()->fontMetrics().horizontalAdvance(title) + kTitleMargin
           > horizontalHeader()->sectionSize(section);
}

bool GridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        if (cellIsCut(index))
            QToolTip::showText(he->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                               visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool GridView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const int section = horizontalHeader()->logicalIndexAt(he->pos());
        if (titleIsCut(section))
            QToolTip::showText(he->globalPos(),
                               model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(),
                               horizontalHeader()->viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace nirt::desk
