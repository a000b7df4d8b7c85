#pragma once
#include <QStringList>
#include <QTableView>

namespace nirt {

// A read-only grid of whole rows with an optional footer row under the columns. The full text
// of a cell, a title or a footer is shown as a tooltip when its column is too narrow for it.
class Grid : public QTableView {
    Q_OBJECT
public:
    explicit Grid(QWidget* parent = nullptr);

    // Footer texts by model column; an empty list hides the footer.
    void setFooter(const QStringList& texts);
    const QStringList& footer() const { return footer_; }

    // The width that shows every value of the column whole.
    int contentWidth(int column) const { return sizeHintForColumn(column); }

    bool cellIsCut(const QModelIndex& index) const;
    bool titleIsCut(int section) const;
    bool footerIsCut(int section) const;

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateGeometries() override;

private:
    class FooterBar;
    FooterBar* bar_;
    QStringList footer_;
};

} // namespace nirt
