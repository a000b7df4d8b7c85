#pragma once
#include "platform/GridColumn.h"

#include <QHash>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <vector>

namespace nirt {

// A read-only grid of whole rows with an optional footer row under the columns. The tooltip of
// a cell is the model's own (Qt::ToolTipRole) or, when its column is too narrow for it, the full
// text; a title or a footer that is cut is told whole the same way. Tooltips are always plain
// text, whatever the values look like.
// Columns given their widths (applyColumnWidths) follow their values: each is at least its
// stated width and as wide as its title, and widens for the values the rows bring (never
// narrowing, so that the columns do not jump between reloads); a column the user has resized is
// left as he made it.
class Grid : public QTableView {
    Q_OBJECT
public:
    explicit Grid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // Footer texts by model column; an empty list hides the footer.
    void setFooter(const QStringList& texts);
    const QStringList& footer() const { return footer_; }

    // Sets the smallest widths of the columns: the stated width, widened where this font would
    // cut the title or the typical value.
    void applyColumnWidths(const std::vector<GridColumn>& columns);
    // The width that shows every value of the column whole.
    int contentWidth(int column) const { return sizeHintForColumn(column); }
    // The grid asks for room for all its columns (a panel beside another grid), so that none is
    // cut or scrolled away.
    void setShowAllColumns(bool on);
    // The width that shows every column: the columns, the frame and room for the scroll bar.
    int columnsWidth() const;

    bool cellIsCut(const QModelIndex& index) const;
    bool titleIsCut(int section) const;
    bool footerIsCut(int section) const;

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateGeometries() override;

private:
    class FooterBar;
    // Widens the columns for the values of rows first..last: a few milliseconds of it now, the
    // rest between the window's events (measuring text is slow, and a long list brings
    // thousands of rows at a time).
    void fitRows(int first, int last);
    void fitSome();
    void setWidth(int column, int width);
    void askForColumns();

    FooterBar* bar_;
    QStringList footer_;
    std::vector<int> minimum_;
    std::vector<bool> userSized_;
    int fitNext_ = 0, fitLast_ = -1; // rows still to be measured
    QHash<QString, int> plainWidths_; // texts measured in the grid's font
    QFont plainWidthsFont_;
    QTimer fitTimer_;
    bool sizing_ = false;
    bool showAll_ = false;
};

} // namespace nirt
