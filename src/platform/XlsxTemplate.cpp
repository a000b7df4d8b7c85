/*
 * Edits an .xlsx workbook held entirely in memory. load unpacks every archive entry into
 * Data::entries and parses the first worksheet into a pugixml document, along with the styles part
 * when the relationships name one. It also reads the shared strings and gives every row and cell
 * an explicit number. The editing methods then change only the parsed documents: replace,
 * insertRowCopies, writeBlock and setBold find rows and cells by those explicit references.
 * writeBlock and setBold append new cell styles to the styles document, plus one border or font,
 * and cache them per source style. save writes all entries back in their original order, putting
 * the serialized sheet and styles in place of their original bytes.
 */
#include "platform/XlsxTemplate.h"

#include "platform/CellText.h"
#include "platform/Error.h"

#include <QFile>
#include <pugixml.hpp>
#include <zip.h>

#include <cstring>
#include <sstream>

namespace nirt {

namespace {

// A template is a small file; anything larger is refused before it is unpacked.
constexpr qint64 kMaxFile = 64ll << 20;
// 64 MiB is the cap for the packed file. 256 MiB is the cap both for any single entry and for the
// sum of all unpacked entries, and load checks it before reading each entry.
constexpr zip_uint64_t kMaxUnpacked = 256ull << 20;

QString notWorkbook() { return QStringLiteral("Файл не является книгой Excel (.xlsx)."); }

// Lets a unique_ptr own an open archive. zip_discard closes the archive without writing its
// changes, so an archive abandoned by an exception is simply dropped.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One archive member: its name as stored and its unpacked bytes.
struct Entry {
    std::string name;
    std::string bytes;
};

// "AB12" -> column 28, row 12; false for anything else.
bool parseRef(const char* ref, int& col, int& row)
{
    col = 0;
    row = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        col = col * 26 + (*p - 'A' + 1);
        if (col > 16384)
            return false;
        ++p;
    }
    // The row part must start with 1-9, so a missing row, a leading zero or a lowercase letter all
    // fail. The caps of 16384 columns and 1048576 rows are the sheet's limits.
    if (p == ref || *p < '1' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9') {
        row = row * 10 + (*p - '0');
        if (row > 1048576)
            return false;
        ++p;
    }
    // Any trailing text, such as the ":B2" of a range, makes the whole reference invalid.
    return *p == '\0';
}

// Bijective base-26, the inverse of parseRef. For 28, the first step takes (28-1)%26 = 1 ('B') and
// moves to (28-1)/26 = 1, which gives 'A'; so the result is "AB" followed by the row number.
std::string makeRef(int col, int row)
{
    std::string letters;
    for (int c = col; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// Drops a namespace prefix, so "x:row" and "row" compare alike and workbooks with a prefixed main
// namespace are read like unprefixed ones.
std::string localName(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Returns the first child with the given local name, or a null node. Callers chain these freely
// because pugixml's null nodes yield null children and empty text.
pugi::xml_node child(pugi::xml_node parent, const char* local)
{
    for (pugi::xml_node n : parent.children())
        if (localName(n.name()) == local)
            return n;
    return {};
}

// Joins the text of a shared or inline string from a plain t element and the t of each rich-text
// run r, in document order; other children are skipped.
std::string textOf(pugi::xml_node si)
{
    std::string out;
    for (pugi::xml_node n : si.children()) {
        const std::string name = localName(n.name());
        if (name == "t")
            out += n.text().get();
        else if (name == "r")
            out += child(n, "t").text().get();
    }
    return out;
}

// Raw format adds no indentation or whitespace between elements of the saved part.
std::string serialize(const pugi::xml_document& doc)
{
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw);
    return os.str();
}

// Any XML that fails to parse is reported as a file that is not a workbook.
void parseXml(pugi::xml_document& doc, const std::string& bytes)
{
    if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8))
        throw Error(notWorkbook());
}

// A text cell's value: shared, inline or a formula's text; nothing for other cells.
bool cellText(pugi::xml_node c, const std::vector<std::string>& shared, std::string& out)
{
    const std::string t = c.attribute("t").value();
    if (t == "s") {
        // A missing or non-numeric index reads as 0, which is still checked against the shared
        // table.
        const unsigned long i = std::strtoul(child(c, "v").text().get(), nullptr, 10);
        if (i >= shared.size())
            return false;
        out = shared[i];
        return true;
    }
    if (t == "inlineStr") {
        out = textOf(child(c, "is"));
        return true;
    }
    // This is a formula cell's cached string result; setInlineText drops the formula when it
    // rewrites the cell.
    if (t == "str") {
        out = child(c, "v").text().get();
        return true;
    }
    return false;
}

// Turns the cell into an inline string holding exactly the given text. Every child (value, formula
// or old inline string) is removed first, and xml:space="preserve" keeps leading and trailing
// blanks.
void setInlineText(pugi::xml_node c, const std::string& text)
{
    while (c.first_child())
        c.remove_child(c.first_child());
    if (!c.attribute("t"))
        c.append_attribute("t");
    c.attribute("t").set_value("inlineStr");
    pugi::xml_node t = c.append_child("is").append_child("t");
    t.append_attribute("xml:space").set_value("preserve");
    t.text().set(text.c_str());
}

// Empty text leaves the cell with no value and no type, but keeps its other attributes such as r
// and s. Text accepted by isPlainInteger becomes a number cell; anything else becomes an inline
// string.
void setValue(pugi::xml_node c, const QString& value)
{
    if (value.isEmpty()) {
        while (c.first_child())
            c.remove_child(c.first_child());
        c.remove_attribute("t");
    } else if (isPlainInteger(value)) {
        while (c.first_child())
            c.remove_child(c.first_child());
        c.remove_attribute("t");
        c.append_child("v").text().set(value.toLatin1().constData());
    } else {
        setInlineText(c, value.toStdString());
    }
}

// Adds the attribute only when absent, so it is never duplicated.
void setAttr(pugi::xml_node n, const char* name, const char* value)
{
    if (!n.attribute(name))
        n.append_attribute(name);
    n.attribute(name).set_value(value);
}

} // namespace

