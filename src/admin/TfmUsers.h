#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class UserListModel;
struct UserRow;

// The user directory of the session's organisation.
class TfmUsers : public QDialog {
    Q_OBJECT
public:
    explicit TfmUsers(QWidget* parent = nullptr);
    ~TfmUsers() override;

    // Reads the list anew and goes to its first row.
    void openList();
    // Reads the list anew and returns to the row that was current, if the list still has it.
    void reread();

    QTableView* gUsers;
    UserListModel* qSUser;
    QPushButton* btnNew;
    QPushButton* btnEdit;
    QPushButton* btnDel;
    QLabel* lblCount;
    QLineEdit* edSearch;
    QPushButton* btnSearch;
    QPushButton* btnClose;

    // The editor behind "&Новый" and "&Изменить"; a test puts its own here.
    bool (*showUser)(const QString& sUser);
    // The three beeps; a test counts them.
    void (*beep)();

    int currentRow() const;
    void setCurrentRow(int row);
    const UserRow* current() const;

    // Raise the system's messages; the window stays open.
    void btnNewClick();
    void btnEditClick();
    void btnDelClick();
    void btnSearchClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beepThrice();
};

// Shows the directory modally; true.
bool ShowUsers();
