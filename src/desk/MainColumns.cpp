/*
 * Fixed column tables for the document grid and the signers panel. Each entry gives the query
 * field, the column title, a stated width in pixels and an optional sample value. The sample, made
 * of zeros laid out like a date or a timestamp, widens the column for values of that shape. An
 * empty sample leaves only the width and the title to count.
 */
#include "desk/MainColumns.h"

namespace nirt::desk {

const std::vector<GridColumn>& documentColumns()
{
    // A function-local static is built once on its first call, so the returned reference stays
    // valid for the life of the program.
    static const std::vector<GridColumn> columns = {
        {"TS", "Время получения запроса", 138, "00.00.0000 00:00:00"},
        {"DOCUMENTNUMBER", "№ документа", 81, {}},
        {"CREATIONDATE", "Дата документа", 93, "00.00.0000"},
        {"KIND_NAME", "Вид документа", 263, {}},
        {"P_SURNAME", "Фамилия пациента", 110, {}},
        {"P_NAME", "Имя пациента", 81, {}},
        {"P_PATRNAME", "Отчество пациента", 108, {}},
        {"P_BIRTHDATE", "Дата рождения пациента", 138, "00.00.0000"},
        {"P_GENDER", "Пол пациента", 77, {}},
        {"P_SNILS", "СНИЛС пациента", 93, {}},
        {"P_ENP", "Единый номер полиса пациента", 168, {}},
        {"DESCRIPTION", "Описание документа", 206, {}},
        {"TRY_COUNT", "Попыток отправки", 104, {}},
        {"TS_SEND", "Дата отправки в НИРТ", 128, "00.00.0000 00:00:00"},
        {"ERROR", "Ошибка при проверке в НИРТ", 219, {}},
        {"REGISTRATIONDATE", "Дата регистрации", 100, "00.00.0000 00:00:00"},
        {"EMDRID", "Номер в реестре", 109, {}},
        {"PROGRAMVERSION", "Версия отправившей программы", 136, {}},
        {"TS_GETDOCUMENTFILE", "Дата запроса НИРТом текста документа", 223, "00.00.0000 00:00:00"},
        {"VIMIS_STATUS", "Статус ВИМИС", 191, {}},
    };
    return columns;
}

const std::vector<GridColumn>& signerColumns()
{
    // TS and TS_SIGN get the full timestamp sample, so both times fit in the panel.
    static const std::vector<GridColumn> columns = {
        {"NAME", "Пользователь", 90, {}},
        {"FIO", "ФИО", 161, {}},
        {"TS", "На подпись", 120, "00.00.0000 00:00:00"},
        {"TS_SIGN", "Подписано", 120, "00.00.0000 00:00:00"},
    };
    return columns;
}

} // namespace nirt::desk
