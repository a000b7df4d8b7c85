/*
 * Builds an Excel workbook stream in memory and saves it as a compound document. Cells added by
 * number, text and blank collect in row_ until endRow encodes them directly into the current
 * sheet's records. A new sheet opens at kMaxRows and the repeated rows are replayed there first.
 * Each distinct text is stored once in a shared string table looked up through sstIndex_.
 * workbookStream writes the global records, fonts, cell formats, sheet entries and string table,
 * then appends the sheets and patches each sheet's stream offset into its entry.
 */
#include "platform/XlsWriter.h"

#include "platform/CompoundFile.h"
#include "platform/Error.h"

#include <QSaveFile>
#include <QtEndian>
#include <cstring>

namespace nirt {

namespace {

// The largest record body sharedStrings puts in one record before it starts a continuation.
constexpr int kMaxRecord = 8224;
// Indices of the two cell formats written after the 15 style formats in workbookStream: plain and
// bold.
constexpr quint16 kXfCell = 15;
constexpr quint16 kXfBold = 16;

// Assembles a record body; the integer fields are little-endian and each appender returns the Rec
// so that calls can be chained.
class Rec {
public:
    Rec& u8(quint8 v) { b_.append(static_cast<char>(v)); return *this; }
    Rec& u16(quint16 v) { char t[2]; qToLittleEndian(v, t); b_.append(t, 2); return *this; }
    Rec& u32(quint32 v) { char t[4]; qToLittleEndian(v, t); b_.append(t, 4); return *this; }
    Rec& f64(double v) { char t[8]; std::memcpy(t, &v, 8); b_.append(t, 8); return *this; }
    Rec& zeros(int n) { b_.append(QByteArray(n, '\0')); return *this; }
    // A Unicode string with a length of 8 or 16 bits, always stored as UTF-16.
    Rec& str(const QString& s, bool shortLength)
    {
        if (shortLength)
            u8(static_cast<quint8>(s.size()));
        else
            u16(static_cast<quint16>(s.size()));
        // The option byte 1 marks the characters that follow as 16-bit.
        u8(1);
        for (const QChar c : s)
            u16(c.unicode());
        return *this;
    }
    const QByteArray& bytes() const { return b_; }
    int size() const { return static_cast<int>(b_.size()); }

private:
    QByteArray b_;
};

// Frames a body with a 16-bit type and a 16-bit body length, so a body must stay within 65535
// bytes.
void put(QByteArray& out, quint16 type, const QByteArray& body)
{
    char h[4];
    qToLittleEndian(type, h);
    qToLittleEndian(static_cast<quint16>(body.size()), h + 2);
    out.append(h, 4);
    out.append(body);
}

void put(QByteArray& out, quint16 type, const Rec& r) { put(out, type, r.bytes()); }

QByteArray bof(quint16 kind)
{
    Rec r;
    r.u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x06);
    return r.bytes();
}

void font(QByteArray& out, bool bold)
{
    Rec r;
    r.u16(200).u16(0).u16(0x7FFF).u16(bold ? 700 : 400).u16(0).u8(0).u8(0).u8(204).u8(0).str(QStringLiteral("Arial"), true);
    put(out, 0x0031, r);
}

void xf(QByteArray& out, quint16 fontIndex, bool style)
{
    // Font, format 0 (General), locked (a style record with parent 0xFFF), bottom aligned,
    // no borders, default pattern colours.
    Rec r;
    r.u16(fontIndex).u16(0).u16(style ? 0xFFF5 : 0x0001).u8(0x20).u8(0).u8(0).u8(style ? 0 : 0xF8);
    r.u32(0).u32(0).u16(0x20C0);
    put(out, 0x00E0, r);
}

// The shared string table, continued over CONTINUE records; strings are never split.
void sharedStrings(QByteArray& out, const QStringList& strings, quint32 total, QByteArray& extsst, int streamBase)
{
    QList<QByteArray> parts;
    Rec head;
    head.u32(total).u32(static_cast<quint32>(strings.size()));
    QByteArray part = head.bytes();
    Rec ext;
    // One index entry for each perBucket strings, never fewer than 8 strings per bucket: 1000
    // strings give (1000+127)/128 = 8, and 2000 give 16.
    const int perBucket = std::max(8, static_cast<int>((strings.size() + 127) / 128));
    ext.u16(static_cast<quint16>(perBucket));
    qint64 before = 0; // bytes of the finished records
    for (int i = 0; i < strings.size(); ++i) {
        Rec s;
        s.str(strings.at(i), false);
        // The split happens before the string is appended, so each string lies wholly within one
        // record; before keeps the byte count of the finished records, their 4-byte headers
        // included.
        if (part.size() + s.size() > kMaxRecord) {
            before += part.size() + 4;
            parts.append(part);
            part.clear();
        }
        // Records the string's absolute stream offset (streamBase plus the finished records, plus
        // this record's header and body so far) and its offset inside the record, header included.
        if (i % perBucket == 0)
            ext.u32(static_cast<quint32>(streamBase + before + 4 + part.size())).u16(static_cast<quint16>(4 + part.size())).u16(0);
        part.append(s.bytes());
    }
    parts.append(part);
    for (int i = 0; i < parts.size(); ++i)
        put(out, i == 0 ? 0x00FC : 0x003C, parts.at(i));
    extsst = ext.bytes();
}

} // namespace

