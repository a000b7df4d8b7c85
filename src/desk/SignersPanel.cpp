/*
 * Keeps the signers grid of the current document. show() empties the model, then read() runs the
 * signers statement on the panel's own BackgroundReader. Its completion points the model back at
 * qSigns, asks the SignatureBoard for statuses and emits rowsShown(). The computed status column
 * asks the board about each row, and the board's changed() repaints it. The reader owns qSigns, so
 * the model shows none while the worker may be using the query.
 */
#include "desk/SignersPanel.h"

#include "desk/MainColumns.h"
#include "desk/QueryTableModel.h"
#include "desk/SignatureBoard.h"
#include "store/BackgroundReader.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "platform/Application.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace nirt::desk {

namespace {

QIcon statusIcon(const SignatureStatus& s)
{
    QStyle* style = QApplication::style();
    // Valid gets the apply icon, NotChecked a warning, and every other verdict the critical icon.
    switch (s.verdict) {
    case SignatureVerdict::Valid: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case SignatureVerdict::NotChecked: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    }
}

} // namespace

SignersPanel::SignersPanel(const nirt::store::Database& like, QObject* parent)
    : QObject(parent),
      reader_(std::make_unique<nirt::store::BackgroundReader>(like, this)),
      model_(std::make_unique<QueryTableModel>(reader_->addQuery(), signerColumns())),
      qSigns(model_->query()),
      dsSigns(model_.get()),
      signBoard(new SignatureBoard(this))
{
    const GridColumn statusColumn{QStringLiteral("SIGN_STATUS"), QStringLiteral("Подпись"), 125, {}};
    dsSigns->addComputedColumn(statusColumn, [this](int row, int role) -> QVariant {
        // Rows of an unsigned signer (null TS_SIGN) get an empty cell. The row index is checked
        // against recordCount because the model may ask after the query changed.
        if (!qSigns.active() || row >= qSigns.recordCount()
            || qSigns.field(row, qSigns.fieldIndex(QStringLiteral("TS_SIGN"))).isNull())
            return {};
        const QString signer = signerAt(row);
        // The checking state is tested first, so a status left over from an earlier version is
        // never shown for a signer whose signature is still being read.
        if (signBoard->checking(signer))
            return role == Qt::DisplayRole ? QVariant(QStringLiteral("проверяется…")) : QVariant();
        const SignatureStatus* s = signBoard->statusOf(signer);
        if (!s)
            return {};
        // A word fits the column; the whole reason is in the tooltip and behind Enter.
        switch (role) {
        case Qt::ToolTipRole: return s->details();
        case Qt::DecorationRole: return statusIcon(*s);
        default: return s->shortText();
        }
    });
    // Each status change repaints the computed column only; the rows stay as they are.
    connect(signBoard, &SignatureBoard::changed, dsSigns, &QueryTableModel::computedChanged);
}

SignersPanel::~SignersPanel() = default;

bool SignersPanel::reading() const
{
    return reader_->busy();
}

void SignersPanel::cancel()
{
    reader_->cancel();
}

QString SignersPanel::signerAt(int row) const
{
    // While a statement runs, the worker may hold the query, so no row is read from it.
    if (reading() || !qSigns.active() || row < 0 || row >= qSigns.recordCount())
        return {};
    return qSigns.field(row, qSigns.fieldIndex(QStringLiteral("SIGNER_ID"))).asString();
}

void SignersPanel::show(const QString& emdId, const QString& organization)
{
    // The model lets go of the rows before the reader hands them to its worker.
    dsSigns->beginReload();
    if (!reading())
        qSigns.close();
    dsSigns->showNone();
    dsSigns->endReload();
    // With no document and nothing running, the answer is immediate. Otherwise a queued read is
    // needed, even for an empty ID, so that the running one is superseded.
    if (emdId.isEmpty() && !reading()) {
        signBoard->show({});
        emit rowsShown();
        return;
    }
    read(emdId, organization);
}

void SignersPanel::read(const QString& emdId, const QString& organization)
{
    nirt::store::Query* q = &qSigns;
    reader_->read(
        [q, emdId, organization](nirt::store::BackgroundReader::Task&) {
            // The query is closed first, so stale rows go even when the ID is empty.
            q->close();
            if (emdId.isEmpty())
                return; // only what was read meanwhile goes
            q->setSql(QStringLiteral(
                "SELECT Signs.*, S_USER.NAME, S_USER.FAM||' '||S_USER.IM||' '||S_USER.OT FIO, S_USER.DOL, "
                "case when octet_length(S_USER.SERT)<=16000 then cast(S_USER.SERT as varchar(16000) character set "
                "OCTETS) end SERT_BYTES from Signs "
                "join S_USER on (S_USER.LOCALID=Signs.SIGNER_ID) where S_USER.ORGANIZATION_ID=? and Signs.EMDID=?"));
            try {
                q->open({organization, emdId});
            } catch (...) {
                // On failure the query is closed before the error goes on, so the model is never
                // handed a half-opened statement.
                q->close();
                throw;
            }
        },
        [this, emdId](std::exception_ptr failure) {
            // The model is reattached on failure too; the query is then closed, so the grid shows
            // no rows.
            dsSigns->beginReload();
            dsSigns->setQuery(qSigns);
            dsSigns->endReload();
            if (failure) {
                emit rowsShown();
                if (!nirt::store::DbError::isCancel(failure))
                    nirt::Application::handleException(failure);
                return;
            }
            // The board reads and checks the signatures of this same ID.
            signBoard->show(emdId);
            emit rowsShown();
        });
}

} // namespace nirt::desk
