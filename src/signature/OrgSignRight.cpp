/*
 * Checks that the session's user may sign for the organisation, and reads the registration number
 * from a DER certificate's subject.
 */
#include "signature/OrgSignRight.h"

#include "app/Session.h"
#include "platform/Error.h"
#include "platform/OpenSsl.h"
#include "signature/UserSert.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

using nirt::Error;

QString OrgNumberOfCertificate(const QByteArray& der)
{
    const nirt::ossl::X509Ptr cert = nirt::ossl::certificateFromDer(der);
    if (!cert)
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    QString number;
    // Only the first subject entry with the OGRN identifier is read, and its value is trimmed.
    if (const int at = X509_NAME_get_index_by_NID(subject, NID_OGRN, -1); at >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, value);
        if (n > 0)
            number = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n).trimmed();
        OPENSSL_free(utf8);
    }
    // A missing entry, a failed conversion and a blank value all end in the same message.
    if (number.isEmpty())
        throw Error(QStringLiteral("Невозможно подписать документ подписью организации, так как в вашем "
                                   "сертификате не найден ОГРН организации!"));
    return number;
}

void CheckReleaseRight()
{
    // A certificate must be set before the signing-right flag is checked.
    if (pSERT.isEmpty())
        throw Error(QStringLiteral("Для этого пользователя не указан сертификат!"));
    if (!nirt::isFlag(pSIGN_ORGANIZATION))
        throw Error(QStringLiteral("У вас нет прав на подпись ЭП организации и отправку в НИРТ!"));
    // For a store certificate the number is read only so that a missing one raises; the result
    // itself is not used.
    if (SertFormOf(pSERT) == SertForm::Store)
        OrgNumberOfCertificate(pSERT);
    else
        CheckOrgSertificate();
}
