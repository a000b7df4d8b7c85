#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

namespace nirt {

// Keeps other processes of the same user from reading this one's memory: no core dump, no
// debugger or tracer attaching, no /proc/<pid>/mem. Called first thing at start. False when the
// system refused it.
bool protectProcess() noexcept;

// Overwrites a password, a PIN or a key's password and empties the variable. A buffer another
// holder still shares is only let go: the last holder wipes it.
void wipe(QString& secret) noexcept;
void wipe(QByteArray& secret) noexcept;
// Every remembered secret of the table, then the table itself.
void wipe(QHash<QString, QString>& secrets) noexcept;

// Wipes the variable when the scope ends, however it ends.
template <typename T>
class WipeAtEnd {
public:
    explicit WipeAtEnd(T& secret) : secret_(secret) {}
    ~WipeAtEnd() { wipe(secret_); }
    WipeAtEnd(const WipeAtEnd&) = delete;
    WipeAtEnd& operator=(const WipeAtEnd&) = delete;

private:
    T& secret_;
};

} // namespace nirt
