/*
 * Decides when a message is too long for a plain message box, and shows such text in a modal
 * dialog with a read-only, wrapping, scrolling text view. needsScrollingBox checks the total
 * length, the number of lines and any run of non-blank characters. showScrollingMessage builds the
 * dialog, trims very long text and sizes the dialog to fit the screen.
 */
#include "platform/LongMessageBox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace nirt {

namespace {
constexpr qsizetype kLongText = 400;
constexpr qsizetype kLongLine = 100;
constexpr int kManyLines = 20;
constexpr qsizetype kMostShown = 100000;

// Turns Windows and old Mac line ends into line feeds, so that split and the text view see only
// one kind; \r\n goes first, else it would become two breaks.
QString withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
} // namespace

bool needsScrollingBox(const QString& text)
{
    if (text.size() > kLongText)
        return true;
    const QStringList lines = withLineFeeds(text).split(QLatin1Char('\n'));
    if (lines.size() > kManyLines)
        return true;
    for (const QString& line : lines) {
        // Counts characters since the last blank: a 150-character path with no spaces passes the
        // length check, yet its run reaches 101 and asks for the box even on one line.
        qsizetype run = 0;
        for (QChar c : line) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > kLongLine)
                return true;
        }
    }
    return false;
}

void showScrollingMessage(QWidget* owner, const QString& caption, const QString& text, QMessageBox::Icon icon)
{
    QDialog box(owner);
    box.setWindowTitle(caption);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* iconLabel = new QLabel(&box);
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    switch (icon) {
    case QMessageBox::Warning: pixmap = QStyle::SP_MessageBoxWarning; break;
    case QMessageBox::Critical: pixmap = QStyle::SP_MessageBoxCritical; break;
    case QMessageBox::Question: pixmap = QStyle::SP_MessageBoxQuestion; break;
    default: break;
    }
    // NoIcon leaves the label empty; any other value not in the switch shows the information icon.
    if (icon != QMessageBox::NoIcon)
        iconLabel->setPixmap(box.style()->standardIcon(pixmap, nullptr, &box).pixmap(size, size));
    iconLabel->setAlignment(Qt::AlignTop);

    auto* view = new QPlainTextEdit(&box);
    view->setObjectName(QStringLiteral("meText"));
    view->setReadOnly(true);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Beyond this a text is no longer read by anyone, and laying it out would stall the program.
    view->setPlainText(withLineFeeds(text.size() > kMostShown ? text.left(kMostShown) + QStringLiteral("…") : text));

    auto* buttons = new QDialogButtonBox(&box);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel);
    top->addWidget(view, 1);
    auto* lay = new QVBoxLayout(&box);
    lay->addLayout(top, 1);
    lay->addWidget(buttons);

    // Wide enough for a line of the answer, never larger than the screen.
    QSize want(640, 360);
    // Without an owner the primary screen is used; the box shrinks to 90% of the available area,
    // so a 600×400 work area gives 540×360.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(screen->availableGeometry().size() * 0.9);
    box.resize(want);
    ok->setFocus();
    box.exec();
}

} // namespace nirt
