/*
 * Writes a whole compound file in memory holding one stream under the root entry, with no mini
 * stream. After the header come the stream's sectors from sector 0, one directory sector, the FAT
 * sectors, then any DIFAT sectors; the FAT chains them and the header and DIFAT sectors list the
 * FAT sectors. Only the counts of FAT and DIFAT sectors depend on the input, and they are found by
 * iteration before anything is written.
 */
#include "platform/CompoundFile.h"

#include <QtEndian>
#include <cstring>
#include <vector>

namespace nirt {

namespace {

constexpr int kSector = 512;
constexpr quint32 kFree = 0xFFFFFFFF;
constexpr quint32 kEnd = 0xFFFFFFFE;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr int kHeaderDifat = 109;
constexpr int kPerFatSector = kSector / 4;
// Streams below this size would belong in the mini stream; the stream is padded up to it instead.
constexpr int kMiniCutoff = 4096;

void put16(QByteArray& b, int at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian(v, b.data() + at); }

// Fills one 128-byte directory entry with no left or right sibling; the name is cut to 31 UTF-16
// units so the zero after it always fits in the name field.
void directoryEntry(QByteArray& dir, int index, const QString& name, quint8 type, quint32 child, quint32 start,
                    quint32 size)
{
    const int at = index * 128;
    const int chars = std::min<int>(name.size(), 31);
    for (int i = 0; i < chars; ++i)
        put16(dir, at + i * 2, name.at(i).unicode());
    // Stored length is in bytes with the terminator: "Workbook", 8 characters, gives 18.
    put16(dir, at + 64, static_cast<quint16>((chars + 1) * 2));
    dir[at + 66] = static_cast<char>(type);
    dir[at + 67] = 1; // black
    put32(dir, at + 68, kNoStream);
    put32(dir, at + 72, kNoStream);
    put32(dir, at + 76, child);
    put32(dir, at + 116, start);
    put32(dir, at + 120, size);
}

} // namespace

QByteArray compoundFileWithStream(const QString& streamName, const QByteArray& stream)
{
    QByteArray data = stream;
    // A 100-byte stream becomes 4096 bytes, 8 sectors.
    if (data.size() < kMiniCutoff)
        data.append(QByteArray(kMiniCutoff - data.size(), '\0'));
    const qint64 streamSectors = (data.size() + kSector - 1) / kSector;

    // The FAT must also cover its own sectors and the DIFAT sectors that list it.
    qint64 fat = 1, difat = 0;
    // Adding FAT sectors can raise the count they must cover, so this repeats until the counts
    // stop changing: 2048 stream sectors give 2050 sectors and 17 FAT sectors, then 2066 sectors,
    // still 17, and the loop ends.
    for (;;) {
        const qint64 total = streamSectors + 1 + fat + difat;
        const qint64 needFat = (total + kPerFatSector - 1) / kPerFatSector;
        // Beyond the 109 slots in the header, each DIFAT sector lists 127 more FAT sectors.
        const qint64 needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + 126) / 127 : 0;
        if (needFat == fat && needDifat == difat)
            break;
        fat = needFat;
        difat = needDifat;
    }
    const quint32 dirSector = static_cast<quint32>(streamSectors);
    const quint32 firstFat = dirSector + 1;
    const quint32 firstDifat = firstFat + static_cast<quint32>(fat);

    std::vector<quint32> table(static_cast<size_t>(fat * kPerFatSector), kFree);
    for (qint64 i = 0; i < streamSectors; ++i)
        table[i] = i + 1 < streamSectors ? static_cast<quint32>(i + 1) : kEnd;
    table[dirSector] = kEnd;
    for (qint64 i = 0; i < fat; ++i)
        table[firstFat + i] = kFatSect;
    for (qint64 i = 0; i < difat; ++i)
        table[firstDifat + i] = kDifSect;

    QByteArray header(kSector, '\0');
    static const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), magic, 8);
    put16(header, 24, 0x003E);
    put16(header, 26, 0x0003);
    put16(header, 28, 0xFFFE);
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, static_cast<quint32>(fat));
    put32(header, 48, dirSector);
    put32(header, 56, kMiniCutoff);
    put32(header, 60, kEnd);
    put32(header, 68, difat ? firstDifat : kEnd);
    put32(header, 72, static_cast<quint32>(difat));
    for (int i = 0; i < kHeaderDifat; ++i)
        put32(header, 76 + i * 4, i < fat ? firstFat + i : kFree);

    QByteArray dir(kSector, '\0');
    // All four entries of the directory sector start with no siblings or child, so the two unused
    // ones stay empty.
    for (int i = 0; i < 4; ++i) {
        put32(dir, i * 128 + 68, kNoStream);
        put32(dir, i * 128 + 72, kNoStream);
        put32(dir, i * 128 + 76, kNoStream);
    }
    // The root has entry 1 as its child and no stream of its own; the named stream starts at
    // sector 0.
    directoryEntry(dir, 0, QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
    directoryEntry(dir, 1, streamName, 2, kNoStream, 0, static_cast<quint32>(data.size()));

    QByteArray out;
    out.reserve(static_cast<qsizetype>((1 + streamSectors + 1 + fat + difat) * kSector));
    out.append(header);
    out.append(data);
    // Pads the stream's last sector so the directory lands at sector streamSectors, where the
    // header and FAT place it.
    out.append(QByteArray(static_cast<qsizetype>(streamSectors * kSector - data.size()), '\0'));
    out.append(dir);
    for (quint32 v : table) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    // DIFAT sectors: 127 FAT sector numbers each, then the next DIFAT sector.
    qint64 listed = kHeaderDifat;
    for (qint64 d = 0; d < difat; ++d) {
        // Slots left unfilled stay all ones, the free mark; the last DIFAT sector ends the chain
        // with kEnd.
        QByteArray sector(kSector, '\xFF');
        for (int i = 0; i < 127 && listed < fat; ++i, ++listed)
            put32(sector, i * 4, firstFat + static_cast<quint32>(listed));
        put32(sector, 127 * 4, d + 1 < difat ? firstDifat + static_cast<quint32>(d + 1) : kEnd);
        out.append(sector);
    }
    return out;
}

} // namespace nirt
