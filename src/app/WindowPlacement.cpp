/*
 * Saves and restores a window's position, size and maximized state in a settings group named after
 * its class, with extra key/value texts stored beside them. Restoring first raises the minimum
 * size from a per-class table, then applies size, position and the maximized state in that order,
 * and returns every other key of the group.
 */
#include "app/Config.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace nirt {

namespace {
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");
const QString kMaximized = QStringLiteral("Maximized");

std::optional<int> number(const QSettings& s, const QString& key)
{
    bool ok = false;
    // Stored as text; a missing key or a non-number gives no value.
    const int v = s.value(key).toString().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// A placement saved on a screen that is gone would put the window out of reach.
bool onSomeScreen(const QRect& r)
{
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens)
        if (screen->availableGeometry().intersects(r))
            return true;
    // With no screens reported, any position is allowed.
    return screens.isEmpty();
}
} // namespace

QSize minimumWindowSize(const QString& className)
{
    static const QHash<QString, QSize> sizes{
        {QStringLiteral("TfmMain"), {400, 300}},   {QStringLiteral("TfmDBPath"), {400, 200}},
        {QStringLiteral("TfmAutoSend"), {80, 80}}, {QStringLiteral("TfmRedUser"), {400, 200}},
        {QStringLiteral("TfmStat"), {400, 200}},   {QStringLiteral("TfmUsers"), {400, 200}},
    };
    // An unlisted class gets an invalid size, which leaves its minimum size unchanged.
    return sizes.value(className);
}

void saveWindowPlacement(const QWidget* window, const QString& className, const QList<QPair<QString, QString>>& extra)
{
    const bool maximized = window->isMaximized();
    // A maximized or minimized window saves its normal geometry, so restoring gives the size it
    // has when not maximized.
    const QRect r = maximized || window->isMinimized() ? window->normalGeometry() : QRect(window->pos(), window->size());
    writeUserSettings([&](QSettings& s) {
        s.beginGroup(className);
        s.setValue(kLeft, r.x());
        s.setValue(kTop, r.y());
        s.setValue(kWidth, r.width());
        s.setValue(kHeight, r.height());
        s.setValue(kMaximized, maximized ? 1 : 0);
        for (const auto& [name, value] : extra)
            s.setValue(name, value);
        s.endGroup();
    });
}

QHash<QString, QString> restoreWindowPlacement(QWidget* window, const QString& className)
{
    const QSize smallest = minimumWindowSize(className);
    if (smallest.isValid())
        window->setMinimumSize(window->minimumSize().expandedTo(smallest));

    QSettings s(settingsFilePath(), QSettings::IniFormat);
    s.beginGroup(className);
    const auto w = number(s, kWidth);
    const auto h = number(s, kHeight);
    if (w && h && *w > 0 && *h > 0)
        window->resize(QSize(*w, *h).expandedTo(window->minimumSize()));
    const auto x = number(s, kLeft);
    const auto y = number(s, kTop);
    // Checked with the size just applied; a spot that touches no screen leaves the window where it
    // is.
    if (x && y && onSomeScreen(QRect(QPoint(*x, *y), window->size())))
        window->move(*x, *y);
    if (number(s, kMaximized).value_or(0) != 0)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);

    QHash<QString, QString> extra;
    static const QStringList placementKeys{kLeft, kTop, kWidth, kHeight, kMaximized};
    // Keys other than the five placement ones come back as text, e.g. TfmDBPath's cbDBPath list.
    for (const QString& key : s.childKeys())
        if (!placementKeys.contains(key))
            extra.insert(key, s.value(key).toString());
    return extra;
}

} // namespace nirt
