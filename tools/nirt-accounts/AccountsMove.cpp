#include "AccountsMove.h"

#include "app/AccountsMode.h"
#include "platform/Error.h"
#include "store/Accounts.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/Script.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace nirt::accounts {

namespace {

using store::Query;
using store::Transaction;

void exec(Transaction& tr, const QString& sql, const QVariantList& params = {})
{
    Query q(tr);
    q.setSql(sql);
    q.execute(params);
}

QString accountIdentifier(const QString& name)
{
    // Names come from S_USER, whose rule the client keeps; anything else is refused, not quoted around.
    static const QRegularExpression rule(QStringLiteral("^[A-Z][A-Z0-9_$]{0,19}$"));
    if (!rule.match(name).hasMatch())
        throw nirt::Error(QStringLiteral("Имя \"%1\" не может быть именем учетной записи.").arg(name));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Names that are never a directory account: SYSDBA, the tables' owner and whoever moves the site.
QSet<QString> exempt(Transaction& tr, const QString& mover)
{
    Query q(tr);
    q.setSql(QStringLiteral("select trim(RDB$OWNER_NAME) from RDB$RELATIONS where RDB$RELATION_NAME='S_USER'"));
    q.open();
    QSet<QString> names{QStringLiteral("SYSDBA"), mover.toUpper()};
    if (!q.isEmpty())
        names.insert(q.field(0, 0).asString().trimmed().toUpper());
    return names;
}

struct User {
    QString name;
    QString passw;
    bool admin = false;
};

QList<User> directory(Transaction& tr)
{
    Query q(tr);
    q.setSql(QStringLiteral("select NAME, PASSW, LOCALADMIN from S_USER order by NAME"));
    q.open();
    QList<User> users;
    for (q.first(); !q.eof(); q.next())
        users.append({q.field(QStringLiteral("NAME")).asString(), q.field(QStringLiteral("PASSW")).asString(),
                      q.field(QStringLiteral("LOCALADMIN")).asString() == QLatin1String("+")});
    return users;
}

// Removes what the rules script made; the trigger of S_USER only when asked (a move back drops
// it first to restore the passwords). Best effort after a failed move: what is missing is skipped.
void removeRules(store::Database& db, bool userTrigger, bool bestEffort)
{
    QStringList steps;
    if (userTrigger)
        steps << QStringLiteral("drop trigger S_USER_RIGHTS");
    steps << QStringLiteral("drop trigger EMD_RIGHTS") << QStringLiteral("drop trigger SIGNS_RIGHTS")
          << QStringLiteral("drop procedure NIRT_WHO") << QStringLiteral("drop exception E_NIRT_RIGHTS")
          << QStringLiteral("drop table S_USER_PASSW_KEPT")
          // Dropping the role ends every grant of it; the outside component keeps its account.
          << QStringLiteral("drop role ") + PersonalAccountsRole();
    // One transaction each: an object goes only after those that depend on it are gone.
    for (const QString& step : steps) {
        Transaction tr(db);
        tr.start();
        try {
            exec(tr, step);
            tr.commit();
        } catch (...) {
            tr.rollback();
            if (!bestEffort)
                throw;
        }
    }
}

} // namespace

QStringList scriptStatements(const QString& script)
{
    // Regions between "set term" lines: with ";" the store's splitter (quotes and comments
    // understood); with another terminator a statement ends at a line that ends with it.
    static const QRegularExpression setTerm(QStringLiteral("^\\s*set\\s+term\\s+(\\S+?)\\s*\\S*\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    QString terminator = QStringLiteral(";");
    QString region;
    auto flush = [&] {
        if (terminator == QLatin1String(";")) {
            out += store::splitScript(region);
        } else {
            QString stmt;
            for (const QString& line : region.split(QLatin1Char('\n'))) {
                const QString t = line.trimmed();
                if (t.endsWith(terminator)) {
                    stmt += t.left(t.size() - terminator.size());
                    if (!stmt.trimmed().isEmpty())
                        out.append(stmt.trimmed());
                    stmt.clear();
                } else {
                    stmt += line + QLatin1Char('\n');
                }
            }
            if (!stmt.trimmed().isEmpty())
                throw nirt::Error(QStringLiteral("Незавершенная команда в сценарии: ") + stmt.trimmed().left(60));
        }
        region.clear();
    };
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        const auto m = setTerm.match(line);
        if (!m.hasMatch()) {
            region += line + QLatin1Char('\n');
            continue;
        }
        flush();
        // "set term ^;" names the new terminator and ends with the old one.
        QString next = m.captured(1);
        const QString whole = line.trimmed();
        if (whole.endsWith(terminator) && next.endsWith(terminator) && next.size() > terminator.size())
            next.chop(terminator.size());
        terminator = next;
    }
    flush();
    return out;
}

void runRulesScript(store::Database& db, const QString& script)
{
    Transaction tr(db);
    tr.start();
    for (const QString& stmt : scriptStatements(script)) {
        if (stmt.compare(QLatin1String("commit"), Qt::CaseInsensitive) == 0) {
            tr.commit();
            tr.start();
            continue;
        }
        exec(tr, stmt);
    }
    tr.commit();
}

bool personalAccountsInPlace(store::Database& db)
{
    Transaction tr(db);
    tr.start();
    Query q(tr);
    q.setSql(QStringLiteral("select count(*) from RDB$ROLES where RDB$ROLE_NAME=?"));
    q.open({PersonalAccountsRole()});
    const bool there = q.field(0, 0).asInt() > 0;
    q.close();
    tr.commit();
    return there;
}

QString unknownPassword()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString pw;
    for (int i = 0; i < 20; ++i)
        pw.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]));
    return pw;
}

