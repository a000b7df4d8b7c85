/*
 * Keeps a read-only row grid's columns wide enough for their titles and values, and shows the full
 * text of cut cells and titles as tooltips. applyColumnWidths sets each column's minimum from its
 * stated width, its title and a sample value. fitRows then queues rows 0..999 for measuring, and
 * model resets and inserted top-level rows queue more. fitSome measures the queued rows in 32-row
 * chunks for about 8 ms at a time, and a zero-interval timer carries on with the rest. Widths only
 * grow, and a column the user has resized is skipped until applyColumnWidths runs again.
 */
#include "desk/GridView.h"

#include "platform/ColumnWidths.h"
#include "platform/PlainText.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

namespace nirt::desk {

namespace {
// Rows whose values the columns are widened for: more than a screen holds, few enough to be quick
// in a long list.
constexpr int kFitRows = 1000;
// Rows measured at a time, and the time spent measuring before the window's events go on.
constexpr int kFitChunk = 32;
// 8 ms in nanoseconds, checked against nsecsElapsed before each chunk; a chunk already begun
// always finishes, so a slice can run a little over.
constexpr qint64 kFitSliceNs = 8'000'000;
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
    // The inactive highlight colours are copied from the active ones.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    // Every row is the font's height plus 6 pixels, and Fixed keeps it at that height.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Lets eventFilter see the tooltip events over the column titles.
    horizontalHeader()->viewport()->installEventFilter(this);
    // A single-shot zero-interval timer: fitSome resumes once the events already queued have been
    // handled.
    fitTimer_.setSingleShot(true);
    fitTimer_.setInterval(0);
    connect(&fitTimer_, &QTimer::timeout, this, &GridView::fitSome);
    // Tab leaves the grid for the next control instead of walking the cells of a row.
    setTabKeyNavigation(false);
    // sectionResized also fires for widths set in code, and setWidth raises sizing_ around those.
    // Any other resize is the user's, so that column is no longer widened. The bounds check covers
    // a model whose columns applyColumnWidths has not described yet, when userSized_ is still
    // empty.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (sizing_)
            return;
        if (column >= 0 && static_cast<size_t>(column) < userSized_.size())
            userSized_[static_cast<size_t>(column)] = true;
        askForColumns();
    });
}

void GridView::setModel(QAbstractItemModel* model)
{
    // Drops the lambdas connected to the previous model, so its resets and inserts no longer queue
    // measuring.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model)
        return;
    // A reset empties the pending range (0 > -1) and queues the first rows afresh; widths already
    // reached are kept.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        fitNext_ = 0;
        fitLast_ = -1;
        fitRows(0, kFitRows - 1);
    });
    // Only top-level rows below kFitRows are measured. For rows 990..1500, fitRows gets 990..999.
    // For rows 1200..1500, last becomes 999 < first, so fitRows does nothing.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    fitRows(first, std::min(last, kFitRows - 1));
            });
}

// The flag tells the sectionResized handler that this width change is not the user's.
void GridView::setWidth(int column, int width)
{
    sizing_ = true;
    setColumnWidth(column, width);
    sizing_ = false;
}

// Measures the sample in bold because rows with an error are bold, so the widest look fits. Every
// column becomes automatic again, since userSized_ is reset. Example: stated 93, title needs 110,
// sample needs 70, so the minimum is 110.
void GridView::applyColumnWidths(const std::vector<GridColumn>& columns)
{
    QFont bold = font();
    bold.setBold(true); // rows with an error are bold
    const QFontMetrics cell(bold);
    minimum_.assign(columns.size(), 0);
    userSized_.assign(columns.size(), false);
    for (size_t i = 0; i < columns.size(); ++i) {
        const GridColumn& c = columns[i];
        const int column = static_cast<int>(i);
        int w = std::max(c.width, nirt::titleWidth(*this, column, nirt::kTitleMargin));
        if (!c.sample.isEmpty())
            w = std::max(w, nirt::valueWidth(cell, c.sample));
        minimum_[i] = w;
        setWidth(column, w);
    }
    // Rows already loaded may need more than the new minimums.
    fitRows(0, kFitRows - 1);
}