// The parsed sheet and styles stay authoritative until save, which puts their serializations in
// place of the entries at sheetEntry and stylesEntry.
struct XlsxTemplate::Data {
    std::vector<Entry> entries;
    size_t sheetEntry = 0;
    // SIZE_MAX means no styles part was found. save then never matches it, and the style helpers
    // find no document element.
    size_t stylesEntry = SIZE_MAX;
    std::vector<std::string> shared;
    pugi::xml_document sheet;
    pugi::xml_document styles;
    // The sheetData node inside sheet; every row the editing methods touch is a child of it.
    pugi::xml_node sheetData;
    std::map<int, int> borderedXf; // style index -> the same style with thin borders
    // Index of the single thin border appended to borders on first use; it stays -1 until then.
    int borderId = -1;
    std::map<int, int> boldXf; // style index -> the same style in bold type

    // Linear search by exact name. The returned pointer stays valid because entries is only filled
    // in load's unpacking loop, before any lookup.
    Entry* find(const std::string& name)
    {
        for (auto& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    int borderedStyle(int xf);
    int boldStyle(int xf);
    // Appends a copy of the style (of the first one when out of range) to cellXfs; its index.
    int copyStyle(int xf, pugi::xml_node& copy);
    pugi::xml_node cell(int row, int column);
};

XlsxTemplate::XlsxTemplate() : d_(std::make_unique<Data>()) {}
XlsxTemplate::~XlsxTemplate() = default;
XlsxTemplate::XlsxTemplate(XlsxTemplate&&) noexcept = default;
XlsxTemplate& XlsxTemplate::operator=(XlsxTemplate&&) noexcept = default;

// Files over kMaxFile are refused before they are read into memory.
XlsxTemplate::XlsxTemplate(const QString& path) : XlsxTemplate()
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(f.errorString());
    if (f.size() > kMaxFile)
        throw Error(notWorkbook());
    load(f.readAll());
}

XlsxTemplate XlsxTemplate::fromBytes(const QByteArray& bytes)
{
    XlsxTemplate t;
    t.load(bytes);
    return t;
}

void XlsxTemplate::load(const QByteArray& bytes)
{
    zip_error_t err;
    zip_error_init(&err);
    // The source borrows the bytes (its free flag is 0), so they must outlive the archive, which
    // is discarded when load returns.
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &err);
    if (!src)
        throw Error(notWorkbook());
    ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &err));
    zip_error_fini(&err);
    // On failure zip_open_from_source does not take the source, so it is freed here; on success
    // the archive owns it.
    if (!zip) {
        zip_source_free(src);
        throw Error(notWorkbook());
    }
    const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    zip_uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)
            || !(st.valid & ZIP_STAT_NAME))
            throw Error(notWorkbook());
        unpacked += st.size;
        // Checking the running total before allocating stops many moderate entries from adding up
        // past the cap.
        if (st.size > kMaxUnpacked || unpacked > kMaxUnpacked)
            throw Error(notWorkbook());
        Entry e{st.name, std::string(static_cast<size_t>(st.size), '\0')};
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        // A short read rejects the file; zero-length entries are not read at all.
        if (!file || (st.size > 0 && zip_fread(file.get(), e.bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)))
            throw Error(notWorkbook());
        d_->entries.push_back(std::move(e));
    }

    // The first sheet as the workbook lists it, through the workbook's relationships.
    const Entry* workbook = d_->find("xl/workbook.xml");
    const Entry* rels = d_->find("xl/_rels/workbook.xml.rels");
    if (!workbook || !rels)
        throw Error(notWorkbook());
    pugi::xml_document wb, rel;
    parseXml(wb, workbook->bytes);
    parseXml(rel, rels->bytes);
    const pugi::xml_node first = child(child(wb.document_element(), "sheets"), "sheet");
    std::string rid;
    // The relationship id is whichever attribute has the local name id, whatever prefix the
    // workbook uses.
    for (pugi::xml_attribute a : first.attributes())
        if (localName(a.name()) == "id")
            rid = a.value();
    // Resolves the first relationship accepted by match to an entry name. A target starting with
    // '/' is package-absolute and loses the slash; any other is relative to xl/, so
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml". The result is empty when nothing
    // matches.
    auto target = [&](auto match) -> std::string {
        for (pugi::xml_node r : rel.document_element().children()) {
            if (!match(r))
                continue;
            std::string t = r.attribute("Target").value();
            return t.rfind('/', 0) == 0 ? t.substr(1) : "xl/" + t;
        }
        return {};
    };
    // Matches a relationship type by its ending, such as a type ending in "/styles".
    auto typeEnds = [](pugi::xml_node r, const char* suffix) {
        const std::string type = r.attribute("Type").value();
        return type.size() >= std::strlen(suffix) && type.compare(type.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
    };
    const std::string sheetName = rid.empty() ? std::string() : target([&](pugi::xml_node r) { return rid == r.attribute("Id").value(); });
    const Entry* sheet = sheetName.empty() ? nullptr : d_->find(sheetName);
    if (!sheet)
        throw Error(QStringLiteral("В книге нет первого листа."));
    // Kept as an index so save can pick this entry out while walking entries.
    d_->sheetEntry = static_cast<size_t>(sheet - d_->entries.data());
    parseXml(d_->sheet, sheet->bytes);
    d_->sheetData = child(d_->sheet.document_element(), "sheetData");
    if (!d_->sheetData)
        throw Error(QStringLiteral("В книге нет первого листа."));

    // The styles part is optional; without it the style helpers return the style unchanged.
    const std::string stylesName = target([&](pugi::xml_node r) { return typeEnds(r, "/styles"); });
    if (const Entry* st = stylesName.empty() ? nullptr : d_->find(stylesName)) {
        d_->stylesEntry = static_cast<size_t>(st - d_->entries.data());
        parseXml(d_->styles, st->bytes);
    }
    const std::string sharedName = target([&](pugi::xml_node r) { return typeEnds(r, "/sharedStrings"); });
    if (const Entry* ss = sharedName.empty() ? nullptr : d_->find(sharedName)) {
        pugi::xml_document doc;
        parseXml(doc, ss->bytes);
        // Only si elements are kept, in order, so position i answers a t="s" cell whose value is
        // i.
        for (pugi::xml_node si : doc.document_element().children())
            if (localName(si.name()) == "si")
                d_->shared.push_back(textOf(si));
    }

    // Every row and cell gets its explicit reference, so that rows can be found and moved.
    int rowNo = 0;
    // A row with a missing or non-increasing r follows the previous one: rows with r=3, none and 2
    // become 3, 4 and 5.
    for (pugi::xml_node row : d_->sheetData.children()) {
        const int r = row.attribute("r").as_int(0);
        rowNo = r > rowNo ? r : rowNo + 1;
        if (rowNo > 1048576)
            throw Error(notWorkbook());
        setAttr(row, "r", std::to_string(rowNo).c_str());
        int colNo = 0;
        for (pugi::xml_node c : row.children()) {
            int col = 0, cr = 0;
            // Cells are handled the same way and always take the current row's number, so cells
            // "B3", none and "A3" in row 4 become B4, C4 and D4.
            colNo = parseRef(c.attribute("r").value(), col, cr) && col > colNo ? col : colNo + 1;
            if (colNo > 16384)
                throw Error(notWorkbook());
            setAttr(c, "r", makeRef(colNo, rowNo).c_str());
        }
    }
}

