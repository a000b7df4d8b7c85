/*
 * Drives the program's start. The PASSWORD and DBPATH modes run their dialog and then end the
 * program. Otherwise legacy values are migrated, the database path is settled and the splash
 * shown, and a connection is made either with the user's own account at login or with the shared
 * account named in the configuration file. EarlyAttachment can start the shared-account attachment
 * on a std::async worker. take() waits for that worker, hands DM's database, transaction and qWork
 * back to the calling thread with adoptAll, and keeps the result only if the configuration read
 * later is identical.
 */
#include "app/DataModuleCreate.h"

#include "app/AccountsMode.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "app/Splash.h"
#include "app/StartMode.h"
#include "app/TfmDBPath.h"
#include "app/TfmInputPassw.h"
#include "platform/Error.h"
#include "platform/Secrets.h"
#include "platform/Ui.h"

#include <QDir>
#include <QFileInfo>
#include <future>

namespace {

const QString kPassword = QStringLiteral("Password");
const QString kUser = QStringLiteral("User");
const QString kDataBasePath = QStringLiteral("DataBasePath");
const QString kServerTimeout = QStringLiteral("ServerTimeout");
const QString kLegacyAuth = QStringLiteral("LegacyAuth");
const QString kWireCrypt = QStringLiteral("WireCrypt");

QString readIni(const QString& key) { return ReadRegIni({}, key, {}); }

// The message names the configuration file with native separators.
nirt::Error missingKey(const QString& key)
{
    return nirt::Error(QStringLiteral("В файле ") + QDir::toNativeSeparators(nirt::configFilePath()) +
                       QStringLiteral(" не найден параметр \"") + key + QStringLiteral("\"!"));
}

QString defaultDataBasePath()
{
    return QFileInfo(nirt::executablePathForConfig()).absoluteDir().filePath(QStringLiteral("NIRT.FDB"));
}

void changePassword()
{
    if (PersonalAccounts()) {
        // No password lives in the configuration: each user's is his account's.
        nirt::ui().message(QStringLiteral("Сообщение"),
                           QStringLiteral("Пароли пользователей хранит сервер базы данных. Пароль пользователя "
                                          "меняет администратор в справочнике пользователей."),
                           nirt::MsgIcon::Information);
        return;
    }
    QString password = readIni(kPassword);
    const nirt::WipeAtEnd wipeOld(password);
    const QString user = readIni(kUser);
    auto entered = nirt::ui().input(QStringLiteral("Введите пароль для ") + user,
                                    QStringLiteral("Пароль локального администратора ЛПУ:"), password,
                                    /*masked=*/true);
    if (!entered)
        return;
    const nirt::WipeAtEnd wipeNew(*entered);
    // Cancelling or entering only whitespace leaves the stored password unchanged.
    if (!entered->trimmed().isEmpty())
        WriteRegIni({}, kPassword, *entered);
}

void migrateLegacyValues()
{
    // Runs only while the configuration file is absent; both values are copied even when they are
    // empty.
    if (QFileInfo::exists(nirt::configFilePath()))
        return;
    const QString path = ReadReg({}, kDataBasePath, {});
    const QString password = ReadReg({}, kPassword, {});
    WriteRegIni({}, kDataBasePath, path);
    WriteRegIni({}, kPassword, password);
}

int dataBaseVersion()
{
    auto& q = DM->qWork;
    q.close();
    q.setSql(QStringLiteral("select DB_VERSION from DB_INFO"));
    q.open();
    // No row or a NULL version counts as version 0, which can never be newer than the program.
    const int version = q.isEmpty() || q.field(QStringLiteral("DB_VERSION")).isNull()
                            ? 0
                            : q.field(QStringLiteral("DB_VERSION")).asInt();
    q.close();
    return version;
}

// These three objects are used on both threads, one thread at a time; each thread claims them
// before use, the worker at its start and the main thread after waiting for it.
void adoptAll()
{
    DM->Database.adoptThread();
    DM->Transaction.adoptThread();
    DM->qWork.adoptThread();
}

QString organisationOf(const QString& accountName)
{
    auto& q = DM->qWork;
    q.close();
    q.setSql(QStringLiteral("select ORGANIZATION_ID from S_USER where NAME=?"));
    q.open({accountName});
    if (q.isEmpty()) {
        q.close();
        throw nirt::Error(QStringLiteral("Пользователь ") + accountName +
                          QStringLiteral(" не найден в справочнике пользователей!"));
    }
    const QString organisation = q.field(QStringLiteral("ORGANIZATION_ID")).asString();
    q.close();
    return organisation;
}

// What the login window needs of the database, read on the attachment's worker.
QString attachConfigured(const QString& fileVersion)
{
    adoptAll();
    DM->Database.open();
    DM->Transaction.start();
    CheckDataBaseVersion(ProgramVersionNumber(fileVersion), dataBaseVersion());
    // The account name is upper-cased before it is looked up in S_USER.NAME.
    return organisationOf(DM->Database.userName().toUpper());
}

// The account, its password and the answer timeout as the start reads them.
struct Account {
    QString path, user, password;
    int timeout = 0;
    nirt::store::ServerSecurity security;
    // The defaulted equality compares all five fields, security included; take() depends on it to
    // detect a changed configuration.
    bool operator==(const Account&) const = default;
};

Account configuredAccount()
{
    return {readIni(kDataBasePath), readIni(kUser), readIni(kPassword), ServerTimeoutSeconds(readIni(kServerTimeout)),
            ServerSecurityOf(readIni(kLegacyAuth), readIni(kWireCrypt))};
}

} // namespace

