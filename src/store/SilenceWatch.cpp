#include "store/SilenceWatch.h"

#include <QDir>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace nirt::store {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);
// Two readings of the same last answer differ by the kernel's clock grain, not by more.
constexpr long long kSameAnswer = 50;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok)
            continue;
        auto ends = endsOf(fd);
        if (!ends.empty())
            out.push_back({fd, std::move(ends)});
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
    : sockets_(std::move(sockets)), waitingSince_(sockets_.size(), -1), lastAnswer_(sockets_.size(), 0),
      timeoutMs_(timeoutMs)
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

// A request is waiting when data went out after the last data came in. It counts from the
// first such send: retransmissions on a dead line must not restart the clock.
bool SilenceWatch::unanswered(size_t i, long long now)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (endsOf(sockets_[i].fd) != sockets_[i].ends
        || getsockopt(sockets_[i].fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false; // closed by the client library, perhaps reused for something else
    const long long answer = now - info.tcpi_last_data_recv;
    const long long request = now - info.tcpi_last_data_sent;
    if (request <= answer) {
        waitingSince_[i] = -1;
        return false;
    }
    if (waitingSince_[i] < 0 || answer > lastAnswer_[i] + kSameAnswer)
        waitingSince_[i] = request;
    lastAnswer_[i] = answer;
    return now - waitingSince_[i] >= timeoutMs_;
}

void SilenceWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kPoll, [this] { return stop_; })) {
        if (fired_)
            continue;
        const long long now = nowMs();
        bool silent = false;
        for (size_t i = 0; i < sockets_.size(); ++i)
            silent = unanswered(i, now) || silent;
        if (!silent)
            continue;
        fired_ = true;
        for (const Socket& s : sockets_)
            if (endsOf(s.fd) == s.ends) // still the attachment's socket, not a reused number
                shutdown(s.fd, SHUT_RDWR);
    }
}

} // namespace nirt::store
