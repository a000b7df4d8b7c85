#pragma once
#include "desk/DocumentListQuery.h"
#include "desk/EnDis.h"

#include <QMainWindow>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTimer;

namespace nirt::store {
class BackgroundReader;
class Query;
} // namespace nirt::store
namespace nirt {
class BusyBar;
class Grid;
class NullableDateEdit;
} // namespace nirt
namespace nirt::desk {
class DocumentList;
class QueryTableModel;
class SignersPanel;
} // namespace nirt::desk

// The main window: folders, the document list, the signers panel and the actions on documents.
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

signals:
    // A list has been opened and shown: after a folder or filter change, a refresh and every action.
    void listShown();

public:
    // Controls, named as the rest of the program refers to them.
    QComboBox* cbFolder;
    QPushButton* btnSign;
    QPushButton* btnSignAll;
    QPushButton* btnSend;
    QPushButton* btnDel;
    QPushButton* btnClearErrors;
    QPushButton* btnRefresh;
    QPushButton* btnLastError;
    QPushButton* btnResetTry_Count;
    QPushButton* btnAutoSend;
    QPushButton* btnView; // "Просмотр": the document viewer
    nirt::NullableDateEdit* DBDateTimeEditEh1;
    nirt::NullableDateEdit* DBDateTimeEditEh2;
    QComboBox* cbKIND;
    // "Поиск: номер или фамилия пациента" (Ctrl+F; Esc clears it): narrows the folder as typed.
    QLineEdit* edSearch = nullptr;
    nirt::Grid* gMain;
    nirt::Grid* gSigns;
    nirt::Grid* gRepEmpty;
    QSplitter* splitter;
    QTimer* TimerMain;
    QLabel* lblCount; // "Документов: N" in the status bar
    QLabel* lblDone;  // beside it: how the last run over the documents ended
    // The status bar's sign of a list statement running, with "Отмена" (Esc), and of an action's.
    nirt::BusyBar* busyList;
    nirt::BusyBar* busyAction;
    QAction* miUsers;
    QAction* miStat;
    QAction* miPrint;
    QAction* miRepKindLPU;
    QAction* miRefresh;
    QAction* miExit;
    QAction* miSendBack = nullptr; // signers panel: an invalid signature back to its employee

    // The document list (gMain shows its model); none without the data module.
    nirt::desk::DocumentList* documents = nullptr;
    // The signers of the list's current row and their signatures' statuses (gSigns shows them),
    // read in the background on an attachment of their own; the panel is empty meanwhile.
    nirt::desk::SignersPanel* signers = nullptr;

    // Handlers of the other subsystems' buttons and menu items, set by the program entry.
    // An unset one tells the user the function is not available and changes nothing.
    struct Actions {
        std::function<void()> sign, signAll, send, autoSend, lastError, users, stat, printList, repKindLPU;
    } actions;
    // The registry's checks of the document's request, shown to the user ("Проверить" of the viewer).
    std::function<void(const QString& id)> checkRequest;
    // "Подписать" of the viewer: signs the document only as the viewer showed its text.
    std::function<void(const QString& id, const QByteArray& shownText)> signShown;

    void FormShow();
    void cbFolderClick();
    void GridTitleBtnClick(int column);
    void miRefreshClick();
    void miExitClick();
    void TimerMainTimer();
    void EnDis();
    // Folder 0 as it is listed; clears the search, the dates and the kind stay (the tray icon's click).
    void showWaitingFolder();
    void btnDelClick();
    void btnResetTry_CountClick();
    void btnClearErrorsClick();
    void aUsersExecute();
    // Opens the viewer on the current document (Enter, a double click, "Просмотр").
    void btnViewClick();
    // The details of the current signer row's signature status (Enter in the signers panel).
    void showSignDetails();

    // The folder shown and the text of the list.
    nirt::desk::Folder folder() const;
    const nirt::desk::DocumentListQuery& listQuery() const;
    // ID of the current document, empty for an empty list.
    QString currentId() const;
    // Makes a row of the list current (grid and query).
    void setCurrentRow(int row);
    // Closes and reopens the list with its current text; it stands on the first row.
    // The first screen comes at once, the rest while the window goes on working.
    void reopenList();
    // Reopens and goes back to the document with this ID when it is still listed (in a long
    // list as soon as its row has arrived, unless the user has moved meanwhile).
    void reopenListAt(const QString& id);
    nirt::desk::ButtonStates buttonStates() const { return states_; }
    // Runs `then` once the whole list is in (for actions that walk all of it): at once when it is,
    // else when the list's open and the rest of its rows have come, the window answering
    // meanwhile with the status bar's busy sign; Esc drops the action, and so does choosing
    // another folder or filter. A newer request takes the place of one still waiting.
    void whenWholeList(std::function<void()> then);
    // Says in the status bar what an action has done ("Подписано документов: 3"), until the
    // next action or reload of the list.
    void showConfirmation(const QString& text);
    // A statement of the list or of an action runs off the user-interface thread.
    bool statementRunning() const;
    // Cancels the running statements on the server ("Отмена", Esc); the list stays as it was.
    void cancelStatements();
    // Lets the window's events run until no statement runs; false when one still does in time
    // (for tests and harnesses that act on the list as soon as it is there).
    bool waitForStatements(int timeoutMs = 60000);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    QWidget* buildTopPanel();
    void chainFocus();
    void keepEverythingShown();
    void showDocumentCount();
    void attachData();
    void qEmdAfterOpen();
    void qEmdAfterScroll();
    void showSortMarker();
    // Who holds the data module's transaction while a changing action runs (ActionRunner): this
    // window, or the action itself (the automatic sending's window, which outlives the click).
    enum class Holder { Window, Action };
    // Runs an action of the buttons or menu; a holder makes it a changing one, refused while
    // another holds the transaction.
    void runAction(const std::function<void()>& action, std::optional<Holder> holder = std::nullopt);
    void runChangingAction(const std::function<void()>& action, bool wholeList = false,
                           Holder holder = Holder::Window);
    // Tells the user why when a changing action may not start now.
    bool refusedWhileBusy();
    // The folder box, the dates, the kind and the search as the list shown has them.
    void putFiltersBack();
    // The viewer and the signature statuses, kept apart from the window's own parts.
    void addViewButton(QHBoxLayout* row);
    void attachViewer();
    void sendBackSignature();
    void signersShown();
    // The search field, its delay after typing and its keys.
    void addSearchField(QHBoxLayout* row);
    QTimer* searchDelay_ = nullptr;

    std::unique_ptr<nirt::store::BackgroundReader> changes_; // the long changing actions' own attachment
    nirt::desk::ButtonStates states_;
    bool shown_ = false;
    int actionsRunning_ = 0;
};

extern TfmMain* fmMain;
