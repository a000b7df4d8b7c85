#pragma once
#include <QMessageBox>
#include <QString>

namespace nirt {

// A message box label cannot scroll, and a long answer or a line without blanks would run
// off the screen; such texts go into a read-only scrolling box instead.
bool needsScrollingBox(const QString& text);

// A modal box with the icon, the text in a scrolling area that wraps anywhere, and OK.
void showScrollingMessage(QWidget* owner, const QString& caption, const QString& text, QMessageBox::Icon icon);

} // namespace nirt
