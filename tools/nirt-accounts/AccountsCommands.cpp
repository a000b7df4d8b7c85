/*
 * Parses the nirt-accounts command line, obtains the connecting user's password and runs one of
 * three commands: set an account's password, or move a database over to personal accounts or back
 * to the shared one. Options "--database" and "--user" take the next argument. The first other
 * word is the command, and for "password" the second is the account name. The server account
 * manager is connected first for every command, and a database connection is opened only for
 * "over" and "back". Exit codes are 2 for a usage error, 1 for a failure or abandoned input, and 0
 * for success.
 */
#include "AccountsCommands.h"

#include "AccountsMove.h"
#include "platform/Error.h"
#include "store/Accounts.h"
#include "store/Database.h"

#include <QFile>

namespace nirt::accounts {

namespace {

const char kUsage[] =
    "Использование:\n"
    "  nirt-accounts over --database СЕРВЕР:ПУТЬ [--user ИМЯ]      перевести на личные учетные записи\n"
    "  nirt-accounts back --database СЕРВЕР:ПУТЬ [--user ИМЯ]      вернуть общую учетную запись\n"
    "  nirt-accounts password ИМЯ --database СЕРВЕР:ПУТЬ [--user ИМЯ]  задать пароль учетной записи\n"
    "Пользователь --user (по умолчанию ISC_USER или SYSDBA) владеет таблицами или есть SYSDBA и имеет\n"
    "роль администратора сервера; его пароль берется из ISC_PASSWORD или запрашивается.\n";

// Prints one report line, or nothing when the list is empty, so categories that did not occur stay
// silent.
void list(QTextStream& out, const QString& title, const QStringList& names)
{
    if (!names.isEmpty())
        out << title << ": " << names.join(QStringLiteral(", ")) << '\n';
}

} // namespace

int run(const QStringList& args, QTextStream& out, QTextStream& err, const AskSecret& ask)
{
    QString command;
    QString database;
    QString user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
    QString name;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option given as the last argument has no value and is handled as an ordinary word,
        // which usually ends in the usage text.
        if ((a == QLatin1String("--database") || a == QLatin1String("--user")) && i + 1 < args.size())
            (a == QLatin1String("--database") ? database : user) = args[++i];
        else if (command.isEmpty())
            command = a;
        else if (command == QLatin1String("password") && name.isEmpty())
            name = a.toUpper();
        else {
            err << kUsage;
            return 2;
        }
    }
    // "password" without a name counts as unknown, so it prints the usage text instead of
    // prompting.
    const bool known = command == QLatin1String("over") || command == QLatin1String("back") ||
                       (command == QLatin1String("password") && !name.isEmpty());
    if (!known || database.isEmpty()) {
        err << kUsage;
        return 2;
    }
    // An empty ISC_PASSWORD is treated like an unset one and leads to the prompt.
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    if (password.isEmpty()) {
        const auto typed = ask(QStringLiteral("Пароль %1: ").arg(user));
        // The input ended before a password was typed: exit 1 without a message.
        if (!typed)
            return 1;
        password = *typed;
    }
    try {
        store::Accounts acc(store::Accounts::serverOf(database), user, password);
        if (command == QLatin1String("password")) {
            const auto first = ask(QStringLiteral("Новый пароль %1: ").arg(name));
            // The confirmation is asked only if the first prompt got an answer.
            const auto second = first ? ask(QStringLiteral("Подтверждение пароля: ")) : std::nullopt;
            // Ended input, an empty password or a mismatch all stop here, before the account is
            // touched.
            if (!first || !second || first->isEmpty() || *first != *second) {
                err << "Пароли не введены или не совпадают.\n";
                return 1;
            }
            acc.setPassword(name, *first);
            out << "Пароль учетной записи " << name << " изменен.\n";
            return 0;
        }
        store::Database db;
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        db.open();
        if (command == QLatin1String("over")) {
            // The rules script is read from the program's Qt resources, not from disk.
            QFile rules(QStringLiteral(":/personal-accounts.sql"));
            if (!rules.open(QIODevice::ReadOnly))
                throw nirt::Error(QStringLiteral("Нет сценария правил сервера."));
            const MoveReport r = moveOver(db, acc, QString::fromUtf8(rules.readAll()));
            out << "База данных переведена на личные учетные записи. В NIRT.ini рабочих мест: Accounts=personal,\n"
                   "ключи User и Password удалить.\n";
            list(out, QStringLiteral("Созданы (пароль прежний)"), r.created);
            list(out, QStringLiteral("Созданы без известного пароля (задайте: nirt-accounts password ИМЯ)"),
                 r.withoutPassword);
            list(out, QStringLiteral("Уже были на сервере, оставлены как есть"), r.existing);
            list(out, QStringLiteral("Не переведены (владелец таблиц, SYSDBA, выполняющий перевод); смените пароль "
                                     "общей учетной записи: он записан в прежних NIRT.ini"),
                 r.skipped);
        } else {
            const MoveReport r = moveBack(db, acc);
            out << "База данных возвращена к общей учетной записи. В NIRT.ini рабочих мест: убрать Accounts,\n"
                   "вернуть User и Password.\n";
            list(out, QStringLiteral("Удалены учетные записи"), r.dropped);
            list(out, QStringLiteral("Без известного пароля (задайте в справочнике пользователей)"),
                 r.withoutPassword);
        }
        // Reached only when the move returned normally; a thrown error skips it.
        db.close();
        return 0;
    } catch (const nirt::Error& e) {
        err << e.message() << '\n';
        return 1;
    }
}

} // namespace nirt::accounts
