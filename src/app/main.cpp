/*
 * Creates the application object, names it NIRT and runs the event loop with an empty main window.
 */
#include "platform/Application.h"

#include <QMainWindow>

int main(int argc, char** argv)
{
    nirt::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NIRT"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("НИРТ"));
    w.show();
    return QApplication::exec();
}
