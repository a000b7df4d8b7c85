/*
 * Shows the organisation's users in a read-only grid, with buttons to add, edit and delete them
 * and a box that searches names and full names. openList fills the model from ReadUsers and must
 * run before the window is shown; every change made through the editor or DeleteUser is followed
 * by reread, which keeps the current row where it can. The search button's caption carries the
 * search state: "Найти" starts at the first row, "Далее" continues after the current one, and
 * editing the text puts it back to "Найти". The editor and the beep are called through the
 * showUser and beep pointers set in the constructor.
 */
#include "admin/TfmUsers.h"

#include "admin/TfmRedUser.h"
#include "admin/UserDelete.h"
#include "admin/UserListModel.h"
#include "app/Config.h"
#include "app/Session.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Key under which the window's placement is stored and restored.
const QString kClassName = QStringLiteral("TfmUsers");
const QString kFind = QStringLiteral("Найти");
const QString kNext = QStringLiteral("Далее");
// The window as designed, for a "Закрыть" button 25 pixels high.
constexpr int kDesignWidth = 720;
constexpr int kDesignHeight = 460;
constexpr int kDesignButtonHeight = 25;
// 16776176 as the workstation's colour value: blue, green, red from the high byte down.
const QColor kAlternateRow(0xF0, 0xFA, 0xFF);

void systemBeep() { QApplication::beep(); }

QPushButton* sideButton(QWidget* parent, const QString& caption, const char* name)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Without auto-default, a button that takes the focus does not become the default and take
    // Enter from the button eventFilter chose.
    b->setAutoDefault(false);
    return b;
}
} // namespace

// showUser and beep start as the real editor and the system beep; replacing them redirects the
// buttons, the double-click and the search alike.
TfmUsers::TfmUsers(QWidget* parent) : QDialog(parent), showUser(ShowUser), beep(systemBeep)
{
    setObjectName(QStringLiteral("fmUsers"));
    setWindowTitle(QStringLiteral("Пользователи"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);

    qSUser = new UserListModel(this);
    gUsers = new QTableView(this);
    gUsers->setObjectName(QStringLiteral("gUsers"));
    gUsers->setModel(qSUser);
    gUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    gUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    gUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gUsers->setTabKeyNavigation(false); // Tab leaves the grid for the buttons and the search box
    gUsers->setAlternatingRowColors(true);
    QPalette palette = gUsers->palette();
    palette.setColor(QPalette::AlternateBase, kAlternateRow);
    gUsers->setPalette(palette);
    gUsers->verticalHeader()->hide();
    gUsers->verticalHeader()->setDefaultSectionSize(gUsers->fontMetrics().height() + 6);
    gUsers->horizontalHeader()->setStretchLastSection(true);
    gUsers->setColumnWidth(0, 120);
    gUsers->setColumnWidth(1, 260);
    // A double-click on any cell acts as "&Изменить", with the same check for a current row.
    connect(gUsers, &QTableView::doubleClicked, this, [this] { btnEditClick(); });

    btnNew = sideButton(this, QStringLiteral("&Новый"), "btnNew");
    btnEdit = sideButton(this, QStringLiteral("&Изменить"), "btnEdit");
    btnEdit->setDefault(true);
    btnDel = sideButton(this, QStringLiteral("&Удалить"), "btnDel");
    connect(btnNew, &QPushButton::clicked, this, &TfmUsers::btnNewClick);
    connect(btnEdit, &QPushButton::clicked, this, &TfmUsers::btnEditClick);
    connect(btnDel, &QPushButton::clicked, this, &TfmUsers::btnDelClick);

    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    auto* searchLabel = new QLabel(QStringLiteral("Поиск:"), this);
    edSearch = new QLineEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    searchLabel->setBuddy(edSearch);
    // The window receives the search box's focus events in eventFilter, which moves the default
    // button.
    edSearch->installEventFilter(this);
    btnSearch = sideButton(this, kFind, "btnSearch");
    btnSearch->setToolTip(QStringLiteral("Поиск по неполному соответствию"));
    connect(btnSearch, &QPushButton::clicked, this, &TfmUsers::btnSearchClick);
    // A changed text is a new search, from the first row.
    connect(edSearch, &QLineEdit::textChanged, this, [this] { btnSearch->setText(kFind); });
    btnClose = sideButton(this, QStringLiteral("Закрыть"), "btnClose");
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(btnNew);
    side->addWidget(btnEdit);
    side->addWidget(btnDel);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(gUsers, 1);
    top->addLayout(side);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblCount);
    bottom->addSpacing(16);
    bottom->addWidget(searchLabel);
    bottom->addWidget(edSearch, 1);
    bottom->addWidget(btnSearch);
    bottom->addStretch(0);
    bottom->addSpacing(16);
    bottom->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    // The smallest size grows with the buttons, so that nothing is cut under larger fonts.
    const double scale = static_cast<double>(btnClose->sizeHint().height()) / kDesignButtonHeight;
    // Example: a button hint of 30 pixels gives a scale of 1.2 and a smallest size of 864 by 552;
    // at 25 pixels the design size of 720 by 460 stands.
    const QSize smallest(static_cast<int>(std::lround(kDesignWidth * scale)),
                         static_cast<int>(std::lround(kDesignHeight * scale)));
    // The layout's own minimum wins in whichever direction it is larger.
    setMinimumSize(smallest.expandedTo(layout->minimumSize()));
    resize(minimumSize());
    // Restoring comes after the minimum and the size are set, so the stored placement is applied
    // last.
    nirt::restoreWindowPlacement(this, kClassName);
}

