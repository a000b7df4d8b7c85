#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// What the signing flows need of the window whose list they run over.
class DocumentListView {
public:
    virtual ~DocumentListView() = default;
    // ID of the current document, empty for an empty list.
    virtual QString currentId() const = 0;
    // IDs of the listed documents in their order.
    virtual QStringList listedIds() const = 0;
    // Reads the list again and makes the document with this ID current (the first one when
    // the ID is empty or no longer listed).
    virtual void reopenAt(const QString& id) = 0;
    // Tells the user how many documents a run has done ("Подписано документов: 3").
    virtual void confirm(const QString& text) { (void)text; }
};

// Counts the documents a run signs or releases and tells the list when the run is over, on
// every way out of it; after an error only when some were done, since the error speaks alone
// for a run that did nothing.
class RunTally {
public:
    // caption: the words before the number, "Подписано документов: "; more: what follows it.
    RunTally(DocumentListView& list, QString caption, std::function<QString()> more = {});
    ~RunTally();
    RunTally(const RunTally&) = delete;
    RunTally& operator=(const RunTally&) = delete;

    void add() { ++done_; }
    int done() const { return done_; }

private:
    DocumentListView& list_;
    QString caption_;
    std::function<QString()> more_;
    int done_ = 0;
    int exceptionsAtStart_;
};

// Progress of a run over many documents; asked before each document.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    // done of total documents are behind; false when the user asked to stop.
    virtual bool proceed(int done, int total) = 0;
};

// A dialog with "12 из 340" and "Отмена", shown only for runs longer than a few documents.
std::unique_ptr<RunProgress> makeProgressDialog(const QString& title);
