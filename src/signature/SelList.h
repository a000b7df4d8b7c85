#pragma once
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

// The list-choice dialog: a caption, a label and a list of lines to pick one from.
class TfmSelList : public QDialog {
    Q_OBJECT
public:
    explicit TfmSelList(QWidget* parent = nullptr);

    QLabel* Label1;
    QListWidget* ListBox1;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// The line the user chose from pText (lines separated by line breaks), or empty when the
// text is empty or the dialog was cancelled.
QString SelectFromStrings(const QString& pText, const QString& WindowCaption, const QString& LabelCaption);

// The lines of a text as a list of lines sees them: a final line break ends the last line.
QStringList TextLines(const QString& text);
