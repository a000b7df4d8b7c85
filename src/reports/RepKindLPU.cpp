#include "reports/RepKindLPU.h"

#include "app/DM.h"
#include "platform/WaitCursor.h"
#include "reports/GridToFileXLS.h"
#include "reports/KindReport.h"
#include "reports/TfmInputPeriod.h"
#include "store/BackgroundReader.h"
#include "store/Query.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTableView>

QString KindReportTemplatePath(const QString& programFolder)
{
    return (programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder)
           + QStringLiteral("/Отчет по ЛПУ и видам документов.xlsx");
}

QString RepKindLPU(const std::function<void(const QString&)>& status, const QString& templatePath)
{
    const QDate today = QDate::currentDate();
    std::optional<QDate> DateStart = QDate(today.year(), 1, 1);
    std::optional<QDate> DateEnd = today;
    if (!ShowInputPeriod(QString(), DateStart, DateEnd))
        return {};

    // The cursor and the status line come back however the report ends.
    struct Restore {
        const std::function<void(const QString&)>& status;
        ~Restore()
        {
            if (status)
                status(QString());
        }
    } restore{status};
    const nirt::WaitCursor wait;
    if (status)
        status(QStringLiteral("Начало обработки..."));

    // The counts run in the background on an attachment of their own; the windows answer
    // meanwhile and the status line follows the work.
    nirt::reports::KindReport report(DateStart, DateEnd);
    {
        QObject context;
        QEventLoop loop;
        std::exception_ptr failure;
        nirt::store::BackgroundReader reader(DM->Database, &context);
        reader.read(
            [&report, status](nirt::store::BackgroundReader::Task& task) {
                nirt::store::Query qWork(task.transaction());
                nirt::store::Query qRep(task.transaction());
                report.build(qWork, qRep, [&task, status](const QString& text) {
                    if (status)
                        task.post([status, text] { status(text); });
                });
            },
            [&](std::exception_ptr f) {
                failure = f;
                loop.quit();
            });
        loop.exec();
        if (failure)
            std::rethrow_exception(failure);
    }
    nirt::reports::KindReportModel model(report);
    QTableView gRepEmpty; // never shown: it hands every column, ID included, to the template report
    gRepEmpty.setModel(&model);
    return GridToFileXLS(&gRepEmpty, templatePath, 1, 2, QStringLiteral("[Условия]=") + report.periodText(), false, true);
}
