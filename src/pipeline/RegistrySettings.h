#pragma once
#include <QString>

// The registry's fixed values of one installation, keys of the configuration file's
// section MAIN. The identity keys have no built-in value: the registry operator assigns them.
struct RegistrySettings {
    QString serviceNamespace;      // RegistryServiceNamespace: "http://" + host + "/iehr/emdr/service/"
    QString clientEntityId;        // RegistryClientEntityId: canonical lower-case GUID
    QString regionalServerAddress; // RegionalServerAddress: IPv4 of the regional operator's server; may be absent
};

// The namespace of the elements the client creates, for a host as configured.
QString RegistryServiceNamespaceFor(const QString& host);
// True for 36 characters: lower-case hex digits in groups 8-4-4-4-12 joined by "-".
bool IsCanonicalGuid(const QString& text);

// Read from the configuration file for completing a request. Raises when RegistryClientEntityId
// or RegistryServiceNamespace is absent (naming the keys and the file), or when a value would put
// a wrong identification into the requests.
RegistrySettings ReadRegistrySettings();
// The check at start: a value that is given must be right; absent keys are reported only when
// a request is to be completed, so that a site that does not sign can still work.
void CheckGivenRegistrySettings();
