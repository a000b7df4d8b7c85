#pragma once
#include "desk/DocumentListQuery.h"
#include "pipeline/SigningRun.h"

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nirt::store {
class Database;
class Query;
} // namespace nirt::store

namespace nirt::desk {

class ListLoader;
class QueryTableModel;

// The document list without its widgets: the folder and filters, the sort, the current document
// and the one to go back to after a reopen, and actions waiting for the whole list. Its statements
// run on the list's own attachments (ListLoader); `model()` is what a grid shows. A cancelled or
// failed open leaves the list, its statement and its folder and filters as they were.
class DocumentList : public QObject, public DocumentListView {
    Q_OBJECT
public:
    // `like`: the database whose server and login the list's attachments take.
    explicit DocumentList(const store::Database& like, QObject* parent = nullptr);
    ~DocumentList() override;

    // Lists the folder narrowed by the filters, in the first column's order. An action waiting
    // for the whole list is dropped: it was asked for another set of documents.
    void choose(Folder folder, const ListFilter& filter, const Viewer& viewer);
    // The folder and filters of the list shown; the ones chosen before a list was ever shown.
    Folder folder() const { return current().folder; }
    const ListFilter& filter() const { return current().filter; }
    // The text of the list asked for last.
    const DocumentListQuery& statement() const { return list_; }
    // A click on a field's title: by it, then by it descending, staying on the current document.
    // False for a field that does not sort or before a list is chosen.
    bool sortBy(const QString& field);

    // The rows shown (another query after each open; its blob columns are read only when asked
    // for, query().field("TEXT").asBytes()) and the table over them.
    store::Query& query() const { return *query_; }
    QueryTableModel& model() const { return *model_; }
    // Rows a screen of the grid holds: the first open fetches more than that before showing.
    void setScreenRows(std::function<int()> rows) { screenRows_ = std::move(rows); }

    QString currentId() const override;
    QStringList listedIds() const override;
    // Reads the list again with its statement and goes back to the document with this ID when it
    // is still listed (in a long list as soon as its row has arrived, unless the user has moved).
    void reopenAt(const QString& id) override;
    void reopen() { reopenAt({}); }
    void confirm(const QString& text) override { emit confirmed(text); }

    // Makes a row current; currentChanged tells the grid.
    void setCurrentRow(int row);
    // The grid's current row moved under the user: a document still looked for is not any more.
    // True when the list's current row moved with it.
    bool followGrid(int row);

    // Runs `then` once the whole list is in: at once when it is, else after the open and the rest
    // of the rows, busy meanwhile. cancel() drops it, and so does choosing another folder or filter;
    // a newer request takes its place. Nothing runs while `held` says so (an action runs).
    void whenWholeList(std::function<void()> then);
    void setHeld(std::function<bool()> held) { held_ = std::move(held); }
    // What held the waiting action has ended.
    void released() { runWhenWhole(true); }

    // An open is under way.
    bool opening() const;
    // Cancels the open under way on the server.
    void cancelOpen();
    // "Отмена" of the busy sign: the open under way, or else the action waiting for the rest.
    void cancel();
    bool busy() const { return busy_; }

signals:
    // A list has come and stands on its first row (before going back to a document).
    void opened();
    // The list is shown and stands where it should: after every open that succeeded.
    void listShown();
    // An open was cancelled or failed: the folder, filters and sort are those of the list shown.
    void filtersBack();
    // The program made a row current; `moved`: it was not current before.
    void currentChanged(int row, bool moved);
    // An open runs, or an action waits for the rest of the rows.
    void busyChanged(bool busy);
    // What a run over the documents has done; empty when a new list drops the former text.
    void confirmed(const QString& text);

private:
    struct Choice {
        Folder folder = Folder::ToSign;
        ListFilter filter;
    };
    const Choice& current() const { return shownChoice_ ? *shownChoice_ : asked_; }
    void open(const QString& goTo = {});
    void openEnded(std::exception_ptr failure, const QString& goTo);
    void goToDocument(const QString& id);
    void rowsFetched(bool done);
    // `later`: from the list's own notifications, so the action runs after them.
    void runWhenWhole(bool later);
    void setBusy(bool busy);

    std::unique_ptr<ListLoader> loader_;
    std::unique_ptr<QueryTableModel> model_; // after the loader: goes before the queries it reads
    store::Query* query_ = nullptr;
    DocumentListQuery list_;      // the text asked for last
    DocumentListQuery shownList_; // the text of the list shown
    Choice asked_;
    std::optional<Choice> shownChoice_;
    std::function<int()> screenRows_;
    std::function<bool()> held_;
    std::function<void()> wholeListThen_;
    QString pendingId_;   // a document to stand on once it is fetched
    int pendingFrom_ = 0; // rows already searched for it
    bool busy_ = false;
};

} // namespace nirt::desk
