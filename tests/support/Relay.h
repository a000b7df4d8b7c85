#pragma once
// A TCP relay to the database server, so that tests can break the network under a live
// attachment: cut it (both ends see the line go dead) or freeze it (silence, sockets open).
#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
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
            if (poll(fds.data(), fds.size(), 1000) <= 0)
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

    sockaddr_in target_{};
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
