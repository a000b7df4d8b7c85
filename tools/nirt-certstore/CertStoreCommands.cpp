/*
 * Command-line front end to the personal certificate store. It strips "--store" and
 * "--allow-plain-key", checks the command and its argument count, opens the store at the given
 * folder or the default root, and then lists, imports or removes certificates. Messages meant for
 * the user are thrown as the local Failure type, while store errors arrive as Error. run catches
 * both, prints the message and returns 1, and returns 2 after a usage error.
 */
#include "CertStoreCommands.h"

#include "PasswordInput.h"

#include <QDateTime>
#include <QFile>
#include <openssl/asn1.h>
#include <openssl/bn.h>

namespace nirt::certstore {

namespace {

const char* const kHelp =
    "Использование: nirt-certstore [--store ПАПКА] КОМАНДА\n"
    "\n"
    "Личное хранилище сертификатов \"MY\" программы НИРТ.\n"
    "\n"
    "Команды:\n"
    "  list                         сертификаты хранилища\n"
    "  import [--allow-plain-key] СЕРТИФИКАТ [КЛЮЧ]\n"
    "                               добавить сертификат (DER или PEM) и его закрытый\n"
    "                               ключ: зашифрованный паролем PKCS#8 (PEM или DER);\n"
    "                               ключ хранится зашифрованным, пароль спрашивается\n"
    "                               здесь (без отображения; не с терминала - первая\n"
    "                               строка стандартного ввода) и при каждой первой\n"
    "                               подписи этим ключом за сеанс работы программы\n"
    "  remove ОТПЕЧАТОК             удалить сертификат и его ключ\n"
    "\n"
    "Параметры:\n"
    "  --store ПАПКА      папка хранилищ (по умолчанию переменная NIRT_CERTSTORE_DIR,\n"
    "                     иначе NIRT/certstore в папке данных пользователя)\n"
    "  --allow-plain-key  принять и хранить ключ без пароля (PKCS#8 или PEM);\n"
    "                     без этого параметра такой ключ не принимается\n"
    "  --help             эта справка\n"
    "\n"
    "Пример (ключ ГОСТ зашифровать паролем, затем добавить):\n"
    "  openssl pkcs8 -engine gost -topk8 -v2 aes-256-cbc -in user.key -out user.p8.pem\n"
    "  nirt-certstore import user.cer user.p8.pem\n"
    "  nirt-certstore list\n";

// Carries only a finished message for the user; run catches it and prints the text.
class Failure {
public:
    explicit Failure(QString text) : text(std::move(text)) {}
    QString text;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Не удалось прочитать файл \"%1\": %2").arg(path, f.errorString()));
    return f.readAll();
}

