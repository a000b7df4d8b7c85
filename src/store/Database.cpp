#include "store/Database.h"
#include "store/Cp1251.h"
#include "store/DbError.h"
#include "store/Query.h"

#include "platform/Error.h"
#include "platform/Secrets.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace nirt::store {

namespace {
// Attachments are made one at a time, so that each knows its own sockets when several threads attach.
std::mutex& attachMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

bool isNetworkPath(const QString& name)
{
    const QString n = name.trimmed();
    for (const char* scheme : {"inet://", "inet4://", "inet6://", "wnet://"})
        if (n.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    if (n.startsWith(QLatin1String("\\\\")))
        return true;
    if (n.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1String("xnet://"), Qt::CaseInsensitive))
        return false;
    // "host:path" or "host/port:path"; a single letter before the colon is a Windows drive.
    const qsizetype colon = n.indexOf(QLatin1Char(':'));
    return colon > 1;
}

QByteArray clientConfig(const ServerSecurity& security)
{
    QByteArray config = security.legacyAuth ? QByteArrayLiteral("AuthClient = Srp256, Srp, Legacy_Auth")
                                            : QByteArrayLiteral("AuthClient = Srp256, Srp");
    config += security.wireCryptRequired ? QByteArrayLiteral("\nWireCrypt = Required")
                                         : QByteArrayLiteral("\nWireCrypt = Enabled");
    return config;
}

Database::~Database()
{
    close();
    wipe(password_);
}

void Database::copySettings(const Database& other)
{
    name_ = other.name_;
    user_ = other.user_;
    password_ = other.password_;
    role_ = other.role_;
    security_ = other.security_;
    answerTimeout_ = other.answerTimeout_;
}

namespace {

// From a thread that does not own the attachment: a status of its own, since the store's Status
// counts calls, and this is none of the owner's.
void cancelFromAnyThread(Firebird::IAttachment* att, int kind) noexcept
{
    FbOwned<Firebird::IStatus> status(master()->getStatus());
    Firebird::CheckStatusWrapper st(status.get());
    att->cancelOperation(&st, kind);
}

} // namespace

void Database::cancelOperation() noexcept
{
    if (Firebird::IAttachment* att = cancelable_.load())
        cancelFromAnyThread(att, fb_cancel_raise);
}

void Database::abortOperation() noexcept
{
    Firebird::IAttachment* att = cancelable_.load();
    if (!att)
        return;
    aborted_ = true;
    cancelFromAnyThread(att, fb_cancel_abort);
}

void Database::open()
{
    owner_.check("Database::open");
    if (connected())
        return;
    Status st;
    FbOwned<Firebird::IXpbBuilder> dpb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    st.check();
    dpb->insertString(&st, isc_dpb_user_name, toCp1251(user_).constData());
    QByteArray secret = toCp1251(password_);
    const WipeAtEnd wipeSecret(secret);
    dpb->insertString(&st, isc_dpb_password, secret.constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
    if (!role_.isEmpty())
        dpb->insertString(&st, isc_dpb_sql_role_name, toCp1251(role_).constData());
    // A new attachment is judged as a silent call is: the quiet spell, then the greeting's time.
    const int connectLimitS = answerTimeout_ > 0 ? std::min(answerTimeout_ * 1000, SilenceWatch::kMostQuietMs) / 1000
                                                       + SilenceWatch::kGreetingLimitMs / 1000
                                                 : 0;
    if (connectLimitS > 0)
        dpb->insertInt(&st, isc_dpb_connect_timeout, connectLimitS);
    if (isNetworkPath(name_))
        dpb->insertString(&st, isc_dpb_config, clientConfig(security_).constData());
    st.check();
    // The parameter block holds the password until it is disposed of.
    const struct WipeBlock {
        Firebird::IXpbBuilder* dpb;
        ~WipeBlock()
        {
            Status s;
            if (auto* buffer = const_cast<unsigned char*>(dpb->getBuffer(&s)))
                ::explicit_bzero(buffer, dpb->getBufferLength(&s));
        }
    } wipeBlock{dpb.get()};
    // A local path is opened by whichever provider serves it (the embedded engine included).
    FbRef<Firebird::IProvider> provider(master()->getDispatcher());
    const QByteArray path = name_.toUtf8();
    const std::lock_guard attaching(attachMutex()); // the sockets that appear meanwhile are this attachment's
    const auto before = SilenceWatch::openSockets();
    const long long began = steadyClockMs();
    Firebird::IAttachment* att =
        provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    try {
        st.check();
    } catch (const DbError& e) {
        // Unanswered for the whole connect time: the server or the line is gone, as for a silent
        // call, and the caller is told so at once rather than after asking again.
        if (connectLimitS > 0 && !e.meansConnectionLost() && steadyClockMs() - began >= connectLimitS * 1000LL - 500) {
            std::vector<long> codes = e.codes();
            codes.push_back(isc_network_error);
            throw DbError(e.number(), e.message(), std::move(codes));
        }
        throw;
    }
    attachment_.reset(att);
    cancelable_ = att;
    lost_ = false;
    aborted_ = false;
    ++generation_;
    // The sockets this attachment added are its own; a local file opened by the embedded engine has none.
    auto sockets = SilenceWatch::added(before, SilenceWatch::openSockets());
    watch_.reset();
    if (answerTimeout_ > 0 && !sockets.empty())
        watch_ = std::make_unique<SilenceWatch>(std::move(sockets), answerTimeout_ * 1000);
    if (isNetworkPath(name_) && security_.wireCryptRequired)
        checkEncrypted();
}

// The client library takes a server's word that the login is done and sends the attachment
// even when nothing was encrypted; the server is asked, so that one that cannot say so is left.
void Database::checkEncrypted()
{
    bool encrypted = false;
    try {
        Transaction tr(*this, Transaction::Access::ReadOnly);
        tr.start();
        Query q(tr);
        q.setSql(QStringLiteral("select rdb$get_context('SYSTEM', 'WIRE_ENCRYPTED') from rdb$database"));
        q.open();
        encrypted = !q.isEmpty() && q.field(0, 0).asString() == QLatin1String("TRUE");
        q.close();
        tr.commit();
    } catch (...) {
        close();
        throw;
    }
    if (!encrypted) {
        close();
        throw nirt::Error(QStringLiteral("Соединение с сервером базы данных ") + name_
                          + QStringLiteral(" не зашифровано, а шифрование обязательно. Если это старый сервер, "
                                           "который не умеет шифровать, укажите в файле настроек WireCrypt=Enabled."));
    }
}

void Database::check(Status& st)
{
    owner_.check("Database::check");
    try {
        st.check();
    } catch (const DbError& e) {
        if (e.meansConnectionLost())
            lost_ = true;
        throw;
    }
}

bool Database::alive() noexcept
{
    owner_.check("Database::alive");
    if (!attachment_ || lost())
        return false;
    Status st;
    attachment_->ping(&st);
    if (st.get()->getState() & Firebird::IStatus::STATE_ERRORS)
        lost_ = true;
    return !lost_;
}

void Database::close() noexcept
{
    if (!attachment_)
        return;
    cancelable_ = nullptr;
    // One the watch cut has its sockets shut: the detach fails at once and frees what hangs on it,
    // which the client library's own clean-up at exit could not do safely.
    if (lost() && !silenced()) {
        abandon(attachment_); // the server ends what was left
        watch_.reset();
        return;
    }
    Status st;
    attachment_->detach(&st); // still watched: a silent server must not hold the detach for good
    if (st.get()->getState() & Firebird::IStatus::STATE_ERRORS)
        attachment_.reset(); // releases the handle of a dead connection
    else
        attachment_.release(); // detach already freed it
    watch_.reset();
}

} // namespace nirt::store
