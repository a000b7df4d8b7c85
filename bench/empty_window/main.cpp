// The floor of the start-up bench: an empty Qt window and nothing else, linked only to Qt.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(320, 200);
    w.show();
    return QApplication::exec();
}
