/*
 * Runs each of two exports, the grid list export and the template report, under each of three
 * faults of the export folder. Every failure must end in exactly one "Ошибка" box, no launched
 * file and an empty export folder, and the same export must then succeed once the fault is lifted.
 * A fault is a function that sets up its condition and returns a shared_ptr whose release undoes
 * it, so the fault lasts exactly as long as the scope holding that pointer. Exceptions reach
 * ApplicationEvents1Exception as a menu command's would, and ScriptedUi records both the boxes
 * shown and the files launched.
 */
#include "FileSizeLimit.h"
#include "ReportsSupport.h"
#include "pipeline/ErrorReport.h"
#include "platform/ScriptedUi.h"
#include "reports/GridToFileXLS.h"
#include "reports/ListExport.h"

#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <functional>
#include <unistd.h>

using namespace nirt::test;

namespace {

// A fault of the export folder while it lives.
using Fault = std::function<std::shared_ptr<void>(const ExportFolder&)>;

class ExportFaultTest : public ::testing::Test {
protected:
    ExportFolder folder;
    nirt::ScriptedUi ui;
    // 200 rows of long text make a written export larger than the 2048-byte limit of the disk-full
    // fault, which the size check after a successful export relies on.
    QStandardItemModel model{200, 3};
    QTableView grid;

    ExportFaultTest()
    {
        model.setHorizontalHeaderLabels({QStringLiteral("Код"), QStringLiteral("Организация"), QStringLiteral("Всего")});
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("Больница №%1, отделение %2").arg(r).arg(c)));
        grid.setModel(&model);
    }

    // The export as a menu command runs it: what it raises goes to the program's handler.
    void exportAs(const std::function<QString()>& run)
    {
        try {
            run();
        } catch (...) {
            // The exception is passed on as std::exception_ptr, so any thrown type reaches the
            // program's handler, which is expected to show the error box.
            ApplicationEvents1Exception(std::current_exception());
        }
    }
    QStringList filesInExportFolder() const
    {
        // Hidden and system entries are listed too, so a hidden temporary file left by a failed
        // write would still be seen.
        return QDir(folder.nirt()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

} // namespace

TEST_F(ExportFaultTest, AnExportThatCannotBeWrittenIsReportedAndLeavesNoFile)
{
    const QString templatePath =
        QStringLiteral(NIRT_SOURCE_DIR) + QStringLiteral("/src/reports/Отчет по ЛПУ и видам документов.xlsx");
    const std::pair<const char*, std::function<QString()>> exports[] = {
        {"list", [&] { return GridListExport(grid, QStringLiteral("Список ЭМД")); }},
        {"template report", [&] { return GridToFileXLS(&grid, templatePath, 1, 2, {}, true, false); }},
    };
    struct Case {
        const char* name;
        Fault fault;
        bool needsNonRoot;
    };
    const Case faults[] = {
        {"disk full", [](const ExportFolder&) { return std::make_shared<FileSizeLimit>(2048); }, false},
        // Root writes into any folder whatever its mode; a file in the folder's place stops everyone.
        {"folder path taken by a file",
         [](const ExportFolder& f) {
             // The folder is removed first so a plain file can take its name.
             QDir(f.nirt()).removeRecursively();
             QFile taken(f.temp() + QStringLiteral("/NIRT"));
             EXPECT_TRUE(taken.open(QIODevice::WriteOnly));
             // A shared_ptr made from nullptr with a deleter still calls that deleter when
             // released, so the pointer serves only to remove the blocking file.
             return std::shared_ptr<void>(nullptr, [path = taken.fileName()](void*) {
                 QFile::remove(path);
             });
         },
         false},
        {"read-only folder",
         [](const ExportFolder& f) {
             QDir().mkpath(f.nirt());
             // Read and execute without write: the folder can be listed and entered, but no file
             // can be created in it.
             QFile::setPermissions(f.nirt(), QFile::ReadOwner | QFile::ExeOwner);
             return std::shared_ptr<void>(nullptr, [path = f.nirt()](void*) {
                 QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             });
         },
         true},
    };
    for (const auto& [what, run] : exports) {
        for (const Case& c : faults) {
            SCOPED_TRACE(std::string(what) + ", " + c.name);
            if (c.needsNonRoot && geteuid() == 0)
                continue; // the file in the folder's place covers root
            ui.shown.clear();
            ui.launched.clear();
            {
                // The fault lives only inside this block; it is undone before the folder contents
                // are checked and before the retry.
                const auto fault = c.fault(folder);
                exportAs(run);
            }
            const QStringList shown = ui.messages();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка"));
            EXPECT_TRUE(shown[0].contains(QStringLiteral("не удается"), Qt::CaseInsensitive)) << shown[0].toStdString();
            EXPECT_TRUE(ui.launched.isEmpty());
            EXPECT_EQ(filesInExportFolder(), QStringList()); // no half file, no left-over temporary one

            // The fault gone, the same export works.
            ui.shown.clear();
            exportAs(run);
            EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
            ASSERT_EQ(ui.launched.size(), 1);
            // A size above 2048 shows this export would have broken the disk-full limit, so the
            // earlier failure came from the fault.
            EXPECT_GT(QFileInfo(ui.launched[0]).size(), 2048);
            EXPECT_EQ(filesInExportFolder(), QStringList{QFileInfo(ui.launched[0]).fileName()});
            QFile::setPermissions(ui.launched[0], QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(ui.launched[0]);
        }
    }
}
