#pragma once
#include "platform/NullableDateEdit.h"

namespace nirt::desk {

// The main window's date filters: the shared date field that may be empty.
class NullableDateEdit : public nirt::NullableDateEdit {
public:
    using nirt::NullableDateEdit::NullableDateEdit;
};

} // namespace nirt::desk
