#include "desk/DocumentListQuery.h"

#include "app/Session.h"

namespace nirt::desk {

namespace {

// The select list of the document query: what the grid shows and what the actions on the
// current document read (its ID, kind and organisation, and the ids of its blobs, which are
// read only when an action asks for them). The sort numbers of the grid's titles are positions in it.
const QString kSelect = QStringLiteral(
    "select EMD.ts, EMD.documentnumber, EMD.creationdate, S_KIND.NAME KIND_NAME, EMD.p_surname, "
    "EMD.p_name, EMD.p_patrname, EMD.p_birthdate, EMD.p_gender, EMD.p_snils, EMD.p_enp, EMD.description, "
    "EMD.PROGRAMVERSION, EMD.ts_send, EMD.error, EMD.registrationdate, EMD.emdrid, EMD.id, EMD.kind, "
    "EMD.organization, EMD.xml, EMD.text, EMD.TS_GETDOCUMENTFILE, EMD.SYNC_RESPONSE, EMD.VIMIS_STATUS, "
    "EMD.TRY_COUNT from EMD left join S_KIND on (S_KIND.ID=EMD.KIND) ");

const QString kOrderBy = QStringLiteral("order by ");
const QString kDescending = QStringLiteral(" descending");

} // namespace

Viewer Viewer::fromSession()
{
    return {pORGANIZATION_ID, pSIGNER_ID, nirt::isFlag(pLocalAdmin), nirt::isFlag(pSIGN_ORGANIZATION)};
}

QString folderName(Folder folder)
{
    switch (folder) {
    case Folder::ToSign: return QStringLiteral("На подпись");
    case Folder::Signed: return QStringLiteral("Подписанные (для отправки в НИРТ)");
    case Folder::Countersign: return QStringLiteral("На визировании у меня");
    case Folder::SentForCountersign: return QStringLiteral("Отправлены на визирование");
    case Folder::Sent: return QStringLiteral("Отправленные в НИРТ");
    case Folder::Registered: return QStringLiteral("Успешно зарегистрированные в НИРТ");
    case Folder::SentWithError: return QStringLiteral("Отправленные в НИРТ с ошибкой");
    }
    return {};
}

const QStringList& DocumentListQuery::selectFields()
{
    static const QStringList fields = {
        "TS", "DOCUMENTNUMBER", "CREATIONDATE", "KIND_NAME", "P_SURNAME", "P_NAME", "P_PATRNAME",
        "P_BIRTHDATE", "P_GENDER", "P_SNILS", "P_ENP", "DESCRIPTION", "PROGRAMVERSION", "TS_SEND", "ERROR",
        "REGISTRATIONDATE", "EMDRID", "ID", "KIND", "ORGANIZATION", "XML", "TEXT", "TS_GETDOCUMENTFILE",
        "SYNC_RESPONSE", "VIMIS_STATUS", "TRY_COUNT",
    };
    return fields;
}

int DocumentListQuery::fieldPosition(const QString& field)
{
    return static_cast<int>(selectFields().indexOf(field.toUpper())) + 1;
}

void DocumentListQuery::build(Folder folder, const Viewer& v, const ListFilter& filter)
{
    lines_.clear();
    params_.clear();
    lines_ << kSelect;

    // Each folder's condition with "?" where the organisation and the user go, and the
    // restriction added for users without the rights that lift it. The folders that look at
    // the signer rows ask whether such a row exists rather than joining them: a document is
    // listed once without a duplicate-removing sort over every row.
    const bool ordinary = !v.localAdmin;
    const bool noOrgRights = !v.localAdmin && !v.signOrganization;
    QString line;
    params_ << v.organization;
    switch (folder) {
    case Folder::ToSign:
        line = QStringLiteral("where EMD.ORGANIZATION=? and EMD.TS_SEND is null "
                              "and exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_SIGN is null ");
        if (ordinary) {
            line += QStringLiteral("and (EMD.SIGNER_ID=? or signs.SIGNER_ID=?)");
            params_ << v.signerId << v.signerId;
        }
        line += QStringLiteral(") ");
        break;
    case Folder::Signed:
        line = QStringLiteral("where EMD.ORGANIZATION=? "
                              "and not exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_Sign is null) "
                              "and EMD.TS_SEND is null and TS_MO_SIGN is null ");
        if (noOrgRights) {
            line += QStringLiteral("and EMD.SIGNER_ID=?");
            params_ << v.signerId;
        }
        break;
    case Folder::Countersign:
        line = QStringLiteral("where EMD.ORGANIZATION=? and EMD.TS_MO_SIGN is null and EMD.TS_SEND is null "
                              "and exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_Sign is null ");
        if (ordinary) {
            line += QStringLiteral("and signs.SIGNER_ID=?");
            params_ << v.signerId;
        }
        line += QStringLiteral(") ");
        break;
    case Folder::SentForCountersign:
        line = QStringLiteral("where EMD.ORGANIZATION=? and EMD.TS_SEND is null and EMD.TS_MO_SIGN is null "
                              "and exists(select * from signs where signs.EMDID=EMD.ID and signs.TS_Sign is null) ");
        if (ordinary) {
            line += QStringLiteral("and EMD.SIGNER_ID=?");
            params_ << v.signerId;
        }
        break;
    case Folder::Sent:
        line = QStringLiteral("where EMD.ORGANIZATION=? and (TS_SEND is not null or TS_MO_SIGN is not null)");
        if (noOrgRights) {
            line += QStringLiteral("and EMD.SIGNER_ID=?");
            params_ << v.signerId;
        }
        break;
    case Folder::Registered:
    case Folder::SentWithError:
        line = folder == Folder::Registered
                   ? QStringLiteral("where EMD.ORGANIZATION=? and TS_SEND is not null and EMD.EMDRID is not null ")
                   : QStringLiteral("where EMD.ORGANIZATION=? "
                                    "and TS_SEND is not null and EMD.TS_RESPONSE is not null and EMD.EMDRID is null ");
        if (noOrgRights) {
            line += QStringLiteral("and EMD.SIGNER_ID=?");
            params_ << v.signerId;
        }
        break;
    }
    // A value outside the folders lists nothing rather than everything.
    if (line.isEmpty())
        line = QStringLiteral("where EMD.ORGANIZATION=? and 1=0 ");
    lines_ << line;

    if (filter.from) {
        lines_ << QStringLiteral("and cast(EMD.TS as date)>=?");
        params_ << *filter.from;
    }
    if (filter.to) {
        lines_ << QStringLiteral("and cast(EMD.TS as date)<=?");
        params_ << *filter.to;
    }
    if (filter.kind) {
        lines_ << QStringLiteral("and EMD.KIND=?");
        params_ << *filter.kind;
    }
    const QString search = filter.search.trimmed();
    if (!search.isEmpty()) {
        // Upper-cased by the server on both sides, so that the expression indexes on the two
        // columns serve it; the cast lets a prefix longer than a column through without an error.
        lines_ << QStringLiteral("and (upper(EMD.DOCUMENTNUMBER) starting with upper(cast(? as varchar(50))) "
                                 "or upper(EMD.P_SURNAME) starting with upper(cast(? as varchar(50))))");
        params_ << search.left(50) << search.left(50);
    }
    lines_ << kOrderBy + QLatin1Char('1');
}

void DocumentListQuery::sortBy(int position)
{
    if (lines_.isEmpty() || position <= 0)
        return;
    const QString asc = kOrderBy + QString::number(position);
    QString& last = lines_.last();
    last = last == asc ? asc + kDescending : asc;
}

SortMarker DocumentListQuery::marker(int position) const
{
    if (lines_.isEmpty() || position <= 0)
        return SortMarker::None;
    const QString asc = kOrderBy + QString::number(position);
    if (lines_.last() == asc)
        return SortMarker::Ascending;
    if (lines_.last() == asc + kDescending)
        return SortMarker::Descending;
    return SortMarker::None;
}

} // namespace nirt::desk
