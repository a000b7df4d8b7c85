/*
 * Builds a fixed-width error dialog from two stacked panels. The basic panel holds the warning
 * icon, the wrapped explanation and the OK and details buttons; the details panel holds the error
 * number and the server's message. The constructor lays both panels out and then calls FormCreate,
 * which records the details panel's designed height before SetShowDetails(false) collapses it.
 * SetShowDetails sizes the whole dialog as the sum of the two panels' heights. For that reason
 * setExplanation, which can grow the basic panel, re-applies the current Details state so the
 * window follows.
 */
#include "pipeline/TfmIBErrDlg.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Dialog width; setExplanation also measures the wrapped explanation against it, so the computed
// height matches the final width.
constexpr int kWidth = 460;
// Smallest height of the basic panel; setExplanation only ever grows it from here.
constexpr int kBasicHeight = 120;
// Height of the details panel when shown; FormCreate reads it back into DetailsHeight.
constexpr int kDetailsHeight = 190;
} // namespace

TfmIBErrDlg::TfmIBErrDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Ошибка сервера БД FireBird"));
    // A dialog border without title-bar buttons, above windows kept on top.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);

    BasicPanel = new QWidget(this);
    BasicPanel->setFixedHeight(kBasicHeight);
    imgIcon = new QLabel(BasicPanel);
    imgIcon->setAlignment(Qt::AlignTop);
    lblErrorText = new QLabel(BasicPanel);
    lblErrorText->setObjectName(QStringLiteral("lblErrorText"));
    lblErrorText->setWordWrap(true);
    lblErrorText->setTextFormat(Qt::PlainText); // a trigger's own message comes from the database
    lblErrorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnOK = new QPushButton(QStringLiteral("OK"), BasicPanel);
    // OK answers Enter even when focus is elsewhere; DetailsBtn is kept off auto-default so Enter
    // never toggles the details.
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    DetailsBtn = new QPushButton(BasicPanel);
    DetailsBtn->setObjectName(QStringLiteral("DetailsBtn"));
    DetailsBtn->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnOK);
    buttons->addWidget(DetailsBtn);
    buttons->addStretch();
    auto* basic = new QHBoxLayout(BasicPanel);
    basic->addWidget(imgIcon);
    basic->addWidget(lblErrorText, 1);
    basic->addLayout(buttons);

    DetailsPanel = new QWidget(this);
    DetailsPanel->setObjectName(QStringLiteral("DetailsPanel"));
    DetailsPanel->setFixedHeight(kDetailsHeight);
    edErNum = new QLineEdit(DetailsPanel);
    edErNum->setObjectName(QStringLiteral("edErNum"));
    edErNum->setReadOnly(true);
    meMessageText = new QPlainTextEdit(DetailsPanel);
    meMessageText->setObjectName(QStringLiteral("meMessageText"));
    meMessageText->setReadOnly(true);
    auto* details = new QVBoxLayout(DetailsPanel);
    auto* number = new QHBoxLayout;
    number->addWidget(new QLabel(QStringLiteral("Номер ошибки:"), DetailsPanel));
    number->addWidget(edErNum, 1);
    details->addLayout(number);
    details->addWidget(new QLabel(QStringLiteral("Исходное сообщение об ошибке:"), DetailsPanel));
    details->addWidget(meMessageText, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BasicPanel);
    layout->addWidget(DetailsPanel);
    // OK is both the default and the cancel button: Enter and Esc close the dialog.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // Each click flips the details between shown and hidden through SetShowDetails.
    connect(DetailsBtn, &QPushButton::clicked, this, [this] { DetailsBtnClick(); });
    // Must come after both panels exist, since it reads DetailsPanel's height and resizes the
    // dialog from both panels.
    FormCreate();
}

void TfmIBErrDlg::FormCreate()
{
    // Read before SetShowDetails(false) sets a fixed height of zero, so later calls can restore
    // the panel to this value.
    DetailsHeight = DetailsPanel->height();
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    SetShowDetails(false);
}

void TfmIBErrDlg::setExplanation(const QString& text)
{
    lblErrorText->setText(text);
    const QLayout* basic = BasicPanel->layout();
    // With word wrap on, the label's height depends on width, so the layout is asked for its
    // height at kWidth; sizeHint is used when the layout has no such dependence.
    const int needed = basic->hasHeightForWidth() ? basic->heightForWidth(kWidth) : basic->sizeHint().height();
    // Never below kBasicHeight: a needed height of 80 still gives 120, while 200 gives 200.
    BasicPanel->setFixedHeight(std::max(kBasicHeight, needed));
    // Re-applies the current state so the dialog's fixed size follows the new basic panel height.
    SetShowDetails(Details);
}

void TfmIBErrDlg::SetShowDetails(bool show)
{
    // Re-laid out once, when every part has its new size.
    setUpdatesEnabled(false);
    // Zero height when hidden, so the sum below gives just the basic panel.
    DetailsPanel->setFixedHeight(show ? DetailsHeight : 0);
    DetailsPanel->setVisible(show);
    DetailsPanel->setEnabled(show);
    DetailsBtn->setText(show ? QStringLiteral("<< &Сведения") : QStringLiteral("&Сведения >>"));
    // With the basic panel at 120, the dialog is 460×120 with details hidden and 460×310 with them
    // shown.
    setFixedSize(kWidth, BasicPanel->height() + DetailsPanel->height());
    // Stored after the sizing so that DetailsBtnClick's next toggle goes the other way.
    Details = show;
    setUpdatesEnabled(true);
}
