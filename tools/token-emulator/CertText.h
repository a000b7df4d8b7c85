#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace tokenemu {

// The classic OpenSSL certificate print, names in UTF-8 as "C=RU, O=..., CN=...". The serial
// number always stands on its own line after "Serial Number:" as colon-separated hex pairs,
// whatever its length; withSerial false leaves the serial number out.
std::string certificateInfoText(X509* cert, bool withSerial);

// DER CMS SignedData of the data by the certificate and key; detached leaves the data out.
// Empty on failure.
std::vector<unsigned char> signCms(X509* cert, EVP_PKEY* key, const unsigned char* data, size_t size,
                                   bool detached);

} // namespace tokenemu
