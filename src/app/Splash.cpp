/*
 * Draws the start-up picture and manages its single global window, fmSplash. ShowSplash replaces
 * any existing splash and paints it at once. PlaceClearOfSplash positions other windows around the
 * splash while it is visible, and FreeSplash deletes it.
 */
#include "app/Splash.h"

#include "Version.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>

TfmSplash* fmSplash = nullptr;

namespace {
constexpr int kWidth = 440;
constexpr int kHeight = 410;
} // namespace

TfmSplash::TfmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fmSplash"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setCursor(Qt::WaitCursor);

    // The fixed text stays when NIRT_FILE_VERSION is blank.
    lblVersion = new QLabel(QStringLiteral("Версия 8.0"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignCenter);
    lblVersion->setGeometry(0, kHeight - 40, kWidth, 24);
    const QString version = QStringLiteral(NIRT_FILE_VERSION).trimmed();
    if (!version.isEmpty())
        lblVersion->setText(QStringLiteral("Версия ") + version);

    // The splash is centred on the primary screen by its own fixed size; without a screen it stays
    // where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TfmSplash::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::black);

    // A sheet of paper with lines of text and a round seal over its corner.
    const QRectF sheet(140, 50, 160, 210);
    QPainterPath page;
    page.moveTo(sheet.topLeft());
    page.lineTo(sheet.right() - 36, sheet.top());
    // The top-right corner is cut by 36 px, which draws a folded page.
    page.lineTo(sheet.right(), sheet.top() + 36);
    page.lineTo(sheet.bottomRight());
    page.lineTo(sheet.bottomLeft());
    page.closeSubpath();
    p.setPen(QPen(QColor(180, 190, 200), 2));
    p.setBrush(QColor(235, 240, 245));
    p.drawPath(page);
    p.setPen(QPen(QColor(150, 160, 175), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 7; ++i) {
        const qreal y = sheet.top() + 60 + i * 20;
        const qreal right = sheet.right() - (i % 3 == 2 ? 60 : 20);
        p.drawLine(QPointF(sheet.left() + 20, y), QPointF(right, y));
    }
    p.setPen(QPen(QColor(200, 40, 40), 4));
    p.setBrush(QColor(200, 40, 40, 60));
    // The seal centre is (290, 240), so the outer 42 px ring reaches past the sheet's right and
    // bottom edges.
    const QPointF seal(sheet.right() - 10, sheet.bottom() - 20);
    p.drawEllipse(seal, 42, 42);
    p.drawEllipse(seal, 30, 30);

    QFont title = font();
    title.setPointSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 280, kWidth, 60), Qt::AlignCenter, QStringLiteral("НИРТ"));
    QFont sub = font();
    sub.setPointSize(11);
    p.setFont(sub);
    p.setPen(QColor(190, 190, 190));
    p.drawText(QRectF(0, 335, kWidth, 24), Qt::AlignCenter, QStringLiteral("Подписание электронных медицинских документов"));
}

void ShowSplash()
{
    // Freeing first means a second call does not leave an earlier splash behind.
    FreeSplash();
    fmSplash = new TfmSplash();
    fmSplash->show();
    // repaint paints at once, and processEvents lets the window system show the splash before the
    // caller continues.
    fmSplash->repaint();
    QApplication::processEvents();
}

void PlaceClearOfSplash(QWidget& window)
{
    const QScreen* screen = fmSplash ? fmSplash->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The window's frame is not known before it is shown: its title bar is taken from the style.
    const QSize size = window.size().grownBy(
        QMargins(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0));
    QRect r(QPoint(), size);
    r.moveCenter(area.center());
    if (fmSplash && fmSplash->isVisible()) {
        constexpr int kGap = 8;
        const QRect splash = fmSplash->frameGeometry();
        QRect below = r, right = r, above = r, left = r;
        below.moveTop(splash.bottom() + kGap);
        right.moveLeft(splash.right() + kGap);
        right.moveTop(splash.center().y() - size.height() / 2);
        above.moveBottom(splash.top() - kGap);
        left.moveRight(splash.left() - kGap);
        left.moveTop(right.top());
        // The candidates are tried in this order, and the first one wholly inside the available
        // area is taken; if none fits, the window stays centred. Below and above keep the area's
        // horizontal centre, while right and left are centred vertically on the splash.
        for (const QRect& place : {below, right, above, left})
            if (area.contains(place)) {
                r = place;
                break;
            }
    }
    window.move(r.topLeft());
}

void FreeSplash()
{
    delete fmSplash;
    fmSplash = nullptr;
}
