/*
 * Lets the user pick the database file path in an editable combo that also holds recent paths.
 * ShowDBPath restores the dialog's placement and the recent list, stored one path per line under
 * the key cbDBPath in the TfmDBPath group. It then puts the given path in the field, runs the
 * dialog, and saves placement and list back however the dialog closed. OK trims the text, refuses
 * an empty one or one DataBasePathAccepted rejects, merges it into the list through
 * AddRecentDataBasePath and sets accepted. SetDataBasePath stores an accepted path as
 * DataBasePath.
 */
#include "app/TfmDBPath.h"

#include "app/Config.h"
#include "app/DBPathRule.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Ui.h"

#include <QComboBox>
#include "platform/OkCancelButtons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kClassName = QStringLiteral("TfmDBPath");
const QString kItems = QStringLiteral("cbDBPath");
} // namespace

TfmDBPath::TfmDBPath(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmDBPath"));
    setWindowTitle(QStringLiteral("Выбор пути к базе данных"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* line1 = new QLabel(QStringLiteral("Укажите полный путь к файлу базы данных NIRT.FDB:"), this);
    // The example path starts a line of its own, so it is never broken.
    auto* line2 = new QLabel(QStringLiteral("(Если база данных находится на сервере, в пути к базе данных нужно "
                                            "прописать имя сервера, двоеточие и серверный путь к файлу NIRT.FDB,<br>"
                                            "например &quot;MyServer:C:\\ServerFolder\\NIRT.FDB&quot;)"),
                             this);
    line2->setTextFormat(Qt::RichText);
    line2->setWordWrap(true);

    cbDBPath = new QComboBox(this);
    cbDBPath->setObjectName(QStringLiteral("cbDBPath"));
    cbDBPath->setEditable(true);
    // Typed text never becomes an item by itself; the list changes only through setRecentPaths.
    cbDBPath->setInsertPolicy(QComboBox::NoInsert);
    cbDBPath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btnOpen = new QToolButton(this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnOpen->setText(QStringLiteral("..."));
    btnOpen->setToolTip(QStringLiteral("Укажите файл базы данных"));
    connect(btnOpen, &QToolButton::clicked, this, &TfmDBPath::btnOpenClick);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(cbDBPath);
    pathRow->addWidget(btnOpen);

    const auto okCancel = nirt::addOkCancel(this, &TfmDBPath::btnOKClick);
    QDialogButtonBox* buttons = okCancel.box;
    btnOK = okCancel.ok;
    btnCancel = okCancel.cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(line1);
    layout->addWidget(line2);
    layout->addLayout(pathRow);
    layout->addStretch();
    layout->addWidget(buttons);

    setMinimumSize(400, 200);
    resize(560, 200);
}

QStringList TfmDBPath::recentPaths() const
{
    QStringList items;
    for (int i = 0; i < cbDBPath->count(); ++i)
        items.append(cbDBPath->itemText(i));
    return items;
}

void TfmDBPath::setRecentPaths(const QStringList& paths)
{
    // The typed text is kept and set again, so replacing the items does not lose it.
    const QString text = cbDBPath->currentText();
    cbDBPath->clear();
    cbDBPath->addItems(paths);
    cbDBPath->setEditText(text);
}

void TfmDBPath::btnOpenClick()
{
    const QString file = nirt::ui().openFileName(QStringLiteral("Укажите файл базы данных"), cbDBPath->currentText(),
                                                 QStringLiteral("Файлы БД FireBird (*.fdb);;Все файлы (*.*)"));
    // An empty name means the chooser was cancelled; the field keeps its text.
    if (!file.isEmpty())
        cbDBPath->setEditText(file);
}

void TfmDBPath::btnOKClick()
{
    try {
        const QString text = cbDBPath->currentText().trimmed();
        // The trimmed text is written back, so the path ShowDBPath returns is the trimmed one.
        cbDBPath->setEditText(text);
        if (text.isEmpty())
            throw nirt::Error(QStringLiteral("Укажите файл базы данных !"));
        if (!DataBasePathAccepted(text))
            throw nirt::Error(QStringLiteral("Неправильный путь к базе данных !"));
        // The order and length of the new list come from AddRecentDataBasePath, given the current
        // items and the accepted path.
        setRecentPaths(AddRecentDataBasePath(recentPaths(), text));
        accepted = true;
        accept();
    } catch (...) {
        // The application-wide handler shows the message; the dialog stays open for another try.
        nirt::Application::handleException(std::current_exception());
    }
}

QString ShowDBPath(const QString& sDBPath)
{
    TfmDBPath dialog;
    const auto stored = nirt::restoreWindowPlacement(&dialog, kClassName);
    const QString items = stored.value(kItems);
    if (!items.isEmpty())
        dialog.setRecentPaths(items.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    dialog.cbDBPath->setEditText(sDBPath);

    dialog.exec();
    // Saved after a cancel too; the list itself changes only on OK.
    nirt::saveWindowPlacement(&dialog, kClassName, {{kItems, dialog.recentPaths().join(QLatin1Char('\n'))}});
    // Cancel or the title bar's close button leaves accepted false, so the result is empty.
    return dialog.accepted ? dialog.cbDBPath->currentText() : QString();
}

bool SetDataBasePath(const QString& path)
{
    const QString accepted = ShowDBPath(path);
    if (accepted.isEmpty())
        return false;
    WriteRegIni({}, QStringLiteral("DataBasePath"), accepted);
    return true;
}