// The name is cut to 28 characters, which leaves room for the number that workbookStream appends
// when there are several sheets.
XlsWriter::XlsWriter(const QString& sheetName) : sheetName_(sheetName.left(28)) {}

void XlsWriter::setColumnWidths(const std::vector<int>& pixels) { widths_ = pixels; }

void XlsWriter::number(double v) { row_.cells.push_back({Cell::Number, v, 0}); }

void XlsWriter::text(const QString& v)
{
    if (v.isEmpty()) {
        blank();
        return;
    }
    // The text is cut to kMaxText before the lookup, so two texts that agree in their first 255
    // characters share one table entry.
    row_.cells.push_back({Cell::Text, 0, sst(v.left(kMaxText))});
}

void XlsWriter::blank() { row_.cells.push_back({Cell::Blank, 0, 0}); }

quint32 XlsWriter::sst(const QString& s)
{
    // sstTotal_ counts every use of a string, while sstStrings_ holds each distinct string once; a
    // repeat returns the index of its first occurrence.
    ++sstTotal_;
    auto it = sstIndex_.constFind(s);
    if (it != sstIndex_.cend())
        return *it;
    const auto index = static_cast<quint32>(sstStrings_.size());
    sstIndex_.insert(s, index);
    sstStrings_.append(s);
    return index;
}

void XlsWriter::endRow(bool bold, bool repeatOnNextSheets)
{
    row_.bold = bold;
    // A new sheet starts with the repeated rows, which count toward its kMaxRows; a row marked
    // repeated is replayed on every later sheet.
    if (sheets_.empty() || sheets_.back().rows >= kMaxRows) {
        sheets_.emplace_back();
        for (const Row& r : repeated_)
            emitRow(r);
    }
    emitRow(row_);
    if (repeatOnNextSheets)
        repeated_.push_back(std::move(row_));
    row_ = Row{};
}

void XlsWriter::emitRow(const Row& row)
{
    Sheet& sheet = sheets_.back();
    // The row index fits 16 bits, since a sheet never exceeds kMaxRows rows (0 to 65535).
    const auto r = static_cast<quint16>(sheet.rows);
    const quint16 style = row.bold ? kXfBold : kXfCell;
    // Cells past kMaxColumns are dropped; sheet.columns tracks the widest row written.
    const int n = std::min<int>(static_cast<int>(row.cells.size()), kMaxColumns);
    for (int c = 0; c < n; ++c) {
        const Cell& cell = row.cells[static_cast<size_t>(c)];
        Rec rec;
        rec.u16(r).u16(static_cast<quint16>(c)).u16(style);
        switch (cell.kind) {
        case Cell::Blank: put(sheet.records, 0x0201, rec); break;
        case Cell::Number: put(sheet.records, 0x0203, rec.f64(cell.number)); break;
        case Cell::Text: put(sheet.records, 0x00FD, rec.u32(cell.sst)); break;
        }
    }
    sheet.columns = std::max(sheet.columns, n);
    ++sheet.rows;
}

