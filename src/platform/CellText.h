#pragma once
#include <QString>

namespace nirt {

// A whole number written plainly (no leading zeros, sign or blanks), as counts are shown;
// such texts go to spreadsheets as numbers. Identifiers like "007" stay texts.
inline bool isPlainInteger(const QString& s)
{
    if (s.isEmpty() || s.size() > 15)
        return false;
    const int start = s.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == s.size() || (s.at(start) == QLatin1Char('0') && s.size() > start + 1))
        return false;
    for (int i = start; i < s.size(); ++i)
        if (!s.at(i).isDigit() || s.at(i).unicode() > 127)
            return false;
    return true;
}

} // namespace nirt
