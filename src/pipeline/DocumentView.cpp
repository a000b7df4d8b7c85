/*
 * Turns the text of a medical document, delivered as Windows-1251 bytes, into a DocumentView: HTML
 * for reading and the XML re-indented. Text that does not parse, carries a DOCTYPE or has another
 * root than ClinicalDocument is shown as it stands, with a note saying why. For a clinical
 * document, header() writes the title and the key fields, and body() writes one HTML piece per
 * top-level section. The Narrative class renders each section's narrative block, writing only a
 * fixed set of presentational tags. Depth limits (kMaxDepth), a table-size check (TableShape) and
 * an indentation budget keep work and output in proportion to the text, however it is nested.
 */
#include "pipeline/DocumentView.h"

#include "pipeline/SoapXml.h"
#include "store/Cp1251.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Deeper nesting is shown as its text alone: the rendering recurses, the stack must not run out.
constexpr int kMaxDepth = 48;

// Declarations are kept for the indented text; a doctype is kept only to be refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments
                                   | pugi::parse_doctype;

// Strips everything up to the first colon, so "hl7:section" gives "section"; a name without a
// colon is returned whole.
const char* localName(const char* qualified)
{
    const char* colon = std::strchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

// Matches on the local name alone, so any namespace prefix is accepted; text, comment and other
// non-element nodes never match.
bool isNamed(pugi::xml_node n, const char* name)
{
    return n.type() == pugi::node_element && std::strcmp(localName(n.name()), name) == 0;
}

// Returns the first matching element child, or a null node, which the other helpers accept as an
// empty input.
pugi::xml_node child(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (isNamed(n, name))
            return n;
    return {};
}

// Once a step finds nothing, every later step stays null; for example, a document without author
// gives a null node for {"author", "assignedAuthor"}.
pugi::xml_node path(pugi::xml_node from, std::initializer_list<const char*> steps)
{
    for (const char* s : steps)
        from = from ? child(from, s) : pugi::xml_node();
    return from;
}

QString escaped(const QString& s) { return s.toHtmlEscaped(); }

// Appends UTF-8 text escaped for HTML without building a string of its own first.
void appendEscaped(QString& out, const char* utf8)
{
    const QString s = QString::fromUtf8(utf8);
    for (QChar c : s) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
}

// Every text below the node, blanks collapsed; iterative, whatever the depth.
QString allText(pugi::xml_node top)
{
    // Gathers the raw UTF-8 of each text and CDATA node and converts it once at the end;
    // <a>x<b>y</b></a> yields "x y ", which simplified() turns into "x y". A null or text-only top
    // yields an empty string.
    QByteArray out;
    pugi::xml_node c = top.first_child();
    while (c) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out.append(c.value());
            out.append(' ');
        }
        // Only elements are descended into, depth first, with no recursion.
        if (c.type() == pugi::node_element && c.first_child()) {
            c = c.first_child();
            continue;
        }
        // Climbs back up until an ancestor has a next sibling, stopping at top so that the walk
        // never leaves the subtree.
        while (c && c != top && !c.next_sibling())
            c = c.parent();
        if (!c || c == top)
            break;
        c = c.next_sibling();
    }
    return QString::fromUtf8(out).simplified();
}

// A point in time as the documents write it (YYYYMMDDHHMMSS+ZZZZ), shown as the users read dates.
QString pointInTime(pugi::xml_node n)
{
    // A value shorter than 8 characters, or with a non-digit among its first 8, is shown trimmed
    // but otherwise unchanged.
    const QString v = QString::fromUtf8(n.attribute("value").value()).trimmed();
    if (v.size() < 8)
        return v;
    for (int i = 0; i < 8; ++i)
        if (!v[i].isDigit())
            return v;
    // Characters 0-3 are the year, 4-5 the month and 6-7 the day, written as DD.MM.YYYY.
    QString out = v.mid(6, 2) + QLatin1Char('.') + v.mid(4, 2) + QLatin1Char('.') + v.left(4);
    // Hours (characters 8-9) and minutes (10-11) are added only when 12 characters are present;
    // seconds and the zone are not shown.
    if (v.size() >= 12 && v.mid(8, 4).toInt() >= 0 && v[8].isDigit() && v[11].isDigit())
        out += QLatin1Char(' ') + v.mid(8, 2) + QLatin1Char(':') + v.mid(10, 2);
    return out;
}