QByteArray XlsWriter::workbookStream() const
{
    // Works on a copy so the method can stay const; a writer with no rows still gets one empty
    // sheet.
    std::vector<Sheet> sheets = sheets_;
    if (sheets.empty())
        sheets.emplace_back();

    QByteArray globals;
    put(globals, 0x0809, bof(0x0005));
    put(globals, 0x00E1, Rec().u16(0x04B0));
    put(globals, 0x00C1, Rec().u16(0));
    put(globals, 0x00E2, QByteArray());
    put(globals, 0x0042, Rec().u16(0x04B0));
    put(globals, 0x0161, Rec().u16(0));
    {
        Rec tab;
        // Lists the sheets numbered from 1 to their count.
        for (size_t i = 0; i < sheets.size(); ++i)
            tab.u16(static_cast<quint16>(i + 1));
        put(globals, 0x013D, tab);
    }
    put(globals, 0x0019, Rec().u16(0));
    put(globals, 0x0012, Rec().u16(0));
    put(globals, 0x0013, Rec().u16(0));
    put(globals, 0x003D, Rec().u16(0x0168).u16(0x001E).u16(0x3A5C).u16(0x2328).u16(0x0038).u16(0).u16(0).u16(1).u16(0x0258));
    put(globals, 0x0040, Rec().u16(0));
    put(globals, 0x008D, Rec().u16(0));
    put(globals, 0x0022, Rec().u16(0));
    put(globals, 0x000E, Rec().u16(1));
    put(globals, 0x00DA, Rec().u16(0));
    for (int i = 0; i < 4; ++i)
        font(globals, false);
    font(globals, true); // index 5: the font index 4 does not exist
    // These 15 style formats take indices 0 to 14, so the plain cell format lands at 15 (kXfCell)
    // and the bold one at 16 (kXfBold), which uses font 5.
    for (int i = 0; i < 15; ++i)
        xf(globals, 0, true);
    xf(globals, 0, false);
    xf(globals, 5, false);
    put(globals, 0x0293, Rec().u16(0x8000).u8(0).u8(0xFF));

    // BOUNDSHEET records hold the stream offsets of the sheets: their size is known beforehand.
    QList<QByteArray> names;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // A single sheet keeps the bare name; with several the names get 1-based numbers, for
        // example "Лист1" and "Лист2".
        const QString name = sheets.size() == 1 ? sheetName_ : sheetName_ + QString::number(i + 1);
        Rec r;
        r.u32(0).u8(0).u8(0).str(name, true);
        names.append(r.bytes());
    }
    // Where the sheet entries start; their offset field is written as 0 here and patched once each
    // sheet's position is known.
    const int boundAt = static_cast<int>(globals.size());
    for (const QByteArray& b : names)
        put(globals, 0x0085, b);

    QByteArray extsst;
    // globals.size() before this call is the stream offset where the string table starts, because
    // globals begins the stream.
    sharedStrings(globals, sstStrings_, sstTotal_, extsst, static_cast<int>(globals.size()));
    put(globals, 0x00FF, extsst);
    put(globals, 0x000A, QByteArray());

    QByteArray out = globals;
    int at = boundAt;
    bool firstSheet = true;
    for (const Sheet& sheet : sheets) {
        // Writes the sheet's start offset into the first body field of its entry, just past that
        // entry's 4-byte header.
        qToLittleEndian(static_cast<quint32>(out.size()), out.data() + at + 4);
        // Moves to the next entry by reading this entry's body length from its header.
        at += 4 + static_cast<int>(qFromLittleEndian<quint16>(out.constData() + at + 2));
        put(out, 0x0809, bof(0x0010));
        put(out, 0x0200, Rec().u32(0).u32(static_cast<quint32>(sheet.rows)).u16(0).u16(static_cast<quint16>(sheet.columns)).u16(0));
        for (size_t c = 0; c < widths_.size() && c < static_cast<size_t>(kMaxColumns); ++c) {
            // Width in 1/256 of a character, about 7 pixels a character in the default font.
            const int w = std::clamp(widths_[c] * 256 / 7, 256, 255 * 256);
            put(out, 0x007D, Rec().u16(static_cast<quint16>(c)).u16(static_cast<quint16>(c)).u16(static_cast<quint16>(w)).u16(kXfCell).u16(0).u16(0));
        }
        out.append(sheet.records);
        // The first sheet is the selected and active one.
        put(out, 0x023E, Rec().u16(firstSheet ? 0x06B6 : 0x00B6).u16(0).u16(0).u32(0x40).u16(0).u16(0).u32(0));
        put(out, 0x000A, QByteArray());
        firstSheet = false;
    }
    return out;
}

void XlsWriter::save(const QString& path) const
{
    // The stream is stored in the compound document under the name "Workbook".
    const QByteArray file = compoundFileWithStream(QStringLiteral("Workbook"), workbookStream());
    // Written aside and renamed into place: a full disk leaves no half workbook under the name.
    QSaveFile f(path);
    // A failed open, a short write or a failed commit raises Error with the path and the file's
    // error text.
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size() || !f.commit())
        throw Error(QStringLiteral("Не удается записать файл \"") + path + QStringLiteral("\": ") + f.errorString());
}

} // namespace nirt
