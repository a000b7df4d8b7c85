/*
 * A combo box that asks for room for wantedChars characters, expands to the width the layout
 * gives, and paints the current text cut on the right to fit the edit field. The full text is kept
 * in tooltips. Each inserted item gets its own text as a tooltip unless it already has one. The
 * widget's tooltip follows the current text through text changes, insertions, removals and model
 * resets.
 */
#include "desk/ElidedComboBox.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace nirt::desk {

ElidedComboBox::ElidedComboBox(QWidget* parent, int wantedChars) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(wantedChars);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideRight);
    // Items are often added with the list's signals blocked; the model still tells.
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        fillToolTips(first, last);
        setToolTip(currentText());
    });
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { setToolTip(currentText()); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { setToolTip(currentText()); });
}

void ElidedComboBox::fillToolTips(int first, int last)
{
    // An item that already has a tooltip keeps it.
    for (int i = first; i <= last; ++i)
        if (itemData(i, Qt::ToolTipRole).isNull())
            setItemData(i, itemText(i), Qt::ToolTipRole);
}

QRect ElidedComboBox::textRect() const
{
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
}

QString ElidedComboBox::shownText() const
{
    int room = textRect().width();
    // An icon takes its width plus 4 pixels, and 2 more are kept as margin, never below 0. A
    // 200-pixel field with a 16-pixel icon leaves 178.
    if (!itemIcon(currentIndex()).isNull())
        room -= iconSize().width() + 4;
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(room - 2, 0));
}

void ElidedComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The control is drawn first, then its label again with the cut text in place of the full one.
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = shownText();
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

} // namespace nirt::desk
