#pragma once
#include "desk/Folder.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace nirt::desk {

// Who is looking at the list: the organisation, the user's LOCALID and his two rights.
struct Viewer {
    QString organization;
    QString signerId;
    bool localAdmin = false;
    bool signOrganization = false;

    static Viewer fromSession();
};

// The filters of the top panel; no kind means every kind ("<Все>"), whatever a real kind's
// key is ("0" and the empty one included).
struct ListFilter {
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QString> kind;
    // Documents whose number or patient's surname begins with it, in any letter case; blank: all.
    QString search = {};
};

enum class SortMarker { None, Ascending, Descending };

// The text of the document list as separate lines, the last one always the sort,
// and the values its "?" placeholders take, in order.
class DocumentListQuery {
public:
    // Every field of the list in select order; a field's 1-based position is its sort number.
    static const QStringList& selectFields();
    // Position (1-based) of a field of the select list, 0 when it is not there.
    static int fieldPosition(const QString& field);

    void build(Folder folder, const Viewer& viewer, const ListFilter& filter);

    // "order by N" becomes "order by N descending"; anything else becomes "order by N".
    void sortBy(int position);
    SortMarker marker(int position) const;

    QString sql() const { return lines_.join(QLatin1Char('\n')); }
    const QStringList& lines() const { return lines_; }
    const QVariantList& params() const { return params_; }
    bool isEmpty() const { return lines_.isEmpty(); }

private:
    QStringList lines_;
    QVariantList params_;
};

} // namespace nirt::desk
