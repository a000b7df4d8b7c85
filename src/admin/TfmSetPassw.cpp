/*
 * Asks for a password twice in masked boxes of at most eight characters, with a box that shows the
 * characters. On OK the first entry is trimmed and must be non-empty and equal to the
 * confirmation; otherwise an Error keeps the dialog open. SetPassword builds the dialog, runs it
 * modally, and returns the first entry, or an empty string when the dialog was not confirmed.
 */
#include "admin/TfmSetPassw.h"

#include "platform/Error.h"
#include "platform/OkCancelButtons.h"
#include "platform/WaitCursor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

using nirt::Error;

namespace {

// This limit applies to both boxes, so a longer paste is cut to eight characters.
constexpr int kMaxPassword = 8;

QLineEdit* passwordBox(QWidget* parent, const char* name)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMaxLength(kMaxPassword);
    box->setEchoMode(QLineEdit::Password);
    // Masked with "*" (code 42), whatever character the style would use.
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return box;
}

// Blanks and control characters at both ends.
QString trimmed(const QString& s)
{
    // Any character up to 0x20 counts as blank, so "  ab\t" becomes "ab".
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && s.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && s.at(to - 1).unicode() <= 0x20)
        --to;
    return s.mid(from, to - from);
}

} // namespace

TfmSetPassw::TfmSetPassw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmSetPassw"));
    setWindowTitle(QStringLiteral("Ввод пароля для пользователя"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);

    edPW1 = passwordBox(this, "edPW1");
    edPW2 = passwordBox(this, "edPW2");
    chbShow = new QCheckBox(QStringLiteral("Показать пароль"), this);
    chbShow->setObjectName(QStringLiteral("chbShow"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Пароль:"), edPW1);
    form->addRow(QStringLiteral("Подтверждение пароля:"), edPW2);
    form->addRow(QString(), chbShow);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(8);
    top->addLayout(form, 1);

    const auto okCancel = nirt::addOkCancel(this, &TfmSetPassw::btnOKClick);
    btnOK = okCancel.ok;
    btnCancel = okCancel.cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(okCancel.box);
    // A fixed-size layout keeps the dialog from being resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(edPW1, edPW2);
    setTabOrder(edPW2, chbShow);
    setTabOrder(chbShow, btnOK);
    setTabOrder(btnOK, btnCancel);
    connect(chbShow, &QCheckBox::clicked, this, &TfmSetPassw::chbShowClick);
    edPW1->setFocus();

    adjustSize();
    // adjustSize runs first, so rect() is the final size when the dialog is centred on its screen.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfmSetPassw::chbShowClick()
{
    const auto mode = chbShow->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    edPW1->setEchoMode(mode);
    edPW2->setEchoMode(mode);
}

void TfmSetPassw::btnOKClick()
{
    // The trimmed text is written back into edPW1, so SetPassword returns it trimmed. edPW2 is
    // compared as typed, so " ab" entered in both boxes does not match.
    edPW1->setText(trimmed(edPW1->text()));
    if (edPW1->text().isEmpty())
        throw Error(QStringLiteral("Вы не ввели никакого пароля!"));
    if (edPW1->text() != edPW2->text())
        throw Error(QStringLiteral("Введенные оригинал и подтверждение пароля не совпадают. Повторите ввод."));
    // mr is set before accept, because SetPassword reads it after exec.
    mr = true;
    accept();
}

QString SetPassword()
{
    std::unique_ptr<TfmSetPassw> dialog;
    {
        // The wait cursor covers only construction and is gone before exec shows the dialog.
        nirt::WaitCursor wait;
        dialog = std::make_unique<TfmSetPassw>();
    }
    dialog->exec();
    // An unconfirmed dialog gives an empty string, which callers treat as no password.
    return dialog->mr ? dialog->edPW1->text() : QString();
}
