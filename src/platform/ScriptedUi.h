#pragma once
#include "platform/Ui.h"

#include <QList>
#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>

namespace nirt {

// A Ui that records what was shown and answers from queues, for tests.
// An unanswered question says No (Cancel where the box has no No), an unanswered prompt
// is cancelled, an unanswered file chooser is cancelled. A scripted answer that the box
// has no button for is a mistake of the test and throws.
class ScriptedUi final : public Ui {
public:
    struct Shown {
        QString kind; // "message", "question", "input", "open", "save", "folder", "launch"
        QString caption;
        QString text;
        MsgIcon icon = MsgIcon::None;
        bool masked = false;
        QString value; // prefilled value of a prompt
        Buttons buttons = Buttons::Ok;
    };

    ScriptedUi() { setUi(this); }
    ~ScriptedUi() override { setUi(nullptr); }
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;

    std::deque<Answer> answers;
    std::deque<std::optional<QString>> inputs;
    std::deque<QString> files;
    QList<Shown> shown;
    QStringList launched;
    // What the default application does with a file: false plays a desktop without one.
    bool opens = true;
    // Runs while a box, prompt or chooser is on screen, before it is answered: what happens
    // meanwhile elsewhere, such as another connection changing the rows the program read.
    std::function<void(const Shown&)> whileShown;

    void message(const QString& caption, const QString& text, MsgIcon icon) override
    {
        show({QStringLiteral("message"), caption, text, icon, false, {}});
    }
    Answer ask(const QString& caption, const QString& text, MsgIcon icon, Buttons buttons) override
    {
        show({QStringLiteral("question"), caption, text, icon, false, {}, buttons});
        const Answer answer = take(answers, offers(buttons, Answer::No) ? Answer::No : Answer::Cancel);
        if (!offers(buttons, answer))
            throw std::logic_error("scripted answer is not a button of the box: " + text.toStdString());
        return answer;
    }
    // Recorded as "okcancel"; the value is the default button ("Ok" or "Cancel"). Unanswered: Cancel.
    Answer okCancel(const QString& caption, const QString& text, MsgIcon icon, Answer defaultAnswer) override
    {
        show({QStringLiteral("okcancel"), caption, text, icon, false,
              defaultAnswer == Answer::Ok ? QStringLiteral("Ok") : QStringLiteral("Cancel"), Buttons::OkCancel});
        return take(answers, Answer::Cancel);
    }
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& value,
                                 bool masked) override
    {
        show({QStringLiteral("input"), title, prompt, MsgIcon::None, masked, value});
        return take(inputs, std::optional<QString>{});
    }
    QString openFileName(const QString& caption, const QString& folder, const QString&) override
    {
        show({QStringLiteral("open"), caption, folder, MsgIcon::None, false, {}});
        return take(files, QString());
    }
    QString saveFileName(const QString& caption, const QString& path, const QString&) override
    {
        show({QStringLiteral("save"), caption, path, MsgIcon::None, false, {}});
        return take(files, QString());
    }
    QString folderName(const QString& caption, const QString& folder) override
    {
        show({QStringLiteral("folder"), caption, folder, MsgIcon::None, false, {}});
        return take(files, QString());
    }
    bool openWithDefaultApplication(const QString& path) override
    {
        launched.append(path);
        return opens;
    }

    // Texts of the message boxes shown so far.
    QStringList messages() const
    {
        QStringList out;
        for (const auto& s : shown)
            if (s.kind == QLatin1String("message"))
                out.append(s.text);
        return out;
    }

private:
    void show(const Shown& s)
    {
        shown.append(s);
        if (whileShown)
            whileShown(s);
    }
    template <class T> static T take(std::deque<T>& q, T fallback)
    {
        if (q.empty())
            return fallback;
        fallback = std::move(q.front());
        q.pop_front();
        return fallback;
    }
};

} // namespace nirt
