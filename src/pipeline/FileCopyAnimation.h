#pragma once
#include <QWidget>

class QTimer;

// A sheet of paper flying from one folder to another, played in a loop while a run goes on.
class FileCopyAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 22;

    explicit FileCopyAnimation(QWidget* parent = nullptr);

    void start();
    // Stops on the first frame.
    void stop();
    bool active() const;
    int frame() const { return frame_; }

    QSize sizeHint() const override { return {272, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFolder(class QPainter& p, const QRectF& r, bool open) const;

    QTimer* timer_;
    int frame_ = 0;
};
