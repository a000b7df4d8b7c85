#include "pipeline/ErrorReport.h"
#include "app/Config.h"
#include "app/DM.h"
#include "pipeline/TfmIBErrDlg.h"
#include "platform/Error.h"
#include "platform/RussianLocale.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "store/Database.h"
#include "store/DbError.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nirt::store::DbError;

namespace {

QString logIsALink(const QString& path)
{
    return QStringLiteral("Журнал ошибок ") + QDir::toNativeSeparators(path)
           + QStringLiteral(" не записан: на его месте символическая ссылка. Удалите ее.");
}

constexpr long kCheckViolated = 335544558;
constexpr long kUserException = 335544517;
const QString kCrLf = QStringLiteral("\r\n");

std::function<void(int)>& exitSlot()
{
    static std::function<void(int)> exit;
    return exit;
}

// Set while the lost connection is being told: the same loss met again on another road (the list's
// worker, the watch) while the message is on screen is not told a second time.
bool& lossTold()
{
    static bool told = false;
    return told;
}

std::function<void(TfmIBErrDlg&)>& showerSlot()
{
    static std::function<void(TfmIBErrDlg&)> shower;
    return shower;
}

void exitProcess(int code)
{
    if (exitSlot()) {
        exitSlot()(code);
        return;
    }
    // A dead connection must not be touched again: no destructors, no detach.
    std::fflush(nullptr);
    std::_Exit(code);
}

void showDialog(TfmIBErrDlg& dlg)
{
    if (showerSlot()) {
        showerSlot()(dlg);
        return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - dlg.rect().center());
    dlg.exec();
}

QString messageOf(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const nirt::Error*>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

bool isIdentifier(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c.isSpace())
            return false;
    return true;
}

// What a procedure or trigger said when it raised an exception: the message after its first
// line. This server also names the exception and where it was raised ("-E_NAME", "-At trigger
// ..."), each as an item starting with "-"; those are not for the user.
QString userExceptionText(const QString& message)
{
    const qsizetype eol = message.indexOf(kCrLf);
    if (eol < 0)
        return message;
    const QStringList lines = message.mid(eol + kCrLf.size()).split(kCrLf);
    if (!lines.first().startsWith(QLatin1Char('-')))
        return lines.join(kCrLf);
    QList<QStringList> items;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('-')))
            items.append(QStringList{line.mid(1)});
        else
            items.last().append(line);
    }
    if (items.size() > 1 && items.first().size() == 1 && isIdentifier(items.first().first()))
        items.removeFirst();
    QStringList kept;
    for (const auto& item : items)
        if (!item.first().startsWith(QLatin1String("At ")))
            kept.append(item.join(kCrLf));
    return kept.join(kCrLf);
}

QString explanation(const DbError& e)
{
    QString text;
    if (e.number() == kUserException) {
        text = userExceptionText(e.message());
    } else {
        text = GetErrorName(e.number());
    }
    return text.isEmpty() ? QStringLiteral("Сервер БД InterBase вернул ошибку.") : text;
}

} // namespace

