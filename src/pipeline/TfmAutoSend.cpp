/*
 * Shows one non-modal window that releases the organisation's documents in one run and reports
 * counters, progress and a log. ShowAutoSend creates or raises the window held in fmAutoSend and
 * starts a run through StartSendNIRT, which wraps sendAll in RunChangingAction; sendAll checks the
 * right, reads settings, selects the documents and hands them to AutoSendRun, which reports back
 * through the AutoSendView overrides. A local CleanUp object returns the window to idle on every
 * exit from sendAll. A stop sets WantClose; a close during a run becomes a stop followed by a
 * deferred close.
 */
#include "pipeline/TfmAutoSend.h"

#include "app/ActionRunner.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/FileCopyAnimation.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/RegistrySettings.h"
#include "signature/OrgSignRight.h"
#include "store/Query.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

// Set by ShowAutoSend and cleared by the destructor, so a later ShowAutoSend creates a new window
// once this one has been closed and deleted.
TfmAutoSend* fmAutoSend = nullptr;

namespace {

const QString kClassName = QStringLiteral("TfmAutoSend");
const QString kStart = QStringLiteral("Старт");
const QString kCancel = QStringLiteral("Отмена");
// What a changing action started elsewhere is told during a run.
const QString kRunning = QStringLiteral("Идет автоматическая отправка в НИРТ. Дождитесь ее окончания или остановите ее.");
// Applied with resize for the centring below and then fixed with setFixedSize, so the user cannot
// change the size.
constexpr int kClientWidth = 369;
constexpr int kClientHeight = 483;

QLabel* counterLabel(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setMinimumWidth(60);
    return l;
}

} // namespace

TfmAutoSend::TfmAutoSend(DocumentSender send, QWidget* parent) : QWidget(parent), send_(std::move(send))
{
    setObjectName(kClassName);
    // An accepted close deletes the window, and the destructor then clears fmAutoSend.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Автоматическая отправка в НИРТ"));

    Animate1 = new FileCopyAnimation(this);
    lblMain = new QLabel(this);
    lblMain->setObjectName(QStringLiteral("lblMain"));
    lblMain->setTextFormat(Qt::PlainText); // names a document of the list
    pbMain = new QProgressBar(this);
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setRange(0, 1);
    pbMain->setValue(0);
    pbMain->setTextVisible(false);
    lblAll = counterLabel(this, "lblAll");
    lblSended = counterLabel(this, "lblSended");
    lblTry = counterLabel(this, "lblTry");
    lblErrors = counterLabel(this, "lblErrors");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The button's text doubles as the run state: btnCancelClick starts a run on "Старт" and asks
    // for a stop on "Отмена".
    btnCancel = new QPushButton(kStart, this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setDefault(true);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Enter presses the button that has the focus, Esc closes as "Закрыть" does.
    btnCancel->setAutoDefault(true);
    btnClose->setAutoDefault(true);
    // Esc goes through close() and so through closeEvent, which during a run turns it into a stop
    // request.
    new QShortcut(QKeySequence::Cancel, this, this, &TfmAutoSend::btnCloseClick);

    auto* state = new QHBoxLayout;
    state->addWidget(new QLabel(QStringLiteral("Состояние:"), this));
    state->addWidget(lblMain, 1);

    auto* counters = new QGridLayout;
    counters->setHorizontalSpacing(8);
    const std::pair<const char*, QLabel*> rows[] = {
        {"Всего документов:", lblAll}, {"Отправлено:", lblSended}, {"Всего попыток:", lblTry}, {"Ошибок:", lblErrors}};
    int r = 0;
    for (const auto& [caption, value] : rows) {
        counters->addWidget(new QLabel(QString::fromUtf8(caption), this), r, 0);
        counters->addWidget(value, r, 1);
        ++r;
    }
    counters->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnClose);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(Animate1, 0, Qt::AlignHCenter);
    lay->addLayout(state);
    lay->addWidget(pbMain);
    lay->addLayout(counters);
    lay->addWidget(Memo1, 1);
    lay->addLayout(buttons);

    connect(btnCancel, &QPushButton::clicked, this, &TfmAutoSend::btnCancelClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmAutoSend::btnCloseClick);
    setTabOrder(btnCancel, btnClose);
    setTabOrder(btnClose, Memo1);

    // Without a data module qEmd stays null and every run raises "Нет соединения с базой данных!"
    // at its start.
    if (DM)
        qEmd = std::make_unique<nirt::store::Query>(DM->Transaction);

    // Centred on the screen the first time; later where the user left it.
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Called after the centring, so a placement saved by closeEvent wins over the centred
    // position.
    nirt::restoreWindowPlacement(this, kClassName);
    setFixedSize(kClientWidth, kClientHeight);
}

TfmAutoSend::~TfmAutoSend()
{
    // Cleared only when it points at this window, so fmAutoSend never keeps the address of a
    // deleted window.
    if (fmAutoSend == this)
        fmAutoSend = nullptr;
}

void TfmAutoSend::StartSendNIRT()
{
    // While another action holds the data module's transaction the window stays as it is.
    RunChangingAction(kRunning, [this] { sendAll(); });
}

