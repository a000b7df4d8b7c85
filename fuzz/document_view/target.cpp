// A document text (EMD.TEXT, Windows-1251) through the viewer's renderer.
#include "pipeline/DocumentView.h"

#include <QRegularExpression>
#include <QSet>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DocumentView v = RenderDocument(input);
    // Shown one way or the other, and a text shown as it stands says why.
    if (v.html.isEmpty() || (!v.structured && v.note.isEmpty()))
        std::abort();
    // Only the renderer's own tags, without attributes other than its own: nothing of the
    // text becomes markup.
    static const QSet<QString> allowed = {"html", "body", "h2", "h3", "h4", "h5", "h6", "table", "caption", "thead",
                                          "tbody", "tfoot", "tr", "th", "td", "p", "br", "b", "i", "u", "ul", "ol",
                                          "li", "sub", "sup", "div", "hr", "pre"};
    static const QRegularExpression tag(QStringLiteral("<(/?)([^ >/]*)([^>]*)>"));
    static const QRegularExpression attrs(
        QStringLiteral(R"(^( (border|cellspacing|cellpadding|colspan|rowspan)="\d+")*/?$)"));
    for (auto it = tag.globalMatch(v.html); it.hasNext();) {
        const auto m = it.next();
        if (!allowed.contains(m.captured(2)) || !attrs.match(m.captured(3)).hasMatch())
            std::abort();
    }
    if (v.html.count(QLatin1Char('<')) != v.html.count(QLatin1Char('>')))
        std::abort();
    return 0;
}
