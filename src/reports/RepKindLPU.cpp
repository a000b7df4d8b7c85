#include "reports/RepKindLPU.h"

#include "app/DM.h"
#include "platform/WaitCursor.h"
#include "reports/GridToFileXLS.h"
#include "reports/KindReport.h"
#include "reports/TfmInputPeriod.h"
#include "store/Connection.h"
#include "store/Query.h"
#include "store/Worker.h"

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

    // The counts run on an attachment of their own, driven by a worker; the windows answer
    // meanwhile and the status line follows the work.
    nirt::reports::KindReport report(DateStart, DateEnd);
    {
        nirt::store::Connection own(DM->Database, nirt::store::Transaction::Access::ReadOnly);
        nirt::store::Query qWork(own.transaction());
        nirt::store::Query qRep(own.transaction());
        QObject context;
        QEventLoop loop;
        std::exception_ptr failure;
        const auto adopt = [&] {
            own.adoptThread();
            qWork.adoptThread();
            qRep.adoptThread();
        };
        nirt::store::Worker worker;
        worker.start(
            &context,
            [&] {
                adopt();
                report.build(qWork, qRep, [&context, status](const QString& text) {
                    if (status)
                        nirt::store::Worker::post(&context, [status, text] { status(text); });
                });
            },
            [&](std::exception_ptr f) {
                adopt();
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