void TfmAutoSend::sendAll()
{
    // Reset so that a stop asked during an earlier run does not end this one at once.
    WantClose = false;
    // A separator of 31 "=" marks each session, since the log is kept across runs of one window.
    addLog(QString(31, QLatin1Char('=')));
    addLog(QStringLiteral("Сеанс отправки ") + AutoSendNow());
    lblMain->setText(QStringLiteral("Запуск отправки..."));
    showCounters({});
    pbMain->setRange(0, 1);
    pbMain->setValue(0);
    Animate1->start();
    const nirt::WaitCursor wait;
    btnCancel->setText(kCancel);
    btnCancel->setEnabled(true);
    running_ = true;

    // In every case, a raised error included: the window goes back to its idle state.
    struct CleanUp {
        TfmAutoSend& w;
        ~CleanUp()
        {
            w.WantClose = false;
            w.Animate1->stop();
            w.btnCancel->setText(kStart);
            w.btnCancel->setEnabled(true);
            w.lblMain->setText(QStringLiteral("Отправка завершена"));
            w.pbMain->setValue(0);
            w.addLog(QStringLiteral("Отправка завершена."));
            w.lblAll->clear();
            if (w.qEmd)
                w.qEmd->close();
            w.running_ = false;
            // A close asked during the run was refused by closeEvent; queuing it lets sendAll
            // return first, so the repeated close finds running_ false and is accepted.
            if (w.closeAfterRun_)
                QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
        }
    } cleanUp{*this};

    if (!qEmd)
        throw nirt::Error(QStringLiteral("Нет соединения с базой данных!"));
    // At every run, before anything is read or asked.
    CheckReleaseRight();
    ReadRegistrySettings();
    const QList<AutoSendDocument> documents = SelectAutoSendDocuments(*qEmd);
    // With no documents the range stays 0..1 instead of 0..0; 340 documents give 0..340.
    pbMain->setRange(0, std::max(1, static_cast<int>(documents.size())));
    lblAll->setText(QString::number(documents.size()));

    AutoSendRun run(*this, send_, ReleasedElsewhereText());
    // A false result leaves out the summary box; CleanUp still resets the window.
    if (!run.run(documents))
        return;
    // Closed before the summary box is shown, so the query is not open while the box is up;
    // CleanUp closes it again.
    qEmd->close();
    nirt::ui().info(AutoSendRun::summary(run.counters()));
}

void TfmAutoSend::btnCancelClick()
{
    if (btnCancel->text() != kCancel)
        StartSendNIRT();
    else
        requestStop();
}

void TfmAutoSend::requestStop()
{
    // Disabled so the stop is asked and logged once; the run sees it through wantClose().
    btnCancel->setEnabled(false);
    WantClose = true;
    addLog(QStringLiteral("<<Отправка остановлена пользователем>>"));
    lblMain->setText(QStringLiteral("Идет отмена Отправки..."));
}

void TfmAutoSend::btnCloseClick()
{
    close();
}

void TfmAutoSend::closeEvent(QCloseEvent* event)
{
    // While a run is going the close is refused and remembered, and a stop is asked unless one is
    // already pending.
    if (running_) {
        closeAfterRun_ = true;
        if (!WantClose)
            requestStop();
        event->ignore();
        return;
    }
    // The placement is saved only when the window really closes, not on a close deferred by a run.
    try {
        nirt::saveWindowPlacement(this, kClassName);
    } catch (const std::exception&) {
        // a placement that cannot be written must not keep the window open
    }
    event->accept();
}

void TfmAutoSend::processInput()
{
    // Lets pending events, such as a click on "Отмена" or a close, be handled and set WantClose,
    // which wantClose() then reports.
    QCoreApplication::processEvents();
}

void TfmAutoSend::showState(const QString& text)
{
    lblMain->setText(text);
}

void TfmAutoSend::showCounters(const AutoSendCounters& c)
{
    lblSended->setText(QString::number(c.sended));
    lblTry->setText(QString::number(c.tries));
    lblErrors->setText(QString::number(c.errors));
}

void TfmAutoSend::showProgress(int position)
{
    pbMain->setValue(position);
}

void TfmAutoSend::addLog(const QString& line)
{
    Memo1->appendPlainText(line);
}

void ShowAutoSend(DocumentSender send)
{
    if (!fmAutoSend) {
        fmAutoSend = new TfmAutoSend(send);
        // The counters start empty only in a new window; a window that is already open keeps them
        // and its log.
        fmAutoSend->lblSended->clear();
        fmAutoSend->lblTry->clear();
        fmAutoSend->lblErrors->clear();
        fmAutoSend->WantClose = false;
    }
    fmAutoSend->show();
    fmAutoSend->raise();
    fmAutoSend->activateWindow();
    // A running window is only brought forward: its run keeps the sender it started with and no
    // second run starts.
    if (fmAutoSend->running())
        return;
    // The new sender is set before the run starts, so this run and later ones use it.
    fmAutoSend->useSender(std::move(send));
    fmAutoSend->StartSendNIRT();
}

void ShowAutoSendIfAllowed(DocumentSender send)
{
    // Checked before the window is created or shown; sendAll checks it again at the start of every
    // run.
    CheckReleaseRight();
    ShowAutoSend(std::move(send));
}
