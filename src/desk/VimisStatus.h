#pragma once
#include <QString>

namespace nirt::desk {

// The readable text of a regional processing status code; any other value is shown as stored.
QString vimisStatusText(const QString& code);

} // namespace nirt::desk
