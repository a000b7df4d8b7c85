#pragma once
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace nirt {

// A label for a control: its buddy (Alt and the label's text reach the control), and the name
// that screen readers say for the control, a date field's buttons included.
QLabel* labelFor(const QString& text, QWidget* control);
// The label and then its control, added to a row.
void addLabelled(QHBoxLayout* row, const QString& text, QWidget* control);

} // namespace nirt
