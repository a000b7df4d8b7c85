/*
 * Shows one document in a modal dialog with two tabs, the rendered HTML and the XML text, and with
 * buttons whose work is done by the callbacks in Actions. Large content goes in through a
 * zero-interval timer: the constructor puts in the first pieces up to kFirstChars, and each feed
 * call appends more HTML pieces or XML slices for at most about kSliceMs, until both are in. The
 * XML tab is filled only from the first time it is shown, when xmlDone_ goes from -1 to 0.
 * ShowView reads EMD.TEXT, renders it, builds the printed-copy callback over those same bytes and
 * runs the dialog.
 */
#include "desk/TfmView.h"

#include "app/Config.h"
#include "app/DM.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "store/Query.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString kClassName = QStringLiteral("TfmView");

// A large text goes in by slices, each within this time, so that the window keeps answering;
// the first screen goes in at once, and a text of the usual size whole.
constexpr qint64 kSliceMs = 20;
// Upper bound for the HTML given to the first setHtml; the pieces beyond it are left to the timer.
constexpr qsizetype kFirstChars = 256 * 1024;
// Nominal size of one XML slice; appendXml stretches each slice to the end of its line.
constexpr qsizetype kXmlSliceChars = 64 * 1024;
} // namespace

namespace nirt::desk {

// Links are followed neither inside the browser nor outside it, and undo is off because the text
// is only displayed.
DocumentBrowser::DocumentBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
}

// Returns an empty value for every resource type and URL, so nothing the HTML refers to, such as
// an image, is ever fetched.
QVariant DocumentBrowser::loadResource(int, const QUrl&)
{
    return {};
}

} // namespace nirt::desk

TfmView::TfmView(const QString& caption, const DocumentView& view, Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)), xml_(view.xml), feeder_(new QTimer(this))
{
    // With interval 0 the timer fires again each time the event loop has handled pending events,
    // so input is handled between slices.
    feeder_->setInterval(0);
    connect(feeder_, &QTimer::timeout, this, &TfmView::feed);

    setObjectName(kClassName);
    setWindowTitle(caption);

    lblNote = new QLabel(view.note, this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setTextFormat(Qt::PlainText);
    lblNote->setVisible(!view.note.isEmpty());

    tabs = new QTabWidget(this);
    edDocument = new nirt::desk::DocumentBrowser(tabs);
    edDocument->setObjectName(QStringLiteral("edDocument"));
    // Pieces are joined while the total stays within kFirstChars, but the first piece is always
    // taken however large it is. For pieces of 200K and 100K characters, the first goes in, 300K
    // would exceed 256K, so nextPiece_ stops at 1 and the timer starts.
    if (view.structured && !view.pieces.isEmpty()) {
        QString first;
        while (nextPiece_ < view.pieces.size() && (first.isEmpty() || first.size() + view.pieces[nextPiece_].size() <= kFirstChars))
            first += view.pieces[nextPiece_++];
        edDocument->setHtml(QStringLiteral("<html><body>") + first + QStringLiteral("</body></html>"));
        // nextPiece_ indexes this full copy; the pieces already shown stay in it until
        // appendPieces clears the list.
        pieces_ = view.pieces;
        if (!documentComplete())
            feeder_->start();
    } else if (view.structured)
        edDocument->setHtml(view.html);
    else
        edDocument->setPlainText(view.xml); // the text as it stands; the line above says why
    edXml = new QPlainTextEdit(tabs);
    edXml->setObjectName(QStringLiteral("edXml"));
    edXml->setReadOnly(true);
    edXml->setLineWrapMode(QPlainTextEdit::NoWrap);
    edXml->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    tabs->addTab(edDocument, QStringLiteral("Документ"));
    tabs->addTab(edXml, QStringLiteral("XML"));
    // A long text is laid out only when its tab is first shown.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Only the first switch to the XML tab starts filling it; after that xmlDone_ is at least
        // 0 and later switches return here.
        if (tabs->widget(index) != edXml || xmlDone_ >= 0)
            return;
        xmlDone_ = 0;
        appendXml();
        if (!xmlComplete())
            feeder_->start();
    });

    auto* buttons = new QDialogButtonBox(this);
    btnSign = buttons->addButton(QStringLiteral("Подписать"), QDialogButtonBox::ActionRole);
    btnSign->setToolTip(QStringLiteral("Подпись документа подписью сотрудника"));
    // Sign is enabled only when the caller allows it and also gave a sign callback.
    btnSign->setEnabled(actions_.canSign && actions_.sign);
    btnCheck = buttons->addButton(QStringLiteral("Проверить"), QDialogButtonBox::ActionRole);
    btnCheck->setToolTip(QStringLiteral("Проверки, которые НИРТ выполнит над запросом этого документа"));
    btnCheck->setEnabled(static_cast<bool>(actions_.check));
    btnPrint = buttons->addButton(QStringLiteral("Печать"), QDialogButtonBox::ActionRole);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setToolTip(QStringLiteral("Печать документа с отметками о его электронных подписях"));
    btnPdf = buttons->addButton(QStringLiteral("Сохранить PDF"), QDialogButtonBox::ActionRole);
    btnPdf->setObjectName(QStringLiteral("btnPdf"));
    btnPdf->setToolTip(QStringLiteral("Документ с отметками о его электронных подписях в файле PDF"));
    // Print and PDF both depend on printedCopy, which ShowView always sets.
    btnPrint->setEnabled(static_cast<bool>(actions_.printedCopy));
    btnPdf->setEnabled(static_cast<bool>(actions_.printedCopy));
    btnClose = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    // None of the buttons becomes the dialog's default, so Enter presses none of them.
    for (QPushButton* b : {btnSign, btnCheck, btnPrint, btnPdf, btnClose})
        b->setAutoDefault(false);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lblNote);
    lay->addWidget(tabs, 1);
    lay->addWidget(buttons);

    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCheck, &QPushButton::clicked, this, [this] { actions_.check(); });
    connect(btnPrint, &QPushButton::clicked, this, [this] { nirt::desk::PrintPrintedCopy(actions_.printedCopy(), this); });
    connect(btnPdf, &QPushButton::clicked, this, [this] { nirt::desk::SavePrintedCopyPdf(actions_.printedCopy()); });
    // The button is disabled and the dialog accepted before actions_.sign gets shownText, the
    // bytes ShowView read for this window.
    connect(btnSign, &QPushButton::clicked, this, [this] {
        // Signed or refused, the list has been read anew under the viewer: its work is done.
        btnSign->setEnabled(false);
        accept();
        actions_.sign(shownText);
    });

    resize(760, 600);
    // The saved placement, if any, overrides the default size set just above.
    nirt::restoreWindowPlacement(this, kClassName);
    edDocument->setFocus();
}

