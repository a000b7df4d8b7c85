/*
 * A looping widget animation. A 60 ms timer advances the frame counter modulo kFrames and
 * repaints. paintEvent draws two open folders and a sheet whose position, height and tilt are
 * derived from the current frame. stop puts the frame back to 0, so the sheet rests above the left
 * folder.
 */
#include "pipeline/FileCopyAnimation.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

FileCopyAnimation::FileCopyAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("Animate1"));
    setFixedSize(sizeHint());
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, [this] {
        // After the last frame (21) the counter wraps to 0 and the sheet jumps back to the left
        // folder.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void FileCopyAnimation::start()
{
    timer_->start();
}

void FileCopyAnimation::stop()
{
    timer_->stop();
    frame_ = 0;
    update();
}

bool FileCopyAnimation::active() const
{
    return timer_->isActive();
}

void FileCopyAnimation::paintFolder(QPainter& p, const QRectF& r, bool open) const
{
    const QColor edge(150, 110, 20);
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(235, 190, 70));
    QPainterPath back;
    back.moveTo(r.left(), r.top() + 6);
    back.lineTo(r.left() + 4, r.top());
    back.lineTo(r.left() + 16, r.top());
    back.lineTo(r.left() + 20, r.top() + 6);
    back.lineTo(r.right(), r.top() + 6);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 215, 110));
    // An open folder's front panel is lowered by 8 and slanted right by shifting its top corners.
    const qreal lift = open ? 8 : 0;
    QPolygonF front;
    front << QPointF(r.left() + (open ? 6 : 0), r.top() + 12 + lift) << QPointF(r.right() + (open ? 4 : 0), r.top() + 12 + lift)
          << QPointF(r.right(), r.bottom()) << QPointF(r.left(), r.bottom());
    p.drawPolygon(front);
}

void FileCopyAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF from(8, 22, 44, 32);
    // The right folder is 52 pixels from the right edge; at the hinted width of 272 it starts at
    // x=220.
    const QRectF to(width() - 52, 22, 44, 32);
    paintFolder(p, from, true);
    paintFolder(p, to, true);

    // The sheet rises out of the left folder, crosses over in an arc and sinks into the right one.
    const qreal t = static_cast<qreal>(frame_) / (kFrames - 1);
    const qreal x0 = from.center().x() - 9;
    const qreal x1 = to.center().x() - 9;
    const qreal x = x0 + (x1 - x0) * t;
    // y is 24 at both ends and 2 at t=0.5; frame 11 gives t≈0.524 and y≈2.07, the top of the arc.
    const qreal y = 24 - 22 * std::sin(t * M_PI);
    p.save();
    // The origin is moved to the sheet's centre so that it turns about its middle, from -20° to
    // +20°.
    p.translate(x + 9, y + 12);
    p.rotate(-20 + 40 * t);
    const QRectF sheet(-9, -12, 18, 24);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setPen(QPen(QColor(120, 140, 190), 1));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(-6, -7 + 5 * i), QPointF(6, -7 + 5 * i));
    p.restore();
}
