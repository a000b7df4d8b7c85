/*
 * Prints an X509 certificate's description into a memory BIO and makes CMS signatures with
 * OpenSSL. When the serial is included, its line is rewritten so the hex form always sits on the
 * following line.
 */
#include "CertText.h"

#include "Ossl.h"

#include <cstdio>

namespace tokenemu {
namespace {

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied before the BIO is
    // released.
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string serialHex(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    std::string out;
    // A negative serial gets the prefix. The bytes then follow as lowercase hex pairs joined by
    // colons: bytes 12 34 give "12:34", or "(Negative)12:34".
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER)
        out = "(Negative)";
    const unsigned char* p = ASN1_STRING_get0_data(serial);
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", p[i]);
        if (!out.empty() && out != "(Negative)")
            out += ':';
        out += pair;
    }
    return out;
}

// OpenSSL prints a serial that fits a long in decimal on the marker's own line; the
// token's text has the hex form on the next line for every length.
void putSerialOnNextLine(std::string& text, const X509* cert)
{
    const std::string marker = "Serial Number:";
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return;
    const auto rest = at + marker.size();
    const auto eol = text.find('\n', rest);
    // No marker, or nothing between marker and line end (the hex already on the next line), leaves
    // the text unchanged. Otherwise "Serial Number: 4660 (0x1234)" becomes the marker, a newline,
    // twelve spaces and 12:34.
    if (eol == std::string::npos || eol == rest)
        return;
    text.replace(rest, eol - rest, "\n            " + serialHex(cert));
}

} // namespace

std::string certificateInfoText(X509* cert, bool withSerial)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    const unsigned long nameFlags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT |
                                    ASN1_STRFLGS_ESC_CTRL;
    const unsigned long certFlags = withSerial ? X509_FLAG_COMPAT : X509_FLAG_NO_SERIAL;
    if (X509_print_ex(bio.get(), cert, nameFlags, certFlags) != 1)
        return {};
    std::string text = bioText(bio.get());
    if (withSerial)
        putSerialOnNextLine(text, cert);
    return text;
}

std::vector<unsigned char> signCms(X509* cert, EVP_PKEY* key, const unsigned char* data, size_t size,
                                   bool detached)
{
    static const unsigned char empty = 0;
    // An empty input points the buffer at a local byte, so null data with size zero is never
    // passed on.
    BioPtr in(BIO_new_mem_buf(size ? data : &empty, static_cast<int>(size)));
    if (!in)
        return {};
    unsigned int flags = CMS_BINARY | CMS_NOSMIMECAP;
    if (detached)
        flags |= CMS_DETACHED;
    CmsPtr cms(CMS_sign(cert, key, nullptr, in.get(), flags));
    if (!cms)
        return {};
    // The first call with a null output only measures; the second writes the DER bytes and
    // advances p.
    const int len = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (len <= 0)
        return {};
    std::vector<unsigned char> out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    i2d_CMS_ContentInfo(cms.get(), &p);
    return out;
}

} // namespace tokenemu
