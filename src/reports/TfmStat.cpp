#include "reports/TfmStat.h"

#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "platform/ColumnWidths.h"
#include "platform/Application.h"
#include "platform/Grid.h"
#include "platform/Labelled.h"
#include "platform/NullableDateEdit.h"
#include "platform/WaitCursor.h"
#include "reports/ListExport.h"
#include "reports/StatModel.h"
#include "store/BackgroundReader.h"
#include "store/DbError.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QElapsedTimer>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

using nirt::addLabelled;
using nirt::reports::StatFilter;
using nirt::reports::StatModel;
using nirt::reports::StatRow;

namespace {
const QString kClassName = QStringLiteral("TfmStat");
const QString kCaption = QStringLiteral("Статистика");
// The window's height at a button height of 25 pixels; its width is what the columns need.
constexpr int kDesignHeight = 420;

// The room a window has on its screen, its frame taken off.
QSize roomOnScreen(const QWidget& w, const QScreen& screen)
{
    const int titleBar = w.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &w);
    return screen.availableGeometry().size().shrunkBy(QMargins(4, titleBar + 4, 4, 4));
}
} // namespace

TfmStat::TfmStat(QWidget* parent) : QDialog(parent)
{
    setObjectName(kClassName);
    setWindowTitle(kCaption);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    cbKind = new QComboBox(this);
    cbKind->setObjectName(QStringLiteral("cbKind"));
    cbKind->setMinimumContentsLength(28);
    cbKind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    DBDateTimeEditEh1 = new nirt::NullableDateEdit(this);
    DBDateTimeEditEh2 = new nirt::NullableDateEdit(this);
    btnFilter = new QPushButton(QStringLiteral("Фильтр"), this);
    btnFilter->setObjectName(QStringLiteral("btnFilter"));
    btnFilter->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    addLabelled(top, QStringLiteral("Вид документа"), cbKind);
    top->setStretchFactor(cbKind, 1);
    top->addSpacing(12);
    addLabelled(top, QStringLiteral("Дата запроса: с"), DBDateTimeEditEh1);
    addLabelled(top, QStringLiteral("по"), DBDateTimeEditEh2);
    top->addSpacing(12);
    top->addWidget(btnFilter);

    qStat = new StatModel(this);
    gStat = new nirt::Grid(this);
    gStat->setObjectName(QStringLiteral("gStat"));
    gStat->setModel(qStat);
    const auto& columns = StatModel::columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int width = columns[i].width > 0 ? columns[i].width : gStat->horizontalHeader()->defaultSectionSize();
        // A title the width would cut is given room; the tooltip serves narrower columns the user makes.
        gStat->setColumnWidth(static_cast<int>(i), std::max(width, nirt::titleWidth(*gStat, static_cast<int>(i), nirt::titleMargin(*gStat))));
    }
    gStat->setFooter(qStat->footer());

    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    QPalette navy = lblCount->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lblCount->setPalette(navy);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);
    btnPrint = new QPushButton(QStringLiteral("Печать"), this);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblCount, 1);
    bottom->addWidget(btnClose);
    bottom->addWidget(btnPrint);

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(gStat, 1);
    lay->addLayout(bottom);

    connect(btnFilter, &QPushButton::clicked, this, &TfmStat::btnFilterClick);
    connect(btnPrint, &QPushButton::clicked, this, &TfmStat::btnPrintClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmStat::reject);

    // Sized after the actual height of a button, as fonts differ between workstations, and as wide
    // as every column and the filters need; never beyond the screen, whose edge would cut it.
    const int buttonHeight = btnClose->sizeHint().height();
    const QMargins m = lay->contentsMargins();
    QSize scaled(std::max(top->minimumSize().width(), nirt::columnsWidth(*gStat)) + m.left() + m.right(),
                 qRound(kDesignHeight * buttonHeight / 25.0));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        scaled = scaled.boundedTo(roomOnScreen(*this, *screen));
    resize(scaled);
    setMinimumSize(scaled);
    if (screen) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    nirt::restoreWindowPlacement(this, kClassName);
    // Once the rows are in and the columns widened for them, the window widens as far as the screen lets it.
    connect(qStat, &QAbstractItemModel::modelReset, this, &TfmStat::showAllColumns, Qt::QueuedConnection);
}

void TfmStat::showAllColumns()
{
    const int missing = nirt::columnsWidth(*gStat) - gStat->width();
    const QScreen* screen = this->screen();
    if (missing <= 0 || !screen || isMaximized())
        return;
    const int width = std::min(this->width() + missing, roomOnScreen(*this, *screen).width());
    if (width <= this->width())
        return;
    resize(width, height());
    const QRect area = screen->availableGeometry();
    QRect r = frameGeometry();
    if (r.right() > area.right())
        r.moveRight(area.right());
    move(std::max(r.left(), area.left()), r.top());
}

