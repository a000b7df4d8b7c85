#include "store/SilenceWatch.h"
#include "store/Fb.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <linux/tcp.h> // the kernel's tcp_info, with the byte counts
#include <sys/socket.h>

namespace nirt::store {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);

// The local and the remote address of a connected TCP socket; empty for anything else.
std::vector<unsigned char> endsOf(int fd)
{
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_STREAM)
        return {};
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0
        || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0
        || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return {};
    std::vector<unsigned char> ends(reinterpret_cast<unsigned char*>(&local),
                                    reinterpret_cast<unsigned char*>(&local) + localLen);
    ends.insert(ends.end(), reinterpret_cast<unsigned char*>(&peer), reinterpret_cast<unsigned char*>(&peer) + peerLen);
    return ends;
}

} // namespace

std::vector<SilenceWatch::Socket> SilenceWatch::openSockets()
{
    std::vector<Socket> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/fd"), &closedir);
    if (!dir)
        return out;
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir.get()))
            continue;
        auto ends = endsOf(static_cast<int>(fd));
        if (!ends.empty())
            out.push_back({static_cast<int>(fd), std::move(ends)});
    }
    return out;
}

std::vector<SilenceWatch::Socket> SilenceWatch::added(const std::vector<Socket>& before,
                                                      const std::vector<Socket>& after)
{
    std::vector<Socket> out;
    for (const Socket& s : after) {
        bool known = false;
        for (const Socket& b : before)
            known = known || (b.fd == s.fd && b.ends == s.ends);
        if (!known)
            out.push_back(s);
    }
    return out;
}

SilenceWatch::SilenceWatch(std::vector<Socket> sockets, int timeoutMs)
    : sockets_(std::move(sockets)), quietMs_(std::min(timeoutMs, kMostQuietMs))
{
    for (const Socket& s : sockets_)
        keepAlive(s.fd);
    thread_ = std::thread([this] { run(); });
}

SilenceWatch::~SilenceWatch()
{
    stop_ = true; // a greeting under way gives up at once
    {
        std::lock_guard lock(mutex_);
    }
    wake_.notify_all();
    thread_.join();
}

void SilenceWatch::keepAlive(int fd)
{
    // Probes after 5 s of quiet, every 2 s, 5 unanswered ones end the line; data unacknowledged
    // for 15 s ends it too. A live peer's kernel answers probes however busy the server is.
    const int on = 1, idle = 5, interval = 2, count = 5;
    const unsigned userTimeoutMs = 15000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

namespace {

// Whether the server behind a socket's peer answers a new connection's greeting within the
// time. A refused connection tells of a machine with no server at that address (in a test, a
// peer that is no server at all): no sign either way.
enum class Greeting { Answered, Refused, Silent };

Greeting greet(const std::vector<unsigned char>& ends, int limitMs, const std::atomic<bool>& stop)
{
    // The peer's address follows the local one in `ends`; both are of one family.
    sockaddr_storage peer{};
    if (ends.size() < sizeof(sa_family_t))
        return Greeting::Refused;
    sa_family_t family;
    std::memcpy(&family, ends.data(), sizeof family);
    const size_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (ends.size() != 2 * len)
        return Greeting::Refused; // nothing to greet: the call's own end decides
    std::memcpy(&peer, ends.data() + len, len);

    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Greeting::Refused; // no socket to ask with says nothing of the server
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), static_cast<socklen_t>(len)) != 0
        && errno != EINPROGRESS)
        return errno == ECONNREFUSED ? Greeting::Refused : Greeting::Silent;
    // The remote protocol's greeting (op_connect) offering no protocol: a live server rejects it
    // at once; any answer, or its closing the connection, is a sign of life.
    const uint32_t greeting[] = {htonl(1), htonl(19), htonl(3), htonl(1), 0, 0, 0};
    bool sent = false;
    const long long until = steadyClockMs() + limitMs;
    while (!stop) {
        const long long left = until - steadyClockMs();
        if (left <= 0)
            return Greeting::Silent;
        pollfd p{fd, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0 && errno != EINTR)
            return Greeting::Refused;
        if (n <= 0)
            continue;
        if (!sent) {
            int error = 0;
            socklen_t errorLen = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLen);
            if (error != 0)
                return error == ECONNREFUSED ? Greeting::Refused : Greeting::Silent;
            if (send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof greeting))
                return Greeting::Refused;
            sent = true;
            continue;
        }
        return Greeting::Answered; // data, the end of the connection or a reset: the server is there
    }
    return Greeting::Answered;
}

} // namespace

bool SilenceWatch::serverAnswers(const std::vector<unsigned char>& ends, int limitMs, const std::atomic<bool>& stop)
{
    return greet(ends, limitMs, stop) == Greeting::Answered;
}

// The store is waiting when one of its calls has run for the set time and nothing came from
// the server in that time either (a long fetch that keeps receiving is not silent). Some network
// stacks leave parts of TCP_INFO at zero: a change of the byte count between polls is a sign of
// life, the time since the last data only where both are filled in; with neither, the call's own
// duration decides.
long long SilenceWatch::lastHeard(Socket& s, Reading r, long long now)
{
    if (r.received != s.received) {
        s.received = r.received;
        s.heardAt = now;
    }
    // A zero time is either "just now", which the count shows as well, or a field never filled in.
    if (r.received == 0 || r.sinceDataMs == 0)
        return s.heardAt;
    return std::max(s.heardAt, now - static_cast<long long>(r.sinceDataMs));
}

bool SilenceWatch::silent(long long now)
{
    const long long start = storeCallStartedAt();
    if (start < 0)
        return false;
    long long heard = std::max(start, answeredAt_);
    bool watched = false;
    for (Socket& s : sockets_) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (endsOf(s.fd) != s.ends || getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
            continue; // closed by the client library, perhaps reused for something else
        watched = true;
        const bool counted = len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
        heard = std::max(heard, lastHeard(s, {counted ? info.tcpi_bytes_received : 0, info.tcpi_last_data_recv}, now));
    }
    return watched && now - heard >= quietMs_;
}

void SilenceWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kPoll, [this] { return stop_.load(); })) {
        if (fired_ || !silent(steadyClockMs()))
            continue;
        // Each socket's peer is greeted (in a test the attachment may pass through a relay of the
        // same process, whose sockets appear beside its own); one that stays silent means the
        // route is dead.
        std::vector<std::vector<unsigned char>> peers;
        for (const Socket& s : sockets_)
            if (endsOf(s.fd) == s.ends)
                peers.push_back(s.ends);
        if (peers.empty())
            continue; // the client library has closed them: nothing waits on them
        lock.unlock();
        bool silentPeer = false;
        for (const auto& ends : peers)
            silentPeer = silentPeer || greet(ends, kGreetingLimitMs, stop_) == Greeting::Silent;
        lock.lock();
        if (stop_)
            break;
        if (!silentPeer) {
            answeredAt_ = steadyClockMs();
            continue;
        }
        fired_ = true;
        for (const Socket& s : sockets_)
            if (endsOf(s.fd) == s.ends) // still the attachment's socket, not a reused number
                shutdown(s.fd, SHUT_RDWR);
    }
}

} // namespace nirt::store