// A person's name: family name first, then the given names; the text as it stands otherwise.
QString personName(pugi::xml_node name)
{
    // All family parts come first and then all given parts, whatever their order in the document;
    // empty parts are dropped.
    if (!name)
        return {};
    QStringList parts;
    for (const char* part : {"family", "given"})
        for (pugi::xml_node n = name.first_child(); n; n = n.next_sibling())
            if (isNamed(n, part))
                parts.append(allText(n));
    parts.removeAll(QString());
    return parts.isEmpty() ? allText(name) : parts.join(QLatin1Char(' '));
}

// A table's rows: its own and those of its head, body and foot, in the order they stand.
template <typename F>
void forEachRow(pugi::xml_node table, F&& f)
{
    // Only rows directly under the table or one level down in thead, tbody or tfoot are visited,
    // so the rows of nested tables are not counted.
    for (pugi::xml_node c = table.first_child(); c; c = c.next_sibling()) {
        if (isNamed(c, "tr"))
            f(c);
        else if (isNamed(c, "thead") || isNamed(c, "tbody") || isNamed(c, "tfoot"))
            for (pugi::xml_node r = c.first_child(); r; r = r.next_sibling())
                if (isNamed(r, "tr"))
                    f(r);
    }
}

// Spans are clamped the same way in tableShape() and cell(), so the grid that is measured is the
// grid that is written.
constexpr int kMaxSpan = 1000;
const QString kTableTag = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");

// The grid the layout builds for a table is its rows times its widest row, spans counted.
struct TableShape {
    qint64 cells = 0;
    qint64 rows = 0;
    qint64 columns = 0;
    // Keyed by pugixml's internal node pointer; the value counts the cell's own row, so the last
    // row has 1.
    QHash<const void*, int> rowsLeft; // for every cell: its row and the rows below it

    // The grid may be at most four times the cell count plus 16; one row holding one cell with
    // colspan 1000 gives 1000 > 20 and is refused, while a plain 3x3 table gives 9 <= 52.
    bool fits() const { return rows * columns <= 4 * cells + 16; }
};

// The first pass counts the rows, so that each rowspan can be clamped to the rows left below its
// cell.
TableShape tableShape(pugi::xml_node table)
{
    TableShape shape;
    forEachRow(table, [&](pugi::xml_node) { ++shape.rows; });
    // Columns taken in each row by cells spanning down from the rows above.
    std::vector<qint64> covered(static_cast<size_t>(shape.rows) + 1, 0);
    qint64 row = 0;
    qint64 from = 0;
    forEachRow(table, [&](pugi::xml_node tr) {
        from += covered[static_cast<size_t>(row)];
        qint64 width = from;
        for (pugi::xml_node c = tr.first_child(); c; c = c.next_sibling()) {
            if (!isNamed(c, "td") && !isNamed(c, "th"))
                continue;
            ++shape.cells;
            const int left = static_cast<int>(shape.rows - row);
            shape.rowsLeft.insert(c.internal_object(), left);
            const qint64 colspan = std::clamp(c.attribute("colspan").as_int(1), 1, kMaxSpan);
            // Since rowspan never exceeds rows - row, the index row + rowspan is at most rows,
            // which fits in the vector of rows + 1 entries.
            const qint64 rowspan = std::clamp(c.attribute("rowspan").as_int(1), 1, left);
            width += colspan;
            if (rowspan > 1) {
                covered[static_cast<size_t>(row + 1)] += colspan;
                covered[static_cast<size_t>(row + rowspan)] -= colspan;
            }
        }
        shape.columns = std::max(shape.columns, width);
        ++row;
    });
    return shape;
}

// The narrative block of a section: only the presentational elements become HTML, each
// written here; attributes are never copied, links lead nowhere and media are not loaded.
class Narrative {
public:
    // Writes into the caller's string; one instance renders one narrative block and may recurse to
    // any depth up to kMaxDepth.
    explicit Narrative(QString& out) : out_(out) {}

