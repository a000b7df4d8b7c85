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

} // namespace nirt