// Only cells that cellText reads as text are considered. Each changed cell becomes an inline
// string, so the shared string table is never altered and other cells using the same entry keep
// the old text.
void XlsxTemplate::replace(const QString& what, const QString& with)
{
    if (what.isEmpty())
        return;
    const std::string from = what.toStdString();
    const std::string to = with.toStdString();
    for (pugi::xml_node row : d_->sheetData.children())
        for (pugi::xml_node c : row.children()) {
            std::string text;
            if (!cellText(c, d_->shared, text) || text.find(from) == std::string::npos)
                continue;
            // The next search starts after the inserted text, so a replacement containing the
            // searched text is not matched again: "x" to "xx" in "x" gives "xx" and stops.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
            setInlineText(c, text);
        }
}

// Relies on every row and cell carrying an explicit r from load. Rows numbered above row are
// renumbered first, so the copies can take row+1 to row+count without clashing.
void XlsxTemplate::insertRowCopies(int row, int count)
{
    if (count <= 0)
        return;
    pugi::xml_node pattern;
    for (pugi::xml_node r : d_->sheetData.children()) {
        const int n = r.attribute("r").as_int();
        if (n == row)
            pattern = r;
        if (n > row) {
            const int moved = n + count;
            r.attribute("r").set_value(moved);
            for (pugi::xml_node c : r.children()) {
                int col = 0, cr = 0;
                parseRef(c.attribute("r").value(), col, cr);
                c.attribute("r").set_value(makeRef(col, moved).c_str());
            }
        }
    }
    // Merged areas below the pattern row move with their rows.
    for (pugi::xml_node m : child(d_->sheet.document_element(), "mergeCells").children()) {
        const std::string ref = m.attribute("ref").value();
        const size_t colon = ref.find(':');
        if (colon == std::string::npos)
            continue;
        int c1, r1, c2, r2;
        if (!parseRef(ref.substr(0, colon).c_str(), c1, r1) || !parseRef(ref.substr(colon + 1).c_str(), c2, r2))
            continue;
        // Each end moves on its own, so a merge that starts at or above the pattern row and ends
        // below it grows by count rows.
        if (r1 > row)
            r1 += count;
        if (r2 > row)
            r2 += count;
        m.attribute("ref").set_value((makeRef(c1, r1) + ":" + makeRef(c2, r2)).c_str());
    }
    // Without a pattern row the rows below still move down, leaving count empty row numbers.
    if (!pattern)
        return;
    pugi::xml_node after = pattern;
    for (int w = 1; w <= count; ++w) {
        // Each copy is taken from the pattern, values included, and placed after the previous
        // copy, so the copies follow in row order.
        pugi::xml_node copy = d_->sheetData.insert_copy_after(pattern, after);
        copy.attribute("r").set_value(row + w);
        for (pugi::xml_node c : copy.children()) {
            int col = 0, cr = 0;
            parseRef(c.attribute("r").value(), col, cr);
            c.attribute("r").set_value(makeRef(col, row + w).c_str());
        }
        after = copy;
    }
}

