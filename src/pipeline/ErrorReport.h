#pragma once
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

// The one application-wide handler of exceptions that reach the event loop.
void ApplicationEvents1Exception(std::exception_ptr e);

class TfmIBErrDlg;

namespace nirt {

// How the error dialog is shown; the real one runs it modally. Tests replace it to read the
// dialog without blocking. An empty function restores the real one.
void setErrorDialogShower(std::function<void(TfmIBErrDlg&)> shower);

// The numbers GetErrorName explains, in ascending order.
QList<long> errorNameNumbers();

} // namespace nirt
