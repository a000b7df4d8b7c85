#pragma once
#include "store/Fb.h"
#include "store/SilenceWatch.h"
#include "store/ThreadOwner.h"

#include <QString>
#include <atomic>
#include <memory>

namespace nirt::store {

// How a connection over the network proves itself and protects what it carries. The safe way
// by default; a site with an old server relaxes it in the configuration file.
struct ServerSecurity {
    bool legacyAuth = false;        // the legacy plug-in after SRP: it sends a hash of the password
    bool wireCryptRequired = true;  // otherwise encryption is used when the server offers it
    bool operator==(const ServerSecurity&) const = default;
};

// True for a database named with a host ("server:/path", "server/3051:/path", "inet://..."),
// reached over the network; false for a local file.
bool isNetworkPath(const QString& databaseName);

// The client settings sent with an attachment to a server over the network.
QByteArray clientConfig(const ServerSecurity& security);

// An attachment: user, password and the Windows-1251 connection character set. The data module
// holds the program's one for the changes it makes; long reads run on attachments of their own
// (see ThreadOwner.h for which thread may use which).
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void setDatabaseName(const QString& name) { name_ = name; }
    const QString& databaseName() const { return name_; }
    void setUserName(const QString& user) { user_ = user; }
    const QString& userName() const { return user_; }
    void setPassword(const QString& password) { password_ = password; }
    void setServerSecurity(const ServerSecurity& security) { security_ = security; }
    const ServerSecurity& serverSecurity() const { return security_; }
    friend const QString& password(const Database& db) { return db.password_; }
    // The SQL role the attachment works in; empty for none.
    void setRole(const QString& role) { role_ = role; }
    const QString& role() const { return role_; }

    // How long a remote call may go without an answer before the connection counts as lost
    // (seconds; 0 waits for good). Takes effect at the next open().
    void setAnswerTimeout(int seconds) { answerTimeout_ = seconds; }
    int answerTimeout() const { return answerTimeout_; }
    // Takes the database, account, security and answer timeout of another attachment, not its
    // connection.
    void copySettings(const Database& other);

    // The thread that calls this owns the attachment from now on (ThreadOwner.h).
    void adoptThread() { owner_.adopt(); }
    // Ends the statement this attachment is running, from any thread: it fails at once with the
    // server's "operation was cancelled", and the attachment stays usable. With abortOperation()
    // the only calls of the store allowed from a thread that does not own the object; a no-op
    // when nothing runs.
    void cancelOperation() noexcept;
    // Cuts the attachment, from any thread, for a statement that a cancel did not end: the call
    // under way fails at once and the attachment counts as lost until it is opened again.
    void abortOperation() noexcept;
    bool aborted() const { return aborted_; }

    void open();
    // Detaches; errors of a dead connection are swallowed, the handle is dropped either way.
    void close() noexcept;
    // Drops the handle after the database itself went away (dropped).
    void forget() noexcept
    {
        cancelable_ = nullptr;
        attachment_.release();
    }
    bool connected() const { return attachment_ != nullptr; }
    // True once a call went unanswered for the set time and the connection was cut.
    bool silenced() const { return watch_ && watch_->fired(); }
    // True once a call failed because the connection is gone, or it went silent. Such a
    // connection is not called again: a server that ended the attachment may never answer
    // a rollback on it.
    bool lost() const { return lost_ || aborted_ || silenced(); }
    // Raises the status as a DbError, remembering a connection that is gone.
    void check(Status& st);
    // Asks the server whether the attachment still lives; false for a connection that is gone.
    bool alive() noexcept;
    Firebird::IAttachment* attachment() const
    {
        owner_.check("Database::attachment");
        return attachment_.get();
    }
    // Counts the attachments made; a statement prepared under an older one must be prepared again.
    unsigned generation() const { return generation_; }

private:
    void checkEncrypted();

    QString name_;
    QString user_;
    QString password_;
    QString role_;
    FbRef<Firebird::IAttachment> attachment_;
    std::atomic<Firebird::IAttachment*> cancelable_{nullptr}; // attachment_ as another thread may see it
    ThreadOwner owner_;
    unsigned generation_ = 0;
    bool lost_ = false;
    std::atomic<bool> aborted_{false};
    ServerSecurity security_;
    int answerTimeout_ = 0; // the program sets its configured time; tools and tests wait for good
    std::unique_ptr<SilenceWatch> watch_;
};

} // namespace nirt::store
