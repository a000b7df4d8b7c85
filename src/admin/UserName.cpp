/*
 * Checks user names against the directory's rules and turns a valid one into a quoted account
 * identifier. checkLetters holds the character rule that both public functions use. CheckUserName
 * adds the reserved-name test for a name about to be stored, and UserAccountIdentifier adds the
 * length limit before quoting.
 */
#include "admin/UserName.h"

#include "platform/Error.h"

using nirt::Error;

namespace {

// The width of S_USER.NAME.
constexpr int kMaxNameLength = 20;

// Only ASCII capitals count, so lower-case and Cyrillic letters are refused.
bool isLatinCapital(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }

bool isNameChar(QChar c)
{
    return isLatinCapital(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')
        || c == QLatin1Char('$');
}

void checkLetters(const QString& name)
{
    // An empty name fails here with the first-letter message.
    if (name.isEmpty() || !isLatinCapital(name.front()))
        throw Error(QStringLiteral("Имя пользователя должно начинаться с латинской буквы!"));
    for (const QChar c : name)
        if (!isNameChar(c))
            throw Error(QStringLiteral(
                "В имени пользователя допускаются только цифры, латинские буквы и символы \"_\",\"$\"!"));
}

} // namespace

const QStringList& ReservedUserNames()
{
    // Built once, on the first call.
    static const QStringList names{
        QStringLiteral("USER"),      QStringLiteral("SYSDBA"),        QStringLiteral("GRANT"),
        QStringLiteral("SELECT"),    QStringLiteral("TO"),            QStringLiteral("GROUP"),
        QStringLiteral("INSERT"),    QStringLiteral("DELETE"),        QStringLiteral("FROM"),
        QStringLiteral("ON"),        QStringLiteral("SET"),           QStringLiteral("NULL"),
        QStringLiteral("EXECUTE"),   QStringLiteral("BY"),            QStringLiteral("PUBLIC"),
        QStringLiteral("DATE"),      QStringLiteral("ALL"),           QStringLiteral("ADMIN"),
        QStringLiteral("DEFAULT"),   QStringLiteral("ALTER"),         QStringLiteral("TABLE"),
        QStringLiteral("PROCEDURE"), QStringLiteral("VIEW"),          QStringLiteral("TRIGGER"),
        QStringLiteral("GENERATOR"), QStringLiteral("DOMAIN"),        QStringLiteral("FUNCTION"),
        QStringLiteral("FILTER"),    QStringLiteral("DECLARE"),       QStringLiteral("BLOB"),
        QStringLiteral("CHAR"),      QStringLiteral("INT"),           QStringLiteral("EXCEPTION"),
        QStringLiteral("EXTERNAL"),  QStringLiteral("RETURNS"),       QStringLiteral("CREATE"),
        QStringLiteral("ADMINISTRATOR"), QStringLiteral("TORNWEB"),   QStringLiteral("COMPLAINT-TORNPRO"),
    };
    return names;
}

void CheckUserName(const QString& name)
{
    // The match is exact and case-sensitive, so "ADMIN" is refused but "ADMIN1" is not.
    if (ReservedUserNames().contains(name))
        throw Error(QStringLiteral("Нельзя использовать \"") + name
                    + QStringLiteral("\" в качестве имени пользователя!"));
    // The reserved test runs first, so a reserved name gets its own message rather than the letter
    // rule's.
    checkLetters(name);
}

QString UserAccountIdentifier(const QString& name)
{
    // Example: "SELECT" passes the rule and becomes "\"SELECT\""; "ivanov" fails at its first
    // letter.
    checkLetters(name);
    // A longer name cannot be a row of S_USER, so no account of ours goes by it.
    if (name.size() > kMaxNameLength)
        throw Error(QStringLiteral("Недопустимое имя пользователя (") + name + QStringLiteral(")!"));
    // Quoted, a reserved word names the account too; the rule above keeps quotes out of it.
    return QLatin1Char('"') + name + QLatin1Char('"');
}
