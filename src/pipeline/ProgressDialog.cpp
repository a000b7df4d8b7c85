/*
 * Shows a run's progress in a window-modal Qt progress dialog. The dialog is created on the first
 * call whose total is large enough and reused afterwards, and it lives as long as this object.
 * proceed reports false once the user has cancelled.
 */
#include "pipeline/SigningRun.h"

#include <QApplication>
#include <QProgressDialog>

namespace {

// Short runs end before a dialog would be noticed.
constexpr int kShownFrom = 5;

class ProgressDialog final : public RunProgress {
public:
    explicit ProgressDialog(QString title) : title_(std::move(title)) {}

    bool proceed(int done, int total) override
    {
        // Runs of fewer than five items get no dialog and cannot be cancelled here.
        if (total < kShownFrom)
            return true;
        if (!dialog_) {
            // The maximum is fixed to the total passed on the first call that shows the dialog.
            dialog_ = std::make_unique<QProgressDialog>(QString(), QStringLiteral("Отмена"), 0, total,
                                                        QApplication::activeWindow());
            dialog_->setWindowTitle(title_);
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(0);
            // The dialog neither closes nor resets on reaching the maximum, so the last value
            // stays visible until the object is destroyed.
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            dialog_->setMinimumWidth(360);
        }
        dialog_->setLabelText(QStringLiteral("%1 из %2").arg(done).arg(total));
        dialog_->setValue(done); // processes input, so a click on "Отмена" is seen here
        QApplication::processEvents();
        return !dialog_->wasCanceled();
    }

private:
    QString title_;
    std::unique_ptr<QProgressDialog> dialog_;
};

} // namespace

std::unique_ptr<RunProgress> makeProgressDialog(const QString& title)
{
    return std::make_unique<ProgressDialog>(title);
}
