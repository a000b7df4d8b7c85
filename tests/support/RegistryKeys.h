#pragma once
#include "app/Config.h"

#include <QString>

namespace nirt::test {

// The registry identity a site is given by the registry operator, written into a configuration
// file (the one the program reads now when none is named), as every site that signs has it.
inline void writeRegistryKeys(const QString& ini = {})
{
    WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("registry.example"), ini);
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("5f0c8a2e-3b1d-4c7a-9e6f-2a4b8c0d1e3f"), ini);
}

} // namespace nirt::test
