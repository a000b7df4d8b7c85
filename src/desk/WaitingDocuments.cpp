/*
 * Counts the documents waiting in the "На подпись" folder for the session's viewer, in the
 * background, and shows the count on a notification-area icon with a notice when new ones arrive.
 * waitingStatement reuses the folder's own list condition; WaitingWatch runs it on a
 * BackgroundReader and hands each result to WaitingTally, which decides the count to show and how
 * many to announce. watchWaitingDocuments creates the watch for the main window, refreshes it on a
 * timer and after each list shown, and ties the icon's click handler and its removal to the
 * watch's lifetime.
 */
#include "desk/WaitingDocuments.h"

#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "desk/TfmMain.h"
#include "platform/Application.h"
#include "platform/Notifier.h"
#include "store/BackgroundReader.h"
#include "store/Query.h"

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
    // The since parameter comes first because its placeholder sits in the select list, before the
    // condition's own placeholders; an invalid since is passed as a null value.
    s.params << (since.isValid() ? QVariant(since) : QVariant()) << list.params();
    return s;
}

WaitingTally::Tell WaitingTally::take(const WaitingReading& r, bool quiet)
{
    Tell t;
    t.count = r.count;
    // The first reading only sets the baseline. Later, for example: with a previous count of 3, a
    // count of 5 and newer 1, arrived is max(1, 2) = 2; if the count falls from 5 to 4 with newer
    // 0, max(0, -1) is clamped to 0.
    if (!first_ && !quiet) {
        // Newer by the time received, or more than before (a document received earlier that has
        // only now come to wait for this user).
        t.arrived = std::max(r.newer, r.count - count_);
        t.arrived = std::max(t.arrived, 0);
    }
    first_ = false;
    count_ = r.count;
    // newest_ only moves forward; a reading without a valid newest time leaves it as it was.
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
      reader_(std::make_unique<nirt::store::BackgroundReader>(like, this))
{
}

WaitingWatch::~WaitingWatch() = default;

bool WaitingWatch::running() const
{
    return reader_->busy();
}

bool WaitingWatch::waitForReadings(int timeoutMs)
{
    return reader_->waitIdle(timeoutMs);
}

void WaitingWatch::refresh(bool ownAction)
{
    // The own-action flag stays set until a reading is taken, even if several refreshes come in
    // between.
    ownActionSince_ = ownAction || ownActionSince_;
    const WaitingStatement s = waitingStatement(Viewer::fromSession(), tally_.since());
    // Shared between the worker task, which fills it, and the completion handler, which reads it.
    auto out = std::make_shared<WaitingReading>();
    reader_->read(
        [s, out](nirt::store::BackgroundReader::Task& task) {
            nirt::store::Query q(task.transaction());
            q.setSql(s.sql);
            q.open(s.params);
            if (!q.isEmpty()) {
                // With no row the reading stays at zeros; a value that does not parse as a number
                // also gives 0.
                out->count = q.field(QStringLiteral("CNT")).asString().toInt();
                if (!q.field(QStringLiteral("NEWEST")).isNull())
                    out->newest = q.field(QStringLiteral("NEWEST")).asDateTime();
                out->newer = q.field(QStringLiteral("NEWER")).asString().toInt();
            }
        },
        [this, out](std::exception_ptr failure) {
            // On a failure the icon keeps its number; the list's own statements report a lost server.
            if (!failure)
                read(*out);
        });
}

void WaitingWatch::read(const WaitingReading& reading)
{
    // The reading is quiet after an own action or while the window is active; the flag is reset
    // either way.
    const bool quiet = ownActionSince_ || (windowActive_ && windowActive_());
    ownActionSince_ = false;
    const WaitingTally::Tell tell = tally_.take(reading, quiet);
    nirt::Notifier& n = nirt::notifier();
    // The icon is updated on every reading taken; a notice is shown only when some documents
    // arrived.
    n.showIcon(tell.count, waitingToolTip(tell.count));
    if (tell.arrived > 0)
        n.notify(QStringLiteral("НИРТ"), arrivedText(tell.arrived));
}

WaitingWatch* watchWaitingDocuments(TfmMain& window)
{
    // No watch without the data module, after a creation error, or when the "TrayIcon" setting is
    // "-"; its default is "+".
    if (!DM || CreateError || ReadRegIni(QString(), QStringLiteral("TrayIcon"), QStringLiteral("+")).trimmed() == QLatin1String("-"))
        return nullptr;
    nirt::Notifier& n = nirt::notifier();
    if (!n.available())
        return nullptr;
    // The watch is a child of the window, so the window reference captured here stays valid for as
    // long as the watch exists.
    auto* watch = new WaitingWatch(DM->Database, [&window] { return window.isActiveWindow(); }, &window);
    QObject::connect(&window, &TfmMain::listShown, watch, [watch] { watch->refresh(true); });
    bool ok = false;
    // An unparsable or non-positive setting falls back to 60 seconds, and anything under 5 is
    // raised to 5: "abc" gives 60 s and "2" gives 5 s.
    int seconds = ReadRegIni(QString(), QStringLiteral("WaitingRefreshSeconds"), QString()).trimmed().toInt(&ok);
    if (!ok || seconds <= 0)
        seconds = kDefaultRefreshSeconds;
    auto* timer = new QTimer(watch);
    timer->setInterval(std::max(seconds, 5) * 1000);
    QObject::connect(timer, &QTimer::timeout, watch, [watch] { watch->refresh(false); });
    timer->start();
    // The QPointer makes a click on the icon do nothing once the window is gone.
    n.activated = [w = QPointer<TfmMain>(&window)] {
        if (w)
            w->showWaitingFolder();
    };
    // When the watch is destroyed, the notifier's click handler is cleared and the icon is hidden.
    QObject::connect(watch, &QObject::destroyed, [] {
        nirt::notifier().activated = nullptr;
        nirt::notifier().hideIcon();
    });
    return watch;
}

} // namespace nirt::desk
