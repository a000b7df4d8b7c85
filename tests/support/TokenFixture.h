#pragma once
// Software-token folders for tests: GOST R 34.10-2012 (256) keys and certificates made at
// run time with the openssl command, laid out as the token emulator reads them.
// Header only: include it from any test folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <stdexcept>

namespace nirt::test {

// Runs the openssl command; raises with its error output when it fails.
inline QByteArray runOpenssl(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted())
        throw std::runtime_error("openssl does not start");
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("openssl " + args.join(QLatin1Char(' ')) + ": ").toStdString() +
                                 p.readAllStandardError().toStdString());
    return p.readAllStandardOutput();
}

struct TokenCert {
    QString certPath;   // DER
    QString keyPath;    // PKCS#8 DER
    QString serialText; // as the token's text shows it: "1a:2b:..."
};

// The n-th test certificate with its key, made once per run. serialBytes sets the serial's length.
inline const TokenCert& tokenCert(int n, int serialBytes = 16)
{
    static QTemporaryDir dir;
    static std::map<std::pair<int, int>, TokenCert> made;
    const auto key = std::make_pair(n, serialBytes);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    const QString base = dir.filePath(QStringLiteral("cert%1_%2").arg(n).arg(serialBytes));
    QByteArray serial(serialBytes, '\0');
    for (auto& b : serial)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    serial[0] = static_cast<char>(0x10 + n); // positive, no leading zero
    const QString gost = QStringLiteral("gost");
    runOpenssl({QStringLiteral("genpkey"), QStringLiteral("-engine"), gost, QStringLiteral("-algorithm"),
                QStringLiteral("gost2012_256"), QStringLiteral("-pkeyopt"), QStringLiteral("paramset:A"),
                QStringLiteral("-out"), base + QStringLiteral(".pem")});
    runOpenssl({QStringLiteral("pkcs8"), QStringLiteral("-engine"), gost, QStringLiteral("-topk8"),
                QStringLiteral("-nocrypt"), QStringLiteral("-in"), base + QStringLiteral(".pem"),
                QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), base + QStringLiteral(".key")});
    runOpenssl({QStringLiteral("req"), QStringLiteral("-engine"), gost, QStringLiteral("-x509"), QStringLiteral("-new"),
                QStringLiteral("-utf8"), QStringLiteral("-key"), base + QStringLiteral(".pem"), QStringLiteral("-subj"),
                QStringLiteral("/C=RU/O=ГБУЗ Тестовая больница %1/CN=Иванов Иван/OGRN=1027700132195").arg(n),
                QStringLiteral("-set_serial"), QStringLiteral("0x") + QString::fromLatin1(serial.toHex()),
                QStringLiteral("-days"), QStringLiteral("365"), QStringLiteral("-outform"), QStringLiteral("DER"),
                QStringLiteral("-out"), base + QStringLiteral(".der")});
    QFile::remove(base + QStringLiteral(".pem"));
    TokenCert c{base + QStringLiteral(".der"), base + QStringLiteral(".key"),
                QString::fromLatin1(serial.toHex(':'))};
    return made.emplace(key, c).first->second;
}

// A token folder named in NIRT_TOKEN_DIR while the object lives.
class TokenFolder {
public:
    TokenFolder() { qputenv("NIRT_TOKEN_DIR", dir_.path().toLocal8Bit()); }
    ~TokenFolder() { qunsetenv("NIRT_TOKEN_DIR"); }
    TokenFolder(const TokenFolder&) = delete;
    TokenFolder& operator=(const TokenFolder&) = delete;

    QString path() const { return dir_.path(); }

    // A slot (slots are taken in name order) with its settings lines and certificates;
    // withKeys false puts the certificates there without their keys.
    QString addSlot(const QString& name, const QStringList& settings, const QList<const TokenCert*>& certs,
                    bool withKeys = true)
    {
        const QString slot = dir_.filePath(name);
        QDir().mkpath(slot);
        QFile conf(slot + QStringLiteral("/token.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            throw std::runtime_error("token.conf");
        conf.write((settings.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        int i = 0;
        for (const TokenCert* c : certs) {
            const QString stem = QStringLiteral("%1/cert%2").arg(slot).arg(i++);
            QFile::copy(c->certPath, stem + QStringLiteral(".der"));
            if (withKeys)
                QFile::copy(c->keyPath, stem + QStringLiteral(".key"));
        }
        return slot;
    }

private:
    QTemporaryDir dir_;
};

// True when the openssl command verifies the detached signature of the text (signer not checked).
inline bool opensslVerifies(const QByteArray& signature, const QByteArray& text)
{
    QTemporaryDir dir;
    QFile s(dir.filePath(QStringLiteral("s.p7"))), t(dir.filePath(QStringLiteral("t.bin")));
    if (!s.open(QIODevice::WriteOnly) || !t.open(QIODevice::WriteOnly))
        return false;
    s.write(signature);
    t.write(text);
    s.close();
    t.close();
    try {
        runOpenssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"), QStringLiteral("-noverify"),
                    QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), s.fileName(),
                    QStringLiteral("-content"), t.fileName(), QStringLiteral("-engine"), QStringLiteral("gost"),
                    QStringLiteral("-out"), QStringLiteral("/dev/null")});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// True while the token library is loaded in this process.
inline bool tokenLibraryLoaded()
{
    void* h = dlopen("librtpkcs11ecp.so", RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

} // namespace nirt::test
