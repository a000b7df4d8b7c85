#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace nirt::store {

// Watches the sockets of one remote attachment from a thread of its own. A call of the store
// that has heard nothing from the server for the set time means the network or the server went
// silent; the client library would wait for good, so the sockets are shut and the waiting
// call fails at once.
class SilenceWatch {
public:
    // A TCP socket of this process, told apart from a later one with the same number by its ends.
    struct Socket {
        int fd = -1;
        std::vector<unsigned char> ends;
        unsigned long long received = 0; // bytes the kernel counted at the last poll
        long long heardAt = -1;          // when that count last changed
    };

    SilenceWatch(std::vector<Socket> sockets, int timeoutMs);
    ~SilenceWatch();
    SilenceWatch(const SilenceWatch&) = delete;
    SilenceWatch& operator=(const SilenceWatch&) = delete;

    // True once a request went unanswered and the sockets were shut.
    bool fired() const { return fired_; }

    // What the kernel tells of a socket: bytes received so far (0 where it does not count them)
    // and milliseconds since the last data came.
    struct Reading {
        unsigned long long received = 0;
        unsigned sinceDataMs = 0;
    };
    // When the server was last heard on `s`, from this poll's reading; remembers the count.
    static long long lastHeard(Socket& s, Reading r, long long nowMs);

    // The connected TCP sockets of this process.
    static std::vector<Socket> openSockets();
    // Those of `after` that `before` did not hold.
    static std::vector<Socket> added(const std::vector<Socket>& before, const std::vector<Socket>& after);

private:
    void run();
    bool silent(long long nowMs);

    std::vector<Socket> sockets_;
    const int timeoutMs_;
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace nirt::store
