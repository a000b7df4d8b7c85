#include "desk/TfmMain.h"

TfmMain* fmMain = nullptr;

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("НИРТ"));
}

TfmMain::~TfmMain() = default;
