#pragma once
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "pipeline/SignerDirectory.h"

namespace nirt::store {
class Database;
}

namespace sim {

// Shares of the attempts that end in each injected failure, from 0 to 1.
struct Failures {
    double unavailable = 0; // the service answers the attempt with an error; not sent, tried again later
    double fault = 0;       // the service answers with a SOAP fault; not sent, tried again later
    double transient = 0;   // sent, then rejected with an error the client may clear
    double reject = 0;      // sent, then rejected for good
};

struct TransmitOptions {
    Failures failures;
    QString vimisStatus;   // written with a successful registration when not empty
    int maxTries = 10;     // attempts before a request is left alone
    bool immediate = false; // answer in the same pass as the send
    unsigned seed = 1;
    std::shared_ptr<const TrustedRoots> roots; // the registry's trusted authorities; null: no chain check
};

struct PassResult {
    int attempts = 0;   // send attempts made
    int sent = 0;       // requests the service accepted (TS_SEND written)
    int registered = 0; // answers with a registry number
    int rejected = 0;   // answers with an error
};

// Plays the outside component's transmission on a database: every released request that is
// not sent yet is attempted (TRY_COUNT), and accepted ones are sent (TS_SEND, SYNC_RESPONSE);
// every sent request without an answer is checked as the registry would and answered
// (TS_RESPONSE, TEXT_RESPONSE and EMDRID with REGISTRATIONDATE, or ERROR). Each document is
// one transaction whose statements repeat the state they expect, so that what the client
// changed in the meantime (a cleared error, a deleted row) is left alone.
class Transmitter {
public:
    Transmitter(nirt::store::Database& db, TransmitOptions options);

    // One pass: the answers to what was sent before, then the new sends (and, with
    // `immediate`, their answers).
    PassResult pass();

private:
    void answerSent(PassResult& r);
    void sendReleased(PassResult& r);
    bool roll(double share);
    QString nextRegistryNumber(const QString& replacedRoot, const QString& replacedVersion);
    const SignerDirectory& signersOf(const QString& organisation);

    nirt::store::Database& db_;
    TransmitOptions options_;
    std::mt19937 random_;
    int numbers_ = 0;
    QHash<QString, SignerDirectory> signers_; // by organisation, read anew every pass
};

struct LoopOptions {
    std::chrono::milliseconds interval{1000};  // between passes
    std::chrono::milliseconds reconnect{1000}; // between tries to reach the server again
};

// Passes until stop() says so, as the outside component runs: a connection that is lost (a
// server restart, a broken network) is opened again, tried until the server answers, and the
// passes go on where they were. Each pass's result and each connection event goes to log.
void transmitLoop(nirt::store::Database& db, Transmitter& transmitter, const LoopOptions& options,
                  const std::function<bool()>& stop, const std::function<void(const QString&)>& log);

} // namespace sim