// Returns the index of a cellXfs entry equal to xf but with thin borders on all four sides,
// created once per xf. Without a styles part, a borders element or cellXfs entries, the cell keeps
// xf.
int XlsxTemplate::Data::borderedStyle(int xf)
{
    if (const auto it = borderedXf.find(xf); it != borderedXf.end())
        return it->second;
    pugi::xml_node sheetStyles = styles.document_element();
    if (!sheetStyles)
        return xf;
    if (borderId < 0) {
        pugi::xml_node borders = child(sheetStyles, "borders");
        if (!borders)
            return xf;
        pugi::xml_node b = borders.append_child("border");
        for (const char* side : {"left", "right", "top", "bottom"}) {
            pugi::xml_node s = b.append_child(side);
            s.append_attribute("style").set_value("thin");
            s.append_child("color").append_attribute("indexed").set_value(64);
        }
        b.append_child("diagonal");
        // The new border is the last child, so its index is the child count minus one.
        borderId = static_cast<int>(std::distance(borders.children().begin(), borders.children().end())) - 1;
        setAttr(borders, "count", std::to_string(borderId + 1).c_str());
    }
    pugi::xml_node copy;
    const int index = copyStyle(xf, copy);
    if (index < 0)
        return xf;
    setAttr(copy, "borderId", std::to_string(borderId).c_str());
    setAttr(copy, "applyBorder", "1");
    borderedXf[xf] = index;
    return index;
}

