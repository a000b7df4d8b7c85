#include "app/SqlRoutines.h"

#include <algorithm>

int CountSubstring(const QString& sub, const QString& s)
{
    if (sub.isEmpty())
        return 0;
    // Each hit loses its first character and the search starts over; a new hit can only
    // begin where the deleted character let the text close up, so the search resumes there.
    QString rest = s;
    int count = 0;
    qsizetype at = 0;
    while ((at = rest.indexOf(sub, at)) >= 0) {
        rest.remove(at, 1);
        ++count;
        at = std::max<qsizetype>(0, at - sub.size() + 1);
    }
    return count;
}