TfmStat::~TfmStat() = default; // a count under way is cancelled and waited for

void TfmStat::FormShow()
{
    DBDateTimeEditEh1->setValue(QDate::currentDate().addDays(-7));
    DBDateTimeEditEh2->clear();
    cbKind->clear();
    cbKind->addItem(QStringLiteral("<Все виды документов>"), QStringLiteral("0"));
    auto& q = DM->qWork;
    q.close();
    q.setSql(QStringLiteral("select * from S_KIND order by name"));
    q.open();
    for (q.first(); !q.eof(); q.next())
        cbKind->addItem(q.field(QStringLiteral("NAME")).asString(), q.field(QStringLiteral("ID")).asString());
    q.close();
    cbKind->setCurrentIndex(0);
}

StatFilter TfmStat::filter() const
{
    StatFilter f;
    f.from = DBDateTimeEditEh1->value();
    f.to = DBDateTimeEditEh2->value();
    // The first entry is told by its place: a kind's key may be "0" too.
    if (cbKind->currentIndex() > 0)
        f.kind = cbKind->currentData().toString();
    return f;
}

void TfmStat::btnFilterClick()
{
    if (counting_ || !DM)
        return;
    counting_ = true;
    btnFilter->setEnabled(false);
    btnPrint->setEnabled(false);
    setWindowTitle(QStringLiteral("Начало обработки..."));
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor)); // the window answers meanwhile

    // The server counts on an attachment of the window's own, in the background; the caption
    // follows the rows it has counted. Closing the window cancels the count.
    if (!reader_)
        reader_ = std::make_unique<nirt::store::BackgroundReader>(DM->Database, this);
    const StatFilter f = filter();
    const QString organization = pORGANIZATION_ID;
    auto rows = std::make_shared<std::vector<StatRow>>();
    reader_->read(
        [this, f, organization, rows](nirt::store::BackgroundReader::Task& task) {
            nirt::reports::countStat(task.transaction(), organization, f, *rows, [this, &task](int counted, int total) {
                task.post([this, counted, total] {
                    if (counting_ && counted > 0)
                        setWindowTitle(QStringLiteral("%1 из %2").arg(counted).arg(total));
                });
            });
        },
        [this, rows](std::exception_ptr failure) {
            // What was counted stays on screen, a failure or not.
            fillRows(std::move(*rows));
            counting_ = false;
            setWindowTitle(kCaption);
            btnFilter->setEnabled(true);
            btnPrint->setEnabled(true);
            QApplication::restoreOverrideCursor();
            if (closeAsked_) {
                QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
                return;
            }
            if (failure && !nirt::store::DbError::isCancel(failure))
                nirt::Application::handleException(failure);
        });
}

bool TfmStat::waitForCount(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (counting_ && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !counting_;
}

void TfmStat::fillRows(std::vector<StatRow> rows)
{
    gStat->setUpdatesEnabled(false);
    qStat->setRows(std::move(rows));
    gStat->setFooter(qStat->footer());
    if (qStat->rowCount() > 0)
        gStat->setCurrentIndex(qStat->index(0, 0));
    // A column is widened where its values would be cut, never narrowed.
    for (int c = 0; c < qStat->columnCount(); ++c)
        gStat->setColumnWidth(c, std::max(gStat->columnWidth(c), gStat->contentWidth(c)));
    gStat->setUpdatesEnabled(true);
    lblCount->setText(QStringLiteral("Всего врачей: ") + QString::number(qStat->rowCount()));
}

void TfmStat::btnPrintClick()
{
    GridListExport(*gStat, kCaption);
}

void TfmStat::reject()
{
    // A count under way finishes first; the window closes right after it.
    if (counting_) {
        closeAsked_ = true;
        reader_->cancel();
        return;
    }
    QDialog::reject();
}

void TfmStat::closeEvent(QCloseEvent* event)
{
    if (counting_) {
        closeAsked_ = true;
        reader_->cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfmStat::done(int result)
{
    try {
        nirt::saveWindowPlacement(this, kClassName);
    } catch (const std::exception&) {
        // a placement that cannot be written must not keep the window open
    }
    QDialog::done(result);
}

bool ShowStat()
{
    std::unique_ptr<TfmStat> w;
    {
        const nirt::WaitCursor wait;
        w = std::make_unique<TfmStat>(QApplication::activeWindow());
        w->FormShow();
    }
    w->exec();
    return true;
}
