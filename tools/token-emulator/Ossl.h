/*
 * Wraps OpenSSL handles in std::unique_ptr so that each handle is released once, by its own
 * OpenSSL free function, when its owner is destroyed; BioPtr frees the whole BIO chain.
 */
#pragma once
// Owning pointers for the OpenSSL handles the emulator uses.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tokenemu {

// The free function is a template value, so the deleter holds no state and adds nothing to the
// pointer's size.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

} // namespace tokenemu
