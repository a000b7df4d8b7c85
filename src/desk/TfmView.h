#pragma once
#include "pipeline/DocumentView.h"

#include <QDialog>
#include <QTextBrowser>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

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
        std::function<void()> sign;    // the main window's signing of the current document
        std::function<void()> check;   // the registry's checks of its request
    };

    TfmView(const QString& caption, const DocumentView& view, Actions actions, QWidget* parent = nullptr);
    ~TfmView() override;

    QTabWidget* tabs;
    nirt::desk::DocumentBrowser* edDocument;
    QPlainTextEdit* edXml;
    QLabel* lblNote;
    QPushButton* btnSign;
    QPushButton* btnCheck;
    QPushButton* btnClose;

protected:
    void done(int result) override;

private:
    Actions actions_;
};

// Reads the document's text (EMD.TEXT) through the data module, renders it and shows the
// viewer modally; it is freed when closed.
void ShowView(QWidget* owner, const QString& id, const QString& caption, TfmView::Actions actions);
