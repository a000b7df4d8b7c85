/*
 * Runs the DBPATH and PASSWORD modes on a text terminal when no window can be shown.
 * RunConsoleConfig builds a Console over the given streams and calls askDataBasePath or
 * askPassword. Each of these asks through Console::ask, checks the answer with the dialogs' rule
 * and messages, and writes an accepted value with WriteRegIni. For a hidden password, NoEcho turns
 * terminal echo off and installs signal handlers that restore the terminal from g_savedTerminal
 * and g_savedTerminalFd before the process dies. Errors raised while asking or writing are printed
 * on err and give status 1.
 */
#include "app/ConsoleSetup.h"

#include "app/Config.h"
#include "app/DBPathRule.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kDataBasePath = QStringLiteral("DataBasePath");
const QString kPassword = QStringLiteral("Password");

// The terminal as it was before echo was turned off, for a signal that ends the prompt.
struct termios g_savedTerminal;
// -1 means there is no terminal to restore; it is set only while a NoEcho object holds echo off.
int g_savedTerminalFd = -1;

// After putting the terminal back, the default action is restored and the signal raised again, so
// the process still ends by that signal.
void restoreTerminalAndDie(int sig)
{
    if (g_savedTerminalFd >= 0)
        tcsetattr(g_savedTerminalFd, TCSAFLUSH, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Echo off for the life of the object; the terminal is given back even on Ctrl+C.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd)
    {
        // When the state cannot be read (for instance, the input is not a terminal), fd_ becomes
        // -1 and both constructor and destructor leave the handlers and the terminal untouched.
        if (tcgetattr(fd_, &g_savedTerminal) != 0) {
            fd_ = -1;
            return;
        }
        // The descriptor is published before the handlers are installed, so a signal arriving
        // right after installation finds the saved state.
        g_savedTerminalFd = fd_;
        struct sigaction sa {};
        sa.sa_handler = &restoreTerminalAndDie;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < kSignals; ++i)
            sigaction(kSignal[i], &sa, &previous_[i]);
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the newline, so pressing Enter moves to a new line although the
        // typed characters stay hidden.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH discards input typed before the prompt, so it cannot become part of the
        // password.
        tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    ~NoEcho()
    {
        if (fd_ < 0)
            return;
        // The terminal is restored before the handlers, and the global is cleared last, so a
        // signal arriving in between still restores the terminal.
        tcsetattr(fd_, TCSAFLUSH, &g_savedTerminal);
        for (int i = 0; i < kSignals; ++i)
            sigaction(kSignal[i], &previous_[i], nullptr);
        g_savedTerminalFd = -1;
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    static constexpr int kSignals = 4;
    static constexpr int kSignal[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    int fd_;
    struct sigaction previous_[kSignals] {};
};

class Console {
public:
    // Decided once from whether `in` is a terminal; it governs prompting, hidden input, taking the
    // proposal on an empty answer and asking again after a refusal.
    Console(std::FILE* in, std::FILE* out, std::FILE* err)
        : in_(in), out_(out), err_(err), interactive_(isatty(fileno(in)) != 0)
    {
    }

    bool interactive() const { return interactive_; }

    void say(const QString& text) const { print(err_, text + QLatin1Char('\n')); }
    void confirm(const QString& text) const { print(out_, text + QLatin1Char('\n')); }

    // One line without its line end; nothing at the end of input.
    std::optional<QString> ask(const QString& prompt, bool secret) const
    {
        // Prompts go to err and only on a terminal, so piped output carries nothing but the
        // confirmation.
        if (interactive_)
            print(err_, prompt);
        std::optional<NoEcho> quiet;
        if (secret && interactive_)
            quiet.emplace(fileno(in_));
        char* line = nullptr;
        std::size_t capacity = 0;
        // getline allocates or grows the buffer itself; -1 at end of input or on error leaves the
        // result empty.
        const ssize_t n = getline(&line, &capacity, in_);
        std::optional<QString> text;
        if (n >= 0) {
            QByteArray bytes(line, n);
            // Strips any run of trailing CR and LF, so a line "srv:/x.fdb\r\n" from a file edited
            // on Windows yields "srv:/x.fdb".
            while (bytes.endsWith('\n') || bytes.endsWith('\r'))
                bytes.chop(1);
            text = QString::fromUtf8(bytes);
            // The temporary byte copy of a possible password is overwritten before it is freed.
            bytes.fill('\0');
        }
        if (line) {
            // A typed password does not stay behind in freed memory.
            explicit_bzero(line, capacity);
            std::free(line);
        }
        return text;
    }

private:
    // Flushing makes the prompt appear before getline blocks.
    static void print(std::FILE* f, const QString& text)
    {
        std::fputs(text.toUtf8().constData(), f);
        std::fflush(f);
    }

    std::FILE* in_;
    std::FILE* out_;
    std::FILE* err_;
    bool interactive_;
};

QString defaultDataBasePath()
{
    return QFileInfo(nirt::executablePathForConfig()).absoluteDir().filePath(QStringLiteral("NIRT.FDB"));
}

QString configName() { return QDir::toNativeSeparators(nirt::configFilePath()); }

// The dialog's rules and messages; an empty text means the value is acceptable.
QString dataBasePathRefusal(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("Укажите файл базы данных !");
    if (!DataBasePathAccepted(text))
        return QStringLiteral("Неправильный путь к базе данных !");
    return {};
}

int askDataBasePath(const Console& c)
{
    // The value proposed is the configured path, or NIRT.FDB beside the executable when none is
    // set.
    const QString proposed = ReadRegIni({}, kDataBasePath, defaultDataBasePath());
    if (c.interactive()) {
        c.say(QStringLiteral("Укажите полный путь к файлу базы данных NIRT.FDB: имя сервера, двоеточие и "
                             "серверный путь к файлу, например server:/data/nirt.fdb"));
    }
    for (;;) {
        const auto answer = c.ask(QStringLiteral("Путь к базе данных [%1]: ").arg(proposed), false);
        // At end of input nothing is written and the status is 1.
        if (!answer) {
            c.say(QStringLiteral("Путь к базе данных не изменен."));
            return 1;
        }
        // On the terminal an empty answer takes the proposed path, as "OK" on the untouched dialog.
        const QString text = c.interactive() && answer->trimmed().isEmpty() ? proposed : answer->trimmed();
        const QString refusal = dataBasePathRefusal(text);
        if (refusal.isEmpty()) {
            WriteRegIni({}, kDataBasePath, text);
            c.confirm(QStringLiteral("Путь к базе данных %1 записан в файл %2.").arg(text, configName()));
            return 0;
        }
        c.say(refusal);
        // Piped input gets one attempt only; on a terminal the loop asks again.
        if (!c.interactive())
            return 1;
    }
}

int askPassword(const Console& c)
{
    const QString user = ReadRegIni({}, QStringLiteral("User"), {});
    if (c.interactive())
        c.say(QStringLiteral("Введите пароль для ") + user);
    const auto entered = c.ask(QStringLiteral("Пароль локального администратора ЛПУ: "), true);
    // A blank or whitespace-only entry counts as none; a real entry is stored untrimmed, exactly
    // as typed.
    if (!entered || entered->trimmed().isEmpty()) {
        c.say(QStringLiteral("Пароль не изменен."));
        return 1;
    }
    if (c.interactive()) {
        // Nobody sees what was typed, so it is typed twice.
        const auto again = c.ask(QStringLiteral("Повторите пароль: "), true);
        if (!again || *again != *entered) {
            c.say(QStringLiteral("Пароли не совпадают. Пароль не изменен."));
            return 1;
        }
    }
    WriteRegIni({}, kPassword, *entered);
    c.confirm(QStringLiteral("Пароль записан в файл %1.").arg(configName()));
    return 0;
}

} // namespace

bool HasDisplay()
{
    // Any one of the three being non-empty counts as a display, so QT_QPA_PLATFORM=offscreen over
    // ssh keeps the windowed start.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
}

bool IsConsoleConfigStart(const QStringList& args)
{
    if (args.isEmpty() || HasDisplay())
        return false;
    // Only the first argument is examined, in any letter case.
    const QString mode = args.first().toUpper();
    return mode == QLatin1String("DBPATH") || mode == QLatin1String("PASSWORD");
}

int RunConsoleConfig(const QString& mode, std::FILE* in, std::FILE* out, std::FILE* err)
{
    const Console c(in, out, err);
    try {
        // Any mode text other than PASSWORD, in any case, runs the database-path prompt.
        return mode.toUpper() == QLatin1String("PASSWORD") ? askPassword(c) : askDataBasePath(c);
    } catch (const nirt::Error& e) {
        c.say(e.message());
    } catch (const std::exception& e) {
        c.say(QString::fromLocal8Bit(e.what()));
    }
    return 1;
}
