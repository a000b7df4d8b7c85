#pragma once
#include <QDate>
#include <QDialog>
#include <optional>

namespace nirt {
class NullableDateEdit;
}
class QPushButton;

// The period dialog: a first and a last day, either of them may be left empty.
class TfmInputPeriod : public QDialog {
    Q_OBJECT
public:
    explicit TfmInputPeriod(QWidget* parent = nullptr);

    nirt::NullableDateEdit* edDate1;
    nirt::NullableDateEdit* edDate2;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnOKClick();
};

// True when the dialog was closed by an accepted OK; the dates are returned only then.
bool ShowInputPeriod(const QString& sTitle, std::optional<QDate>& PDate1, std::optional<QDate>& PDate2);
