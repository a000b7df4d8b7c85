#pragma once
#include "store/BackgroundReader.h"
#include "store/Query.h"

#include <QObject>
#include <QVariantList>
#include <exception>
#include <functional>
#include <memory>

namespace nirt::desk {

// The document list's statements, on two attachments of the list's own (read committed, read
// only), each with a background reader of its own. The list shown stays as it was, and can be
// read, while the next one is opened on the other attachment; once the server has given the
// next one's first rows it becomes the shown one, and the former one is closed. The rest of the
// shown list's rows are fetched by the same job and handed over in slices between the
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
    bool running() const { return opening_ >= 0; }
    // Cancels the open under way on the server.
    void cancel();

private:
    // The rest of a list is fetched by its open's job, after the open has been handed back:
    // one background reader per attachment.
    struct Slot {
        std::unique_ptr<store::BackgroundReader> reader;
        store::Query* query = nullptr; // the reader's
    };
    void opened(int slot);
    void sliceCame(int slot, const std::shared_ptr<store::RowSlice>& slice);
    void ended(int slot, std::exception_ptr failure);

    Slot slots_[2];
    int shown_ = 0;
    int opening_ = -1; // the slot an open runs or waits on
    Done openDone_;    // that open's
    Rows rows_;
};

} // namespace nirt::desk
