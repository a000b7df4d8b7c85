/*
 * Computes the standard CRC-32 from a lookup table, either over a buffer or over a stretch of a
 * QIODevice read in pieces. A returned checksum can be passed back in to continue over further
 * data.
 */
#include "pipeline/Crc32.h"

#include "platform/Error.h"

#include <QIODevice>
#include <algorithm>
#include <vector>

namespace {

constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr qint64 kPiece = 16384;

} // namespace

const std::array<quint32, 256> CRC32Table = makeTable();

quint32 Crc32Next(quint32 CRC32Current, const void* Data, qint64 Count)
{
    const auto* p = static_cast<const unsigned char*>(Data);
    quint32 crc = CRC32Current;
    for (qint64 i = 0; i < Count; ++i)
        crc = (crc >> 8) ^ CRC32Table[(crc ^ p[i]) & 0xFFu];
    return crc;
}

quint32 Crc32NextStream(QIODevice& Source, qint64 FromPosition, qint64 Count, quint32 Crc32Init)
{
    if (Count == 0)
        throw nirt::Error(QStringLiteral("Невозможно посчитать CRC32 для пустого блока"));
    if (!Source.seek(FromPosition))
        throw nirt::Error(QStringLiteral("Не удалось прочитать данные для CRC32"));
    // On a random-access device, Count is cut to the bytes that remain; a start at or past the end
    // leaves 0.
    if (!Source.isSequential())
        Count = std::min(Count, std::max<qint64>(Source.size() - FromPosition, 0));
    // Inverting on the way in and out lets a returned checksum serve as Crc32Init; an init of 0
    // starts the register at all ones.
    quint32 crc = InvertCrc32(Crc32Init);
    std::vector<char> buffer(static_cast<size_t>(std::clamp<qint64>(Count, 1, kPiece)));
    while (Count > 0) {
        const qint64 got = Source.read(buffer.data(), std::min<qint64>(Count, kPiece));
        // A short or failed read ends the loop without an error.
        if (got <= 0)
            break;
        crc = Crc32Next(crc, buffer.data(), got);
        Count -= got;
    }
    return InvertCrc32(crc);
}
