/*
 * Creates and drops databases and runs SQL scripts one statement at a time. splitScript is a small
 * state machine that cuts the text at semicolons found in plain code only. It drops comments and
 * keeps quoted text intact. runScript runs the pieces through one Transaction and turns a bare
 * "commit" into a commit of it.
 */
#include "store/Script.h"
#include "store/Cp1251.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <ibase.h>

namespace nirt::store {

void createDatabase(Database& db)
{
    Status st;
    FbOwned<Firebird::IXpbBuilder> dpb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    st.check();
    dpb->insertString(&st, isc_dpb_user_name, toCp1251(db.userName()).constData());
    dpb->insertString(&st, isc_dpb_password, toCp1251(password(db)).constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
    dpb->insertString(&st, isc_dpb_set_db_charset, "WIN1251");
    dpb->insertInt(&st, isc_dpb_page_size, 8192);
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    st.check();
    FbRef<Firebird::IProvider> provider(master()->getDispatcher());
    const QByteArray path = db.databaseName().toUtf8();
    FbRef<Firebird::IAttachment> att(
        provider->createDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
    st.check();
    // The new attachment is detached at once; db.open() then attaches through db, so db holds its
    // own attachment.
    att->detach(&st);
    st.check();
    // After a successful detach the interface is gone, so the reference gives it up instead of
    // releasing it again.
    att.release();
    db.open();
}

void dropDatabase(Database& db)
{
    // Dropping needs an attachment, so one is opened if db has none.
    if (!db.connected())
        db.open();
    Status st;
    db.attachment()->dropDatabase(&st);
    st.check();
    db.forget();
}

QStringList splitScript(const QString& script)
{
    QStringList out;
    QString cur;
    enum { Code, Quote, DQuote, Line, Block } state = Code;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script[i];
        // Past the end, n is a null QChar, so a trailing '-' or '/' never starts a comment.
        const QChar n = i + 1 < script.size() ? script[i + 1] : QChar();
        switch (state) {
        case Code:
            if (c == QLatin1Char('\'')) state = Quote;
            else if (c == QLatin1Char('"')) state = DQuote;
            else if (c == QLatin1Char('-') && n == QLatin1Char('-')) { state = Line; ++i; continue; }
            else if (c == QLatin1Char('/') && n == QLatin1Char('*')) { state = Block; ++i; continue; }
            else if (c == QLatin1Char(';')) {
                // Empty pieces are dropped: "a; ;b" gives "a" and "b".
                if (!cur.trimmed().isEmpty())
                    out.append(cur.trimmed());
                cur.clear();
                continue;
            }
            cur.append(c);
            break;
        case Quote:
            cur.append(c);
            if (c == QLatin1Char('\'')) state = Code;
            break;
        case DQuote:
            cur.append(c);
            if (c == QLatin1Char('"')) state = Code;
            break;
        case Line:
            // A line comment ends at its newline, which is kept so the text on either side stays
            // apart.
            if (c == QLatin1Char('\n')) { state = Code; cur.append(c); }
            break;
        case Block:
            if (c == QLatin1Char('*') && n == QLatin1Char('/')) { state = Code; ++i; }
            break;
        }
    }
    // A last statement without a closing semicolon is still returned.
    if (!cur.trimmed().isEmpty())
        out.append(cur.trimmed());
    return out;
}

void runScript(Database& db, const QString& script)
{
    Transaction tr(db);
    for (const QString& stmt : splitScript(script)) {
        // The whole trimmed statement is compared, so "commit work" runs as ordinary SQL through
        // Query.
        if (stmt.compare(QLatin1String("commit"), Qt::CaseInsensitive) == 0) {
            tr.commit();
            continue;
        }
        Query q(tr);
        q.setSql(stmt);
        q.execute();
    }
    // If a statement throws, this commit is skipped and the Transaction destructor rolls back what
    // was not yet committed.
    tr.commit();
}

} // namespace nirt::store