TfmView::~TfmView() = default;

bool TfmView::documentComplete() const
{
    // Stays true after appendPieces clears pieces_, because the size is then 0 and nextPiece_ is
    // at least 0.
    return nextPiece_ >= pieces_.size();
}

bool TfmView::xmlComplete() const
{
    return xmlDone_ >= xml_.size();
}

// Called only while pieces remain. The do-while inserts at least one piece per call even when the
// slice time is already spent, then keeps going while the elapsed time is under kSliceMs.
void TfmView::appendPieces(const QElapsedTimer& slice)
{
    QTextCursor end(edDocument->document());
    end.movePosition(QTextCursor::End);
    // One edit for the whole slice: the document goes over all its tables after each edit.
    end.beginEditBlock();
    do {
        // A piece starts a block of its own, never continuing the paragraph before it.
        if (!end.block().text().isEmpty() || end.currentTable())
            end.insertBlock(QTextBlockFormat(), QTextCharFormat());
        end.insertHtml(pieces_[nextPiece_++]);
    } while (!documentComplete() && slice.elapsed() < kSliceMs);
    end.endEditBlock();
    // Once the last piece is in, the list is freed; documentComplete stays true as shown above.
    if (documentComplete())
        pieces_.clear();
}

void TfmView::appendXml()
{
    // Needs xmlDone_ of at least 0. The slice is the smaller of 64K and what remains, stretched to
    // just past the next newline; with no newline after that point it takes all the rest. Example:
    // at 0 with a newline at 65600, the slice is 65601 characters.
    qsizetype size = std::min(kXmlSliceChars, xml_.size() - xmlDone_);
    const qsizetype lineEnd = xml_.indexOf(QLatin1Char('\n'), xmlDone_ + size);
    size = lineEnd < 0 ? xml_.size() - xmlDone_ : lineEnd + 1 - xmlDone_;
    QTextCursor end(edXml->document());
    end.movePosition(QTextCursor::End);
    end.insertText(xml_.mid(xmlDone_, size));
    xmlDone_ += size;
}

void TfmView::feed()
{
    QElapsedTimer slice;
    slice.start();
    // The tab in sight first; the other once it is done.
    const bool xmlDue = xmlDone_ >= 0 && !xmlComplete();
    // The XML is fed first while its tab is in view, or once the document is complete; otherwise
    // the HTML pieces are.
    if (xmlDue && (tabs->currentWidget() == edXml || documentComplete())) {
        do
            appendXml();
        while (!xmlComplete() && slice.elapsed() < kSliceMs);
    } else if (!documentComplete())
        appendPieces(slice);
    // The timer stops when the document is complete and the XML was either never started or is
    // finished; an XML tab opened later restarts it.
    if (documentComplete() && (xmlDone_ < 0 || xmlComplete()))
        feeder_->stop();
}

void TfmView::done(int result)
{
    // A std::exception from saving the placement is swallowed so that the dialog still closes.
    try {
        nirt::saveWindowPlacement(this, kClassName);
    } catch (const std::exception&) {
        // a placement that cannot be written must not keep the window open
    }
    QDialog::done(result);
}

void ShowView(QWidget* owner, const QString& id, const QString& caption, TfmView::Actions actions)
{
    // With an empty id or no data module nothing is shown and nothing is thrown.
    if (id.isEmpty() || !DM)
        return;
    std::unique_ptr<TfmView> view;
    {
        // The wait cursor covers the reading, the rendering and the building of the dialog, and it
        // ends before the modal loop starts.
        const nirt::WaitCursor wait;
        nirt::store::Query q(DM->Transaction);
        q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
        q.open({id});
        if (q.isEmpty())
            throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
        const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes();
        q.close();
        auto rendered = std::make_shared<const DocumentView>(RenderDocument(text));
        // The stamps judge the signatures over the very text the viewer shows.
        actions.printedCopy = [id, text, rendered] {
            const nirt::WaitCursor wait;
            return nirt::desk::ReadPrintedCopy(DM->Transaction, id, text, *rendered);
        };
        view = std::make_unique<TfmView>(caption, *rendered, std::move(actions), owner);
        // Set after construction; the sign button reads it only when it is clicked.
        view->shownText = text;
    }
    // Runs the modal loop; the unique_ptr deletes the dialog when the function returns.
    view->exec();
}
