#pragma once

class QDateTime;
class QString;

namespace nirt {

// The program speaks Russian whatever the machine's locale: dates, calendars and numbers
// follow the Russian locale, and Qt's own buttons and dialogs use Qt's Russian translation.
// Call once the application object exists; calling again changes nothing.
void useRussianLocale();

// A moment as the Russian regional settings write a date and time: the short date, a blank and
// the long time ("05.03.2024 09:07:02"); the time is left out at exactly midnight ("05.03.2024").
QString RussianDateTimeText(const QDateTime& moment);

} // namespace nirt
