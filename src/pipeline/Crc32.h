#pragma once
#include <QtGlobal>
#include <array>

class QIODevice;

// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib computes it) of the
// signatures written into a request.

extern const std::array<quint32, 256> CRC32Table;

// Feeds Count bytes of Data to a running register (not complemented).
quint32 Crc32Next(quint32 CRC32Current, const void* Data, qint64 Count);
// CRC-32 of Count bytes of Source from FromPosition (fewer when the stream ends first), read
// in pieces of at most 16384 bytes; continues a checksum passed as Crc32Init (0 to start).
// Raises "Невозможно посчитать CRC32 для пустого блока" for a Count of 0.
quint32 Crc32NextStream(QIODevice& Source, qint64 FromPosition, qint64 Count, quint32 Crc32Init);
inline quint32 InvertCrc32(quint32 Crc32) { return ~Crc32; }