int XlsxTemplate::Data::copyStyle(int xf, pugi::xml_node& copy)
{
    pugi::xml_node xfs = child(styles.document_element(), "cellXfs");
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node x : xfs.children())
        list.push_back(x);
    if (list.empty())
        return -1;
    copy = xfs.append_copy(list[xf >= 0 && static_cast<size_t>(xf) < list.size() ? static_cast<size_t>(xf) : 0]);
    // The list was taken before appending, so its old size is the copy's index: with 5 styles the
    // copy is 5 and count becomes 6.
    const int index = static_cast<int>(list.size());
    setAttr(xfs, "count", std::to_string(index + 1).c_str());
    return index;
}

// Like borderedStyle, but the style copy also gets its own copy of its font (font 0 when fontId is
// out of range), carrying a b element. All other attributes of xf are kept, so a cell already
// given a bordered style stays bordered.
int XlsxTemplate::Data::boldStyle(int xf)
{
    if (const auto it = boldXf.find(xf); it != boldXf.end())
        return it->second;
    pugi::xml_node fonts = child(styles.document_element(), "fonts");
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node f : fonts.children())
        list.push_back(f);
    pugi::xml_node copy;
    const int index = list.empty() ? -1 : copyStyle(xf, copy);
    if (index < 0)
        return xf;
    const auto fontId = static_cast<size_t>(copy.attribute("fontId").as_uint(0));
    pugi::xml_node font = fonts.append_copy(list[fontId < list.size() ? fontId : 0]);
    setAttr(fonts, "count", std::to_string(list.size() + 1).c_str());
    pugi::xml_node b = child(font, "b");
    if (!b)
        b = font.prepend_child("b");
    // Without val the b element means bold, so a val="0" taken over from the source font cannot
    // keep the copy plain.
    b.remove_attribute("val");
    // The appended font's index is the old font count.
    setAttr(copy, "fontId", std::to_string(list.size()).c_str());
    setAttr(copy, "applyFont", "1");
    boldXf[xf] = index;
    return index;
}

// Finds the cell by row number and exact reference text, which works because load rewrote every
// reference; returns a null node when absent.
pugi::xml_node XlsxTemplate::Data::cell(int row, int column)
{
    const std::string ref = makeRef(column, row);
    for (pugi::xml_node r : sheetData.children())
        if (r.attribute("r").as_int() == row)
            for (pugi::xml_node c : r.children())
                if (ref == c.attribute("r").value())
                    return c;
    return {};
}

// Cells that do not exist are skipped rather than created.
void XlsxTemplate::setBold(int row, int column, int count)
{
    for (int k = 0; k < count; ++k)
        if (pugi::xml_node c = d_->cell(row, column + k))
            setAttr(c, "s", std::to_string(d_->boldStyle(c.attribute("s").as_int(0))).c_str());
}