    void children(pugi::xml_node parent, int depth)
    {
        for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
            node(c, depth);
    }

private:
    // Text is escaped; comments, declarations and other non-element nodes produce nothing.
    void node(pugi::xml_node n, int depth)
    {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            appendEscaped(out_, n.value());
            return;
        }
        if (n.type() != pugi::node_element)
            return;
        // Past the limit the subtree becomes its flattened text, gathered iteratively, so no
        // further recursion takes place.
        if (depth >= kMaxDepth) {
            out_ += escaped(allText(n)) + QLatin1Char(' ');
            return;
        }
        const char* name = localName(n.name());
        const auto is = [name](const char* s) { return std::strcmp(name, s) == 0; };
        // Element names reach the output as tags only through the names listed here; an element
        // not listed writes no tag and only its children, one level deeper.
        if (is("br"))
            out_ += QStringLiteral("<br/>");
        else if (is("paragraph"))
            wrap(n, depth, "p");
        else if (is("content"))
            content(n, depth);
        else if (is("list"))
            list(n, depth);
        else if (is("item"))
            wrap(n, depth, "li");
        else if (is("table"))
            table(n, depth);
        else if (is("thead") || is("tbody") || is("tfoot") || is("tr") || is("sub") || is("sup"))
            wrap(n, depth, name);
        else if (is("th") || is("td"))
            cell(n, depth, name);
        else if (is("caption"))
            wrap(n, depth, isNamed(n.parent(), "table") ? "caption" : "b");
        else if (is("linkHtml"))
            wrap(n, depth, "u");
        else if (is("renderMultiMedia"))
            out_ += QStringLiteral("<i>[вложение не показывается]</i>");
        else if (is("col") || is("colgroup") || is("footnoteRef"))
            return;
        else
            children(n, depth + 1);
    }

    void openTag(const QString& tag)
    {
        out_ += QLatin1Char('<');
        out_ += tag;
        out_ += QLatin1Char('>');
    }
    void closeTag(const QString& tag)
    {
        out_ += QLatin1String("</");
        out_ += tag;
        out_ += QLatin1Char('>');
    }

    // The tag is either a literal or one of the local names accepted in node(), never any other
    // text from the document.
    void wrap(pugi::xml_node n, int depth, const char* tag)
    {
        const QLatin1String t(tag);
        out_ += QLatin1Char('<');
        out_ += t;
        out_ += QLatin1Char('>');
        children(n, depth + 1);
        out_ += QLatin1String("</");
        out_ += t;
        out_ += QLatin1Char('>');
    }

    // Styles are matched as case-insensitive substrings; "Bold Italics" gives <b><i>…</i></b>, the
    // tags closed in reverse order so that they nest properly.
    void content(pugi::xml_node n, int depth)
    {
        const QString style = QString::fromUtf8(n.attribute("styleCode").value());
        QStringList tags;
        if (style.contains(QLatin1String("Bold"), Qt::CaseInsensitive))
            tags << QStringLiteral("b");
        if (style.contains(QLatin1String("Italics"), Qt::CaseInsensitive)
            || style.contains(QLatin1String("Emphasis"), Qt::CaseInsensitive))
            tags << QStringLiteral("i");
        if (style.contains(QLatin1String("Underline"), Qt::CaseInsensitive))
            tags << QStringLiteral("u");
        for (const QString& t : tags)
            openTag(t);
        children(n, depth + 1);
        for (auto t = tags.crbegin(); t != tags.crend(); ++t)
            closeTag(*t);
    }

    // Captions are written in bold before the list, even when they stand after its items; the list
    // is ordered only when listType is exactly "ordered".
    void list(pugi::xml_node n, int depth)
    {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (isNamed(c, "caption"))
                wrap(c, depth + 1, "b");
        const bool ordered = std::strcmp(n.attribute("listType").value(), "ordered") == 0;
        const QString tag = ordered ? QStringLiteral("ol") : QStringLiteral("ul");
        openTag(tag);
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (!isNamed(c, "caption"))
                node(c, depth + 1);
        closeTag(tag);
    }

    // The cell map is pushed for the duration of the table, so a nested table's cells see their
    // own map and the outer map is back when the nested table ends.
    void table(pugi::xml_node n, int depth)
    {
        const TableShape shape = tableShape(n);
        if (shape.fits()) {
            spans_.push_back(shape.rowsLeft);
            out_ += kTableTag;
            children(n, depth + 1);
            out_ += QStringLiteral("</table>");
            spans_.pop_back();
            return;
        }
        // The grid its spans or ragged rows ask for is far larger than its cells: the layout
        // would take time and memory out of all proportion to the text. Each row stands alone.
        spans_.push_back({});
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (isNamed(c, "caption"))
                wrap(c, depth + 1, "b");
        forEachRow(n, [&](pugi::xml_node row) {
            out_ += kTableTag;
            wrap(row, depth + 1, "tr");
            out_ += QStringLiteral("</table>");
        });
        spans_.pop_back();
    }

    // Spans are the only attributes taken over, and only within the table's own rows and the
    // grid it really has.
    void cell(pugi::xml_node n, int depth, const char* tag)
    {
        // Spans are written only for a cell measured in the innermost table being written; a td or
        // th outside a table gets none.
        out_ += QLatin1Char('<');
        out_ += QLatin1String(tag);
        if (!spans_.empty() && spans_.back().contains(n.internal_object())) {
            const int rowsLeft = spans_.back().value(n.internal_object());
            const int colspan = std::clamp(n.attribute("colspan").as_int(1), 1, kMaxSpan);
            // Clamped to the rows left, so a span never reaches below the table's last row.
            const int rowspan = std::clamp(n.attribute("rowspan").as_int(1), 1, rowsLeft);
            if (colspan > 1)
                out_ += QStringLiteral(" colspan=\"%1\"").arg(colspan);
            if (rowspan > 1)
                out_ += QStringLiteral(" rowspan=\"%1\"").arg(rowspan);
        }
        out_ += QLatin1Char('>');
        children(n, depth + 1);
        closeTag(QLatin1String(tag));
    }

    QString& out_;
    // For each table being written: the rows left below each of its cells (spans are honoured),
    // or nothing (the table is written row by row, without spans).
    std::vector<QHash<const void*, int>> spans_;
};

