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
// only) driven by a worker. The list shown stays as it was, and can be read, while the next
// one is opened on the other attachment; once the server has given the next one's first rows
// it becomes the shown one, and the former one is closed. A server sort therefore never holds
// the user-interface thread, and a cancelled or failed open leaves the shown list untouched.
// The rest of the shown list's rows are fetched by its reader (QueryTableModel) on its thread.
// Usable without a window: `context` is the object whose thread gets the reports.
class ListLoader {
public:
    using Done = std::function<void(std::exception_ptr)>;

    ListLoader(const store::Database& like, QObject* context);
    ~ListLoader();
    ListLoader(const ListLoader&) = delete;
    ListLoader& operator=(const ListLoader&) = delete;

    // The list shown (closed until the first open has ended).
    store::Query& shown() { return *slots_[shown_].query; }

    // Opens the statement; `done` gets null once it is the shown list, or the failure (a
    // cancelled open: DbError::isCancel). An open asked while another runs takes its place:
    // that one is cancelled and never reported, this one starts when it has ended.
    void open(const QString& sql, const QVariantList& params, int firstRows, Done done);
    bool running() const { return worker_.running(); }
    // Cancels the open under way on the server.
    void cancel();

private:
    struct Slot {
        std::unique_ptr<store::Connection> connection;
        std::unique_ptr<store::Query> query;
    };
    struct Request {
        QString sql;
        QVariantList params;
        int firstRows = 0;
        Done done;
    };
    void start(Request r);
    void ended(std::exception_ptr failure, Done done);

    Slot slots_[2];
    int shown_ = 0;
    QObject* context_;
    std::optional<Request> next_;
    // A cancel asked before the statement reached the server (while attaching) ends the job there.
    std::atomic<bool> cancelAsked_{false};
    store::Worker worker_;
};

} // namespace nirt::desk
