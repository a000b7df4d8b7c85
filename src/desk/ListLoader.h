#pragma once
#include "store/Connection.h"
#include "store/Query.h"
#include "store/Worker.h"

#include <QObject>
#include <QVariantList>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nirt::desk {

// The document list's statements, on two attachments of the list's own (read committed, read
// only), each driven by a worker of its own. The list shown stays as it was, and can be read,
// while the next one is opened on the other attachment; once the server has given the next
// one's first rows it becomes the shown one, and the former one is closed. The rest of the
// shown list's rows are fetched by the same worker and handed over in slices between the
// window's events, so neither a server sort nor a slow or dead line holds the user-interface
// thread, and a cancelled or failed open leaves the shown list untouched.
// Usable without a window: `context` is the object whose thread gets the reports.
class ListLoader {
public:
    using Done = std::function<void(std::exception_ptr)>;
    // Rows were added to the shown list; `done` once its last row is in, or when fetching the
    // rest failed (`failure`; the rows that came stay).
    using Rows = std::function<void(bool done, std::exception_ptr failure)>;

    ListLoader(const store::Database& like, QObject* context);
    ~ListLoader();
    ListLoader(const ListLoader&) = delete;
    ListLoader& operator=(const ListLoader&) = delete;

    // The list shown (closed until the first open has ended).
    store::Query& shown() { return *slots_[shown_].query; }
    void onRows(Rows f) { rows_ = std::move(f); }

    // Opens the statement; `done` gets null once it is the shown list, or the failure (a
    // cancelled open: DbError::isCancel). An open asked while another runs takes its place:
    // that one is cancelled and never reported, this one starts when it has ended.
    void open(const QString& sql, const QVariantList& params, int firstRows, Done done);
    // An open is under way (the rest of a shown list coming is not one).
    bool running() const { return opening_ >= 0 || next_.has_value(); }
    // Cancels the open under way on the server.
    void cancel();

private:
    struct Slot {
        std::unique_ptr<store::Connection> connection;
        std::unique_ptr<store::Query> query;
        std::atomic<bool> stop{false};      // the rest is not wanted any more
        std::atomic<bool> fetching{false}; // past the open: the job reads the rest
        std::unique_ptr<store::Worker> worker; // last: joined before the rest goes
    };
    struct Request {
        QString sql;
        QVariantList params;
        int firstRows = 0;
        Done done;
    };
    void start(int slot, Request r);
    void opened(int slot, const Done& done);
    void sliceCame(int slot, const std::shared_ptr<store::RowSlice>& slice);
    void ended(int slot, std::exception_ptr failure, const Done& done);
    void stopFetching(int slot);
    void startNext();

    // Where the reports are posted; first, so that it outlives the workers.
    std::unique_ptr<QObject> receiver_;
    Slot slots_[2];
    int shown_ = 0;
    int opening_ = -1; // the slot an open runs on
    std::optional<Request> next_;
    Rows rows_;
    // A cancel asked before the statement reached the server (while attaching) ends the job there.
    std::atomic<bool> cancelAsked_{false};
};

} // namespace nirt::desk
