#pragma once
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

namespace nirt {

// A tooltip text that Qt shows as it stands. Qt takes any tooltip that looks like markup for
// rich text and would load what it names (an image from any path); such a text is escaped and
// kept on its lines.
QString plainToolTip(const QString& text);

// Shows the tooltip of a cell or a title, as plain text whatever its value.
void showPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect = {});

} // namespace nirt
