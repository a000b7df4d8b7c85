#pragma once
#include "platform/Error.h"

#include <QByteArray>
#include <QString>

// Appends a record to "ErrorLog.txt" beside the executable, trimming the file first. A new log
// is the user's alone (0600); a symbolic link in its place is never followed: LogRefused.
void WriteErrorLog(const QString& s);
QByteArray LoadStringFromFile(const QString& fileName);
void SaveSringToFile(const QByteArray& s, const QString& fileName);

namespace nirt {

// The log was not written because a symbolic link stands in its place: told to the user, who
// should remove it, unlike the other failures of the log.
class LogRefused : public Error {
public:
    using Error::Error;
};

// "ErrorLog.txt" in the executable's folder, or in NIRT/ of the user's data folder when the
// executable's folder is not writable.
QString errorLogPath();

} // namespace nirt
