/*
 * Shows a read-only list as a table with whole-row single selection, widens its columns to fit
 * titles and values, and can draw a footer row under the rows. applyColumnWidths sets each
 * column's minimum; after that every reset or top-level insert of the model queues a range of
 * rows, and fitSome measures it in time-boxed chunks, resuming through a zero-delay timer so a
 * long list does not hold up the window. Widths only grow, columns the user resized are left
 * alone, and with setShowAllColumns the grid asks for a minimum width that shows every column.
 * Tooltips on cells, titles and footer give the full text when it is cut.
 */
#include "platform/Grid.h"

#include "platform/ColumnWidths.h"
#include "platform/PlainText.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

namespace nirt {

namespace {
// Rows whose values the columns are widened for: more than a screen holds, few enough to be quick
// in a long list.
constexpr int kFitRows = 1000;
// Rows measured at a time, and the time spent measuring before the window's events go on.
constexpr int kFitChunk = 32;
constexpr qint64 kFitSliceNs = 8'000'000;
// Texts whose widths are kept from one list to the next.
constexpr qsizetype kKeptWidths = 50'000;
} // namespace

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
        // Walks sections in visual order and takes their positions from the header's viewport, so
        // footer cells line up with the columns and move with horizontal scrolling; hidden
        // sections are skipped.
        for (int v = 0; v < header->count(); ++v) {
            const int section = header->logicalIndex(v);
            if (header->isSectionHidden(section))
                continue;
            const QRect cell(header->sectionViewportPosition(section), 0, header->sectionSize(section), height());
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(cell.right(), 0, cell.right(), height());
            p.setPen(palette().color(QPalette::WindowText));
            const QString text = grid_->footer_.value(section);
            // 4 pixels of padding on each side, so the text is elided to the cell width less 8.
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
    // Fixed row height of one text line plus 6 pixels; the footer height is derived from it too.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header viewport and the footer are filtered for their tooltips in eventFilter.
    horizontalHeader()->viewport()->installEventFilter(this);
    // Tab leaves the grid for the next control instead of walking the cells of a row.
    setTabKeyNavigation(false);
    bar_->installEventFilter(this);
    bar_->hide();
    auto repaintBar = [this] { bar_->update(); };
    connect(horizontalHeader(), &QHeaderView::sectionResized, bar_, repaintBar);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, bar_, repaintBar);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, bar_, repaintBar);
    // A single-shot zero-interval timer runs fitSome again once pending events are handled,
    // continuing a fit that ran out of its time slice.
    fitTimer_.setSingleShot(true);
    fitTimer_.setInterval(0);
    connect(&fitTimer_, &QTimer::timeout, this, &Grid::fitSome);
    // A resize not made through setWidth is taken as the user's: that column is no longer widened
    // by fitting; a column beyond the configured ones is ignored.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (sizing_)
            return;
        if (column >= 0 && static_cast<size_t>(column) < userSized_.size())
            userSized_[static_cast<size_t>(column)] = true;
        askForColumns();
    });
}

void Grid::setModel(QAbstractItemModel* model)
{
    // Drops every connection from the old model to this grid so its resets and inserts no longer
    // trigger fitting.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // A list of other texts, or the font changed meanwhile: measured afresh, and the memory
        // of widths stays small.
        if (plainWidths_.size() > kKeptWidths || plainWidthsFont_ != font())
            plainWidths_.clear();
        plainWidthsFont_ = font();
        // Forgets any pending range before fitting the first kFitRows rows of the new list.
        fitNext_ = 0;
        fitLast_ = -1;
        fitRows(0, kFitRows - 1);
    });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Only top-level rows below kFitRows are fitted; when first is already past that,
                // last ends up below first and fitRows does nothing.
                if (!parent.isValid())
                    fitRows(first, std::min(last, kFitRows - 1));
            });
}

void Grid::setWidth(int column, int width)
{
    sizing_ = true;
    setColumnWidth(column, width);
    sizing_ = false;
}

