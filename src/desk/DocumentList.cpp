/*
 * Drives the document list. choose and sortBy rebuild the statement in list_, and open hands it to
 * the ListLoader. openEnded then either moves the model onto the loader's new shown query, or, on
 * failure, puts back the statement and choice of the list last shown. Rows keep arriving after the
 * open: rowsFetched goes on looking for a document still wanted from pendingFrom_ on. runWhenWhole
 * runs the single waiting action once no open runs, nothing holds it and fetching has stopped;
 * busy_ covers both the open and that wait.
 */
#include "desk/DocumentList.h"

#include "desk/ListLoader.h"
#include "desk/MainColumns.h"
#include "desk/QueryTableModel.h"
#include "desk/VimisStatus.h"
#include "platform/Application.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <algorithm>

namespace nirt::desk {

namespace {
// Rows fetched before the list is shown: more than a screen holds.
constexpr int kFirstRows = 100;
} // namespace

DocumentList::DocumentList(const store::Database& like, QObject* parent)
    : QObject(parent), loader_(std::make_unique<ListLoader>(like, this))
{
    // The model needs a query from the start; openEnded moves query_ and the model to each new
    // shown query.
    query_ = &loader_->shown();
    model_ = std::make_unique<QueryTableModel>(*query_, documentColumns());
    model_->setErrorField(QStringLiteral("ERROR"));
    // Only VIMIS_STATUS is turned into readable text; every other field shows what is stored.
    model_->setDisplayText([](const QString& field, const QString& stored) {
        return field == QLatin1String("VIMIS_STATUS") ? vimisStatusText(stored) : stored;
    });
    connect(model_.get(), &QueryTableModel::rowsFetched, this, &DocumentList::rowsFetched);
    // Each batch reaches the model. A cancel during fetching stays silent, and any other failure
    // goes to the application's handler.
    loader_->onRows([this](bool done, std::exception_ptr failure) {
        model_->rowsArrived(done);
        if (failure && !store::DbError::isCancel(failure))
            Application::handleException(failure);
    });
}

DocumentList::~DocumentList()
{
    // The model is destroyed before the loader because it reads the loader's queries.
    wholeListThen_ = nullptr;
    model_.reset();
    loader_.reset(); // waits for its workers
}

void DocumentList::choose(Folder folder, const ListFilter& filter, const Viewer& viewer)
{
    wholeListThen_ = nullptr;
    asked_ = {folder, filter};
    list_.build(folder, viewer, filter);
    open();
}

bool DocumentList::sortBy(const QString& field)
{
    const int position = DocumentListQuery::fieldPosition(field);
    if (field.isEmpty() || position == 0 || list_.isEmpty())
        return false;
    // The current ID is taken before the sort so that the reopen stands on the same document
    // again.
    const QString id = currentId();
    list_.sortBy(position);
    open(id);
    return true;
}

void DocumentList::reopenAt(const QString& id)
{
    if (list_.isEmpty())
        return;
    open(id);
}

void DocumentList::open(const QString& goTo)
{
    // The former confirmation and any document still looked for are dropped, so rowsFetched has
    // nothing left to search for from the former list.
    emit confirmed({});
    pendingId_.clear();
    setBusy(true);
    // At least kFirstRows and one more than a screen: with a 40-row screen 100 rows are fetched,
    // with a 150-row screen 151.
    const int screen = screenRows_ ? screenRows_() : 0;
    loader_->open(list_.sql(), list_.params(), std::max(kFirstRows, screen + 1),
                  [this, goTo](std::exception_ptr failure) { openEnded(failure, goTo); });
}

void DocumentList::openEnded(std::exception_ptr failure, const QString& goTo)
{
    setBusy(false);
    if (failure) {
        // A failed or cancelled open also drops the action waiting for its rows.
        wholeListThen_ = nullptr;
        // Before the first list is shown the choice stays, for a reopen to try again.
        if (shownChoice_) {
            list_ = shownList_;
            asked_ = *shownChoice_;
        }
        emit filtersBack();
        if (!store::DbError::isCancel(failure))
            Application::handleException(failure);
        return;
    }
    // Only a successful open makes the asked statement and choice the shown ones, which a later
    // failure returns to.
    shownList_ = list_;
    shownChoice_ = asked_;
    // The switch to the loader's new query happens between beginReload and endReload, so the grid
    // never reads a half-changed model.
    model_->beginReload();
    query_ = &loader_->shown();
    model_->setQuery(*query_);
    model_->endReload();
    // The list stands on its first row; goToDocument then moves it only when goTo is found or
    // arrives later.
    if (query_->active() && !query_->isEmpty())
        query_->first();
    emit opened();
    goToDocument(goTo);
    // An action already waiting runs now if the list came whole, queued because this runs at the
    // loader's end.
    runWhenWhole(true);
    emit listShown();
}

bool DocumentList::opening() const
{
    return loader_->running();
}

void DocumentList::cancelOpen()
{
    loader_->cancel();
}

void DocumentList::cancel()
{
    if (loader_->running()) {
        loader_->cancel(); // its end drops the waiting action
        return;
    }
    // With no open running, only the wait for the remaining rows is dropped and the busy sign
    // cleared.
    wholeListThen_ = nullptr;
    setBusy(false);
}

void DocumentList::setBusy(bool busy)
{
    // An open asked again restarts the sign; the wait for the rest keeps the one it finds.
    if (busy_ == busy && !busy)
        return;
    busy_ = busy;
    emit busyChanged(busy);
}

QString DocumentList::currentId() const
{
    // A position past the last row also counts as no current document.
    if (!query_->active() || query_->isEmpty() || query_->eof())
        return {};
    return query_->field(QStringLiteral("ID")).asString();
}

QStringList DocumentList::listedIds() const
{
    QStringList ids;
    if (!query_->active())
        return ids;
    const int column = query_->fieldIndex(QStringLiteral("ID"));
    // Only the rows fetched so far are listed; recordCount grows as the rest arrive.
    for (int row = 0; row < query_->recordCount(); ++row)
        ids.append(query_->field(row, column).asString());
    return ids;
}

void DocumentList::setCurrentRow(int row)
{
    if (!query_->active() || row < 0 || row >= query_->recordCount())
        return;
    model_->sync();
    // currentChanged fires even when the row was already current, with moved false.
    const bool moved = query_->recNo() != row;
    if (moved)
        query_->moveTo(row);
    emit currentChanged(row, moved);
}

bool DocumentList::followGrid(int row)
{
    // Any move by the user ends the search for a pending document, even onto the current row.
    pendingId_.clear();
    if (row < 0 || !query_->active() || row >= query_->recordCount() || row == query_->recNo())
        return false;
    query_->moveTo(row);
    return true;
}

void DocumentList::goToDocument(const QString& id)
{
    pendingId_.clear();
    if (id.isEmpty() || !query_->active())
        return;
    const int row = query_->find(query_->fieldIndex(QStringLiteral("ID")), id);
    if (row >= 0) {
        setCurrentRow(row);
    } else if (query_->fetching()) {
        // Rows still coming: only the later ones are searched next. With 100 rows fetched, the
        // next batch is searched from row 100.
        pendingId_ = id;
        pendingFrom_ = query_->recordCount();
    }
}

void DocumentList::rowsFetched(bool done)
{
    // The last rows are in, so a waiting action may run now.
    if (done)
        runWhenWhole(true);
    if (pendingId_.isEmpty())
        return;
    const int row = query_->find(query_->fieldIndex(QStringLiteral("ID")), pendingId_, pendingFrom_);
    if (row >= 0) {
        pendingId_.clear();
        setCurrentRow(row);
        return;
    }
    // Not in this batch: the next search starts after it, and after the last batch the document is
    // given up.
    pendingFrom_ = query_->recordCount();
    if (done)
        pendingId_.clear();
}

void DocumentList::whenWholeList(std::function<void()> then)
{
    wholeListThen_ = std::move(then);
    // Called directly, so an action can run at once when the list is already whole.
    runWhenWhole(false);
}

void DocumentList::runWhenWhole(bool later)
{
    if (!wholeListThen_ || (held_ && held_()) || loader_->running())
        return; // the open's end or the holder's release comes back here
    if (query_->active() && query_->fetching()) {
        // The rows go on coming between the events; the last of them comes back here.
        if (!busy_)
            setBusy(true);
        return;
    }
    setBusy(false);
    // The action is moved out and cleared before it runs, so it may call whenWholeList or reopen
    // the list without running twice.
    std::function<void()> then = std::move(wholeListThen_);
    wholeListThen_ = nullptr;
    if (later) // not inside the list's own signal: the action may reopen the list
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
    else
        then();
}

} // namespace nirt::desk