// Prints the distinguished name on one line; clearing ASN1_STRFLGS_ESC_MSB leaves bytes above 0x7F
// unescaped, so UTF-8 names such as Cyrillic ones come out as text rather than as escape
// sequences.
QString nameText(const X509_NAME* name)
{
    ossl::BioPtr b(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(b.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(ossl::memContents(b.get()));
}

// Converts through struct tm, where the year counts from 1900 and the month from 0, hence the
// adjustments; the time is left in UTC, and "?" is returned if the conversion fails.
QString timeText(const ASN1_TIME* t)
{
    struct tm tm {};
    if (!ASN1_TIME_to_tm(t, &tm))
        return QStringLiteral("?");
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec))
        .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Wraps OPENSSL_free as a plain function so it can serve as the deleter for the string that
// BN_bn2hex allocates.
void freeText(char* p) { OPENSSL_free(p); }

// Serial number as upper-case hex through a BIGNUM, so a serial of 255 prints "FF"; an empty
// string if either conversion fails.
QString serialText(const X509* cert)
{
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    std::unique_ptr<char, ossl::Deleter<char, freeText>> hex(bn ? BN_bn2hex(bn.get()) : nullptr);
    return hex ? QString::fromLatin1(hex.get()) : QString();
}

const char* keyState(const CertStore& store, const QString& name)
{
    if (!store.hasKey(name))
        return "нет";
    return store.keyIsEncrypted(name) ? "есть, защищен паролем" : "есть, без пароля";
}

// Prints every certificate in the order names() returns them; an empty store gets its own line,
// and the result is always 0.
int list(const CertStore& store, QTextStream& out)
{
    const QStringList names = store.names();
    if (names.isEmpty())
        out << "Хранилище пусто.\n";
    for (const QString& name : names) {
        ossl::X509Ptr cert = store.certificate(name);
        out << name << '\n'
            << "  Субъект:        " << nameText(X509_get_subject_name(cert.get())) << '\n'
            << "  Издатель:       " << nameText(X509_get_issuer_name(cert.get())) << '\n'
            << "  Серийный номер: " << serialText(cert.get()) << '\n'
            << "  Действителен:   с " << timeText(X509_get0_notBefore(cert.get())) << " по "
            << timeText(X509_get0_notAfter(cert.get())) << " (UTC)\n"
            << "  Закрытый ключ:  " << keyState(store, name) << '\n';
    }
    return 0;
}

// Tries the file as an encrypted key first; only if that yields nothing is it read as a plain key.
// Returns the name under which the store saved the certificate.
QString importKey(const CertStore& store, const X509* cert, const QString& file, bool allowPlain, QTextStream& err)
{
    const QByteArray bytes = readFile(file);
    const QByteArray encrypted = CertStore::readEncryptedKey(bytes);
    if (!encrypted.isEmpty()) {
        // The password is asked only for an encrypted key, and the prompt goes to err so out stays
        // clean.
        const std::optional<QString> password = readPassword(QStringLiteral("Пароль закрытого ключа: "), err);
        if (!password)
            throw Failure(QStringLiteral("Пароль закрытого ключа не введен."));
        try {
            return store.addWithEncryptedKey(cert, encrypted, *password);
        } catch (const CryptError& e) {
            // Only a wrong password becomes a user message naming the file; any other CryptError
            // is rethrown unchanged.
            if (e.code() == syserr::WrongPassword)
                throw Failure(QStringLiteral("Неверный пароль закрытого ключа \"%1\".").arg(file));
            throw;
        }
    }
    ossl::PkeyPtr key = CertStore::readPrivateKey(bytes);
    if (!key)
        throw Failure(QStringLiteral("Файл \"%1\" не является закрытым ключом PKCS#8.").arg(file));
    // A key without a password is refused unless the caller passed --allow-plain-key.
    if (!allowPlain)
        throw Failure(QStringLiteral("Закрытый ключ \"%1\" не защищен паролем. Зашифруйте его паролем "
                                     "(openssl pkcs8 -engine gost -topk8 -v2 aes-256-cbc) или, чтобы хранить его без "
                                     "пароля, укажите --allow-plain-key.")
                          .arg(file));
    return store.addWithPlainKey(cert, key.get());
}

// files holds the certificate and an optional key file, one or two entries as run's argument check
// guarantees.
int import(const CertStore& store, const QStringList& files, bool allowPlain, QTextStream& out, QTextStream& err)
{
    ossl::X509Ptr cert = CertStore::readCertificate(readFile(files[0]));
    if (!cert)
        throw Failure(QStringLiteral("Файл \"%1\" не является сертификатом (DER или PEM).").arg(files[0]));
    const bool withKey = files.size() > 1;
    const QString name = withKey ? importKey(store, cert.get(), files[1], allowPlain, err) : store.add(cert.get());
    out << "Сертификат добавлен" << (withKey ? " с закрытым ключом" : " без закрытого ключа") << ": " << name << '\n';
    return 0;
}

// The thumbprint is upper-cased before the lookup, so a lower-case argument still matches and the
// message shows the upper-case form.
int remove(const CertStore& store, const QString& name, QTextStream& out)
{
    if (!store.remove(name.toUpper()))
        throw Failure(QStringLiteral("Сертификат %1 не найден в хранилище.").arg(name));
    out << "Сертификат удален: " << name.toUpper() << '\n';
    return 0;
}

} // namespace

int run(const QStringList& argsIn, QTextStream& out, QTextStream& err)
{
    QStringList args = argsIn;
    QString root;
    // Help anywhere in the arguments wins over everything else and exits 0.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << kHelp;
        return 0;
    }
    // Only the first --store is taken; it and its value are removed, so "--store D list" leaves
    // just "list".
    const qsizetype at = args.indexOf(QStringLiteral("--store"));
    if (at >= 0) {
        if (at + 1 >= args.size()) {
            err << "После --store нужна папка.\n";
            return 2;
        }
        root = args[at + 1];
        args.remove(at, 2);
    }
    // Every occurrence is removed; the flag is set if there was at least one.
    const bool allowPlain = args.removeAll(QStringLiteral("--allow-plain-key")) > 0;
    const QString command = args.value(0);
    // Counts include the command: list alone, import with a certificate and an optional key,
    // remove with one thumbprint; the plain-key flag is accepted with import only.
    const bool usable = ((command == QLatin1String("list") && args.size() == 1)
                         || (command == QLatin1String("import") && (args.size() == 2 || args.size() == 3))
                         || (command == QLatin1String("remove") && args.size() == 2))
                        && (!allowPlain || command == QLatin1String("import"));
    if (!usable) {
        err << kHelp;
        return 2;
    }
    try {
        // Without --store the default root folder is used.
        const CertStore store = CertStore::open(root.isEmpty() ? CertStore::rootFolder() : root);
        if (command == QLatin1String("list"))
            return list(store, out);
        if (command == QLatin1String("import"))
            return import(store, args.mid(1), allowPlain, out, err);
        return remove(store, args[1], out);
    } catch (const Failure& f) {
        err << f.text << '\n';
    } catch (const Error& e) {
        err << e.message() << '\n';
    }
    // Reached only after one of the caught failures was printed.
    return 1;
}

} // namespace nirt::certstore