void Grid::applyColumnWidths(const std::vector<GridColumn>& columns)
{
    QFont bold = font();
    bold.setBold(true); // rows with an error are bold
    const QFontMetrics cell(bold);
    // Resets the per-column minimums and the user-resized marks; fitting touches only these
    // columns.
    minimum_.assign(columns.size(), 0);
    userSized_.assign(columns.size(), false);
    for (size_t i = 0; i < columns.size(); ++i) {
        const GridColumn& c = columns[i];
        const int column = static_cast<int>(i);
        // Room for a sort arrow even where the grid shows none yet.
        int w = std::max(c.width, titleWidth(*this, column, kTitleMargin));
        if (!c.sample.isEmpty())
            w = std::max(w, valueWidth(cell, c.sample));
        minimum_[i] = w;
        setWidth(column, w);
    }
    fitRows(0, kFitRows - 1);
}

void Grid::fitRows(int first, int last)
{
    if (!model() || first > last)
        return;
    // fitNext_ past fitLast_ means nothing is pending, so the range is taken as is; otherwise the
    // two merge into one span, e.g. pending 40..999 and new 5..7 give 5..999.
    if (fitNext_ > fitLast_) {
        fitNext_ = first;
        fitLast_ = last;
    } else {
        fitNext_ = std::min(fitNext_, first);
        fitLast_ = std::max(fitLast_, last);
    }
    fitSome();
}

void Grid::fitSome()
{
    if (!model())
        return;
    // The range is cut to the rows the model has now; an empty model gives -1 and nothing is
    // measured.
    fitLast_ = std::min(fitLast_, model()->rowCount() - 1);
    QElapsedTimer t;
    t.start();
    // Time is checked only between chunks of 32 rows, so a chunk started before 8 ms have passed
    // is finished.
    while (fitNext_ <= fitLast_ && t.nsecsElapsed() < kFitSliceNs) {
        const int last = std::min(fitLast_, fitNext_ + kFitChunk - 1);
        for (size_t i = 0; i < minimum_.size() && static_cast<int>(i) < model()->columnCount(); ++i) {
            const int column = static_cast<int>(i);
            if (userSized_[i])
                continue;
            const int need = std::max(minimum_[i], valuesWidth(*this, column, fitNext_, last, &plainWidths_));
            // Widths only grow here: a column already wider than needed keeps its width.
            if (need > columnWidth(column))
                setWidth(column, need);
        }
        fitNext_ = last + 1;
    }
    // Rows left over are taken up on the next timer run.
    if (fitNext_ <= fitLast_)
        fitTimer_.start();
    askForColumns();
}

int Grid::columnsWidth() const
{
    return nirt::columnsWidth(*this);
}

void Grid::setShowAllColumns(bool on)
{
    showAll_ = on;
    askForColumns();
}

void Grid::askForColumns()
{
    if (showAll_)
        setMinimumWidth(columnsWidth());
}

void Grid::setFooter(const QStringList& texts)
{
    footer_ = texts;
    updateGeometries();
    bar_->update();
}

void Grid::updateGeometries()
{
    // The footer is one row high plus 2 pixels, and zero when there is no footer text, which also
    // hides the bar.
    const int h = footer_.isEmpty() ? 0 : verticalHeader()->defaultSectionSize() + 2;
    QTableView::updateGeometries();
    // The table sets the margins for its headers; the footer takes room below the rows.
    QMargins m = viewportMargins();
    // Changes only the bottom margin, and only when it differs from h.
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
    // Measured in the cell's own font when the model gives one, as valuesWidth does.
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
    // Measured in bold, the font the footer is painted in.
    return textIsCut(QFontMetrics(bold), footer_.value(section), horizontalHeader()->sectionSize(section), kCellMargin);
}

bool Grid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        // The model's own tooltip comes first; else a cut cell shows its full text; else any shown
        // tooltip is hidden. Returning true keeps the base view from handling the event.
        if (const QString tip = index.data(Qt::ToolTipRole).toString(); !tip.isEmpty())
            showPlainToolTip(he->globalPos(), tip, viewport(), visualRect(index));
        else if (cellIsCut(index))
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
        // For both the header and the footer, x maps to a section through the header, since the
        // footer paints its cells at the header's section positions.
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
