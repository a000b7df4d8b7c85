/*
 * Checks the user-name rules applied before a new S_USER record is posted, and the quoting of
 * names used as account identifiers. validate builds an in-memory record set with the user fields,
 * appends a new user and fills the name and person fields. It then returns the message
 * qSUserBeforePost raises, or "<no error>". The cases fix which rule fires as well as their order:
 * required fields first, reserved names before the character rules, and the first-letter rule
 * before the character rule.
 */
#include "admin/UserName.h"
#include "admin/UserRecord.h"
#include "store/RecordSet.h"

#include "MessageOf.h"

#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

const std::string kFirstLetter = "Имя пользователя должно начинаться с латинской буквы!";
const std::string kChars = "В имени пользователя допускаются только цифры, латинские буквы и символы \"_\",\"$\"!";
// What messageOf returns when the call raised nothing.
const std::string kOk = "<no error>";

// The checks before posting, on a new user's record with the given name and surname.
std::string validate(const QString& name, const QString& fam = QStringLiteral("Иванов"))
{
    nirt::store::RecordSet ds;
    DefineUserFields(ds);
    // Runs after DefineUserFields because it appends a row to the record set whose fields that
    // call defines.
    AppendNewUser(ds, QStringLiteral("ORG1"));
    ds.setValue(QStringLiteral("NAME"), name);
    ds.setValue(QStringLiteral("FAM"), fam);
    ds.setValue(QStringLiteral("IM"), QStringLiteral("Иван"));
    ds.setValue(QStringLiteral("OT"), QStringLiteral("Иванович"));
    return messageOf([&] { qSUserBeforePost(ds); });
}

// Builds the exact refusal text for a reserved name, with the name in double quotes.
std::string reserved(const QString& name)
{
    return "Нельзя использовать \"" + name.toStdString() + "\" в качестве имени пользователя!";
}

} // namespace

TEST(UserName, RulesInOrder)
{
    struct Case {
        QString name;
        QString fam;
        std::string expected;
    };
    // "Latin letters" here means upper case only: a lower-case first letter fails the first-letter
    // rule, and a lower-case letter later fails the character rule. "PЕТРОВ" starts with a Latin P
    // followed by Cyrillic letters, so only the character rule catches it; " IVANOV" fails both
    // rules and gets the first-letter message.
    const Case cases[] = {
        {QStringLiteral("IVANOV"), QStringLiteral("Иванов"), kOk},
        {QStringLiteral("A_1$"), QStringLiteral("Иванов"), kOk},
        {QStringLiteral("Z9"), QStringLiteral("Иванов"), kOk},
        {QString(), QStringLiteral("Иванов"), "Поле 'Имя пользователя' не должно быть пустым."},
        {QStringLiteral("   "), QStringLiteral("Иванов"), "Поле 'Имя пользователя' не должно быть пустым."},
        // required fields come before the name's own rules
        {QStringLiteral("ADMIN"), QStringLiteral("  "), "Поле 'Фамилия' не должно быть пустым."},
        {QStringLiteral("ADMIN"), QStringLiteral("Иванов"), reserved(QStringLiteral("ADMIN"))},
        {QStringLiteral("COMPLAINT-TORNPRO"), QStringLiteral("Иванов"), reserved(QStringLiteral("COMPLAINT-TORNPRO"))},
        // whole names only
        {QStringLiteral("ADMIN1"), QStringLiteral("Иванов"), kOk},
        {QStringLiteral("1ABC"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral("_ABC"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral(" IVANOV"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral("ivanov"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral("ИВАНОВ"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral("admin"), QStringLiteral("Иванов"), kFirstLetter},
        {QStringLiteral("AB-C"), QStringLiteral("Иванов"), kChars},
        {QStringLiteral("AB C"), QStringLiteral("Иванов"), kChars},
        {QStringLiteral("IVaNOV"), QStringLiteral("Иванов"), kChars},
        {QStringLiteral("IVAN'OV"), QStringLiteral("Иванов"), kChars},
        {QStringLiteral("IVAN\"OV"), QStringLiteral("Иванов"), kChars},
        {QStringLiteral("PЕТРОВ"), QStringLiteral("Иванов"), kChars},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate(c.name, c.fam), c.expected) << c.name.toStdString();

    const QStringList& names = ReservedUserNames();
    // The list has 39 names, and the set check shows that none is repeated; each is then refused
    // with its own reserved-name message.
    EXPECT_EQ(names.size(), 39);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 39);
    for (const QString& name : names)
        EXPECT_EQ(validate(name), reserved(name)) << name.toStdString();
}

TEST(UserName, AccountIdentifierIsCheckedAndQuoted)
{
    // A valid name comes back wrapped in double quotes, ready to be used as a quoted identifier.
    EXPECT_EQ(UserAccountIdentifier(QStringLiteral("IVANOV")), QStringLiteral("\"IVANOV\""));
    // A reserved word is still a usable account name once quoted.
    EXPECT_EQ(UserAccountIdentifier(QStringLiteral("ADMIN")), QStringLiteral("\"ADMIN\""));
    EXPECT_EQ(UserAccountIdentifier(QStringLiteral("A_1$")), QStringLiteral("\"A_1$\""));
    // Refused inputs: empty, a statement separator, an embedded double quote, lower case, and a
    // 21-character name that is longer than allowed.
    const QString refused[] = {QString(),
                               QStringLiteral("IVANOV; drop table EMD"),
                               QStringLiteral("X\" , PUBLIC"),
                               QStringLiteral("ivanov"),
                               QStringLiteral("ABCDEFGHIJKLMNOPQRSTU")}; // 21 characters
    for (const QString& name : refused)
        EXPECT_NE(messageOf([&] { UserAccountIdentifier(name); }), kOk) << name.toStdString();
}
