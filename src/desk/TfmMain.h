#pragma once
#include <QMainWindow>

// The main window: folders, the document list, the signers panel and the actions on documents.
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;
};

extern TfmMain* fmMain;
