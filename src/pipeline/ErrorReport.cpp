/*
 * Reports exceptions that reach the event loop. ApplicationEvents1Exception first tries to turn a
 * violated CHECK into its stored description; otherwise it hands the error to ShowIBException.
 * ShowIBException restores the cursor and logs database errors. It ends the program on a lost
 * connection, or else fills the error dialog with an explanation, the number and the raw message.
 * The dialog is shown through a replaceable function slot, by default a modal run centred on the
 * primary screen. A log refused because of a symbolic link is warned about only after the dialog.
 */
#include "pipeline/ErrorReport.h"
#include "app/DM.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/ErrorLog.h"
#include "pipeline/TfmIBErrDlg.h"
#include "platform/Error.h"
#include "platform/RussianLocale.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "store/Database.h"
#include "store/DbError.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>

using nirt::store::DbError;

namespace {

constexpr long kCheckViolated = 335544558;
constexpr long kUserException = 335544517;
const QString kCrLf = QStringLiteral("\r\n");

// A function-local static is created on first call, so the slot exists whenever
// setErrorDialogShower or showDialog first reaches it; an empty function means the built-in modal
// display.
std::function<void(TfmIBErrDlg&)>& showerSlot()
{
    static std::function<void(TfmIBErrDlg&)> shower;
    return shower;
}

void showDialog(TfmIBErrDlg& dlg)
{
    if (showerSlot()) {
        showerSlot()(dlg);
        return;
    }
    // The dialog is centred on the primary screen's available area; with no screen it keeps the
    // position it was given.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - dlg.rect().center());
    dlg.exec();
}

// A nirt::Error carries its own QString message; any other exception's what() is read as UTF-8.
QString messageOf(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const nirt::Error*>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

// Any non-empty string without whitespace counts, e.g. "E_BAD" does but "E BAD" does not.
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
    // A message without a line break has no items to strip and is returned whole.
    const qsizetype eol = message.indexOf(kCrLf);
    if (eol < 0)
        return message;
    const QStringList lines = message.mid(eol + kCrLf.size()).split(kCrLf);
    // When the first line after the header is not an item, every remaining line is returned
    // unfiltered; this also ensures the loop below starts with an item, so items.last() always
    // exists.
    if (!lines.first().startsWith(QLatin1Char('-')))
        return lines.join(kCrLf);
    QList<QStringList> items;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('-')))
            items.append(QStringList{line.mid(1)});
        else
            items.last().append(line);
    }
    // The leading name is dropped only when another item remains, so a message with a single item
    // keeps it even if it looks like a name.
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
    // An empty result, from a number outside the table or from every item being filtered out,
    // falls back to a generic sentence.
    return text.isEmpty() ? QStringLiteral("Сервер БД InterBase вернул ошибку.") : text;
}

} // namespace

namespace nirt {

void setErrorDialogShower(std::function<void(TfmIBErrDlg&)> shower) { showerSlot() = std::move(shower); }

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
    // The constraint name is the run of non-space characters after the marker; a name that runs to
    // the end of the message, or an empty one, yields no description.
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
    // Without the data module there is nothing to query, so the caller falls through to the
    // general error display.
    if (!DM)
        return {};
    auto& q = DM->qExec;
    q.setSql(QStringLiteral("select descr from db_checks where name=?"));
    q.open({checkName});
    // Only the first row's first column is read; no row gives an empty description.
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
    // Errors other than database ones, and any error while the application is closing down, get a
    // plain box with no log entry.
    if (!err || QCoreApplication::closingDown()) {
        nirt::ui().message(QStringLiteral("Ошибка"), messageOf(e), nirt::MsgIcon::Warning);
        return;
    }

    if (nirt::connectionLossBeingTold())
        return; // the program is ending on the loss already told
    QString logRefused;
    // Any other failure to log is swallowed; a refusal because of a link is kept and shown after
    // the dialog.
    try {
        WriteErrorLog(QStringLiteral("%1: EIBError: %2 (%3)")
                          .arg(nirt::RussianDateTimeText(QDateTime::currentDateTime()),
                               err->message(), QString::number(err->number())));
    } catch (const nirt::LogRefused& refused) {
        logRefused = refused.message(); // told after the error itself
    } catch (...) {
        // the error itself must still be shown
    }

    // The loss is checked only after logging, so a lost connection is still recorded before the
    // program ends.
    if (db && db->connected() && nirt::isConnectionLost(*err, *db)) {
        nirt::tellConnectionLostAndExit(err->message());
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

void ApplicationEvents1Exception(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        QString check;
        // A failing lookup, such as a query error, must not replace the error being reported.
        try {
            check = GetCheckError(ex);
        } catch (...) {
            // the lookup failed: the original error is what must be shown
        }
        if (!check.isEmpty()) {
            nirt::ui().message(QStringLiteral("Ошибка ввода"), check, nirt::MsgIcon::Warning);
            return;
        }
        // The database is passed only when the data module exists; without it the lost-connection
        // check is skipped.
        ShowIBException(ex, DM ? &DM->Database : nullptr);
    } catch (...) {
        nirt::ui().message(QStringLiteral("Ошибка"), QStringLiteral("Неизвестная ошибка."), nirt::MsgIcon::Warning);
    }
}
