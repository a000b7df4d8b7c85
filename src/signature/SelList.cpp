/*
 * Builds the list-choice dialog in code and offers SelectFromStrings, which splits a text into
 * lines, fills the dialog's list with them and returns the line chosen. The dialog has a label
 * strip above the list, with OK and Отмена below it. OK, a double-click and Enter (OK is the
 * default button) accept; Отмена rejects.
 */
#include "signature/SelList.h"

#include "platform/WaitCursor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>

TfmSelList::TfmSelList(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setMinimumSize(300, 200);
    resize(386, 291);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(this);
    top->setFixedHeight(20);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 0, 4, 0);
    Label1 = new QLabel(top);
    topLayout->addWidget(Label1);
    layout->addWidget(top);

    ListBox1 = new QListWidget(this);
    // Stretch 1 gives the list all the height left by the fixed 20-pixel top strip and 35-pixel
    // bottom strip.
    layout->addWidget(ListBox1, 1);

    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(35);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(4, 4, 4, 4);
    bottomLayout->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("OK"), bottom);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), bottom);
    bottomLayout->addWidget(btnOK);
    bottomLayout->addWidget(btnCancel);
    layout->addWidget(bottom);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListBox1, &QListWidget::itemDoubleClicked, btnOK, &QPushButton::click);

    // Centres the dialog on its screen's available area; with no screen, it stays where the window
    // system puts it.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

QStringList TextLines(const QString& text)
{
    // \r\n comes first in the alternation, so a CRLF counts as one break. "a\r\nb\r\n" gives a, b
    // and a final empty piece, which is dropped.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString SelectFromStrings(const QString& pText, const QString& WindowCaption, const QString& LabelCaption)
{
    if (pText.isEmpty())
        return {};
    std::unique_ptr<TfmSelList> dlg;
    {
        // The wait cursor lasts only while the dialog is built and filled. It ends before exec(),
        // so the user sees a normal cursor.
        nirt::WaitCursor wait;
        dlg = std::make_unique<TfmSelList>();
        dlg->setWindowTitle(WindowCaption);
        dlg->Label1->setText(LabelCaption);
        dlg->ListBox1->addItems(TextLines(pText));
        // The first line is preselected, so pressing OK at once returns it.
        dlg->ListBox1->setCurrentRow(0);
    }
    // With no current item, e.g. when the list is empty, accepting also returns empty.
    if (dlg->exec() != QDialog::Accepted || !dlg->ListBox1->currentItem())
        return {};
    return dlg->ListBox1->currentItem()->text();
}
