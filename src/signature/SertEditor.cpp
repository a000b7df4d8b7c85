/*
 * Carries the actions of an employee editor's certificate part: choosing a token certificate,
 * loading a store certificate from a file, and writing a store certificate out to show it. It also
 * refreshes the two texts that show which form is set. Choosing and loading change the editor's
 * sert and end in EnDisSert, so the texts follow the stored bytes.
 */
#include "signature/SertEditor.h"

#include "platform/Error.h"
#include "platform/ExportNames.h"
#include "platform/OpenSsl.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "signature/Crypt.h"
#include "signature/Pkcs11.h"
#include "signature/SelList.h"
#include "signature/UserSert.h"
#include "store/Cp1251.h"

#include <QFile>
#include <QTimeZone>

using nirt::Error;

namespace {

// No certificate is anywhere near this size; a larger file is not read into memory.
constexpr qint64 kMaxCertificateFile = 1 << 20;

QByteArray readCertificateFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Не удалось открыть файл \"") + path + QStringLiteral("\"!"));
    // Checked before readAll(), so an oversized file is refused without being read.
    if (f.size() > kMaxCertificateFile)
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
    return f.readAll();
}

} // namespace

void EnDisSert(SertEditor& ed)
{
    // Both texts are cleared first, so at most one of them shows after the switch, and none for
    // SertForm::None.
    ed.setRutokenText(QString());
    ed.setCryptoProText(QString());
    const QByteArray sert = ed.sert();
    switch (SertFormOf(sert)) {
    case SertForm::None: break;
    case SertForm::Token: ed.setRutokenText(nirt::store::fromCp1251(sert)); break;
    case SertForm::Store: ed.setCryptoProText(GetCertificateSerialNumber(sert)); break;
    }
}

void btnSertClick(SertEditor& ed)
{
    // PKCS11SertList raises when no token is found. An empty choice means the user cancelled, and
    // the record stays as it was.
    const QString number = SelectFromStrings(PKCS11SertList(), QStringLiteral("Выберите сертификат ЭП"),
                                             QStringLiteral("Выберите ключ Рутокен ЭЦП 2.0"));
    if (number.isEmpty())
        return;
    const QDateTime notAfter = GetSertNotAfter(number);
    const QDateTime now = QDateTime::currentDateTime();
    // Both moments are rebuilt from their date and time fields labelled as UTC, so they are
    // compared as written, with no zone conversion between them.
    if (QDateTime(now.date(), now.time(), QTimeZone::utc()) > QDateTime(notAfter.date(), notAfter.time(), QTimeZone::utc()))
        throw Error(QStringLiteral("Срок действия выбранного сертификата (") + number + QStringLiteral(") истек!"));
    // The token form is stored as the chosen number's text in CP1251.
    ed.setSert(nirt::store::toCp1251(number));
    EnDisSert(ed);
}

void btnLoadSertClick(SertEditor& ed)
{
    const QString file = nirt::ui().openFileName(QStringLiteral("Загрузить сертификат из файла"), QString(),
                                                 QStringLiteral("Файлы сертификатов (*.cer);;Все файлы (*.*)"));
    bool refused = false;
    if (!file.isEmpty()) {
        const QByteArray bytes = readCertificateFile(file);
        // Only a DER certificate is taken: anything else would sit in the user's record
        // and, when short, even pass for a token certificate's number.
        if (nirt::ossl::certificateFromDer(bytes))
            ed.setSert(bytes);
        else
            refused = true;
    }
    // Runs before the raise too, so the texts show the record as it stands after a refused or
    // cancelled load.
    EnDisSert(ed);
    if (refused)
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
}

void btnShowSertClick(SertEditor& ed)
{
    const QByteArray sert = ed.sert();
    if (SertFormOf(sert) != SertForm::Store) {
        nirt::ui().message(QStringLiteral("Информация"), QStringLiteral("У сотрудника не указан сертификат ЭП КриптоПро."),
                           nirt::MsgIcon::Information);
        return;
    }
    QString path;
    {
        nirt::WaitCursor wait;
        const QString folder = NirtExportFolder();
        // Tries Certificat0.cer, Certificat1.cer and so on in the export folder, taking the first
        // free name.
        for (int n = 0;; ++n) {
            path = folder + QStringLiteral("Certificat%1.cer").arg(n);
            if (QFile::exists(path))
                continue;
            QFile f(path);
            // NewOnly: a name taken in the meantime is skipped, never overwritten.
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                // An open that failed because the name now exists moves on to the next number; any
                // other failure raises.
                if (QFile::exists(path))
                    continue;
                throw Error(QStringLiteral("Не удалось записать файл \"") + path + QStringLiteral("\"!"));
            }
            if (f.write(sert) != sert.size() || !f.flush())
                throw Error(QStringLiteral("Не удалось записать файл \"") + path + QStringLiteral("\"!"));
            break;
        }
    }
    // Reached after f has been closed by leaving its scope, so the file is complete when it is
    // opened.
    nirt::openWrittenFile(path);
}
