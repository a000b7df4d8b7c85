#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace nirt {

// An Excel 97-2003 workbook (BIFF8 in a compound document) written row by row: numbers as
// numeric cells, empty values as blank cells, texts as Unicode strings cut to 255 characters.
// A sheet holds at most 65536 rows; further rows go on to a next sheet, which starts with the
// rows marked as repeated (the title row).
class XlsWriter {
public:
    static constexpr int kMaxRows = 65536;
    static constexpr int kMaxColumns = 256;
    static constexpr int kMaxText = 255;

    explicit XlsWriter(const QString& sheetName = QStringLiteral("Лист"));

    // Column widths in pixels (optional); columns past 256 are left out of the file.
    void setColumnWidths(const std::vector<int>& pixels);

    // One row: call cell functions for its columns, left to right, then endRow().
    void number(double v);
    void text(const QString& v);
    void blank();
    void endRow(bool bold = false, bool repeatOnNextSheets = false);

    QByteArray workbookStream() const;
    // Writes the file; a file that cannot be written raises the system's message.
    void save(const QString& path) const;

private:
    struct Cell {
        enum Kind : quint8 { Blank, Number, Text } kind;
        double number;
        quint32 sst;
    };
    struct Row {
        std::vector<Cell> cells;
        bool bold = false;
    };
    struct Sheet {
        QByteArray records;
        int rows = 0;
        int columns = 0;
    };
    void emitRow(const Row& row);
    quint32 sst(const QString& s);

    QString sheetName_;
    std::vector<int> widths_;
    std::vector<Sheet> sheets_;
    std::vector<Row> repeated_;
    Row row_;
    QHash<QString, quint32> sstIndex_;
    QStringList sstStrings_;
    quint32 sstTotal_ = 0;
};

} // namespace nirt
