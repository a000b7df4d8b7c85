#include "desk/TfmView.h"

#include "app/Config.h"
#include "app/DM.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "store/Query.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const QString kClassName = QStringLiteral("TfmView");
} // namespace

namespace nirt::desk {

DocumentBrowser::DocumentBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
}

QVariant DocumentBrowser::loadResource(int, const QUrl&)
{
    return {};
}

} // namespace nirt::desk

TfmView::TfmView(const QString& caption, const DocumentView& view, Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions))
{
    setObjectName(kClassName);
    setWindowTitle(caption);

    lblNote = new QLabel(view.note, this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setVisible(!view.note.isEmpty());

    tabs = new QTabWidget(this);
    edDocument = new nirt::desk::DocumentBrowser(tabs);
    edDocument->setObjectName(QStringLiteral("edDocument"));
    if (view.structured)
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
    connect(tabs, &QTabWidget::currentChanged, this, [this, xml = view.xml](int index) {
        if (tabs->widget(index) == edXml && edXml->document()->isEmpty())
            edXml->setPlainText(xml);
    });

    auto* buttons = new QDialogButtonBox(this);
    btnSign = buttons->addButton(QStringLiteral("Подписать"), QDialogButtonBox::ActionRole);
    btnSign->setToolTip(QStringLiteral("Подпись документа подписью сотрудника"));
    btnSign->setEnabled(actions_.canSign && actions_.sign);
    btnCheck = buttons->addButton(QStringLiteral("Проверить"), QDialogButtonBox::ActionRole);
    btnCheck->setToolTip(QStringLiteral("Проверки, которые НИРТ выполнит над запросом этого документа"));
    btnCheck->setEnabled(static_cast<bool>(actions_.check));
    btnClose = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    for (QPushButton* b : {btnSign, btnCheck, btnClose})
        b->setAutoDefault(false);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lblNote);
    lay->addWidget(tabs, 1);
    lay->addWidget(buttons);

    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCheck, &QPushButton::clicked, this, [this] { actions_.check(); });
    connect(btnSign, &QPushButton::clicked, this, [this] {
        // Signed or refused, the list has been read anew under the viewer: its work is done.
        btnSign->setEnabled(false);
        accept();
        actions_.sign();
    });

    resize(760, 600);
    nirt::restoreWindowPlacement(this, kClassName);
    edDocument->setFocus();
}

TfmView::~TfmView() = default;

void TfmView::done(int result)
{
    try {
        nirt::saveWindowPlacement(this, kClassName);
    } catch (const std::exception&) {
        // a placement that cannot be written must not keep the window open
    }
    QDialog::done(result);
}

void ShowView(QWidget* owner, const QString& id, const QString& caption, TfmView::Actions actions)
{
    if (id.isEmpty() || !DM)
        return;
    std::unique_ptr<TfmView> view;
    {
        const nirt::WaitCursor wait;
        nirt::store::Query q(DM->Transaction);
        q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
        q.open({id});
        if (q.isEmpty())
            throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
        const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes();
        q.close();
        view = std::make_unique<TfmView>(caption, RenderDocument(text), std::move(actions), owner);
    }
    view->exec();
}
