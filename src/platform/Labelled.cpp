/*
 * Pairs a control with a label that names it for screen readers and hands it the label's mnemonic
 * focus.
 */
#include "platform/Labelled.h"

#include "platform/NullableDateEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace nirt {

QLabel* labelFor(const QString& text, QWidget* control)
{
    auto* label = new QLabel(text, control->parentWidget());
    // A date field names its buttons too, and its line edit takes the focus.
    if (auto* date = qobject_cast<NullableDateEdit*>(control)) {
        date->setLabel(text);
        label->setBuddy(date->editor());
    } else {
        control->setAccessibleName(text);
        label->setBuddy(control);
    }
    return label;
}

void addLabelled(QHBoxLayout* row, const QString& text, QWidget* control)
{
    row->addWidget(labelFor(text, control));
    row->addWidget(control);
}

} // namespace nirt