// Rows with an empty value are left out; only the value is escaped, the captions being fixed
// literals.
void field(QString& out, const char* caption, const QString& value)
{
    if (value.isEmpty())
        return;
    out += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(QString::fromUtf8(caption), escaped(value));
}

// The heading level is 3 plus the nesting level, capped at h6; narratives start at the section's
// level, so section nesting and narrative nesting share the single kMaxDepth limit.
void section(QString& out, pugi::xml_node s, int level)
{
    const QString title = allText(child(s, "title"));
    if (!title.isEmpty()) {
        const int h = std::min(3 + level, 6);
        out += QStringLiteral("<h%1>%2</h%1>").arg(h).arg(escaped(title));
    }
    if (const pugi::xml_node text = child(s, "text")) {
        out += QStringLiteral("<div>");
        Narrative(out).children(text, level);
        out += QStringLiteral("</div>");
    }
    for (pugi::xml_node c = s.first_child(); c; c = c.next_sibling())
        if (isNamed(c, "component")) {
            // Only the first section of each component is rendered; past the depth limit a nested
            // section becomes one paragraph of its text.
            if (const pugi::xml_node inner = child(c, "section")) {
                if (level + 1 < kMaxDepth)
                    section(out, inner, level + 1);
                else
                    out += QStringLiteral("<p>") + escaped(allText(inner)) + QStringLiteral("</p>");
            }
        }
}

// The patient's name comes from recordTarget/patientRole when that is present, and otherwise from
// a direct patient child's text; the birth date and sex rows are omitted when patientRole has
// none.
QString header(pugi::xml_node doc)
{
    QString out;
    QString title = allText(child(doc, "title"));
    if (title.isEmpty())
        title = QStringLiteral("Медицинский документ");
    out += QStringLiteral("<h2>") + escaped(title) + QStringLiteral("</h2><table cellspacing=\"0\" cellpadding=\"2\">");

    const pugi::xml_node id = child(doc, "id");
    field(out, "Номер:", QString::fromUtf8(id.attribute("extension").value()).trimmed());
    field(out, "Дата документа:", pointInTime(child(doc, "effectiveTime")));

    const pugi::xml_node role = path(doc, {"recordTarget", "patientRole"});
    const pugi::xml_node patient = child(role, "patient");
    field(out, "Пациент:", role ? personName(child(patient, "name")) : allText(child(doc, "patient")));
    field(out, "Дата рождения:", pointInTime(child(patient, "birthTime")));
    field(out, "Пол:", QString::fromUtf8(child(patient, "administrativeGenderCode").attribute("displayName").value()));

    const pugi::xml_node author = path(doc, {"author", "assignedAuthor"});
    QString who = personName(path(author, {"assignedPerson", "name"}));
    const QString position = QString::fromUtf8(child(author, "code").attribute("displayName").value());
    if (!position.isEmpty())
        who += (who.isEmpty() ? QString() : QStringLiteral(", ")) + position;
    field(out, "Автор:", who);
    // The custodian organisation takes precedence; the author's represented organisation is used
    // only when the custodian's name is empty.
    QString org = allText(path(doc, {"custodian", "assignedCustodian", "representedCustodianOrganization", "name"}));
    if (org.isEmpty())
        org = allText(path(author, {"representedOrganization", "name"}));
    field(out, "Организация:", org);
    out += QStringLiteral("</table><hr/>");
    return out;
}

