#pragma once
#include <QString>

// The registry's fixed values of one installation, keys of the configuration file's
// section MAIN (defaults in the README).
struct RegistrySettings {
    QString serviceNamespace;      // RegistryServiceNamespace: "http://" + host + "/iehr/emdr/service/"
    QString clientEntityId;        // RegistryClientEntityId: canonical lower-case GUID
    QString regionalServerAddress; // RegionalServerAddress: IPv4 of the regional operator's server
};

// The namespace of the elements the client creates, for a host as configured.
QString RegistryServiceNamespaceFor(const QString& host);
// True for 36 characters: lower-case hex digits in groups 8-4-4-4-12 joined by "-".
bool IsCanonicalGuid(const QString& text);

// Read from the configuration file, defaults for absent keys. Raises when a value would
// put a wrong identification into the requests.
RegistrySettings ReadRegistrySettings();
