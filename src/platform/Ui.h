#pragma once
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace nirt {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No };
// The buttons of a box; the first one is the default.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };

// True when the box has a button that gives this answer.
bool offers(Buttons buttons, Answer answer);

// Every message box, question, prompt, file chooser and "open with the default
// application" goes through this interface so that tests can answer by script.
class Ui {
public:
    virtual ~Ui() = default;

    virtual void message(const QString& caption, const QString& text, MsgIcon icon) = 0;
    // A box with this icon and these buttons; closing it without a button answers Cancel, or No
    // where there is no Cancel (OK for a box with OK alone).
    virtual Answer ask(const QString& caption, const QString& text, MsgIcon icon, Buttons buttons) = 0;
    // OK/"Отмена" question with the given icon; defaultAnswer (Ok or Cancel) is what Enter chooses.
    // Where an implementation has no such box, the plain OK/"Отмена" box stands in for it.
    virtual Answer okCancel(const QString& caption, const QString& text, MsgIcon icon, Answer /*defaultAnswer*/)
    {
        return ask(caption, text, icon, Buttons::OkCancel);
    }
    // A one-line prompt; nullopt when cancelled.
    virtual std::optional<QString> input(const QString& title, const QString& prompt,
                                         const QString& value, bool masked) = 0;
    // Empty when cancelled.
    virtual QString openFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
    virtual QString saveFileName(const QString& caption, const QString& path, const QString& filter) = 0;
    virtual QString folderName(const QString& caption, const QString& folder) = 0;
    // Starts the desktop's default application for the file; false when none can be started.
    // One that starts and then fails says so later through openFailed.
    virtual bool openWithDefaultApplication(const QString& path) = 0;

    // Convenience forms with the system's standard captions.
    void info(const QString& text) { message(QStringLiteral("Сообщение"), text, MsgIcon::Information); }
    void warning(const QString& text) { message(QStringLiteral("Ошибка"), text, MsgIcon::Warning); }
    bool confirm(const QString& text) { return question(QStringLiteral("Подтверждение"), text) == Answer::Yes; }
    // Yes/No (or Yes/No/Cancel) question with the question icon; the default button is Yes.
    Answer question(const QString& caption, const QString& text, bool withCancel = false)
    {
        return ask(caption, text, MsgIcon::Question, withCancel ? Buttons::YesNoCancel : Buttons::YesNo);
    }
};

// Opens a file the program has written with the default application; when that fails, the
// user is told where the file is.
void openWrittenFile(const QString& path);
// "Файл сохранен: <path>; не удалось открыть его программой по умолчанию", in a box.
void openFailed(const QString& path);

// The interface in force; the Qt one unless a test installed another.
Ui& ui();
// Installs another implementation (nullptr restores the Qt one). Not owned.
void setUi(Ui* replacement);

// The real dialogs.
class QtUi final : public Ui {
public:
    void message(const QString& caption, const QString& text, MsgIcon icon) override;
    Answer ask(const QString& caption, const QString& text, MsgIcon icon, Buttons buttons) override;
    Answer okCancel(const QString& caption, const QString& text, MsgIcon icon, Answer defaultAnswer) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& value,
                                 bool masked) override;
    QString openFileName(const QString& caption, const QString& folder, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& path, const QString& filter) override;
    QString folderName(const QString& caption, const QString& folder) override;
    bool openWithDefaultApplication(const QString& path) override;
};

} // namespace nirt
