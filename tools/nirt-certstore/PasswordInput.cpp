/*
 * Reads one line of standard input as a password. At a terminal it first writes the prompt to err,
 * hides typed characters with a scoped echo switch, and ends the prompt line once echo is
 * restored.
 */
#include "PasswordInput.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace nirt::certstore {

namespace {

// Turns the terminal's echo off for its lifetime.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd), saved_(tcgetattr(fd, &old_) == 0)
    {
        if (saved_) {
            termios quiet = old_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(fd_, TCSAFLUSH, &quiet);
        }
    }
    ~NoEcho()
    {
        if (saved_)
            tcsetattr(fd_, TCSAFLUSH, &old_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios old_{};
    // Must stay declared after old_: members initialise in declaration order, so old_{} runs
    // before tcgetattr fills it, and the reverse order would wipe the saved settings.
    bool saved_;
};

} // namespace

std::optional<QString> readPassword(const QString& prompt, QTextStream& err)
{
    const bool terminal = isatty(STDIN_FILENO) != 0;
    std::string line;
    bool any = false;
    {
        std::optional<NoEcho> quiet;
        if (terminal) {
            err << prompt;
            err.flush();
            quiet.emplace(STDIN_FILENO);
        }
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            any = true;
            if (c == '\n')
                break;
            line.push_back(static_cast<char>(c));
        }
    }
    if (terminal) {
        err << '\n';
        err.flush();
    }
    // any is set by the first character read, even a newline, so an empty line gives an empty
    // password and only input that ends at once gives nullopt.
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

} // namespace nirt::certstore