MoveReport moveOver(store::Database& db, store::Accounts& acc, const QString& rulesScript)
{
    if (personalAccountsInPlace(db))
        throw nirt::Error(QStringLiteral("База данных уже работает с личными учетными записями."));
    MoveReport report;
    QList<User> users;
    QSet<QString> skip;
    {
        Transaction tr(db);
        tr.start();
        users = directory(tr);
        skip = exempt(tr, db.userName());
        tr.commit();
    }
    for (const User& u : users)
        accountIdentifier(u.name); // refuse before anything changes

    Transaction tr(db);
    QStringList made;
    try {
        runRulesScript(db, rulesScript);
        tr.start();
        for (const User& u : users) {
            exec(tr, QStringLiteral("insert into S_USER_PASSW_KEPT (NAME, PASSW) values (?, ?)"),
                 {u.name, u.passw.isEmpty() ? QVariant() : QVariant(u.passw)});
            if (skip.contains(u.name)) {
                report.skipped.append(u.name);
                continue;
            }
            // Administrators grant the role to the users they add.
            exec(tr, QStringLiteral("grant %1 to %2%3")
                         .arg(PersonalAccountsRole(), accountIdentifier(u.name),
                              u.admin ? QStringLiteral(" with admin option") : QString()));
            if (acc.exists(u.name)) {
                report.existing.append(u.name);
                continue;
            }
            // An administrator logged in with the site's password, not his PASSW.
            const bool known = !u.passw.isEmpty() && !u.admin;
            acc.add(u.name, known ? u.passw : unknownPassword(), u.admin);
            made.append(u.name);
            (known ? report.created : report.withoutPassword).append(u.name);
            exec(tr, QStringLiteral("update S_USER_PASSW_KEPT set CREATED=1 where NAME=?"), {u.name});
        }
        // The rules keep it null from now on.
        exec(tr, QStringLiteral("update S_USER set PASSW=null"));
        tr.commit();
    } catch (...) {
        // Nothing of a failed move stays: the site keeps working the shared way.
        try {
            if (tr.active())
                tr.rollback();
        } catch (...) {
            // the failure that stopped the move is what must be seen
        }
        removeRules(db, true, true);
        for (const QString& name : made) {
            try {
                acc.drop(name);
            } catch (...) {
                // as above
            }
        }
        throw;
    }
    return report;
}

MoveReport moveBack(store::Database& db, store::Accounts& acc)
{
    if (!personalAccountsInPlace(db))
        throw nirt::Error(QStringLiteral("База данных не работает с личными учетными записями."));
    MoveReport report;
    Transaction tr(db);
    tr.start();
    const QSet<QString> skip = exempt(tr, db.userName());
    const QList<User> users = directory(tr);
    QHash<QString, std::pair<QVariant, bool>> kept; // name -> PASSW, account made by the move
    {
        Query q(tr);
        q.setSql(QStringLiteral("select NAME, PASSW, CREATED from S_USER_PASSW_KEPT"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            kept.insert(q.field(QStringLiteral("NAME")).asString(),
                        {q.field(QStringLiteral("PASSW")).value(), q.field(QStringLiteral("CREATED")).asInt() == 1});
    }
    // The rule that keeps PASSW empty goes first.
    exec(tr, QStringLiteral("drop trigger S_USER_RIGHTS"));
    tr.commit();
    tr.start();
    QStringList toDrop;
    for (const User& u : users) {
        const auto it = kept.constFind(u.name);
        if (it != kept.constEnd()) {
            exec(tr, QStringLiteral("update S_USER set PASSW=? where NAME=?"), {it->first, u.name});
            if (it->second)
                toDrop.append(u.name);
        } else if (u.passw.isEmpty()) {
            // Added while accounts were personal: no password anybody knows until one is set.
            exec(tr, QStringLiteral("update S_USER set PASSW=? where NAME=?"), {unknownPassword().left(20), u.name});
            report.withoutPassword.append(u.name);
            if (!skip.contains(u.name))
                toDrop.append(u.name);
        }
    }
    tr.commit();
    removeRules(db, false, false);
    for (const QString& name : toDrop) {
        if (acc.exists(name)) {
            acc.drop(name);
            report.dropped.append(name);
        }
    }
    return report;
}

} // namespace nirt::accounts
