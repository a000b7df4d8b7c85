#pragma once
#include "platform/NullableDateEdit.h"

namespace nirt::desk {

// The main window's date filters are the shared date field that may be empty.
using nirt::NullableDateEdit;
using nirt::parseDateText;

} // namespace nirt::desk
