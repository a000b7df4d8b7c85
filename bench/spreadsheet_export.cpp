// The grid list export of 100 000 rows and the template report of 5 000 rows, against writing
// the same cells with a bare loop of the writer; prints how many times slower each is.
#include "Bench.h"
#include "TestDatabase.h"
#include "platform/ScriptedUi.h"
#include "platform/XlsWriter.h"
#include "platform/XlsxTemplate.h"
#include "reports/GridToFileXLS.h"
#include "reports/ListExport.h"
#include "reports/StatModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nirt;

namespace {

constexpr int kListRows = 100000;
constexpr int kReportRows = 5000;
// Two leading text columns (code and name) plus 4 × 30 numeric columns, 122 in all.
constexpr int kReportColumns = 2 + 4 * 30;
constexpr int kRounds = 3;

using bench::median;
using bench::timed;

// A table model without any cost of its own: the report's cells as prepared texts.
class TextModel : public QAbstractTableModel {
public:
    // Keeps only a reference to rows, so the table must outlive the model; here table is declared
    // before reportModel.
    explicit TextModel(const std::vector<QStringList>& rows) : rows_(rows) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(rows_.size()); }
    int columnCount(const QModelIndex& = {}) const override { return kReportColumns; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // Only DisplayRole returns a value, taken from the prepared texts without any conversion;
        // each row must hold kReportColumns entries, as the loop at 648 builds them.
        return role == Qt::DisplayRole ? QVariant(rows_[static_cast<size_t>(i.row())].at(i.column())) : QVariant();
    }

private:
    const std::vector<QStringList>& rows_;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // TMPDIR points at the same temporary directory that receives the outputs, and it is removed
    // on exit.
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    ScriptedUi ui;
    try {
        // The list: statistics-like rows, four texts and five numbers.
        std::vector<reports::StatRow> rows(kListRows);
        // Example for i = 10: USER10, Фамилия10, and the counts 10, 5, 3, 2, 2.
        for (int i = 0; i < kListRows; ++i)
            rows[static_cast<size_t>(i)] = {QStringLiteral("L%1").arg(i), QStringLiteral("ORG1"), QStringLiteral("USER%1").arg(i % 500),
                                            QStringLiteral("Фамилия%1 Имя Отчество").arg(i % 700), QStringLiteral("Врач"),
                                            i, i / 2, i / 3, i / 4, i / 5};
        reports::StatModel model;
        model.setRows(rows);
        QTableView grid;
        grid.setModel(&model);

        std::vector<double> list, listBare, report, reportBare;
        for (int round = 0; round < kRounds; ++round) {
            list.push_back(timed([&] { reports::writeGridXls(grid, dir.path() + QStringLiteral("/list.xls")); }));
            // The bare loop writes the header and then the same nine cells per row that the grid
            // shows (four texts, then five numbers), so both exports produce equal content.
            listBare.push_back(timed([&] {
                XlsWriter xls;
                for (int c = 0; c < model.columnCount(); ++c)
                    xls.text(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
                xls.endRow(true, true);
                for (const auto& r : rows) {
                    for (const QString* s : {&r.LOCALID, &r.NAME, &r.FIO, &r.DOL})
                        xls.text(*s);
                    for (qint64 v : {r.CNT_ALL, r.CNT_SIGNED, r.CNT_SENDED, r.CNT_SUCCESS, r.CNT_ERROR})
                        xls.number(static_cast<double>(v));
                    xls.endRow();
                }
                xls.save(dir.path() + QStringLiteral("/bare.xls"));
            }));
        }

        // NIRT_SOURCE_DIR comes from the build, so the template is read from the source tree.
        const QString tmpl = QStringLiteral(NIRT_SOURCE_DIR) + QStringLiteral("/src/reports/Отчет по ЛПУ и видам документов.xlsx");
        std::vector<QStringList> table(kReportRows);
        for (int r = 0; r < kReportRows; ++r) {
            QStringList line{QStringLiteral("ORG%1").arg(r), QStringLiteral("Медицинская организация %1").arg(r)};
            for (int c = 2; c < kReportColumns; ++c)
                line.append(QString::number((r * 31 + c) % 997));
            table[static_cast<size_t>(r)] = line;
        }
        TextModel reportModel(table);
        QTableView hidden;
        hidden.setModel(&reportModel);
        for (int round = 0; round < kRounds; ++round) {
            report.push_back(timed([&] {
                GridToFileXLS(&hidden, tmpl, 1, 2, QStringLiteral("[Условия]=с 01.01.2024 по 31.03.2024"), false, true);
            }));
            reportBare.push_back(timed([&] {
                XlsxTemplate book(tmpl);
                // Writes the whole prepared table into the template in a single call, the floor
                // for the report export.
                book.writeBlock(2, 1, table);
                book.save(dir.path() + QStringLiteral("/bare.xlsx"));
            }));
        }
        // Both lines print a ratio of medians; a value above 1 means the program is that many
        // times slower than the bare writer loop.
        std::printf("list export of %d rows / bare writer loop: %.3f\n", kListRows, median(list) / median(listBare));
        std::printf("template report of %d rows x %d columns / bare writer loop: %.3f\n", kReportRows, kReportColumns,
                    median(report) / median(reportBare));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
