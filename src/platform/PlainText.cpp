/*
 * Escapes tooltip text that Qt could take for rich text into HTML that keeps its line breaks and
 * spacing, then shows tooltips through that form.
 */
#include "platform/PlainText.h"

#include <QTextDocument>
#include <QToolTip>

namespace nirt {

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void showPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect)
{
    QToolTip::showText(globalPos, plainToolTip(text), widget, rect);
}

} // namespace nirt
