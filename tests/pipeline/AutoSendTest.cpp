/*
 * Tests the automatic sending window. ShowAutoSend takes a DocumentSender, picks the chief's
 * releasable documents and calls the sender once per attempt. A document that keeps failing is
 * tried ten times. Each attempt is written to the Memo1 log and counted in the window's labels,
 * and the run ends with a summary box. realSender wraps SendToNIRT: it records every attempt and
 * can run a hook mid-attempt, which is how tests stop, close or click the main window during a
 * run. SummaryUi sits in front of the fixture's scripted ui to capture lblAll whenever a box
 * appears.
 */
#include "Eventually.h"
#include "MessageOf.h"
#include "app/Config.h"
#include "SigningFixture.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "pipeline/FileCopyAnimation.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/TfmAutoSend.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

// Lets gtest print QString values in failure messages as quoted text rather than as raw object
// bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Opens every session in the log; the tests count it to tell one run from the next.
const QString kSeparator = QString(31, QLatin1Char('='));
// Written when the user stops a run between attempts.
const QString kStopped = QStringLiteral("<<Отправка остановлена пользователем>>");
// The last log line of every run, whether it was stopped or finished.
const QString kEnded = QStringLiteral("Отправка завершена.");

// Records, with each box, what lblAll showed when it came up (the clean-up clears it after).
class SummaryUi final : public Ui {
public:
    // Replaces the current Ui for its own lifetime and puts the scripted one back on destruction,
    // so every box still reaches ScriptedUi and is recorded there.
    explicit SummaryUi(ScriptedUi& inner) : inner_(inner) { setUi(this); }
    ~SummaryUi() override { setUi(&inner_); }
    QStringList allAtBox;

    void message(const QString& caption, const QString& text, MsgIcon icon) override
    {
        // Reads lblAll before passing the box on, because the run's clean-up empties it
        // afterwards; an entry is empty when no window exists.
        allAtBox.append(fmAutoSend ? fmAutoSend->lblAll->text() : QString());
        inner_.message(caption, text, icon);
    }
    // Every other kind of prompt goes straight to the scripted ui unchanged.
    Answer ask(const QString& c, const QString& t, MsgIcon i, Buttons b) override { return inner_.ask(c, t, i, b); }
    std::optional<QString> input(const QString& t, const QString& p, const QString& v, bool m) override
    {
        return inner_.input(t, p, v, m);
    }
    QString openFileName(const QString& c, const QString& f, const QString& x) override { return inner_.openFileName(c, f, x); }
    QString saveFileName(const QString& c, const QString& p, const QString& x) override { return inner_.saveFileName(c, p, x); }
    QString folderName(const QString& c, const QString& f) override { return inner_.folderName(c, f); }
    bool openWithDefaultApplication(const QString& p) override { return inner_.openWithDefaultApplication(p); }

private:
    ScriptedUi& inner_;
};

class AutoSendTest : public SigningFixture {
protected:
    // Receives the window's saved settings through NIRT_SETTINGS_DIR, so a stored window placement
    // never reaches the real settings.
    QTemporaryDir settings;
    QStringList attempted; // IDs given to the sender, one per attempt
    // Built after the fixture's ui, which it wraps, and destroyed before it, so the scripted ui is
    // installed again before it goes.
    SummaryUi boxes{ui};

    AutoSendTest()
    {
        qputenv("NIRT_SETTINGS_DIR", settings.path().toUtf8());
        // Each test starts as the chief, the one user allowed to release documents.
        loginAs(QStringLiteral("GLAVVRACH"));
    }
    ~AutoSendTest() override
    {
        // Frees a window a test left open, setting WantClose first, so the next test starts
        // without one.
        if (fmAutoSend) {
            fmAutoSend->WantClose = true;
            delete fmAutoSend;
        }
        // One test sets pLocalAdmin per user, so it is cleared here.
        pLocalAdmin.clear();
        qunsetenv("NIRT_SETTINGS_DIR");
    }

