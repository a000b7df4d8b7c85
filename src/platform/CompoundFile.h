#pragma once
#include <QByteArray>
#include <QString>

namespace nirt {

// A compound document (structured storage, version 3, 512-byte sectors) holding one stream
// under the root, as Excel 97-2003 keeps its "Workbook" stream.
QByteArray compoundFileWithStream(const QString& streamName, const QByteArray& stream);

} // namespace nirt