struct EarlyAttachment::Started {
    Account account;
    std::future<QString> organisation;
};

void EarlyAttachment::begin(const QStringList& args, const QString& fileVersion)
{
    // Nothing starts for a special mode, a missing configuration file or personal accounts.
    if (!args.isEmpty() || !QFileInfo::exists(nirt::configFilePath()) || PersonalAccounts())
        return;
    Account account;
    try {
        account = configuredAccount();
    } catch (const std::exception&) {
        return; // the start reads it again and says what is wrong, after the splash
    }
    // With a value missing nothing starts; the main start then raises missingKey for it.
    if (account.path.isEmpty() || account.user.isEmpty() || account.password.isEmpty())
        return;
    DM->Database.setDatabaseName(account.path);
    DM->Database.setUserName(account.user);
    DM->Database.setPassword(account.password);
    DM->Database.setAnswerTimeout(account.timeout);
    DM->Database.setServerSecurity(account.security);
    // DM is configured before the worker is launched, because the worker opens the database with
    // these settings.
    started_ = std::make_unique<Started>(
        Started{std::move(account), std::async(std::launch::async, attachConfigured, fileVersion)});
}

std::optional<QString> EarlyAttachment::take(const QString& path, const QString& user, const QString& password,
                                             int timeout, const nirt::store::ServerSecurity& security)
{
    if (!started_)
        return std::nullopt;
    // Moved out first, so begun() is false from here on even if get() throws.
    const std::unique_ptr<Started> started = std::move(started_);
    const nirt::WipeAtEnd wipeCompared(started->account.password);
    // The wait must come before adoptAll, or the objects would be claimed while the worker still
    // uses them.
    started->organisation.wait();
    adoptAll();
    if (started->account == Account{path, user, password, timeout, security})
        return started->organisation.get(); // its failure is the start's
    // The configuration changed under the start: what it reads now is what counts.
    try {
        // The worker's failure is discarded along with its attachment.
        started->organisation.get();
    } catch (...) {
    }
    try {
        // The rollback can fail when the worker never attached; that is ignored too.
        DM->Transaction.rollback();
    } catch (...) {
    }
    DM->Database.close();
    return std::nullopt;
}

EarlyAttachment::EarlyAttachment() = default;

EarlyAttachment::~EarlyAttachment()
{
    // The worker is waited for and its objects reclaimed, so it never runs on past the object that
    // started it.
    if (started_) {
        nirt::wipe(started_->account.password);
        started_->organisation.wait();
        adoptAll();
    }
}

nirt::store::ServerSecurity ServerSecurityOf(const QString& legacyAuth, const QString& wireCrypt)
{
    nirt::store::ServerSecurity s;
    s.legacyAuth = legacyAuth.trimmed() == QLatin1String("1");
    // For example, "enabled" or " Enabled " allows an unencrypted connection, while "", "Disabled"
    // or anything else requires encryption.
    s.wireCryptRequired = wireCrypt.trimmed().compare(QLatin1String("Enabled"), Qt::CaseInsensitive) != 0;
    return s;
}