// Each top-level section under structuredBody becomes one piece, and a narrative standing directly
// under the root is added after them.
QStringList body(pugi::xml_node doc)
{
    QStringList out;
    const pugi::xml_node structured = path(doc, {"component", "structuredBody"});
    for (pugi::xml_node c = structured.first_child(); c; c = c.next_sibling())
        if (isNamed(c, "component"))
            if (const pugi::xml_node s = child(c, "section")) {
                QString piece;
                section(piece, s, 0);
                if (!piece.isEmpty())
                    out.append(piece);
            }
    if (const pugi::xml_node text = child(doc, "text")) { // a document with one narrative of its own
        QString piece = QStringLiteral("<div>");
        Narrative(piece).children(text, 0);
        out.append(piece + QStringLiteral("</div>"));
    }
    // When no piece was produced, the placeholder tells a non-XML body apart from a document
    // without sections.
    if (out.isEmpty()) {
        if (path(doc, {"component", "nonXMLBody"}))
            out.append(QStringLiteral("<p><i>Текст документа вложен не в виде XML и здесь не показывается.</i></p>"));
        else
            out.append(QStringLiteral("<p><i>В документе нет разделов.</i></p>"));
    }
    return out;
}

// Characters the indentation would add: a deeply nested text would grow without bound.
qint64 indentation(const pugi::xml_node top)
{
    qint64 total = 0;
    int depth = 0;
    pugi::xml_node c = top.first_child();
    while (c) {
        total += 2 * depth;
        if (c.first_child()) {
            c = c.first_child();
            ++depth;
            continue;
        }
        while (c && c != top && !c.next_sibling()) {
            c = c.parent();
            --depth;
        }
        if (!c || c == top)
            break;
        c = c.next_sibling();
    }
    return total;
}

QString indented(const pugi::xml_document& doc, qsizetype textSize)
{
    struct Writer final : pugi::xml_writer {
        QByteArray bytes;
        void write(const void* data, size_t size) override
        {
            bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        }
    } w;
    // Output is indented only while the added characters stay within four times the text's length
    // plus 1 MiB; otherwise it is saved raw.
    const bool indent = indentation(doc) <= 4 * static_cast<qint64>(textSize) + (1 << 20);
    doc.save(w, "  ", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
    return QString::fromUtf8(w.bytes);
}

// The note is shown first, followed by the whole text escaped inside <pre>; the text also serves
// as the XML view unchanged.
DocumentView asText(const QString& text, const QString& why)
{
    DocumentView v;
    v.note = why;
    v.xml = text;
    v.html = QStringLiteral("<p><i>") + escaped(why) + QStringLiteral("</i></p><pre>") + escaped(text)
             + QStringLiteral("</pre>");
    return v;
}

} // namespace

DocumentView RenderDocument(const QByteArray& cp1251Text)
{
    // The connection delivers Windows-1251 whatever the declaration inside says.
    const QString text = nirt::store::fromCp1251(cp1251Text);
    const QByteArray utf8 = text.toUtf8();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()), kParseOptions, pugi::encoding_utf8);
    if (!parsed)
        return asText(text, QStringLiteral("Текст не является XML (") + ParseErrorText(parsed)
                                + QStringLiteral(") и показан как есть."));
    // The DOCTYPE node produced by parse_doctype lies among the document's top-level nodes, so a
    // scan of those finds it.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            return asText(text, QStringLiteral("Текст содержит объявление типа документа (DOCTYPE): его объявления "
                                               "не применяются, текст показан как есть."));
    const pugi::xml_node root = doc.document_element();
    // Any namespace prefix is accepted on the root; for a different root the HTML shows the text
    // as it stands, but the XML view is re-indented.
    if (!isNamed(root, "ClinicalDocument")) {
        DocumentView v = asText(text, QStringLiteral("Текст не является структурированным медицинским документом "
                                                     "(корневой элемент «%1») и показан как есть.")
                                          .arg(QString::fromUtf8(root.name())));
        v.xml = indented(doc, text.size());
        return v;
    }
    DocumentView v;
    v.structured = true;
    // The header is always the first piece, followed by the body pieces in document order.
    v.pieces = QStringList{header(root)} + body(root);
    v.html = QStringLiteral("<html><body>") + v.pieces.join(QString()) + QStringLiteral("</body></html>");
    v.xml = indented(doc, text.size());
    return v;
}