namespace nirt {

bool isConnectionLost(const DbError& e, store::Database& db)
{
    return e.meansConnectionLost() || !db.alive();
}

void setProcessExit(std::function<void(int)> exit) { exitSlot() = std::move(exit); }

void setErrorDialogShower(std::function<void(TfmIBErrDlg&)> shower) { showerSlot() = std::move(shower); }

QString errorLogPath()
{
    const QString name = QStringLiteral("ErrorLog.txt");
    const QDir beside = QFileInfo(executablePathForConfig()).absoluteDir();
    if (QFileInfo(beside.path()).isWritable())
        return beside.filePath(name);
    // An installed program's folder belongs to root: each user logs in his own data folder.
    const QDir own(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NIRT"));
    own.mkpath(QStringLiteral("."));
    return own.filePath(name);
}

} // namespace nirt

QString GetCheckError(const std::exception& e)
{
    const auto* db = dynamic_cast<const DbError*>(&e);
    if (!db || db->number() != kCheckViolated)
        return {};
    static const QString marker = QStringLiteral("CHECK constraint ");
    const qsizetype start = db->message().indexOf(marker);
    if (start < 0)
        return {};
    const qsizetype from = start + marker.size();
    qsizetype end = from;
    while (end < db->message().size() && !db->message()[end].isSpace())
        ++end;
    if (end >= db->message().size() || end == from)
        return {};
    return GetCheckByName(db->message().mid(from, end - from));
}

QString GetCheckByName(const QString& checkName)
{
    if (!DM)
        return {};
    auto& q = DM->qExec;
    q.setSql(QStringLiteral("select descr from db_checks where name=?"));
    q.open({checkName});
    const QString descr = q.isEmpty() ? QString() : q.field(0, 0).asString();
    q.close();
    return descr;
}

void ShowIBException(const std::exception& e, nirt::store::Database* db)
{
    // (a process without windows has no cursor to restore)
    if (nirt::hasWindows())
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();

    const auto* err = dynamic_cast<const DbError*>(&e);
    if (!err || QCoreApplication::closingDown()) {
        nirt::ui().message(QStringLiteral("Ошибка"), messageOf(e), nirt::MsgIcon::Warning);
        return;
    }

    if (lossTold())
        return; // the program is ending on the loss already told
    QString logRefused;
    try {
        WriteErrorLog(QStringLiteral("%1: EIBError: %2 (%3)")
                          .arg(nirt::RussianDateTimeText(QDateTime::currentDateTime()),
                               err->message(), QString::number(err->number())));
    } catch (const nirt::LogRefused& refused) {
        logRefused = refused.message(); // told after the error itself
    } catch (...) {
        // the error itself must still be shown
    }

    if (db && db->connected() && nirt::isConnectionLost(*err, *db)) {
        lossTold() = true;
        nirt::ui().message(QStringLiteral("Ошибка"),
                           QStringLiteral("Отсутствует соединение с сервером! Все несохраненные данные будут "
                                          "потеряны.\r\n\r\nИсходное сообщение об ошибке: ")
                               + err->message(),
                           nirt::MsgIcon::Error);
        exitProcess(0);
        lossTold() = false; // reached only where a test stands in for the end of the process
        return;
    }

    TfmIBErrDlg dlg(QApplication::activeWindow());
    dlg.setExplanation(explanation(*err));
    dlg.edErNum->setText(QString::number(err->number()));
    dlg.meMessageText->setPlainText(err->message());
    showDialog(dlg);
    if (!logRefused.isEmpty())
        nirt::ui().warning(logRefused);
}

void WriteErrorLog(const QString& s)
{
    const QString path = nirt::errorLogPath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const bool exists = ::lstat(native.constData(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode))
        throw nirt::LogRefused(logIsALink(path));
    if (exists && st.st_size > 100000) {
        QByteArray kept = LoadStringFromFile(path).right(50000);
        // The cut must not split a UTF-8 character: drop the continuation bytes it left behind.
        qsizetype lead = 0;
        while (lead < kept.size() && lead < 3 && (static_cast<unsigned char>(kept[lead]) & 0xC0) == 0x80)
            ++lead;
        kept.remove(0, lead);
        // Start the kept part at a record boundary when one is near its beginning.
        const qsizetype eol = kept.indexOf("\r\n");
        if (eol >= 0 && eol < 99)
            kept.remove(0, eol + 2);
        SaveSringToFile(kept, path);
    }
    // Never through a link put in its place meanwhile; made for this user alone.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            throw nirt::LogRefused(logIsALink(path));
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
    QFile f;
    // Unbuffered, so that a failed write is known here and can be taken back.
    if (!f.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
    const qint64 before = f.size();
    const QByteArray record = s.toUtf8() + QByteArrayLiteral("\r\n");
    if (f.write(record) != record.size() || !f.flush()) {
        // A full disk must not leave half a record for the next one to run on from.
        f.resize(before);
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
}

QByteArray LoadStringFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw nirt::Error(QStringLiteral("Не удается открыть файл %1!").arg(fileName));
    return f.readAll();
}

void SaveSringToFile(const QByteArray& s, const QString& fileName)
{
    // Written aside and renamed into place: a full disk keeps the old file whole.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(s) != s.size() || !f.commit())
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(fileName));
}

void ApplicationEvents1Exception(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        QString check;
        try {
            check = GetCheckError(ex);
        } catch (...) {
            // the lookup failed: the original error is what must be shown
        }
        if (!check.isEmpty()) {
            nirt::ui().message(QStringLiteral("Ошибка ввода"), check, nirt::MsgIcon::Warning);
            return;
        }
        ShowIBException(ex, DM ? &DM->Database : nullptr);
    } catch (...) {
        nirt::ui().message(QStringLiteral("Ошибка"), QStringLiteral("Неизвестная ошибка."), nirt::MsgIcon::Warning);
    }
}
