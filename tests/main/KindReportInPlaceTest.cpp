// The kind report as the built program makes it: the template is the one the build put
// beside the program, found by the program's own rule, not a copy made for the test.
#include "../reports/ReportsFixture.h"
#include "../reports/ReportsSupport.h"
#include "platform/ScriptedUi.h"
#include "reports/RepKindLPU.h"
#include "reports/TfmInputPeriod.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <functional>

using namespace nirt::test;

TEST_F(ReportsFixture, TheKindReportIsMadeFromTheTemplateBesideTheBuiltProgram)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
    const QString programFolder = QFileInfo(QStringLiteral(NIRT_PROGRAM)).absolutePath();
    const QString templatePath = KindReportTemplatePath(programFolder);
    ASSERT_TRUE(QFileInfo::exists(templatePath)) << templatePath.toStdString();

    ExportFolder folder;
    nirt::ScriptedUi ui;
    ui.opens = false; // a desktop without an application for workbooks
    int tries = 0;
    std::function<void()> accept = [&] {
        if (auto* w = qobject_cast<TfmInputPeriod*>(QApplication::activeModalWidget()))
            w->btnOK->click(); // the default period
        else if (++tries < 100)
            QTimer::singleShot(20, accept);
    };
    QTimer::singleShot(0, accept);
    const QString path = RepKindLPU({}, templatePath);
    EXPECT_EQ(path, folder.nirt() + QStringLiteral("Отчет по ЛПУ и видам документов.xlsx"));
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    EXPECT_EQ(ui.launched, QStringList{path});
    // Nothing is refused on the way; that the file could not be opened is said, with its path.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Файл сохранен: ") + path +
                                         QStringLiteral("; не удалось открыть его программой по умолчанию")});
}
