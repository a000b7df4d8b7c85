/*
 * Tests the password dialog: the checks OK makes on the two boxes, the boxes' length, masking and
 * show toggle, and SetPassword. SetPassword shows the dialog modally and returns its text only
 * when OK closed it. runSetPassword polls for the modal dialog with a timer, acts on it, and
 * rejects it if it is still visible, so SetPassword returns.
 */
#include "admin/TfmSetPassw.h"

#include "MessageOf.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace nirt::test;

TEST(SetPassw, OkChecksTheTwoBoxes)
{
    struct Case {
        QString pw1, pw2;
        std::string expected;
        QString pw1After;
    };
    const std::string kEmpty = "Вы не ввели никакого пароля!";
    const std::string kDiffer = "Введенные оригинал и подтверждение пароля не совпадают. Повторите ввод.";
    // pw1After is the first box after OK. It is trimmed before the checks, so whitespace alone
    // counts as empty and " abc" no longer equals the untrimmed second box.
    const Case cases[] = {
        {QStringLiteral("secret"), QStringLiteral("secret"), "<no error>", QStringLiteral("secret")},
        {QStringLiteral("пароль"), QStringLiteral("пароль"), "<no error>", QStringLiteral("пароль")},
        {QString(), QString(), kEmpty, QString()},
        {QStringLiteral("  \t "), QStringLiteral("  \t "), kEmpty, QString()},
        // only the first box is trimmed
        {QStringLiteral(" abc"), QStringLiteral(" abc"), kDiffer, QStringLiteral("abc")},
        {QStringLiteral("abc "), QStringLiteral("abc"), "<no error>", QStringLiteral("abc")},
        {QStringLiteral("Secret"), QStringLiteral("secret"), kDiffer, QStringLiteral("Secret")},
        {QStringLiteral("secret"), QString(), kDiffer, QStringLiteral("secret")},
    };
    for (const Case& c : cases) {
        TfmSetPassw dialog;
        dialog.edPW1->setText(c.pw1);
        dialog.edPW2->setText(c.pw2);
        EXPECT_EQ(messageOf([&] { dialog.btnOKClick(); }), c.expected) << c.pw1.toStdString();
        EXPECT_EQ(dialog.edPW1->text(), c.pw1After);
        // mr is set only when OK passed both checks.
        EXPECT_EQ(dialog.mr, c.expected == "<no error>");
    }
}

TEST(SetPassw, BoxesTakeEightMaskedCharactersAndShowOnDemand)
{
    TfmSetPassw dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ввод пароля для пользователя"));
    // Nine keys typed and eight kept, because maxLength is 8.
    QTest::keyClicks(dialog.edPW1, QStringLiteral("123456789"));
    EXPECT_EQ(dialog.edPW1->text(), QStringLiteral("12345678"));
    EXPECT_EQ(dialog.edPW2->maxLength(), 8);
    EXPECT_EQ(dialog.edPW1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.edPW2->echoMode(), QLineEdit::Password);
    for (QLineEdit* box : {dialog.edPW1, dialog.edPW2}) {
        QStyleOptionFrame option;
        option.initFrom(box);
        // Masked with '*' under the style and options each box actually has.
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, box), int('*'));
    }
    EXPECT_FALSE(dialog.chbShow->isChecked());

    // One checkbox shows and hides both boxes together.
    dialog.chbShow->click();
    EXPECT_EQ(dialog.edPW1->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.edPW2->echoMode(), QLineEdit::Normal);
    dialog.chbShow->click();
    EXPECT_EQ(dialog.edPW1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.edPW2->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.btnOK->isDefault());
}

namespace {
// Acts on the password dialog once SetPassword shows it.
QString runSetPassword(const std::function<void(TfmSetPassw&)>& act)
{
    // SetPassword blocks in the dialog's own event loop, and the timer's callback runs inside that
    // loop, polling every 5 ms.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<TfmSetPassw*>(QApplication::activeModalWidget())) {
            // Stopped first, so the act runs only once even when it spins the event loop.
            timer.stop();
            act(*dialog);
            // When the act left the dialog open, rejecting it ends SetPassword's wait with an
            // empty result.
            if (dialog->isVisible())
                dialog->reject();
        }
    });
    timer.start(5);
    return SetPassword();
}
} // namespace

TEST(SetPassw, SetPasswordGivesTheTextOnlyAfterOk)
{
    EXPECT_EQ(runSetPassword([](TfmSetPassw& d) {
                  // The first box is trimmed to "pw1", which then equals the second box.
                  d.edPW1->setText(QStringLiteral(" pw1 "));
                  d.edPW2->setText(QStringLiteral("pw1"));
                  d.btnOK->click();
              }),
              QStringLiteral("pw1"));
    // Typed, then cancelled: nothing.
    EXPECT_EQ(runSetPassword([](TfmSetPassw& d) {
                  d.edPW1->setText(QStringLiteral("pw1"));
                  d.edPW2->setText(QStringLiteral("pw1"));
                  d.btnCancel->click();
              }),
              QString());
    // Esc.
    EXPECT_EQ(runSetPassword([](TfmSetPassw& d) {
                  d.edPW1->setText(QStringLiteral("pw1"));
                  d.edPW2->setText(QStringLiteral("pw1"));
                  QTest::keyClick(&d, Qt::Key_Escape);
              }),
              QString());
}
