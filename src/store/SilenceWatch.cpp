#include "store/SilenceWatch.h"
#include "store/Fb.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
// the server in that time either (a long fetch that keeps receiving is not silent).
bool SilenceWatch::silent(long long now)
{
    const long long start = storeCallStartedAt();
    if (start < 0)
        return false;
    long long heard = start;
    bool watched = false;
    for (const Socket& s : sockets_) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (endsOf(s.fd) != s.ends || getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
            continue; // closed by the client library, perhaps reused for something else
        watched = true;
        heard = std::max(heard, now - static_cast<long long>(info.tcpi_last_data_recv));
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
