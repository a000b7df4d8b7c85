#pragma once
#include <QWidget>

class QLabel;

// The start-up picture, shown while the data module connects and the user logs in.
class TfmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfmSplash(QWidget* parent = nullptr);

    QLabel* lblVersion;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Exists from the splash step of the start-up until the main window frees it.
extern TfmSplash* fmSplash;

// Creates the splash window, shows it and paints it at once.
void ShowSplash();
// Deletes fmSplash when it exists.
void FreeSplash();
// Moves a window that appears while the splash is shown to where it leaves the picture whole:
// below it, beside it or above it, as the screen has room; centred when there is no splash.
void PlaceClearOfSplash(QWidget& window);
