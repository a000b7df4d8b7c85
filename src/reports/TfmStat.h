#pragma once
#include "reports/StatQuery.h"

#include <QDialog>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace nirt {
class Grid;
class NullableDateEdit;
} // namespace nirt
namespace nirt::reports {
class StatModel;
}
namespace nirt::store {
class BackgroundReader;
} // namespace nirt::store

// The signer statistics of the session's organisation.
class TfmStat : public QDialog {
    Q_OBJECT
public:
    explicit TfmStat(QWidget* parent = nullptr);
    ~TfmStat() override;

    QComboBox* cbKind;
    nirt::NullableDateEdit* DBDateTimeEditEh1;
    nirt::NullableDateEdit* DBDateTimeEditEh2;
    QPushButton* btnFilter;
    nirt::Grid* gStat;
    QLabel* lblCount;
    QPushButton* btnClose;
    QPushButton* btnPrint;
    nirt::reports::StatModel* qStat;

    // Fills the kind box and the first date.
    void FormShow();
    nirt::reports::StatFilter filter() const;
    void btnFilterClick();
    void btnPrintClick();
    bool counting() const { return counting_; }
    // Lets the window's events run until the count has ended; false when it has not in time.
    bool waitForCount(int timeoutMs = 60000);

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillRows(std::vector<nirt::reports::StatRow> rows);
    void showAllColumns();
    bool counting_ = false;
    bool closeAsked_ = false;
    std::unique_ptr<nirt::store::BackgroundReader> reader_;
};

bool ShowStat();
