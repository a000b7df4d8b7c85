#pragma once
#include <QComboBox>

namespace nirt::desk {

// A list that does not widen its window for one long item: it asks for room for a few words,
// takes what the layout gives, and shows a longer current item cut with "…". The whole text
// is in the tooltip, of the closed list and of each item of the open one.
class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget* parent = nullptr, int wantedChars = 24);

    // The text the closed list shows now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fillToolTips(int first, int last);
    QRect textRect() const;
};

} // namespace nirt::desk
