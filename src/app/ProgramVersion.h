#pragma once
#include <QString>

// The number compared with DB_INFO.DB_VERSION: the last non-empty piece of the file
// version between full stops ("1.2.4.47", "1.2.4.47." and "1..2.4.47" all give 47);
// 0 when there is no such piece or it is not a decimal number.
int ProgramVersionNumber(const QString& fileVersion);

// The file version compiled into the executable.
QString ProgramFileVersion();