int ServerTimeoutSeconds(const QString& value)
{
    bool ok = false;
    const int seconds = value.trimmed().toInt(&ok);
    // For example, "45" gives 45 and " 0 " gives 0, while "-5" and "abc" both give 30.
    return ok && seconds >= 0 ? seconds : kDefaultServerTimeout;
}

void CheckDataBaseVersion(int programVersion, int dataBaseVersion)
{
    if (dataBaseVersion > programVersion)
        throw nirt::Error(QStringLiteral("Версия программы (%1) старее, чем версия базы данных (%2).\r\n"
                                         "Обновите программу.")
                              .arg(programVersion)
                              .arg(dataBaseVersion));
}

void DataModuleCreate(const QStringList& args, const QString& fileVersion, EarlyAttachment* early)
{
    // Set first, so every return or throw before a successful login leaves it true.
    CreateError = true;
    const QString mode = args.isEmpty() ? QString() : args.first().toUpper();

    if (mode == QLatin1String("PASSWORD")) {
        // The program ends whatever happens to the prompt.
        struct EndProgram {
            ~EndProgram() { TerminateProgram(); }
        } end;
        changePassword();
        return;
    }
    if (mode == QLatin1String("DBPATH")) {
        struct EndProgram {
            ~EndProgram() { TerminateProgram(); }
        } end;
        SetDataBasePath(ReadRegIni({}, kDataBasePath, defaultDataBasePath()));
        return;
    }

    migrateLegacyValues();

    QString path = readIni(kDataBasePath);
    if (path.isEmpty()) {
        // A cancelled dialog ends the program; otherwise the path is read again, since the dialog
        // has just written it.
        if (!SetDataBasePath(defaultDataBasePath())) {
            TerminateProgram();
            return;
        }
        path = readIni(kDataBasePath);
    }
    DM->Database.setDatabaseName(path);

    // The server's round trips overlap the splash's first paint (its fonts), and when the
    // attachment was begun early, the start of the user interface too.
    EarlyAttachment here;
    // An attachment the caller has already begun takes precedence; otherwise one is begun here
    // with no arguments, so the plain-start condition holds.
    if (!early || !early->begun())
        here.begin({}, fileVersion);
    EarlyAttachment& started = early && early->begun() ? *early : here;

    ShowSplash();

    if (PersonalAccounts()) {
        // The configuration holds no account: the login connects with the user's own.
        DM->Database.setAnswerTimeout(ServerTimeoutSeconds(readIni(kServerTimeout)));
        if (!ShowLogin()) {
            TerminateProgram();
            return;
        }
        // The version check runs only after the login has connected with the user's account.
        CheckDataBaseVersion(ProgramVersionNumber(fileVersion), dataBaseVersion());
        CreateError = false;
        return;
    }

    const QString user = readIni(kUser);
    if (user.isEmpty())
        throw missingKey(kUser);
    QString password = readIni(kPassword);
    const nirt::WipeAtEnd wipePassword(password); // the connection keeps its own
    if (password.isEmpty())
        throw missingKey(kPassword);
    const int timeout = ServerTimeoutSeconds(readIni(kServerTimeout));
    const nirt::store::ServerSecurity security = ServerSecurityOf(readIni(kLegacyAuth), readIni(kWireCrypt));

    // The values are read afresh here; when take() gives nothing, the same attachment runs
    // synchronously on this thread.
    auto organisation = started.take(path, user, password, timeout, security);
    if (!organisation) {
        DM->Database.setUserName(user);
        DM->Database.setPassword(password);
        DM->Database.setAnswerTimeout(timeout);
        DM->Database.setServerSecurity(security);
        pORGANIZATION_ID = attachConfigured(fileVersion);
    } else {
        pORGANIZATION_ID = *organisation;
    }

    // Even in shared-account mode the login window is shown after the connection, and only its
    // success clears CreateError.
    if (ShowLogin())
        CreateError = false;
    else
        TerminateProgram();
}
