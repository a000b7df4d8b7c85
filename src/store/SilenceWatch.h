#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace nirt::store {

// Watches the sockets of one remote attachment from a thread of its own, and tells a slow
// server from a dead line. A server busy with a long statement sends nothing until it is done,
// yet it answers: the kernel of a live peer acknowledges TCP keepalive probes (set short here,
// so a cut line fails the waiting call within about 15 s of itself), and the server's listener
// answers a new connection's greeting. When a call of the store has heard nothing for the set
// time (at most 5 s), the watch greets the server along the same route; an answer means the
// call is waited for, the next greeting after the next quiet spell. No answer within 10 s
// means the network or the server is gone: the client library would wait for good, so the
// sockets are shut and the waiting call fails at once.
class SilenceWatch {
public:
    // A TCP socket of this process, told apart from a later one with the same number by its ends.
    struct Socket {
        int fd = -1;
        std::vector<unsigned char> ends;
        unsigned long long received = 0; // bytes the kernel counted at the last poll
        long long heardAt = -1;          // when that count last changed
    };

    // A quiet spell longer than this is asked about, whatever the set time.
    static constexpr int kMostQuietMs = 5000;
    // How long the server may take to answer the greeting before the line counts as dead.
    static constexpr int kGreetingLimitMs = 10000;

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

    // Whether the server behind a peer address answers a connection's greeting within the time
    // (a refusal is an answer of the machine, not of a server: false). `stop` ends the wait early.
    static bool serverAnswers(const std::vector<unsigned char>& ends, int limitMs, const std::atomic<bool>& stop);
    // Short keepalive probes on a socket of the attachment.
    static void keepAlive(int fd);

    // The connected TCP sockets of this process.
    static std::vector<Socket> openSockets();
    // Those of `after` that `before` did not hold.
    static std::vector<Socket> added(const std::vector<Socket>& before, const std::vector<Socket>& after);

private:
    void run();
    bool silent(long long nowMs);

    std::vector<Socket> sockets_;
    const int quietMs_;
    long long answeredAt_ = -1; // the last greeting the server answered
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace nirt::store