    // A complete document the chief can release (no employee has to sign it).
    void releasable(const QString& id, const QString& maker = QStringLiteral("U1"))
    {
        // An empty signer list means no employee signature stands in the way. The number "2024-"
        // plus the id is what log lines show, for example "(2024-B)".
        addDocument(id, {}, requestFor(id, {}), QStringLiteral("2024-") + id);
        // SIGNER_ID names the document's maker; the selection test uses U2 for a second maker.
        db.exec(QStringLiteral("update EMD set SIGNER_ID=? where ID=?"), {maker, id});
    }
    // A complete document whose stored request is broken: every release attempt fails.
    void broken(const QString& id)
    {
        // The stored request is cut short, so SendToNIRT fails the same way on every attempt.
        addDocument(id, {}, QByteArray("<broken"), QStringLiteral("2024-") + id);
    }
    // A document counts as released once TS_MO_SIGN holds a value.
    bool released(const QString& id) { return !column(id, "TS_MO_SIGN").isEmpty(); }

    // The organisation signing, counting the attempts; extra runs before each one.
    DocumentSender realSender(std::function<QString(const QString& id)> before = {})
    {
        // The id is recorded before the hook runs, so attempts the hook fails are counted too. A
        // non-empty string from the hook becomes that attempt's error text and SendToNIRT is
        // skipped; an empty string falls through to the real release.
        return [this, before](const QString& id) {
            attempted.append(id);
            if (before) {
                const QString early = before(id);
                if (!early.isEmpty())
                    return early;
            }
            return SendToNIRT(id);
        };
    }

    void run(DocumentSender send)
    {
        // The tests read results right after this call, so they rely on the whole run finishing
        // inside ShowAutoSend.
        ShowAutoSend(std::move(send));
    }
    QStringList log() const { return fmAutoSend->Memo1->toPlainText().split(QLatin1Char('\n')); }
    // The texts of the message boxes the scripted ui has recorded, in order.
    QStringList summaries() const { return ui.messages(); }
    QString errorOf(const QString& id)
    {
        // Takes the failure text from SendToNIRT itself, so the log line can be matched word for
        // word. The check proves the document really fails. This call is not counted in attempted.
        const QString text = SendToNIRT(id);
        EXPECT_FALSE(text.isEmpty());
        return text;
    }
};

} // namespace

// SENT is the only document and it is already sent, so nothing qualifies. The log holds just the
// separator, the session line and the closing line.
TEST_F(AutoSendTest, NoDocumentGivesZeroAndNoSecondLine)
{
    broken(QStringLiteral("SENT"));
    db.exec(QStringLiteral("update EMD set TS_SEND=current_timestamp"));
    run(realSender());
    ASSERT_TRUE(fmAutoSend);
    EXPECT_TRUE(attempted.isEmpty());
    EXPECT_EQ(summaries(), QStringList{QStringLiteral("Отправка завершена, отправлено ЭМД: 0.")});
    EXPECT_EQ(boxes.allAtBox, QStringList{QStringLiteral("0")});
    EXPECT_EQ(ui.shown.value(0).caption, QStringLiteral("Сообщение"));
    EXPECT_EQ(ui.shown.value(0).icon, MsgIcon::Information);
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], kSeparator);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Сеанс отправки ")));
    // mid(15) skips "Сеанс отправки " (5 + 1 + 8 + 1 characters), leaving the session's timestamp.
    EXPECT_TRUE(QDateTime::fromString(lines[1].mid(15), QStringLiteral("dd.MM.yyyy HH:mm:ss")).isValid()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], kEnded);
    // With no attempt, the try counter stays 0 and the button is back to "Старт".
    EXPECT_EQ(fmAutoSend->lblTry->text(), QStringLiteral("0"));
    EXPECT_EQ(fmAutoSend->btnCancel->text(), QStringLiteral("Старт"));
}

