#include "store/SilenceWatch.h"
#include "store/Fb.h"

#include <algorithm>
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
    : sockets_(std::move(sockets)), timeoutMs_(timeoutMs)
{
    thread_ = std::thread([this] { run(); });
}

SilenceWatch::~SilenceWatch()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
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
    long long heard = start;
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
    return watched && now - heard >= timeoutMs_;
}

void SilenceWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kPoll, [this] { return stop_; })) {
        if (fired_)
            continue;
        if (!silent(steadyClockMs()))
            continue;
        fired_ = true;
        for (const Socket& s : sockets_)
            if (endsOf(s.fd) == s.ends) // still the attachment's socket, not a reused number
                shutdown(s.fd, SHUT_RDWR);
    }
}

} // namespace nirt::store
