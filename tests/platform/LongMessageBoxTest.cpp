#include "platform/LongMessageBox.h"
#include "platform/Ui.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

TEST(LongMessageBox, LongTextsLongLinesAndManyLinesScroll)
{
    struct Case {
        QString text;
        bool scrolls;
    } cases[] = {
        {QStringLiteral("Ошибок не найдено."), false},
        {QStringLiteral("Сервис вернул ошибку!\r\n") + QString(60, QLatin1Char('x')), false},
        {QString(401, QLatin1Char(' ')), true},
        {QString(101, QLatin1Char('x')), true},
        {QString(50, QLatin1Char('x')) + QLatin1Char(' ') + QString(50, QLatin1Char('x')), false},
        {QStringLiteral("a\r\n").repeated(21), true},
        {QStringLiteral("a\r").repeated(15), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nirt::needsScrollingBox(c.text), c.scrolls) << c.text.left(40).toStdString();
}

TEST(LongMessageBox, TheRealBoxShowsEveryLineOfTheText)
{
    const QString text = QStringLiteral("Причина!\rвторая строка\r\n") + QString(600, QLatin1Char('<'));
    QString shown;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка последней отправки"));
        shown = box->findChild<QPlainTextEdit*>()->toPlainText();
        box->close();
    });
    nirt::QtUi().message(QStringLiteral("Ошибка последней отправки"), text, nirt::MsgIcon::Warning);
    EXPECT_EQ(shown, QStringLiteral("Причина!\nвторая строка\n") + QString(600, QLatin1Char('<')));
}
