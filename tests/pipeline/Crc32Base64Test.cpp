/*
 * Checks the CRC32 over a stream range against zlib's crc32 and the standard check value, and
 * checks the stream Base64 encoder against the system base64 command. Random inputs with sizes
 * either side of 16384 and 32768 cover the piece boundaries. A split at the midpoint checks that
 * passing the first range's CRC as the init of the second gives the CRC of the whole.
 */
#include "MessageOf.h"
#include "pipeline/Base64.h"
#include "pipeline/Crc32.h"

#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <zlib.h>

using nirt::test::messageOf;

namespace {

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, '\0');
    for (auto& c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

quint32 zlibCrc(const QByteArray& b)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size())));
}

// The bytes are taken by value because QBuffer needs a non-const QByteArray; the init of 0 starts
// a fresh checksum.
quint32 streamCrc(QByteArray bytes, qint64 from, qint64 count, quint32 init = 0)
{
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    return Crc32NextStream(buf, from, count, init);
}

} // namespace

TEST(Crc32, StandardCheckValueAndTable)
{
    EXPECT_EQ(streamCrc("123456789", 0, 9), 3421780262u);
    EXPECT_EQ(QString::number(streamCrc("123456789", 0, 9)), QStringLiteral("3421780262"));
    EXPECT_EQ(CRC32Table[1], 0x77073096u);
    EXPECT_EQ(CRC32Table[255], 0x2D02EF8Du);
    EXPECT_EQ(InvertCrc32(0), 0xFFFFFFFFu);
    // A length of 0 returns the running value unchanged, unlike the stream form below, which
    // raises an error.
    EXPECT_EQ(Crc32Next(0x1234u, "x", 0), 0x1234u);
}

TEST(Crc32, EqualsZlibAroundThePieceSizeAndContinuesOverRanges)
{
    for (qsizetype n : {1, 2, 16383, 16384, 16385, 32768, 32769, 100000}) {
        const QByteArray b = randomBytes(n);
        EXPECT_EQ(streamCrc(b, 0, n), zlibCrc(b)) << n;
        // A count beyond the end stops at the end.
        EXPECT_EQ(streamCrc(b, 0, n + 1000), zlibCrc(b)) << n;
        if (n > 1) {
            const qint64 half = n / 2;
            EXPECT_EQ(streamCrc(b, half, n - half, streamCrc(b, 0, half)), zlibCrc(b)) << n;
        }
    }
    // An empty range is an error rather than a CRC of 0, even though the buffer holds three bytes.
    EXPECT_EQ(messageOf([] { streamCrc("abc", 0, 0); }), "Невозможно посчитать CRC32 для пустого блока");
}

TEST(Base64, EqualsTheBase64CommandOnOneLine)
{
    // The sizes 0 to 3 cover each padding case; 57 bytes make exactly 76 characters, the base64
    // command's default line width, which -w0 turns off.
    for (qsizetype n : {0, 1, 2, 3, 57, 58, 1000, 70000}) {
        const QByteArray b = randomBytes(n);
        QProcess p;
        p.start(QStringLiteral("base64"), {QStringLiteral("-w0")});
        ASSERT_TRUE(p.waitForStarted());
        p.write(b);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished());
        // The copy is needed because QBuffer needs a non-const array, while b stays for the
        // comparison.
        QByteArray copy = b;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        EXPECT_EQ(EncodeBase64_Stream(buf).toLatin1(), p.readAllStandardOutput()) << n;
    }
    // From the stream's current position to its end.
    QByteArray text("skip-this");
    QBuffer buf(&text);
    buf.open(QIODevice::ReadOnly);
    // Seeking to 5 skips "skip-", so only "this" is encoded.
    buf.seek(5);
    EXPECT_EQ(EncodeBase64_Stream(buf), QStringLiteral("dGhpcw=="));
}
