#pragma once
#include <QFile>
#include <QProcessEnvironment>

namespace nirt::test {

// Environment for an outside program that loads the token emulator: a sanitized emulator needs
// its runtime loaded first.
inline QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype at = line.indexOf("/");
            if (at >= 0 && line.contains("/libasan.so")) {
                env.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(line.mid(at)));
                env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
                break;
            }
        }
    }
    return env;
}

} // namespace nirt::test
