#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace nirt {

// A workbook (.xlsx) read from a template and changed on its first worksheet: placeholder
// texts replaced, a pattern row repeated, a block of values written with thin borders around
// and between its cells; then saved as a new file. Other parts of the workbook are kept as
// they are. A file that is not such a workbook raises an Error naming what is wrong.
class XlsxTemplate {
public:
    explicit XlsxTemplate(const QString& path);
    static XlsxTemplate fromBytes(const QByteArray& bytes);
    ~XlsxTemplate();
    XlsxTemplate(XlsxTemplate&&) noexcept;
    XlsxTemplate& operator=(XlsxTemplate&&) noexcept;

    // Replaces every occurrence of the text in the text cells of the first worksheet.
    void replace(const QString& what, const QString& with);
    // Inserts `count` copies of the sheet row `row` (1-based) below it; the rows below move down.
    void insertRowCopies(int row, int count);
    // Writes the rows of values from (row, column), 1-based; plain whole numbers become numbers.
    void writeBlock(int row, int column, const std::vector<QStringList>& values);
    // Sets `count` cells of the row from `column` (1-based) in bold type, the rest of their style kept.
    void setBold(int row, int column, int count);

    void save(const QString& path) const;
    // The first worksheet's XML as it would be saved.
    QByteArray sheetXml() const;

private:
    struct Data;
    XlsxTemplate();
    void load(const QByteArray& bytes);
    std::unique_ptr<Data> d_;
};

} // namespace nirt