// Every block row is written across the width of the longest row. A shorter row's missing values
// read as empty text, so the block stays a full bordered rectangle.
void XlsxTemplate::writeBlock(int row, int column, const std::vector<QStringList>& values)
{
    if (values.empty() || row < 1 || column < 1)
        return;
    int width = 0;
    for (const QStringList& r : values)
        width = std::max(width, static_cast<int>(r.size()));
    // A block that would end beyond the sheet's last row or column raises an Error before anything
    // changes.
    if (row + static_cast<int>(values.size()) - 1 > 1048576 || column + width - 1 > 16384)
        throw Error(QStringLiteral("Таблица не помещается на лист."));

    // Rows by number. Missing rows are inserted before the next higher row, so sheetData stays in
    // ascending order.
    std::map<int, pugi::xml_node> rows;
    for (pugi::xml_node r : d_->sheetData.children())
        rows[r.attribute("r").as_int()] = r;
    for (size_t i = 0; i < values.size(); ++i) {
        const int rn = row + static_cast<int>(i);
        pugi::xml_node r;
        if (const auto it = rows.find(rn); it != rows.end()) {
            r = it->second;
        } else {
            const auto next = rows.upper_bound(rn);
            r = next == rows.end() ? d_->sheetData.append_child("row") : d_->sheetData.insert_child_before("row", next->second);
            r.append_attribute("r").set_value(rn);
            rows[rn] = r;
        }
        // A row with a custom format lends its style to cells that have no style of their own.
        const int rowStyle = r.attribute("customFormat").as_bool() ? r.attribute("s").as_int() : 0;
        std::map<int, pugi::xml_node> cells;
        for (pugi::xml_node c : r.children()) {
            int col = 0, cr = 0;
            parseRef(c.attribute("r").value(), col, cr);
            cells[col] = c;
        }
        for (int k = 0; k < width; ++k) {
            const int cn = column + k;
            pugi::xml_node c;
            if (const auto it = cells.find(cn); it != cells.end()) {
                c = it->second;
            } else {
                // Missing cells follow the same ordering rule within the row.
                const auto next = cells.upper_bound(cn);
                c = next == cells.end() ? r.append_child("c") : r.insert_child_before("c", next->second);
                c.append_attribute("r").set_value(makeRef(cn, rn).c_str());
                cells[cn] = c;
            }
            // Each cell takes the bordered copy of its own style, or of the row's, so borders are
            // added while number formats and fonts are kept.
            const int style = c.attribute("s") ? c.attribute("s").as_int() : rowStyle;
            setAttr(c, "s", std::to_string(d_->borderedStyle(style)).c_str());
            setValue(c, values[i].value(k));
        }
    }
    // The dimension grows to cover the block: 3 rows from row 5 and 4 columns from column 2 give
    // "A1:E7", unless a row beyond 7 exists.
    if (pugi::xml_node dim = child(d_->sheet.document_element(), "dimension")) {
        const int lastRow = rows.empty() ? row : std::max(rows.rbegin()->first, row + static_cast<int>(values.size()) - 1);
        setAttr(dim, "ref", ("A1:" + makeRef(std::max(column + width - 1, 1), lastRow)).c_str());
    }
}

QByteArray XlsxTemplate::sheetXml() const
{
    return QByteArray::fromStdString(serialize(d_->sheet));
}

// All contents are built first because zip_source_buffer only points at its buffer, which must
// stay alive until zip_close writes the archive. Entries are re-added in their original order
// under their original names.
void XlsxTemplate::save(const QString& path) const
{
    std::vector<std::string> contents;
    contents.reserve(d_->entries.size());
    for (size_t i = 0; i < d_->entries.size(); ++i) {
        if (i == d_->sheetEntry)
            contents.push_back(serialize(d_->sheet));
        else if (i == d_->stylesEntry)
            contents.push_back(serialize(d_->styles));
        else
            contents.push_back(d_->entries[i].bytes);
    }
    int err = 0;
    // ZIP_TRUNCATE replaces any file already at the path.
    ZipPtr zip(zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!zip)
        throw Error(QStringLiteral("Не удается создать файл \"") + path + QStringLiteral("\"."));
    for (size_t i = 0; i < contents.size(); ++i) {
        zip_source_t* src = zip_source_buffer(zip.get(), contents[i].data(), contents[i].size(), 0);
        if (!src || zip_file_add(zip.get(), d_->entries[i].name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that was not added still belongs to the caller.
            if (src)
                zip_source_free(src);
            throw Error(QStringLiteral("Не удается записать файл \"") + path + QStringLiteral("\"."));
        }
    }
    // The error text is read while the archive is still open, before the ZipPtr discards it. On
    // success zip_close has already freed the archive, so the archive is then released from the
    // ZipPtr rather than discarded.
    if (zip_close(zip.get()) != 0)
        throw Error(QStringLiteral("Не удается записать файл \"") + path + QStringLiteral("\": ")
                    + QString::fromUtf8(zip_strerror(zip.get())));
    (void)zip.release();
}

} // namespace nirt
