#pragma once
#include <QDialog>

class QComboBox;
class QPushButton;
class QToolButton;

// The database path dialog "Выбор пути к базе данных".
class TfmDBPath : public QDialog {
    Q_OBJECT
public:
    explicit TfmDBPath(QWidget* parent = nullptr);

    QComboBox* cbDBPath;
    QToolButton* btnOpen;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    bool accepted = false;

    QStringList recentPaths() const;
    void setRecentPaths(const QStringList& paths);

private slots:
    void btnOpenClick();
    void btnOKClick();
};

// The dialog with sDBPath as its text; the accepted text, or empty when cancelled.
QString ShowDBPath(const QString& sDBPath);
// Shows the dialog and stores an accepted path as DataBasePath; false when cancelled.
bool SetDataBasePath(const QString& path);
