#include "platform/Secrets.h"

#include <cstring>
#include <sys/prctl.h>

namespace nirt {

namespace {

template <typename Data>
void wipeBuffer(Data& d) noexcept
{
    // Literals and raw data are not ours to write; a shared buffer is still in use elsewhere.
    if (!d.isShared() && d.data())
        ::explicit_bzero(d.data(), static_cast<size_t>(d.size) * sizeof(*d.data()));
}

} // namespace

bool protectProcess() noexcept
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

void wipe(QString& secret) noexcept
{
    wipeBuffer(secret.data_ptr());
    secret.clear();
}

void wipe(QByteArray& secret) noexcept
{
    wipeBuffer(secret.data_ptr());
    secret.clear();
}

void wipe(QHash<QString, QString>& secrets) noexcept
{
    // A table shared with a copy would detach first and only let its values go.
    if (!secrets.isDetached()) {
        secrets.clear();
        return;
    }
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
        wipe(it.value());
    secrets.clear();
}

} // namespace nirt
