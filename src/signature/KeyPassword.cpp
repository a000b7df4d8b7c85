/*
 * Supplies and forgets passwords of encrypted keys, held by container name in a KeyPasswords hash,
 * and names the certificate's holder in prompts and messages.
 */
#include "signature/KeyPassword.h"

#include "platform/Secrets.h"
#include "platform/Ui.h"

#include <openssl/x509.h>

namespace {

// Whom the certificate names, as the user knows the key; its container name otherwise.
QString holderName(const nirt::StoreCertificate& cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert.cert.get());
    const int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    unsigned char* utf8 = nullptr;
    // The subject's first common name is converted to UTF-8. A subject without one, or a failed
    // conversion, falls back to the container name.
    const int n = at < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0)
        return cert.name;
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return name;
}

} // namespace

std::optional<QString> KeyContainerPassword(const nirt::StoreCertificate& cert, KeyPasswords& passwords)
{
    const auto remembered = passwords.constFind(cert.name);
    // A remembered password is returned without prompting, so the user is asked only once per
    // container until that password is forgotten.
    if (remembered != passwords.constEnd())
        return *remembered;
    const auto typed = nirt::ui().input(QStringLiteral("Введите пароль для доступа к ключу"),
                                        QStringLiteral("Пароль ключа сертификата \"") + holderName(cert)
                                            + QStringLiteral("\":"),
                                        QString(), true);
    if (typed)
        passwords.insert(cert.name, *typed);
    return typed;
}

QString ForgetWrongKeyPassword(const nirt::StoreCertificate& cert, KeyPasswords& passwords)
{
    // Asked again at the next signing.
    QString refused = passwords.take(cert.name);
    nirt::wipe(refused);
    return QStringLiteral("Неверный пароль закрытого ключа сертификата \"") + holderName(cert)
           + QStringLiteral("\"!\r\nПодпись не создана; при следующей подписи пароль будет запрошен снова.");
}

void WipeKeyPassword(QString& password)
{
    nirt::wipe(password);
}
