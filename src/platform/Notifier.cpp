/*
 * Supplies the notification area through a replaceable global: notifier() returns an installed
 * test double if there is one, else one static QtNotifier. The QtNotifier creates its tray icon on
 * first use and draws a count badge over the application icon each time the icon is shown. Clicks
 * on the icon or on its message go to the activated callback.
 */
#include "platform/Notifier.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace nirt {

namespace {

// Set by setNotifier; null means the static QtNotifier is in force.
Notifier* current = nullptr;

// The program's icon with the number in a badge at its corner; no badge for none.
QIcon countIcon(int count)
{
    constexpr int kSize = 64;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QIcon base = qApp ? qApp->windowIcon() : QIcon();
    if (!base.isNull()) {
        p.drawPixmap(0, 0, base.pixmap(kSize, kSize));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x5f, 0xa8));
        p.drawRoundedRect(QRectF(4, 4, kSize - 8, kSize - 8), 10, 10);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(18);
        p.setFont(f);
        p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, QStringLiteral("НИРТ"));
    }
    // Counts above 99 show as 99+, drawn in a smaller font so that the badge holds three
    // characters.
    if (count > 0) {
        const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
        const QRectF badge(kSize * 0.38, kSize * 0.38, kSize * 0.62, kSize * 0.62);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc6, 0x28, 0x28));
        p.drawEllipse(badge);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(text.size() > 2 ? 15 : 22);
        p.setFont(f);
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

Notifier& notifier()
{
    // Constructed on the first call, whether or not another notifier is installed.
    static QtNotifier real;
    return current ? *current : real;
}

void setNotifier(Notifier* replacement) { current = replacement; }

QtNotifier::QtNotifier() = default;
QtNotifier::~QtNotifier() = default;

bool QtNotifier::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon* QtNotifier::icon()
{
    if (!icon_) {
        // Parented to the application, so the icon outlives this notifier; if the icon is deleted
        // first, QPointer nulls icon_ and the next call makes a new one.
        icon_ = new QSystemTrayIcon(qApp);
        QObject::connect(icon_, &QSystemTrayIcon::activated, icon_, [this](QSystemTrayIcon::ActivationReason reason) {
            // A right click only opens the context menu; other activations run the callback when
            // one is set.
            if (reason != QSystemTrayIcon::Context && activated)
                activated();
        });
        QObject::connect(icon_, &QSystemTrayIcon::messageClicked, icon_, [this] {
            if (activated)
                activated();
        });
    }
    return icon_;
}

void QtNotifier::showIcon(int count, const QString& toolTip)
{
    QSystemTrayIcon* i = icon();
    i->setIcon(countIcon(count));
    i->setToolTip(toolTip);
    i->show();
}

void QtNotifier::hideIcon()
{
    if (icon_)
        icon_->hide();
}

void QtNotifier::notify(const QString& title, const QString& text)
{
    icon()->showMessage(title, text, QSystemTrayIcon::Information);
}

} // namespace nirt
