#pragma once
#include <QObject>
#include <vector>

class QTableView;

namespace nirt::desk {

// Keeps every column of a grid inside its panel: while the panel is narrower than the columns
// want, they give up room in proportion (their texts cut with "…", whole in the tooltip) down to
// a floor; once it is wide enough again each gets back the width it wanted. What a column wants
// is whatever the grid or the user set last; squeezing it does not change that.
class ColumnsToWidth : public QObject {
    Q_OBJECT
public:
    explicit ColumnsToWidth(QTableView* grid);

    // The widths the columns want, as they would be with room enough.
    const std::vector<int>& wanted() const { return wanted_; }
    // Fits the columns into the panel now (it happens by itself on each change).
    void fit();
    // The last column keeps the width it wants while the panel has room for it and the others' floors:
    // a short word with an icon that must stay readable.
    void keepLastWhole() { keepLast_ = true; }

    // How a list of wanted widths is fitted into `room`: no column below min(wanted, floor).
    static std::vector<int> fitted(const std::vector<int>& wanted, int room, int floor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void remember(int column, int width);
    void fitLater();

    QTableView* grid_;
    QObject* viewport_;
    std::vector<int> wanted_;
    bool keepLast_ = false;
    bool fitting_ = false;
    bool pending_ = false;
};

} // namespace nirt::desk
