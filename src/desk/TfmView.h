#pragma once
#include "desk/PrintedCopy.h"
#include "pipeline/DocumentView.h"

#include <QDialog>
#include <QTextBrowser>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QElapsedTimer;
class QTimer;

namespace nirt::desk {

// Shows rendered text and nothing else: no resource of any kind is loaded and links lead nowhere.
class DocumentBrowser final : public QTextBrowser {
    Q_OBJECT
public:
    explicit DocumentBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace nirt::desk

// The document viewer: the document as a person reads it, its text as XML, and the actions on it.
class TfmView : public QDialog {
    Q_OBJECT
public:
    // What the viewer may do with the document.
    struct Actions {
        bool canSign = false;          // as the main window's "Подписать"
        // Signs the document, given the text bytes the viewer showed: only those are signed.
        std::function<void(const QByteArray& shownText)> sign;
        std::function<void()> check;   // the registry's checks of its request
        // The document with its signatures for "Печать" and "Сохранить PDF".
        std::function<nirt::desk::PrintedCopy()> printedCopy;
    };

    TfmView(const QString& caption, const DocumentView& view, Actions actions, QWidget* parent = nullptr);
    ~TfmView() override;

    QTabWidget* tabs;
    nirt::desk::DocumentBrowser* edDocument;
    QPlainTextEdit* edXml;
    QLabel* lblNote;
    QPushButton* btnSign;
    QPushButton* btnCheck;
    QPushButton* btnPrint; // "Печать"
    QPushButton* btnPdf;   // "Сохранить PDF"
    QPushButton* btnClose;
    QByteArray shownText; // the document text as read for the window

    // Whether the whole document, and the XML once its tab has been shown, are in the window:
    // a large one is shown from its first screen on and the rest appended while the window answers.
    bool documentComplete() const;
    bool xmlComplete() const;

protected:
    void done(int result) override;

private:
    void feed();
    void appendPieces(const QElapsedTimer& slice);
    void appendXml();

    Actions actions_;
    QStringList pieces_;    // the document's HTML not yet in the window
    qsizetype nextPiece_ = 0;
    QString xml_;
    qsizetype xmlDone_ = -1; // characters of the XML in its tab; -1 until the tab is first shown
    QTimer* feeder_;
};

// Reads the document's text (EMD.TEXT) through the data module, renders it and shows the
// viewer modally; it is freed when closed.
void ShowView(QWidget* owner, const QString& id, const QString& caption, TfmView::Actions actions);
