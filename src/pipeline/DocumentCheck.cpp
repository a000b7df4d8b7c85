#include "pipeline/DocumentCheck.h"

#include "app/DM.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "store/Query.h"

QList<RequestCheck> CheckDocumentRequest(const QString& id)
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select ID, DOCUMENTNUMBER, ORGANIZATION, KIND, XML, TEXT, TS_MO_SIGN, TS_SEND from EMD "
                            "where ID=?"));
    q.open({id});
    if (q.isEmpty())
        throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
    const EmdRow row{q.field(QStringLiteral("ID")).asString(), q.field(QStringLiteral("DOCUMENTNUMBER")).asString(),
                     q.field(QStringLiteral("ORGANIZATION")).asString(), q.field(QStringLiteral("KIND")).asString()};
    const QByteArray xml = q.field(QStringLiteral("XML")).asBytes();
    const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes();
    const bool released = !q.field(QStringLiteral("TS_MO_SIGN")).isNull() || !q.field(QStringLiteral("TS_SEND")).isNull();
    q.close();
    if (released)
        return CheckRequest(xml, text, row.ID);

    const QString preparing = QStringLiteral("Подготовка запроса к отправке");
    pugi::xml_document request;
    try {
        LoadXml(request, xml);
        if (const QString problem = PrepareXML(row, request); !problem.isEmpty())
            return {{preparing, problem}};
    } catch (const nirt::Error& e) {
        return {{preparing, e.message()}};
    }
    QList<RequestCheck> checks{{preparing, {}}};
    checks += CheckRequest(request, text, row.ID, false);
    return checks;
}

void btnCheckClick(const QString& id)
{
    QList<RequestCheck> checks;
    {
        const nirt::WaitCursor wait;
        checks = CheckDocumentRequest(id);
    }
    const QString fault = FirstFault(checks);
    const QString verdict = fault.isEmpty() ? QStringLiteral("Проверки НИРТ пройдены.")
                                            : QStringLiteral("НИРТ отклонит запрос: ") + fault;
    nirt::ui().message(QStringLiteral("Проверка запроса"), verdict + QStringLiteral("\n\n") + ChecksText(checks),
                       fault.isEmpty() ? nirt::MsgIcon::Information : nirt::MsgIcon::Warning);
}
