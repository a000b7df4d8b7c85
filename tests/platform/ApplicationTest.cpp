#include "platform/Application.h"
#include "platform/Error.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// An exception thrown in a click handler reaches the one handler; the window and its input stay.
TEST(Application, ExceptionsInEventHandlersReachTheOneHandler)
{
    QStringList seen;
    nirt::Application::setExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const nirt::Error& err) {
            seen.append(err.message());
        }
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(QStringLiteral("введено"), &window);
    auto* button = new QPushButton(QStringLiteral("Удалить"), &window);
    layout->addWidget(edit);
    layout->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, [] { throw nirt::Error(QStringLiteral("Отказано")); });
    window.show();

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);

    EXPECT_EQ(seen, QStringList({QStringLiteral("Отказано"), QStringLiteral("Отказано")}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(edit->text(), QStringLiteral("введено"));
    nirt::Application::setExceptionHandler({});
}

} // namespace
