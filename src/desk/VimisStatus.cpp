/*
 * Turns a regional processing status code into readable Russian text through a fixed table that is
 * built once, on the first call.
 */
#include "desk/VimisStatus.h"

#include <QHash>

namespace nirt::desk {

QString vimisStatusText(const QString& code)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("processed"), QStringLiteral("Документ обработан и успешно принят в региональную ВИМИС")},
        {QStringLiteral("replaced"), QStringLiteral("Документ заменен в региональной ВИМИС")},
        {QStringLiteral("pending-validation"), QStringLiteral("Документ ожидает валидации")},
        {QStringLiteral("in-validation"), QStringLiteral("Документ проходит форматно-логический контроль")},
        {QStringLiteral("pending-aggregation"), QStringLiteral("Документ ожидает агрегации")},
        {QStringLiteral("in-aggregation"),
         QStringLiteral("Документ валидирован, данные документа добавляются к клиническим данным пациента")},
        {QStringLiteral("failed-validation"), QStringLiteral("При проверке документа произошла ошибка")},
        {QStringLiteral("failed-aggregation"),
         QStringLiteral("При агрегации документа и клинических данных произошла ошибка")},
        {QStringLiteral("not-applicable"), QStringLiteral("Документ не прошел проверку форматно-логического контроля")},
    };
    // A code missing from the table comes back unchanged, because it is also the default given to
    // value.
    return texts.value(code, code);
}

} // namespace nirt::desk
