#include "desk/GridView.h"

#include <QHeaderView>
#include <algorithm>
#include <numeric>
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
    // Tab leaves the grid for the next control instead of walking the cells of a row.
    setTabKeyNavigation(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (!fitting_)
            proportions_.clear(); // taken afresh from the widths at the next fit
    });
}

void GridView::setFitColumnsToWidth(bool fit)
{
    fit_ = fit;
    proportions_.clear();
    fitColumns();
}

void GridView::fitColumns()
{
    const int n = horizontalHeader()->count();
    const int available = viewport()->width();
    if (!fit_ || fitting_ || n == 0 || available <= 0)
        return;
    if (static_cast<int>(proportions_.size()) != n) {
        proportions_.clear();
        for (int c = 0; c < n; ++c)
            proportions_.push_back(std::max(1, columnWidth(c)));
    }
    const long long total = std::accumulate(proportions_.begin(), proportions_.end(), 0LL);
    fitting_ = true;
    int used = 0;
    for (int c = 0; c < n; ++c) {
        int w = c == n - 1 ? available - used : static_cast<int>(proportions_[c] * available / total);
        w = std::max(w, horizontalHeader()->minimumSectionSize());
        setColumnWidth(c, w);
        used += w;
    }
    // Columns held at their smallest width take their room from the widest one.
    if (used > available) {
        int widest = 0;
        for (int c = 1; c < n; ++c)
            if (columnWidth(c) > columnWidth(widest))
                widest = c;
        setColumnWidth(widest, std::max(columnWidth(widest) - (used - available), horizontalHeader()->minimumSectionSize()));
    }
    fitting_ = false;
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
    proportions_.clear();
    fitColumns();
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
    if (event->type() == QEvent::Resize)
        fitColumns();
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        if (const QString tip = index.data(Qt::ToolTipRole).toString(); !tip.isEmpty())
            QToolTip::showText(he->globalPos(), tip, viewport(), visualRect(index));
        else if (cellIsCut(index))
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