// A and C each succeed once and B fails ten times, giving 12 attempts, 10 errors and 2 sent. The
// log then holds 2 header lines, 12 attempt lines and the closing line, 15 in all.
TEST_F(AutoSendTest, ADocumentThatAlwaysFailsIsTriedTenTimesAndTheOthersAreReleased)
{
    releasable(QStringLiteral("A"));
    broken(QStringLiteral("B"));
    releasable(QStringLiteral("C"));
    const QString failure = errorOf(QStringLiteral("B"));
    run(realSender());
    ASSERT_TRUE(fmAutoSend);
    EXPECT_EQ(attempted.size(), 12);
    EXPECT_EQ(attempted.count(QStringLiteral("B")), 10);
    EXPECT_EQ(fmAutoSend->lblTry->text(), QStringLiteral("12"));
    EXPECT_EQ(fmAutoSend->lblErrors->text(), QStringLiteral("10"));
    EXPECT_EQ(fmAutoSend->lblSended->text(), QStringLiteral("2"));
    EXPECT_EQ(summaries(), QStringList{QStringLiteral("Отправка завершена, отправлено ЭМД: 2.\r\nНе удалось отправить ЭМД: 1!")});
    // When the summary came up, lblAll showed the three documents of the run.
    EXPECT_EQ(boxes.allAtBox, QStringList{QStringLiteral("3")});
    EXPECT_TRUE(released(QStringLiteral("A")));
    EXPECT_FALSE(released(QStringLiteral("B")));
    EXPECT_TRUE(released(QStringLiteral("C")));
    EXPECT_EQ(verifyRequest(storedXml(QStringLiteral("C")), documentText(QStringLiteral("C"))), 1);

    const QStringList lines = log();
    EXPECT_EQ(lines.count(QStringLiteral("Ошибка при отправке (2024-B): ") + failure), 10);
    for (const char* id : {"A", "C"})
        EXPECT_EQ(lines.filter(QStringLiteral("Отправлено успешно (2024-%1) ").arg(QLatin1String(id))).size(), 1) << id;
    EXPECT_EQ(lines.size(), 2 + 12 + 1);
    EXPECT_EQ(lines.last(), kEnded);
    EXPECT_EQ(fmAutoSend->lblMain->text(), QStringLiteral("Отправка завершена"));
    // After the run, lblAll is emptied, the progress bar is reset and the animation is stopped.
    EXPECT_TRUE(fmAutoSend->lblAll->text().isEmpty());
    EXPECT_EQ(fmAutoSend->pbMain->value(), 0);
    EXPECT_FALSE(fmAutoSend->Animate1->active());

    // "Старт" runs again into the same log; released documents are not released again.
    attempted.clear();
    // The button reads "Старт" now. Clicking it runs a second session in the same log, where only
    // B still qualifies, so B is tried another ten times.
    fmAutoSend->btnCancel->click();
    EXPECT_EQ(attempted, QStringList(10, QStringLiteral("B")));
    EXPECT_EQ(log().count(kSeparator), 2);
    EXPECT_EQ(summaries().last(), QStringLiteral("Отправка завершена, отправлено ЭМД: 0.\r\nНе удалось отправить ЭМД: 1!"));
}

