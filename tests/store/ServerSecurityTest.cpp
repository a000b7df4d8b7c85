#include "TestDatabase.h"
#include "store/Database.h"
#include "store/DbError.h"

#include <QByteArray>
#include <cstring>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nirt;

namespace {

TEST(ServerSecurity, APathWithAHostIsReachedOverTheNetwork)
{
    const std::pair<const char*, bool> cases[] = {
        {"/var/lib/nirt/NIRT.FDB", false},
        {"C:\\NIRT\\NIRT.FDB", false},
        {"xnet://NIRT", false},
        {"server:/var/lib/nirt/NIRT.FDB", true},
        {"server/3051:/var/lib/nirt/NIRT.FDB", true},
        {"192.168.0.5:C:\\NIRT\\NIRT.FDB", true},
        {"localhost:nirt", true},
        {"inet://server/nirt", true},
        {"\\\\server\\C:\\NIRT\\NIRT.FDB", true},
    };
    for (const auto& [path, network] : cases)
        EXPECT_EQ(store::isNetworkPath(QString::fromUtf8(path)), network) << path;
}

// The test server is reached over the loopback: by default the connection is SRP and encrypted.
TEST(ServerSecurity, AModernServerConnectsTheSafeWay)
{
    test::TestDatabase db;
    ASSERT_TRUE(store::isNetworkPath(db.path()));
    EXPECT_EQ(db.scalar(QStringLiteral("select rdb$get_context('SYSTEM', 'WIRE_ENCRYPTED') from rdb$database")),
              QStringLiteral("TRUE"));
    EXPECT_TRUE(db.scalar(QStringLiteral("select mon$auth_method from mon$attachments "
                                         "where mon$attachment_id = current_connection"))
                    .startsWith(QStringLiteral("Srp")));
}

// XDR as the wire protocol writes it: big-endian words, strings padded to a word.
struct Xdr {
    QByteArray bytes;
    void word(quint32 v)
    {
        const quint32 be = htonl(v);
        bytes.append(reinterpret_cast<const char*>(&be), 4);
    }
    void string(const QByteArray& s)
    {
        word(static_cast<quint32>(s.size()));
        bytes.append(s);
        bytes.append(QByteArray((4 - s.size() % 4) % 4, '\0'));
    }
};

quint32 wordAt(const QByteArray& b, qsizetype at)
{
    quint32 v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.constData() + at, 4);
    return ntohl(v);
}

// A server on the loopback that takes one connection, records every byte the client sends and
// answers its connect packet with what a hostile or old server would: a demand for the legacy
// plug-in, or an accepted login without any encryption keys.
class FakeServer {
public:
    enum class Answer { LegacyPlugin, NoEncryption };

    explicit FakeServer(Answer answer) : answer_(answer)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    // Everything received, once the client is gone.
    QByteArray received()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    bool readSome(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        received_.append(buf, n);
        return true;
    }

