#pragma once
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <functional>

namespace nirt::store {
class Database;
class DbError;
}

// Description of the violated CHECK constraint named in a database error, or empty.
QString GetCheckError(const std::exception& e);
// DESCR of DB_CHECKS for the constraint, or empty.
QString GetCheckByName(const QString& checkName);
// Shows an error: database errors are logged and explained in the error dialog, a lost
// connection ends the process, anything else is a plain box captioned "Ошибка".
void ShowIBException(const std::exception& e, nirt::store::Database* db);
// Russian explanation of a server error number, empty for a number outside the table.
QString GetErrorName(long number);
// Appends a record to "ErrorLog.txt" beside the executable, trimming the file first. A new log
// is the user's alone (0600); a symbolic link in its place is never followed: LogRefused.
void WriteErrorLog(const QString& s);
QByteArray LoadStringFromFile(const QString& fileName);
void SaveSringToFile(const QByteArray& s, const QString& fileName);

// The one application-wide handler of exceptions that reach the event loop.
void ApplicationEvents1Exception(std::exception_ptr e);

class TfmIBErrDlg;

namespace nirt {

// The log was not written because a symbolic link stands in its place: told to the user, who
// should remove it, unlike the other failures of the log.
class LogRefused : public Error {
public:
    using Error::Error;
};

// Whether the error means the connection is gone, so that the program warns and ends rather than
// carry on with it: any code of its status vector says so (DbError::meansConnectionLost), or the
// call went unanswered, or the attachment itself no longer answers. A statement opened before
// the drop may first report a cursor state ("Attempt to reopen an open cursor") instead.
bool isConnectionLost(const nirt::store::DbError& e, nirt::store::Database& db);

// How the process ends after a lost connection; tests replace it to observe the exit.
// An empty function restores the real one (ends at once, no clean-up).
void setProcessExit(std::function<void(int)> exitProcess);

// How the error dialog is shown; the real one runs it modally. Tests replace it to read the
// dialog without blocking. An empty function restores the real one.
void setErrorDialogShower(std::function<void(TfmIBErrDlg&)> shower);

// "ErrorLog.txt" in the executable's folder, or in NIRT/ of the user's data folder when the
// executable's folder is not writable.
QString errorLogPath();

// The numbers GetErrorName explains, in ascending order.
QList<long> errorNameNumbers();

} // namespace nirt
