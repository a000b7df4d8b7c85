#pragma once
#include <QDate>
#include <QWidget>
#include <optional>

class QDateEdit;
class QToolButton;

namespace nirt {

// A date field that may be empty: a date edit with a calendar and a button that clears it.
class NullableDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    std::optional<QDate> value() const;
    void setValue(std::optional<QDate> date);
    void clear() { setValue(std::nullopt); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDateEdit* ed_;
    QToolButton* btnClear_;
};

} // namespace nirt
