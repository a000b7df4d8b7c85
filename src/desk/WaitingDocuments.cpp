#include "desk/WaitingDocuments.h"

#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "desk/TfmMain.h"
#include "platform/Application.h"
#include "platform/Notifier.h"
#include "store/Connection.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "store/Worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace nirt::desk {

namespace {
constexpr int kDefaultRefreshSeconds = 60;
} // namespace

WaitingStatement waitingStatement(const Viewer& viewer, const QDateTime& since)
{
    DocumentListQuery list;
    list.build(Folder::ToSign, viewer, {});
    // The folder's condition: every line but the select list and the sort.
    const QStringList& lines = list.lines();
    const QString where = lines.mid(1, lines.size() - 2).join(QLatin1Char('\n'));
    WaitingStatement s;
    s.sql = QStringLiteral("select count(*) CNT, max(EMD.TS) NEWEST, "
                           "sum(iif(EMD.TS > cast(? as timestamp), 1, 0)) NEWER from EMD\n")
            + where;
    s.params << (since.isValid() ? QVariant(since) : QVariant()) << list.params();
    return s;
}

WaitingTally::Tell WaitingTally::take(const WaitingReading& r, bool quiet)
{
    Tell t;
    t.count = r.count;
    if (!first_ && !quiet) {
        // Newer by the time received, or more than before (a document received earlier that has
        // only now come to wait for this user).
        t.arrived = std::max(r.newer, r.count - count_);
        t.arrived = std::max(t.arrived, 0);
    }
    first_ = false;
    count_ = r.count;
    if (r.newest.isValid() && (!newest_.isValid() || r.newest > newest_))
        newest_ = r.newest;
    return t;
}

QString arrivedText(int arrived)
{
    return QStringLiteral("Новых документов на подпись: %1").arg(arrived);
}

QString waitingToolTip(int count)
{
    return QStringLiteral("НИРТ — документов на подпись: %1").arg(count);
}

WaitingWatch::WaitingWatch(const nirt::store::Database& like, std::function<bool()> windowActive, QObject* parent)
    : QObject(parent),
      windowActive_(std::move(windowActive)),
      db_(std::make_unique<nirt::store::Connection>(like, nirt::store::Transaction::Access::ReadOnly)),
      query_(std::make_unique<nirt::store::Query>(db_->transaction())),
      worker_(std::make_unique<nirt::store::Worker>())
{
}

WaitingWatch::~WaitingWatch()
{
    again_ = false;
    if (worker_->running())
        db_->database().cancelOperation(); // the worker is waited for as it goes
    worker_.reset();
}

bool WaitingWatch::running() const
{
    return worker_->running();
}

bool WaitingWatch::waitForReadings(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while ((worker_->running() || again_) && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !worker_->running() && !again_;
}

void WaitingWatch::refresh(bool ownAction)
{
    if (worker_->running()) {
        againQuiet_ = again_ ? (againQuiet_ || ownAction) : ownAction;
        again_ = true;
        return;
    }
    start(ownAction);
}

void WaitingWatch::start(bool quiet)
{
    const WaitingStatement s = waitingStatement(Viewer::fromSession(), tally_.since());
    nirt::store::Connection* c = db_.get();
    nirt::store::Query* q = query_.get();
    WaitingReading* out = &reading_;
    worker_->start(
        this,
        [c, q, s, out] {
            c->adoptThread();
            q->adoptThread();
            try {
                c->transaction().start(); // attaches the first time
                q->setSql(s.sql);
                q->open(s.params);
                *out = WaitingReading{};
                if (!q->isEmpty()) {
                    out->count = q->field(QStringLiteral("CNT")).asString().toInt();
                    if (!q->field(QStringLiteral("NEWEST")).isNull())
                        out->newest = q->field(QStringLiteral("NEWEST")).asDateTime();
                    out->newer = q->field(QStringLiteral("NEWER")).asString().toInt();
                }
                q->close();
            } catch (...) {
                q->close();
                throw;
            }
        },
        [this, quiet](std::exception_ptr failure) { read(failure, quiet); });
}

void WaitingWatch::read(std::exception_ptr failure, bool quiet)
{
    db_->adoptThread();
    query_->adoptThread();
    if (failure) {
        // The icon keeps its number; the list's own statements report a lost server.
        if (!nirt::store::DbError::isCancel(failure) && again_) {
            again_ = false;
            start(againQuiet_);
        }
        return;
    }
    const bool active = windowActive_ && windowActive_();
    const WaitingTally::Tell tell = tally_.take(reading_, quiet || active);
    nirt::Notifier& n = nirt::notifier();
    n.showIcon(tell.count, waitingToolTip(tell.count));
    if (tell.arrived > 0)
        n.notify(QStringLiteral("НИРТ"), arrivedText(tell.arrived));
    if (again_) {
        again_ = false;
        start(againQuiet_);
    }
}

WaitingWatch* watchWaitingDocuments(TfmMain& window)
{
    if (!DM || CreateError || ReadRegIni(QString(), QStringLiteral("TrayIcon"), QStringLiteral("+")).trimmed() == QLatin1String("-"))
        return nullptr;
    nirt::Notifier& n = nirt::notifier();
    if (!n.available())
        return nullptr;
    auto* watch = new WaitingWatch(DM->Database, [&window] { return window.isActiveWindow(); }, &window);
    QObject::connect(&window, &TfmMain::listShown, watch, [watch] { watch->refresh(true); });
    bool ok = false;
    int seconds = ReadRegIni(QString(), QStringLiteral("WaitingRefreshSeconds"), QString()).trimmed().toInt(&ok);
    if (!ok || seconds <= 0)
        seconds = kDefaultRefreshSeconds;
    auto* timer = new QTimer(watch);
    timer->setInterval(std::max(seconds, 5) * 1000);
    QObject::connect(timer, &QTimer::timeout, watch, [watch] { watch->refresh(false); });
    timer->start();
    n.activated = [w = QPointer<TfmMain>(&window)] {
        if (w)
            w->showWaitingFolder();
    };
    QObject::connect(watch, &QObject::destroyed, [] {
        nirt::notifier().activated = nullptr;
        nirt::notifier().hideIcon();
    });
    return watch;
}

} // namespace nirt::desk
