#pragma once

namespace nirt {

// The program speaks Russian whatever the machine's locale: dates, calendars and numbers
// follow the Russian locale, and Qt's own buttons and dialogs use Qt's Russian translation.
// Call once the application object exists; calling again changes nothing.
void useRussianLocale();

} // namespace nirt