TfmUsers::~TfmUsers()
{
    // Storing on destruction covers every way of closing: the button, the title bar or Esc.
    try {
        nirt::saveWindowPlacement(this, kClassName);
    } catch (...) {
        // a placement that cannot be stored is not worth a message on closing
    }
}

bool TfmUsers::eventFilter(QObject* watched, QEvent* event)
{
    // Enter searches while the search box has the focus, and opens the editor otherwise.
    if (watched == edSearch && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool searching = event->type() == QEvent::FocusIn;
        btnSearch->setDefault(searching);
        btnEdit->setDefault(!searching);
    }
    // The event is always passed on, so the search box still gets its focus change.
    return QDialog::eventFilter(watched, event);
}

void TfmUsers::openList()
{
    // The wait cursor lasts until openList returns, across both the query and the model reset.
    const nirt::WaitCursor wait;
    qSUser->setRows(ReadUsers(pORGANIZATION_ID));
    const bool any = qSUser->rowCount() > 0;
    btnEdit->setEnabled(any);
    btnDel->setEnabled(any);
    // On an empty list this does nothing, and the edit and delete buttons stay disabled.
    setCurrentRow(0);
    lblCount->setText(QStringLiteral("Всего: %1").arg(qSUser->rowCount()));
}

void TfmUsers::reread()
{
    // Example: row 5 is current and a deletion leaves five rows (0 to 4); row 5 is out of range,
    // so the cursor stays on row 0, where openList put it.
    const int row = currentRow();
    openList();
    if (row >= 0 && row < qSUser->rowCount())
        setCurrentRow(row);
}

int TfmUsers::currentRow() const
{
    const QModelIndex index = gUsers->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void TfmUsers::setCurrentRow(int row)
{
    // Rows out of range, -1 included, are ignored, so setCurrentRow(rowCount() - 1) on an empty
    // list does nothing.
    if (row < 0 || row >= qSUser->rowCount())
        return;
    const QModelIndex index = qSUser->index(row, 0);
    gUsers->setCurrentIndex(index);
    gUsers->scrollTo(index);
}

const UserRow* TfmUsers::current() const
{
    const int row = currentRow();
    // The pointer points into the model's vector and is valid only until the next setRows replaces
    // it.
    return row < 0 ? nullptr : &qSUser->rows().at(static_cast<size_t>(row));
}

void TfmUsers::btnNewClick()
{
    // An empty name asks the editor for a new user; the list is reread only when showUser returns
    // true.
    if (showUser(QString()))
        reread();
}

void TfmUsers::btnEditClick()
{
    const UserRow* row = current();
    if (row && showUser(row->name))
        reread();
}

void TfmUsers::btnDelClick()
{
    const UserRow* row = current();
    if (!row)
        return;
    // A local administrator is refused before any confirmation is asked.
    if (nirt::isFlag(row->localAdmin)) {
        nirt::ui().info(QStringLiteral("Администратора удалить нельзя!"));
        return;
    }
    // The name is copied out of the row, so the confirmation and the deletion do not depend on the
    // row pointer.
    const QString name = row->name;
    // Cancel is the preselected answer; anything but Ok leaves the user in place.
    if (nirt::ui().okCancel(QStringLiteral("Подтверждение"),
                            QStringLiteral("Вы уверены, что хотите удалить пользователя \"") + name + QStringLiteral("\"?"),
                            nirt::MsgIcon::Warning, nirt::Answer::Cancel)
        != nirt::Answer::Ok)
        return;
    {
        // The wait cursor covers only the deletion; if DeleteUser throws, reread is skipped and
        // the exception leaves this method.
        const nirt::WaitCursor wait;
        DeleteUser(name);
    }
    reread();
}

void TfmUsers::btnSearchClick()
{
    const QString typed = edSearch->text();
    // The key is upper-cased once here, and FindUser upper-cases each row by the same locale.
    const QString key = SearchKey(typed);
    // An empty box only beeps, with no message.
    if (key.isEmpty()) {
        beepThrice();
        return;
    }
    // Example: with "Далее" showing and row 3 current, the search resumes at row 4; with no
    // current row it starts at 0.
    const int from = btnSearch->text() == kNext ? currentRow() + 1 : 0;
    const int found = FindUser(qSUser->rows(), from, key);
    if (found >= 0) {
        setCurrentRow(found);
        btnSearch->setText(kNext);
        return;
    }
    // When nothing is found, the cursor goes to the last row and the caption returns to "Найти",
    // so the next press starts from the top.
    setCurrentRow(qSUser->rowCount() - 1);
    nirt::ui().info(QStringLiteral("Подстрока \"") + typed + QStringLiteral("\" не найдена."));
    btnSearch->setText(kFind);
    beepThrice();
}

void TfmUsers::beepThrice()
{
    for (int i = 0; i < 3; ++i)
        beep();
}

bool ShowUsers()
{
    TfmUsers window;
    window.openList();
    // The dialog's result is not used; ShowUsers returns true however the window closes.
    window.exec();
    return true;
}
