// The main window's search: the folder narrowed to the documents found by number or surname.
#include "desk/TfmMain.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>

namespace {
// Typing goes on for a moment between keys: the list is asked once the user pauses.
constexpr int kSearchDelayMs = 300;
} // namespace

void TfmMain::addSearchField(QHBoxLayout* row)
{
    QWidget* parent = row->parentWidget();
    edSearch = new QLineEdit(parent);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setPlaceholderText(QStringLiteral("Поиск: номер или фамилия пациента"));
    edSearch->setToolTip(QStringLiteral("Документы, номер которых или фамилия пациента начинается с набранного "
                                        "(Ctrl+F; Esc очищает поле)"));
    edSearch->setAccessibleName(QStringLiteral("Поиск"));
    edSearch->setClearButtonEnabled(true);
    edSearch->setMaxLength(50);
    // The hint is read whole when the field is empty.
    const QMargins m = edSearch->textMargins();
    edSearch->setMinimumWidth(edSearch->fontMetrics().horizontalAdvance(edSearch->placeholderText()) + m.left()
                              + m.right() + 3 * edSearch->fontMetrics().height());
    edSearch->installEventFilter(this);
    row->addWidget(edSearch, 1);

    searchDelay_ = new QTimer(this);
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(kSearchDelayMs);
    connect(searchDelay_, &QTimer::timeout, this, &TfmMain::cbFolderClick);
    connect(edSearch, &QLineEdit::textEdited, searchDelay_, qOverload<>(&QTimer::start));
    // The clear button changes the text without an edit.
    connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            searchDelay_->start();
    });
    connect(edSearch, &QLineEdit::returnPressed, this, [this] {
        if (searchDelay_->isActive())
            cbFolderClick();
    });

    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        edSearch->setFocus(Qt::ShortcutFocusReason);
        edSearch->selectAll();
    });
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Esc in a field holding a search clears it, before the window's Esc (which stops a statement).
    if (watched == edSearch && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier
        && !edSearch->text().isEmpty()) {
        event->accept();
        if (event->type() == QEvent::KeyPress)
            edSearch->clear();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmMain::showWaitingFolder()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    edSearch->clear();
    searchDelay_->stop();
    cbFolder->setCurrentIndex(nirt::desk::folderIndex(nirt::desk::Folder::ToSign));
    cbFolderClick();
}
