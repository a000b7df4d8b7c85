#pragma once
#include <QByteArray>
#include <QString>
#include <exception>

namespace nirt::store {
class Database;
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
// Appends a record to "ErrorLog.txt" beside the executable, trimming the file first.
void WriteErrorLog(const QString& s);
QByteArray LoadStringFromFile(const QString& fileName);
void SaveSringToFile(const QByteArray& s, const QString& fileName);

// The one application-wide handler of exceptions that reach the event loop.
void ApplicationEvents1Exception(std::exception_ptr e);
