/*
 * Selects the documents an automatic run may release, then releases them one at a time through a
 * DocumentSender, trying each up to kMaxAttempts times. AutoSendView receives the counters,
 * progress and log lines, and delivers the user's stop request. The counters live in the
 * AutoSendRun object and are reset at every run; summary() turns the final counters into the
 * closing text.
 */
#include "pipeline/AutoSendRun.h"

#include "app/Session.h"
#include "platform/RussianLocale.h"
#include "store/Query.h"

#include <QDateTime>

QList<AutoSendDocument> SelectAutoSendDocuments(nirt::store::Query& q)
{
    QString sql = QStringLiteral(
        "select distinct EMD.ID, EMD.documentnumber, EMD.xml, EMD.text, EMD.ORGANIZATION, EMD.kind from EMD "
        "where EMD.ORGANIZATION=? "
        "and not exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_Sign is null) "
        "and EMD.TS_SEND is null and EMD.TS_MO_SIGN is null ");
    QVariantList params{pORGANIZATION_ID};
    // Only a local administrator or a user who signs for the organisation sees every signer's
    // documents. The extra placeholder comes after the organisation's, matching the order of
    // params.
    if (!nirt::isFlag(pLocalAdmin) && !nirt::isFlag(pSIGN_ORGANIZATION)) {
        sql += QStringLiteral("and EMD.SIGNER_ID=?");
        params.append(pSIGNER_ID);
    }
    // Closing first lets a query that is already open be reused.
    q.close();
    q.setSql(sql);
    q.open(params);
    QList<AutoSendDocument> documents;
    documents.reserve(q.recordCount());
    for (q.first(); !q.eof(); q.next())
        documents.append({q.field(QStringLiteral("ID")).asString(),
                          q.field(QStringLiteral("DOCUMENTNUMBER")).asString()});
    return documents;
}

QString AutoSendNow()
{
    return nirt::RussianDateTimeText(QDateTime::currentDateTime());
}

bool AutoSendRun::run(const QList<AutoSendDocument>& documents)
{
    // Reset so that a second run on the same object counts from zero.
    counters_ = {};
    counters_.all = static_cast<int>(documents.size());
    view_.showCounters(counters_);
    for (int row = 0; row < documents.size(); ++row) {
        if (!sendOne(documents[row]))
            return false;
        // Progress is the number of documents gone through: three documents give 1, 2, 3.
        view_.showProgress(row + 1);
    }
    return true;
}

bool AutoSendRun::sendOne(const AutoSendDocument& d)
{
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        // Input is let through before the stop check, so a stop clicked during the previous
        // attempt ends the run here, before another send.
        view_.processInput();
        if (view_.wantClose())
            return false;
        view_.showState(QStringLiteral("Идет отправка №") + d.documentNumber + QStringLiteral("..."));
        const QString result = send_(d.id);
        ++counters_.tries;
        // The emptiness guard keeps an empty, successful answer from being taken as released
        // elsewhere.
        if (!elsewhereText_.isEmpty() && result == elsewhereText_) {
            ++counters_.elsewhere;
            view_.showCounters(counters_);
            view_.addLog(elsewhereText_ + QStringLiteral(" (") + d.documentNumber + QStringLiteral(") ") + AutoSendNow());
            return true;
        }
        if (result.isEmpty()) {
            ++counters_.sended;
            view_.showCounters(counters_);
            view_.addLog(QStringLiteral("Отправлено успешно (") + d.documentNumber + QStringLiteral(") ") +
                         AutoSendNow());
            return true;
        }
        view_.addLog(QStringLiteral("Ошибка при отправке (") + d.documentNumber + QStringLiteral("): ") + result);
        ++counters_.errors;
        view_.showCounters(counters_);
    }
    // After ten failed attempts the document stays unsent, and the run goes on to the next one.
    return true;
}

QString AutoSendRun::summary(const AutoSendCounters& c)
{
    QString text = QStringLiteral("Отправка завершена, отправлено ЭМД: %1.").arg(c.sended);
    // Example: all 5, sended 3 and elsewhere 1 give notSent 1.
    const int notSent = c.all - c.sended - c.elsewhere;
    if (c.elsewhere > 0)
        text += QStringLiteral("\r\nУже отправлено другим пользователем: %1.").arg(c.elsewhere);
    if (notSent > 0)
        text += QStringLiteral("\r\nНе удалось отправить ЭМД: %1!").arg(notSent);
    return text;
}
