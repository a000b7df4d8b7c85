#include "desk/ColumnsToWidth.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <algorithm>

namespace nirt::desk {

namespace {
// A squeezed column still shows a few letters of its title and value.
constexpr int kFloorChars = 6;
} // namespace

ColumnsToWidth::ColumnsToWidth(QTableView* grid) : QObject(grid), grid_(grid), viewport_(grid->viewport())
{
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport_->installEventFilter(this);
    QHeaderView* header = grid_->horizontalHeader();
    header->setTextElideMode(Qt::ElideRight);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (fitting_)
            return;
        remember(column, width);
        fit();
    });
    connect(header, &QHeaderView::sectionCountChanged, this, [this] { fitLater(); });
}

void ColumnsToWidth::remember(int column, int width)
{
    if (column < 0)
        return;
    if (wanted_.size() <= static_cast<size_t>(column))
        wanted_.resize(static_cast<size_t>(column) + 1, 0);
    wanted_[static_cast<size_t>(column)] = width;
}

bool ColumnsToWidth::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport's last events come while the grid is being destroyed: the grid is not asked then.
    if (event->type() == QEvent::Resize && watched == viewport_)
        fit();
    return QObject::eventFilter(watched, event);
}

void ColumnsToWidth::fitLater()
{
    if (pending_)
        return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        fit();
    });
}

std::vector<int> ColumnsToWidth::fitted(const std::vector<int>& wanted, int room, int floor)
{
    // Each column gives up room in proportion to what it has above its floor, so the widest
    // (the names) stays the widest; none goes below its floor.
    long long want = 0, floors = 0;
    std::vector<int> out(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        out[i] = std::min(wanted[i], floor);
        want += wanted[i];
        floors += out[i];
    }
    if (want <= room)
        return wanted;
    if (room <= floors)
        return out;
    const long long extra = room - floors, span = want - floors;
    int used = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        out[i] += static_cast<int>((wanted[i] - out[i]) * extra / span);
        used += out[i];
    }
    // What the rounding left goes to the cut columns, a pixel each, so that the panel is filled.
    for (size_t i = 0; i < out.size() && used < room; ++i)
        if (out[i] < wanted[i]) {
            ++out[i];
            ++used;
        }
    return out;
}

void ColumnsToWidth::fit()
{
    QHeaderView* header = grid_->horizontalHeader();
    const int count = header->count();
    if (count == 0)
        return;
    for (int c = 0; c < count; ++c)
        if (static_cast<size_t>(c) >= wanted_.size() || wanted_[static_cast<size_t>(c)] <= 0)
            remember(c, header->sectionSize(c));
    std::vector<int> want(wanted_.begin(), wanted_.begin() + count);
    for (int c = 0; c < count; ++c)
        if (header->isSectionHidden(c))
            want[static_cast<size_t>(c)] = 0;
    int room = grid_->viewport()->width();
    if (grid_->verticalScrollBar()->isVisible())
        room = std::min(room, grid_->width() - 2 * grid_->frameWidth() - grid_->verticalScrollBar()->width());
    // In a very narrow panel the columns share it rather than some going out of sight.
    const int shown = static_cast<int>(std::count_if(want.begin(), want.end(), [](int w) { return w > 0; }));
    const int floor = std::min(grid_->fontMetrics().averageCharWidth() * kFloorChars, room / std::max(shown, 1));
    int last = count - 1;
    while (last >= 0 && want[static_cast<size_t>(last)] == 0)
        --last;
    int kept = 0;
    if (keepLast_ && last > 0) {
        kept = std::min(want[static_cast<size_t>(last)], std::max(0, room - (shown - 1) * floor));
        want[static_cast<size_t>(last)] = 0;
        room -= kept;
    }
    std::vector<int> widths = fitted(want, room, floor);
    if (kept > 0)
        widths[static_cast<size_t>(last)] = kept;

    fitting_ = true;
    {
        // The grid's own widening must not take a squeeze for the user's choice.
        const QSignalBlocker quiet(header);
        for (int c = 0; c < count; ++c)
            if (!header->isSectionHidden(c) && header->sectionSize(c) != widths[static_cast<size_t>(c)])
                header->resizeSection(c, widths[static_cast<size_t>(c)]);
    }
    fitting_ = false;
    QMetaObject::invokeMethod(grid_, "updateGeometries");
    grid_->viewport()->update();
}

} // namespace nirt::desk