// Merges the request into the pending range as one span: with 100..200 pending, a request for
// 500..600 leaves 100..600, so rows 201..499 are measured too. Then one slice runs at once.
void GridView::fitRows(int first, int last)
{
    if (!model() || first > last)
        return;
    if (fitNext_ > fitLast_) {
        fitNext_ = first;
        fitLast_ = last;
    } else {
        fitNext_ = std::min(fitNext_, first);
        fitLast_ = std::max(fitLast_, last);
    }
    fitSome();
}

void GridView::fitSome()
{
    if (!model())
        return;
    // Rows asked for but not loaded are dropped: queuing 0..999 on a 40-row list ends at 39, and
    // an empty list gives -1, which ends the work.
    fitLast_ = std::min(fitLast_, model()->rowCount() - 1);
    QElapsedTimer t;
    t.start();
    while (fitNext_ <= fitLast_ && t.nsecsElapsed() < kFitSliceNs) {
        // With fitNext_ at 0, this chunk covers rows 0..31.
        const int last = std::min(fitLast_, fitNext_ + kFitChunk - 1);
        // Bounded by both sizes: before applyColumnWidths minimum_ is empty and nothing is
        // measured, and columns the model adds later are left alone.
        for (size_t i = 0; i < minimum_.size() && static_cast<int>(i) < model()->columnCount(); ++i) {
            const int column = static_cast<int>(i);
            if (userSized_[i])
                continue;
            const int need = std::max(minimum_[i], nirt::valuesWidth(*this, column, fitNext_, last));
            // Only ever widens, so a reload with shorter values keeps the columns as they were.
            if (need > columnWidth(column))
                setWidth(column, need);
        }
        fitNext_ = last + 1;
    }
    // Rows are left over when the time ran out, so the timer continues after the pending events.
    if (fitNext_ <= fitLast_)
        fitTimer_.start();
    // The widths may have grown, so the grid may need a larger minimum.
    askForColumns();
}

int GridView::columnsWidth() const
{
    return nirt::columnsWidth(*this);
}

void GridView::setShowAllColumns(bool on)
{
    showAll_ = on;
    askForColumns();
}

void GridView::askForColumns()
{
    // Only in show-all mode does the grid claim room for every column, through its minimum width.
    if (showAll_)
        setMinimumWidth(columnsWidth());
}

bool GridView::cellIsCut(const QModelIndex& index) const
{
    if (!index.isValid())
        return false;
    const QVariant font = index.data(Qt::FontRole);
    // Uses the cell's own font, bold for error rows, so the measurement matches what is drawn.
    const QFontMetrics fm(font.isValid() ? font.value<QFont>() : this->font());
    return nirt::textIsCut(fm, index.data(Qt::DisplayRole).toString(), columnWidth(index.column()), nirt::kCellMargin);
}

bool GridView::titleIsCut(int section) const
{
    if (!model() || section < 0)
        return false;
    // Measured with the header's font against the section's current size.
    return nirt::textIsCut(horizontalHeader()->fontMetrics(),
                           model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(),
                           horizontalHeader()->sectionSize(section), nirt::kTitleMargin);
}

bool GridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(he->pos());
        // The model's own tooltip comes first. Otherwise the full text is shown when the cell is
        // cut. If neither applies, any tooltip showing is hidden.
        if (const QString tip = index.data(Qt::ToolTipRole).toString(); !tip.isEmpty())
            nirt::showPlainToolTip(he->globalPos(), tip, viewport(), visualRect(index));
        else if (cellIsCut(index))
            nirt::showPlainToolTip(he->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                                   visualRect(index));
        else
            QToolTip::hideText();
        // The event is consumed so the base view shows no tooltip of its own.
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool GridView::eventFilter(QObject* watched, QEvent* event)
{
    // Tooltips over the titles get the same treatment: the full title only when it is cut.
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const int section = horizontalHeader()->logicalIndexAt(he->pos());
        if (titleIsCut(section))
            nirt::showPlainToolTip(he->globalPos(),
                                   model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(),
                                   horizontalHeader()->viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

} // namespace nirt::desk