    void serve()
    {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 100) <= 0) {
        }
        if (stop_)
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        // The connect packet: op_connect, operation, version, architecture, file, count, user block,
        // then five words for every protocol the client offers.
        while (readSome(fd, 2000)) {
            const qsizetype file = 16;
            const qsizetype fileLen = (wordAt(received_, file) + 3) / 4 * 4;
            const qsizetype count = file + 4 + fileLen;
            const qsizetype user = count + 4;
            const qsizetype userLen = (wordAt(received_, user) + 3) / 4 * 4;
            const qsizetype protocols = user + 4 + userLen;
            if (received_.size() >= protocols && received_.size() >= protocols + wordAt(received_, count) * 20)
                break;
        }
        const qsizetype connectEnd = received_.size();
        bool answered = false;
        // The client's last (newest) protocol offer, with its widest packet type.
        const qsizetype file = 16;
        const qsizetype count = file + 4 + (wordAt(received_, file) + 3) / 4 * 4;
        const qsizetype user = count + 4;
        const qsizetype offers = user + 4 + (wordAt(received_, user) + 3) / 4 * 4;
        const quint32 n = wordAt(received_, count);
        quint32 version = 0, type = 0, weight = 0;
        for (quint32 i = 0; i < n; ++i) {
            const qsizetype at = offers + 20 * i;
            if (wordAt(received_, at + 16) >= weight) {
                weight = wordAt(received_, at + 16);
                version = wordAt(received_, at);
                type = wordAt(received_, at + 12) & 0xFF;
            }
        }
        Xdr x;
        x.word(answer_ == Answer::LegacyPlugin ? 98 : 94); // op_cond_accept : op_accept_data
        x.word(version);
        x.word(1); // generic architecture
        x.word(type);
        x.string({}); // no data for the plug-in
        x.string(answer_ == Answer::LegacyPlugin ? QByteArrayLiteral("Legacy_Auth") : QByteArrayLiteral("Srp"));
        x.word(answer_ == Answer::LegacyPlugin ? 0 : 1); // authenticated already
        x.string({}); // no encryption keys
        ::write(fd, x.bytes.constData(), static_cast<size_t>(x.bytes.size()));
        while (!stop_ && readSome(fd, 3000)) {
            // An attachment request is answered as done, so that only the client's own rule stops it.
            if (answer_ == Answer::NoEncryption && wordAt(received_, connectEnd) == 19 && !answered) {
                Xdr r;
                r.word(9); // op_response
                r.word(1); // the attachment's handle
                r.word(0);
                r.word(0);
                r.string({});
                r.word(1); // success: isc_arg_gds 0, isc_arg_end
                r.word(0);
                r.word(0);
                ::write(fd, r.bytes.constData(), static_cast<size_t>(r.bytes.size()));
                answered = true;
            }
        }
        ::close(fd);
    }

    Answer answer_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    QByteArray received_;
};

// The client's side against the fake server; true when the attachment was refused.
bool attachFails(quint16 port, const store::ServerSecurity& security)
{
    store::Database db;
    db.setDatabaseName(QStringLiteral("127.0.0.1/%1:/var/lib/nirt/NIRT.FDB").arg(port));
    db.setUserName(QStringLiteral("NIRT"));
    db.setPassword(QStringLiteral("Tajna-42"));
    db.setServerSecurity(security);
    try {
        db.open();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// The legacy plug-in's proof of "Tajna-42": enough to find the password offline.
const QByteArray kLegacyHash = QByteArrayLiteral("dnn5LFH134Q");

// A server that asks for the legacy plug-in gets no hash of the password, unless the site
// allowed the plug-in for an old server (which shows the fake server draws the hash out).
TEST(ServerSecurity, AServerAskingForTheLegacyPlugInGetsNoHash)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "legacy allowed" : "by default");
        FakeServer server(FakeServer::Answer::LegacyPlugin);
        store::ServerSecurity security;
        security.legacyAuth = allowed;
        EXPECT_TRUE(attachFails(server.port(), security));
        const QByteArray sent = server.received();
        ASSERT_GT(sent.size(), 16) << "the client reached the server";
        EXPECT_EQ(wordAt(sent, 0), 1u) << "a connect packet";
        EXPECT_EQ(sent.contains(kLegacyHash), allowed);
    }
}

// A server that says the login is done without any encryption is left at once, unless the site
// made encryption optional (then the fake server's answer is taken: it does draw an attachment).
TEST(ServerSecurity, AServerWithoutEncryptionIsRefusedUnlessItIsOptional)
{
    for (const bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "enabled");
        FakeServer server(FakeServer::Answer::NoEncryption);
        store::ServerSecurity security;
        security.wireCryptRequired = required;
        EXPECT_EQ(attachFails(server.port(), security), required);
        const QByteArray sent = server.received();
        EXPECT_FALSE(sent.contains("Tajna-42")) << "no password in the clear";
        // The connect packet's client-encryption item: 2 required, 1 enabled.
        EXPECT_TRUE(sent.contains(QByteArray::fromHex(required ? "0b0402000000" : "0b0401000000")));
    }
}

} // namespace
