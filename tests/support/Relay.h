#pragma once
// A TCP relay to the database server, so that tests can break the network under a live
// attachment: cut it (both ends see the line go dead), freeze it (silence, sockets open), or
// make it slow (each packet held for a while in each direction).
#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nirt::test {

// A TCP relay to the database server in a thread of its own, whose connections a test can cut
// as a broken network would.
class Relay {
public:
    Relay(const QString& host, quint16 port)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
            return;
        std::memcpy(&target_, found->ai_addr, sizeof target_);
        freeaddrinfo(found);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&local), len) != 0 || ::listen(listen_, 8) != 0
            || getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &len) != 0 || pipe(wake_) != 0)
            return;
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        if (thread_.joinable()) {
            stop_ = true;
            [[maybe_unused]] auto n = write(wake_[1], "x", 1);
            thread_.join();
        }
        for (const int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }
    quint16 port() const { return port_; }
    // Every chunk of data is passed on this long after it came, in each direction.
    void setDelay(std::chrono::milliseconds eachWay) { delayMs_ = eachWay.count(); }
    // The line goes silent: nothing is passed on any more, and no end is told. After `limit`
    // the line is cut, so that a client that never notices fails its test instead of hanging it.
    void freeze(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        cutAt_ = std::chrono::steady_clock::now() + limit;
        frozen_ = true;
    }
    // Both ends of every relayed connection see the line go dead.
    void cut()
    {
        std::lock_guard lock(mutex_);
        for (const auto& [a, b] : pairs_) {
            if (a >= 0) {
                shutdown(a, SHUT_RDWR);
                shutdown(b, SHUT_RDWR);
            }
        }
    }

private:
    void run()
    {
        while (!stop_) {
            if (frozen_ && std::chrono::steady_clock::now() >= cutAt_.load()) {
                cut();
                frozen_ = false;
            }
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (!frozen_) {
                std::lock_guard lock(mutex_);
                for (const auto& [a, b] : pairs_)
                    fds.insert(fds.end(), {{a, POLLIN, 0}, {b, POLLIN, 0}}); // closed pairs (-1) are ignored
            }
            const int n = poll(fds.data(), fds.size(), pollWaitMs());
            if (!frozen_)
                passDue();
            if (n <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int in = accept(listen_, nullptr, nullptr);
                const int out = socket(AF_INET, SOCK_STREAM, 0);
                if (connect(out, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) == 0) {
                    std::lock_guard lock(mutex_);
                    pairs_.emplace_back(in, out);
                } else {
                    close(in);
                    close(out);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents || fds[i].fd < 0)
                    continue;
                const size_t pair = (i - 2) / 2;
                const int from = fds[i].fd;
                std::lock_guard lock(mutex_);
                const int to = pairs_[pair].first == from ? pairs_[pair].second : pairs_[pair].first;
                char buf[65536];
                const ssize_t n = read(from, buf, sizeof buf);
                if (n > 0 && delayMs_ > 0) {
                    held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_.load()),
                                     pair, to, QByteArray(buf, n)});
                    continue;
                }
                if (n <= 0 || send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    close(from);
                    close(to);
                    pairs_[pair] = {-1, -1};
                    break; // the polled descriptors are stale now
                }
            }
        }
        std::lock_guard lock(mutex_);
        for (const auto& [a, b] : pairs_) {
            if (a >= 0) {
                close(a);
                close(b);
            }
        }
    }

    struct Held {
        std::chrono::steady_clock::time_point due;
        size_t pair;
        int to;
        QByteArray data;
    };
    // Until the next held chunk is due (a frozen line holds everything).
    int pollWaitMs() const
    {
        if (held_.empty() || frozen_)
            return held_.empty() ? 1000 : 50;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due
                                                                                 - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
    }
    void passDue()
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        while (!held_.empty() && held_.front().due <= now) {
            Held h = std::move(held_.front());
            held_.pop_front();
            if (pairs_[h.pair].first < 0)
                continue; // the connection has ended meanwhile
            if (send(h.to, h.data.constData(), static_cast<size_t>(h.data.size()), MSG_NOSIGNAL) != h.data.size()) {
                close(pairs_[h.pair].first);
                close(pairs_[h.pair].second);
                pairs_[h.pair] = {-1, -1};
            }
        }
    }

    sockaddr_in target_{};
    std::atomic<long long> delayMs_{0};
    std::deque<Held> held_; // in the order they came, so due in that order too
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<std::chrono::steady_clock::time_point> cutAt_{};
    std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_; // client side, server side
    std::thread thread_;
};


} // namespace nirt::test
