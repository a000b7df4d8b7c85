#pragma once
#include "desk/DocumentListQuery.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <exception>
#include <functional>
#include <memory>

class TfmMain;

namespace nirt::store {
class BackgroundReader;
class Database;
} // namespace nirt::store

namespace nirt::desk {

// One reading of the "На подпись" folder as the user sees it.
struct WaitingReading {
    int count = 0;
    QDateTime newest; // the latest time received among them
    int newer = 0;    // how many were received after the time asked about
};

// The statement of a reading: the folder's own condition with every date and kind; `since`
// (null for none) is the time after which documents count as newer.
struct WaitingStatement {
    QString sql;
    QVariantList params;
};
WaitingStatement waitingStatement(const Viewer& viewer, const QDateTime& since);

// What the icon shows and whether to tell: a plain class over successive readings.
class WaitingTally {
public:
    struct Tell {
        int count = 0;   // the number for the icon
        int arrived = 0; // new documents to tell of in a notification; 0: none
    };
    // `quiet`: a reading after the user's own action, or while the window is in front; it is
    // taken as seen. The first reading is the starting point and is never told.
    Tell take(const WaitingReading& r, bool quiet);
    // Where newer documents start for the next reading.
    const QDateTime& since() const { return newest_; }

private:
    bool first_ = true;
    int count_ = 0;
    QDateTime newest_;
};

// "Новых документов на подпись: N", the notification's text; the icon's tooltip.
QString arrivedText(int arrived);
QString waitingToolTip(int count);

// Reads the folder's count in the background (an attachment and worker of its own) and shows it
// in the notification area (nirt::notifier()). Created only where the desktop has one.
class WaitingWatch : public QObject {
    Q_OBJECT
public:
    // `windowActive`: whether the program's window is the one the user is working in.
    WaitingWatch(const nirt::store::Database& like, std::function<bool()> windowActive, QObject* parent = nullptr);
    ~WaitingWatch() override;

    // Reads the count again; `ownAction` after the user's own action (never told). One asked
    // while a reading runs follows it, and only the newest is taken.
    void refresh(bool ownAction);
    bool running() const;
    // Lets events run until no reading runs or is waiting (tests).
    bool waitForReadings(int timeoutMs = 30000);
    const WaitingTally& tally() const { return tally_; }

private:
    void read(const WaitingReading& reading);

    std::function<bool()> windowActive_;
    WaitingTally tally_;
    // An own action since the last reading taken: the next one is not told (an overtaken reading
    // is never taken).
    bool ownActionSince_ = false;
    std::unique_ptr<nirt::store::BackgroundReader> reader_;
};

// The icon of documents waiting for the main window, unless the desktop has no notification
// area or the setting "TrayIcon" is "-": refreshed by its own timer ("WaitingRefreshSeconds")
// and after every list the window shows; a click brings the window up on "На подпись".
// Null when there is none.
WaitingWatch* watchWaitingDocuments(TfmMain& window);

} // namespace nirt::desk
