#pragma once
#include "pipeline/AutoSendRun.h"

#include <QWidget>
#include <memory>

class FileCopyAnimation;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace nirt::store {
class Query;
}

// "Автоматическая отправка в НИРТ": releases every complete document of the organisation in one
// run, with counters and a log. Not modal; freed when closed.
class TfmAutoSend : public QWidget, private AutoSendView {
    Q_OBJECT
public:
    explicit TfmAutoSend(DocumentSender send, QWidget* parent = nullptr);
    ~TfmAutoSend() override;

    FileCopyAnimation* Animate1;
    QPushButton* btnCancel;
    QPushButton* btnClose;
    QLabel* lblMain;
    QProgressBar* pbMain;
    QLabel* lblAll;
    QLabel* lblSended;
    QLabel* lblTry;
    QLabel* lblErrors;
    QPlainTextEdit* Memo1;
    std::unique_ptr<nirt::store::Query> qEmd;
    bool WantClose = false;

    // One run over the documents; the summary box at its end unless the user stopped it.
    void StartSendNIRT();
    // "Старт" starts a run, "Отмена" asks the running one to stop.
    void btnCancelClick();
    void btnCloseClick();

    bool running() const { return running_; }
    // The sender of the runs that start from now on.
    void useSender(DocumentSender send) { send_ = std::move(send); }

protected:
    // During a run the window closes only after the run has stopped.
    void closeEvent(QCloseEvent* event) override;

private:
    void sendAll();
    void requestStop();

    void processInput() override;
    bool wantClose() const override { return WantClose; }
    void showState(const QString& text) override;
    void showCounters(const AutoSendCounters& counters) override;
    void showProgress(int position) override;
    void addLog(const QString& line) override;

    DocumentSender send_;
    bool running_ = false;
    bool closeAfterRun_ = false;
};

// The window while it exists.
extern TfmAutoSend* fmAutoSend;

// Opens the window (or brings back the one open, keeping its log) and starts a run at once with
// send releasing each document.
void ShowAutoSend(DocumentSender send);

// "Отправить автоматически": checks that the user may sign for the organisation with a
// certificate that names it, then ShowAutoSend; every run checks it again.
void ShowAutoSendIfAllowed(DocumentSender send);
