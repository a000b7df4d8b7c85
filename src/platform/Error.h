#pragma once
#include <QString>
#include <stdexcept>

namespace nirt {

// Every failure the program reports carries the system's own message text.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

} // namespace nirt
