/*
 * Builds, as text with every value quoted inline, the document-list statement and the
 * error-clearing update, so that tests can compare the program's own statements with these.
 * `literalListSql` joins a fixed 34-column select, one folder's where clause, the optional date
 * and kind filters, and the sort line with newlines. `literalListPosition` maps a field name to
 * its 1-based place in that select list. `quoted` doubles apostrophes for every value put into the
 * text.
 */
#pragma once
// The document list's statement as it was first written: 34 columns, "distinct", the signer
// rows joined, and the values put into the text between quotes. Tests and benchmarks compare
// the program's list with it.
#include "desk/DocumentListQuery.h"

#include <QString>

namespace nirt::test {

// Copies the argument before `replace`, because `replace` changes the string in place. For
// example, D'1 becomes 'D''1'.
inline QString quoted(const QString& v)
{
    return QLatin1Char('\'') + QString(v).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// `order` is the sort line, "order by 1" for a freshly chosen folder.
inline QString literalListSql(desk::Folder folder, const desk::Viewer& v, const desk::ListFilter& filter = {},
                              const QString& order = QStringLiteral("order by 1"))
{
    const QString org = quoted(v.organization);
    const QString me = quoted(v.signerId);
    // `ordinary` narrows the signing folders to the user's own rows. `noOrgRights` narrows the
    // other folders only when the user lacks organisation signing rights as well.
    const bool ordinary = !v.localAdmin;
    const bool noOrgRights = !v.localAdmin && !v.signOrganization;
    QStringList lines;
    // Columns from signs are never selected, so a document joined to several signer rows yields
    // identical rows, which `distinct` collapses.
    lines << QStringLiteral(
        "select distinct EMD.ts, EMD.documentnumber, EMD.creationdate, S_KIND.NAME KIND_NAME, EMD.p_surname, "
        "EMD.p_name, EMD.p_patrname, EMD.p_birthdate, EMD.p_gender, EMD.p_snils, EMD.p_enp, EMD.description, "
        "EMD.replace_root, EMD.replace_version, EMD.PROGRAMVERSION, EMD.ts_send, EMD.error, EMD.registrationdate, "
        "EMD.emdrid, EMD.id, EMD.localuid, EMD.kind, EMD.organization, EMD.p_localid, EMD.signer_id, EMD.xml, "
        "EMD.text, EMD.ts_response, EMD.text_response, S_KIND.CNT_SIGNERS, EMD.TS_GETDOCUMENTFILE, "
        "EMD.SYNC_RESPONSE, EMD.VIMIS_STATUS, EMD.TRY_COUNT from EMD left join S_KIND on (S_KIND.ID=EMD.KIND) ");
    QString line;
    switch (folder) {
    case desk::Folder::ToSign:
        // In this folder, a document is one that is unsent and has an unsigned signer row. An
        // ordinary user sees it only as its author or as one of its signers.
        line = "join signs on (signs.EMDID=EMD.ID) where EMD.ORGANIZATION=" + org + " "
               + "and EMD.TS_SEND is null and signs.TS_SIGN is null "
               + (ordinary ? "and (EMD.SIGNER_ID=" + me + " or signs.SIGNER_ID=" + me + ")" : QString());
        break;
    case desk::Folder::Signed:
        // "Signed" means that no signer row is left unsigned and that the document is neither sent
        // nor released.
        line = "where EMD.ORGANIZATION=" + org + " "
               + "and not exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_Sign is null) "
               + "and EMD.TS_SEND is null and TS_MO_SIGN is null "
               + (noOrgRights ? "and EMD.SIGNER_ID=" + me : QString());
        break;
    case desk::Folder::Countersign:
        // This folder filters on the signer row's SIGNER_ID. The next folder filters on the
        // document's SIGNER_ID instead.
        line = "join signs on (signs.EMDID=EMD.ID) where EMD.ORGANIZATION=" + org + " "
               + "and signs.TS_Sign is null and TS_MO_SIGN is null and EMD.TS_SEND is null "
               + (ordinary ? "and signs.SIGNER_ID=" + me : QString());
        break;
    case desk::Folder::SentForCountersign:
        line = "join signs on (signs.EMDID=EMD.ID) where EMD.ORGANIZATION=" + org + " "
               + "and signs.TS_Sign is null and EMD.TS_SEND is null and TS_MO_SIGN is null "
               + (ordinary ? "and EMD.SIGNER_ID=" + me : QString());
        break;
    case desk::Folder::Sent:
        line = "where EMD.ORGANIZATION=" + org + " " + "and (TS_SEND is not null or TS_MO_SIGN is not null)"
               + (noOrgRights ? "and EMD.SIGNER_ID=" + me : QString());
        break;
    case desk::Folder::Registered:
        line = "where EMD.ORGANIZATION=" + org + " " + "and TS_SEND is not null and EMD.EMDRID is not null "
               + (noOrgRights ? "and EMD.SIGNER_ID=" + me : QString());
        break;
    case desk::Folder::SentWithError:
        line = "where EMD.ORGANIZATION=" + org + " "
               + "and TS_SEND is not null and EMD.TS_RESPONSE is not null and EMD.EMDRID is null "
               + (noOrgRights ? "and EMD.SIGNER_ID=" + me : QString());
        break;
    }
    lines << line;
    const QString dateFormat = QStringLiteral("dd.MM.yyyy");
    // Each filter is its own line starting with "and", so it extends whichever where clause the
    // folder chose. Dates are quoted as dd.MM.yyyy.
    if (filter.from)
        lines << "and cast(EMD.TS as date)>=" + quoted(filter.from->toString(dateFormat));
    if (filter.to)
        lines << "and cast(EMD.TS as date)<=" + quoted(filter.to->toString(dateFormat));
    if (filter.kind)
        lines << "and EMD.KIND=" + quoted(*filter.kind);
    lines << order;
    return lines.join(QLatin1Char('\n'));
}

// Sort position of a field in that statement's select list.
inline int literalListPosition(const QString& field)
{
    // The names are in the same order as the select list, including the aliases KIND_NAME and
    // CNT_SIGNERS.
    static const QStringList fields = {
        "TS", "DOCUMENTNUMBER", "CREATIONDATE", "KIND_NAME", "P_SURNAME", "P_NAME", "P_PATRNAME",
        "P_BIRTHDATE", "P_GENDER", "P_SNILS", "P_ENP", "DESCRIPTION", "REPLACE_ROOT", "REPLACE_VERSION",
        "PROGRAMVERSION", "TS_SEND", "ERROR", "REGISTRATIONDATE", "EMDRID", "ID", "LOCALUID", "KIND",
        "ORGANIZATION", "P_LOCALID", "SIGNER_ID", "XML", "TEXT", "TS_RESPONSE", "TEXT_RESPONSE",
        "CNT_SIGNERS", "TS_GETDOCUMENTFILE", "SYNC_RESPONSE", "VIMIS_STATUS", "TRY_COUNT",
    };
    // `indexOf` returns -1 for an unknown name, so the result is 0. A known name gets its 1-based
    // position, for example "p_surname" gives 5.
    return static_cast<int>(fields.indexOf(field.toUpper())) + 1;
}

// "Очистить ошибки" as first written: the organisation and, for a user who is no local
// administrator, his LOCALID put into the text.
inline QString literalClearErrorsSql(const QString& organization, const QString& signerIdOrEmpty)
{
    // The update resets sent, unregistered documents whose error matches one of the listed texts,
    // unless another registered document has the same number, kind and organisation. The signer
    // condition is added only for a non-empty ID.
    return QStringLiteral(
               "update EMD EMD1 set TS_SEND=null, ERROR=null, TS_RESPONSE=null, TEXT_RESPONSE=null, TRY_COUNT=0, "
               "SYNC_RESPONSE=null,TS_MO_SIGN=current_timestamp WHERE TS_SEND is not null and EMDRID is null and "
               "(ERROR='Непредвиденная ошибка' or ERROR starting with 'Сервис предоставляющей ИС не доступен' or "
               "ERROR starting with 'ЭП МО не верна: ' or ERROR starting with 'ЭП сотрудника не верна' or "
               "ERROR='Внутренняя ошибка ГИП при создании пациента' or ERROR containing 'Internal error') and "
               "not exists (select ID from EMD EMD2 where EMD2.EMDRID is not null and "
               "EMD2.DOCUMENTNUMBER=EMD1.DOCUMENTNUMBER and EMD2.KIND=EMD1.KIND and "
               "EMD2.ORGANIZATION=EMD1.ORGANIZATION) and ORGANIZATION='")
           + QString(organization).replace(QLatin1Char('\''), QStringLiteral("''")) + QStringLiteral("' ")
           + (signerIdOrEmpty.isEmpty() ? QString() : "and SIGNER_ID=" + quoted(signerIdOrEmpty));
}

} // namespace nirt::test