TEST_F(AutoSendTest, ADocumentThatFailsTwiceThenSucceedsCountsAsReleased)
{
    releasable(QStringLiteral("A"));
    int failures = 2;
    // failures-- > 0 is true for 2 and for 1, so the first two attempts fail. The third reaches
    // SendToNIRT, giving 3 attempts and 2 errors.
    run(realSender([&](const QString&) { return failures-- > 0 ? QStringLiteral("Нет связи с сервером") : QString(); }));
    EXPECT_EQ(attempted, QStringList(3, QStringLiteral("A")));
    EXPECT_TRUE(released(QStringLiteral("A")));
    const QStringList lines = log();
    // 2 header lines, 2 error lines, the success line and the closing line make 6.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[2], QStringLiteral("Ошибка при отправке (2024-A): Нет связи с сервером"));
    EXPECT_EQ(lines[3], QStringLiteral("Ошибка при отправке (2024-A): Нет связи с сервером"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Отправлено успешно (2024-A) "))) << lines[4].toStdString();
    EXPECT_EQ(fmAutoSend->lblTry->text(), QStringLiteral("3"));
    EXPECT_EQ(fmAutoSend->lblErrors->text(), QStringLiteral("2"));
    EXPECT_EQ(summaries(), QStringList{QStringLiteral("Отправка завершена, отправлено ЭМД: 1.")});
}

TEST_F(AutoSendTest, StopDuringTheSecondDocumentFinishesTheAttemptAndShowsNoSummary)
{
    for (const char* id : {"A", "B", "C"})
        releasable(QString::fromLatin1(id));
    QStringList stateDuringSecond;
    run(realSender([&](const QString&) {
        // attempted already holds the current id at this point, so a size of 2 means B's attempt
        // is under way.
        if (attempted.size() == 2) {
            // The user presses "Отмена" while the second document is being released.
            QMetaObject::invokeMethod(fmAutoSend->btnCancel, &QPushButton::click, Qt::QueuedConnection);
            // During an attempt, the button offers "Отмена" and lblMain names the document being
            // sent.
            stateDuringSecond << fmAutoSend->btnCancel->text() << fmAutoSend->lblMain->text();
        }
        return QString();
    }));
    ASSERT_TRUE(fmAutoSend);
    EXPECT_EQ(stateDuringSecond, QStringList({QStringLiteral("Отмена"), QStringLiteral("Идет отправка №2024-B...")}));
    EXPECT_EQ(attempted, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(released(QStringLiteral("B")));
    EXPECT_FALSE(released(QStringLiteral("C")));
    // A stopped run shows no summary box; the log ends with the stop line and then the closing
    // line.
    EXPECT_TRUE(summaries().isEmpty());
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Отправлено успешно (2024-B) ")));
    EXPECT_EQ(lines[4], kStopped);
    EXPECT_EQ(lines[5], kEnded);
    EXPECT_EQ(fmAutoSend->btnCancel->text(), QStringLiteral("Старт"));
    EXPECT_TRUE(fmAutoSend->btnCancel->isEnabled());
    EXPECT_FALSE(fmAutoSend->WantClose);
    EXPECT_FALSE(fmAutoSend->running());
}

// Of the six documents, WAITS lacks an employee signature, SENT is sent, RELEASED is released and
// ELSEWHERE belongs to another organisation. Only MINE and THEIRS remain, whoever made them.
TEST_F(AutoSendTest, OnlyTheOrganisationsCompleteDocumentsNotYetReleasedAndOnlyForItsSigner)
{
    releasable(QStringLiteral("MINE"), QStringLiteral("U1"));
    releasable(QStringLiteral("THEIRS"), QStringLiteral("U2"));
    addDocument(QStringLiteral("WAITS"), {QStringLiteral("U1")});
    db.exec(QStringLiteral("update EMD set SIGNER_ID='U1' where ID='WAITS'"));
    releasable(QStringLiteral("SENT"));
    db.exec(QStringLiteral("update EMD set TS_SEND=current_timestamp where ID='SENT'"));
    // Released by the chief already: a run must not put another signature over his.
    releasable(QStringLiteral("RELEASED"));
    db.exec(QStringLiteral("update EMD set TS_MO_SIGN=current_timestamp where ID='RELEASED'"));
    releasable(QStringLiteral("ELSEWHERE"));
    db.exec(QStringLiteral("update EMD set ORGANIZATION='ORG2' where ID='ELSEWHERE'"));
    // ORG2 gets a row of its own, so ELSEWHERE is left out because of its organisation, not
    // because of a missing reference.
    db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Другая', 'Другая')"));

    const std::string noRight = "У вас нет прав на подпись ЭП организации и отправку в НИРТ!";
    struct Case {
        const char* user;
        const char* localAdmin;
        std::string message;
        QStringList documents;
    } cases[] = {
        {"IVANOVA", "-", noRight, {}},
        {"PETROV", "+", noRight, {}},
        {"GLAVVRACH", nullptr, "<no error>", {QStringLiteral("MINE"), QStringLiteral("THEIRS")}},
    };
    for (const Case& c : cases) {
        loginAs(QString::fromLatin1(c.user));
        // For the chief, fromLatin1(nullptr) yields an empty string; the employees get "-" and
        // "+", and neither value grants the right.
        pLocalAdmin = QString::fromLatin1(c.localAdmin);
        attempted.clear();
        EXPECT_EQ(messageOf([&] {
                      ShowAutoSend([this](const QString& id) {
                          attempted.append(id);
                          return QString();
                      });
                  }),
                  c.message)
            << c.user;
        // The order in which a run picks documents is not under test.
        attempted.sort();
        EXPECT_EQ(attempted, c.documents) << c.user;
    }
}

// Without pSERT, ShowAutoSendIfAllowed refuses before a window opens, so no attempt is made.
TEST_F(AutoSendTest, WithoutAStoreCertificateTheOrganisationCheckComesFirst)
{
    releasable(QStringLiteral("A"));
    pSERT.clear();
    EXPECT_NE(messageOf([&] { ShowAutoSendIfAllowed(realSender()); }), "<no error>");
    EXPECT_FALSE(fmAutoSend);
    EXPECT_TRUE(attempted.isEmpty());
}

TEST_F(AutoSendTest, ClosingDuringARunStopsItAfterTheAttemptThenClosesAndKeepsThePlace)
{
    releasable(QStringLiteral("A"));
    releasable(QStringLiteral("B"));
    QPointer<TfmAutoSend> window;
    bool stillOpenDuringRun = false;
    // The hook runs during A's attempt. It moves the window to a known place and then closes it as
    // the title bar would.
    run(realSender([&](const QString&) {
        window = fmAutoSend;
        window->move(40, 50);
        window->close(); // the title bar's close button while the first document is released
        // The close is only noted during a run: the window stays visible until the attempt ends.
        stillOpenDuringRun = window->isVisible();
        return QString();
    }));
    EXPECT_TRUE(stillOpenDuringRun);
    EXPECT_EQ(attempted, QStringList{QStringLiteral("A")});
    EXPECT_TRUE(released(QStringLiteral("A")));
    EXPECT_FALSE(released(QStringLiteral("B")));
    EXPECT_TRUE(summaries().isEmpty());
    // The window goes once the run is over, and is freed.
    ASSERT_EVENTUALLY(window.isNull());
    EXPECT_FALSE(fmAutoSend);

    // Closing saved the window's place under TfmAutoSend/Left and TfmAutoSend/Top in the test's
    // settings file.
    QSettings placement(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(placement.value(QStringLiteral("TfmAutoSend/Left")).toInt(), 40);
    EXPECT_EQ(placement.value(QStringLiteral("TfmAutoSend/Top")).toInt(), 50);
    run(realSender());
    ASSERT_TRUE(fmAutoSend);
    // A new window opens where the old one was closed, at 369 by 483.
    EXPECT_EQ(fmAutoSend->pos(), QPoint(40, 50));
    EXPECT_EQ(fmAutoSend->size(), QSize(369, 483));
    // Esc closes an idle window as "Закрыть" does.
    window = fmAutoSend;
    // Key clicks go to the active window, so the test waits until this one is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(window.isNull());
}

TEST_F(AutoSendTest, TheMainWindowRefusesChangingActionsDuringARun)
{
    releasable(QStringLiteral("A"));
    releasable(QStringLiteral("B"));
    TfmMain main;
    wiring::wireAnswer(main);
    main.show();
    ASSERT_TRUE(main.waitForStatements());
    // Right after the main window shows, its automatic sending button is not visible.
    EXPECT_FALSE(main.btnAutoSend->isVisible());
    int signs = 0;
    main.actions.sign = main.actions.signAll = main.actions.send = [&] { ++signs; };

    const QString refusal = QStringLiteral("Идет автоматическая отправка в НИРТ. Дождитесь ее окончания или остановите ее.");
    QStringList during;
    run(realSender([&](const QString& id) {
        // Only A's attempt runs the clicks; B's attempt passes straight through.
        if (id != QLatin1String("A"))
            return QString();
        for (QPushButton* b : {main.btnSign, main.btnSignAll, main.btnSend, main.btnAutoSend, main.btnDel,
                               main.btnClearErrors, main.btnResetTry_Count}) {
            // Each button is enabled before it is clicked, so the refusal comes from the handler
            // and not from a disabled widget.
            b->setEnabled(true);
            b->click();
        }
        EXPECT_FALSE(main.close()); // nor does the program end in the middle of a run
        during = ui.messages();
        return QString();
    }));
    // Seven buttons and the refused close give eight refusal boxes, and no question is asked.
    EXPECT_EQ(during, QStringList(8, refusal));
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(signs, 0);
    EXPECT_EQ(attempted, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(std::none_of(ui.shown.begin(), ui.shown.end(),
                             [](const ScriptedUi::Shown& s) { return s.kind == QLatin1String("question"); }));

    // After the run the same buttons work again.
    ui.shown.clear();
    main.btnSign->setEnabled(true);
    main.btnSign->click();
    EXPECT_EQ(signs, 1);
    EXPECT_TRUE(ui.shown.isEmpty());
    // Closing the main window now takes the automatic sending window with it.
    QPointer<TfmAutoSend> window = fmAutoSend;
    // Once the run is over, the main window closes and takes the automatic sending window with it.
    EXPECT_TRUE(main.close());
    ASSERT_EVENTUALLY(window.isNull());
}

TEST_F(AutoSendTest, TheMainWindowShowsTheCurrentDocumentsLastAnswer)
{
    addDocument(QStringLiteral("R"), {QStringLiteral("O")});
    // The stored answer is an acknowledgment with status error and one message. The main window
    // shows it as "Сервис вернул ошибку!", then \r\n, then that message.
    db.exec(QStringLiteral("update EMD set SYNC_RESPONSE=? where ID='R'"),
            {QByteArray("<e><Body><acknowledgment><status>error</status><errors><item><message>Неверный СНИЛС"
                        "</message></item></errors></acknowledgment></Body></e>")});
    TfmMain main;
    wiring::wireAnswer(main);
    main.show();
    ASSERT_TRUE(main.waitForStatements());
    ASSERT_EQ(main.currentId(), QStringLiteral("R"));
    ASSERT_TRUE(main.btnLastError->isEnabled());
    main.btnLastError->click();
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка последней отправки"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Сервис вернул ошибку!\r\nНеверный СНИЛС"));
}

// The state line names the document by its number, a value from the database: markup in it is
// shown as it stands, never rendered.
TEST_F(AutoSendTest, TheStateLineShowsADocumentNumberAsText)
{
    releasable(QStringLiteral("A"));
    // The number is markup, so lblMain must hold it as plain text, with the surrounding words
    // unchanged.
    const QString number = QStringLiteral("<img src=\"/dev/zero\">");
    db.exec(QStringLiteral("update EMD set DOCUMENTNUMBER=? where ID='A'"), {number});
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    run(realSender([&](const QString&) {
        shown = fmAutoSend->lblMain->text();
        format = fmAutoSend->lblMain->textFormat();
        return QString();
    }));
    EXPECT_EQ(shown, QStringLiteral("Идет отправка №") + number + QStringLiteral("..."));
    EXPECT_EQ(format, Qt::PlainText);
}

// "Подписать все" holds the data module's transaction through its progress loop: "Старт" of the
// automatic sending window pressed meanwhile is refused and changes nothing, and the run goes on.
TEST_F(AutoSendTest, AStartDuringSignAllIsRefusedAndChangesNothing)
{
    // A run with nothing to send leaves the window open and idle, ready for a later "Старт".
    run(realSender()); // the window stays open and idle after a run with nothing to send
    ASSERT_TRUE(fmAutoSend);
    const QString logBefore = fmAutoSend->Memo1->toPlainText();
    ui.shown.clear();
    releasable(QStringLiteral("R"));
    QStringList waiting;
    for (int i = 1; i <= 5; ++i) { // enough for the progress window to show and let events through
        waiting.append(QStringLiteral("S%1").arg(i));
        addDocument(waiting.last(), {QStringLiteral("O")});
    }
    TfmMain main;
    wiring::wireSigning(main);
    wiring::wireAnswer(main);
    main.show();
    ASSERT_TRUE(main.waitForStatements());

    bool clickedDuringRun = false;
    // Queued, so it runs only when "Подписать все" lets events through. Checking that the last
    // waiting document is still unsigned proves the click landed during the signing loop.
    QMetaObject::invokeMethod(
        fmAutoSend->btnCancel,
        [&] {
            clickedDuringRun = !isSigned(waiting.last(), QStringLiteral("O"));
            fmAutoSend->btnCancel->click();
        },
        Qt::QueuedConnection);
    main.btnSignAll->setEnabled(true);
    main.btnSignAll->click();

    EXPECT_TRUE(clickedDuringRun);
    // The only box is the refusal; the start writes nothing to the log and attempts nothing.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Идет работа с документами. Дождитесь ее окончания.")});
    EXPECT_TRUE(attempted.isEmpty());
    EXPECT_FALSE(released(QStringLiteral("R")));
    EXPECT_EQ(fmAutoSend->Memo1->toPlainText(), logBefore);
    EXPECT_FALSE(fmAutoSend->running());
    EXPECT_EQ(fmAutoSend->btnCancel->text(), QStringLiteral("Старт"));
    for (const QString& id : waiting)
        EXPECT_TRUE(isSigned(id, QStringLiteral("O"))) << id.toStdString();
    // Once sign-all ends, the data module's actions no longer refuse.
    EXPECT_EQ(DM->Actions.refusal(), QString()); // free again after the run
}

// So does the signing's wait for a row another connection holds: "Старт" pressed then is refused,
// and the signing goes on once the row is free.
TEST_F(AutoSendTest, AStartDuringTheSigningsWaitForAHeldRowIsRefused)
{
    run(realSender());
    ASSERT_TRUE(fmAutoSend);
    const QString logBefore = fmAutoSend->Memo1->toPlainText();
    ui.shown.clear();
    addDocument(QStringLiteral("L"), {QStringLiteral("O")});
    TfmMain main;
    wiring::wireSigning(main);
    wiring::wireAnswer(main);
    main.show();
    ASSERT_TRUE(main.waitForStatements());
    ASSERT_EQ(main.currentId(), QStringLiteral("L"));
    releasable(QStringLiteral("R")); // for the automatic sending only

    store::Database other;
    other.setDatabaseName(db.path());
    other.setUserName(db.server().user);
    other.setPassword(db.server().password);
    other.open();
    // The other connection updates L's row inside a transaction it keeps open, so the signing of L
    // has to wait for that row.
    store::Transaction tr(other);
    store::Query q(tr);
    q.setSql(QStringLiteral("update EMD set DESCRIPTION=DESCRIPTION where ID='L'"));
    q.execute();
    QMetaObject::invokeMethod(
        fmAutoSend->btnCancel,
        [&] {
            fmAutoSend->btnCancel->click();
            tr.rollback();
        },
        Qt::QueuedConnection);
    main.btnSign->setEnabled(true);
    main.btnSign->click();

    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Идет работа с документами. Дождитесь ее окончания.")});
    EXPECT_TRUE(attempted.isEmpty());
    EXPECT_FALSE(released(QStringLiteral("R")));
    EXPECT_EQ(fmAutoSend->Memo1->toPlainText(), logBefore);
    // L is signed after the rollback, so the refused start left the waiting signing untouched.
    EXPECT_TRUE(isSigned(QStringLiteral("L"), QStringLiteral("O")));
}
