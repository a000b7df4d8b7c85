/*
 * Builds the in-memory picture of a token folder: each sub-folder becomes a Slot whose settings
 * come from its token.conf and whose objects come from the certificate and key files inside it.
 * readTokenFolder sorts the sub-folders and calls readSlot for each, passing the slot's position
 * as its id and one shared handle counter that every added object advances, so handles never
 * repeat across the slots of one call. readSlot sets defaults, readConfig lays the file and then
 * the environment over them, and the files become objects. saveSetting rewrites token.conf through
 * a temporary file, and saveRetries uses it to keep the PIN tries.
 */
#include "TokenFolder.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace tokenemu {
namespace {

constexpr const char* kConfigName = "token.conf";

// Strips spaces, tabs and carriage returns from both ends, so " pin = 1234\r" becomes "pin =
// 1234"; a line of only those characters becomes empty.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Only these three exact lowercase spellings count as true; "Yes" or "on" give false.
bool yes(const std::string& v) { return v == "1" || v == "yes" || v == "true"; }

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, which
// both readers then reject.
std::vector<unsigned char> fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the value's native in-memory bytes, the layout PKCS#11 uses for CK_ULONG attributes; on a
// 64-bit little-endian host CKO_CERTIFICATE (1) becomes 01 followed by seven zero bytes.
template <class T> std::vector<unsigned char> ulongBytes(T v)
{
    std::vector<unsigned char> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

std::vector<unsigned char> boolBytes(bool v) { return {static_cast<unsigned char>(v ? CK_TRUE : CK_FALSE)}; }

std::vector<unsigned char> textBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Calls the i2d function twice, first with a null output to learn the length and then to fill a
// buffer of exactly that size; a zero or negative length gives an empty attribute.
template <class T, auto I2d> std::vector<unsigned char> der(const T* v)
{
    const int len = I2d(v, nullptr);
    if (len <= 0)
        return {};
    std::vector<unsigned char> out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    I2d(v, &p);
    return out;
}

// Tries DER first and falls back to PEM on the same bytes, so any accepted extension may hold
// either encoding; the result is null when neither parses.
X509Ptr readCertificate(const std::vector<unsigned char>& bytes)
{
    const unsigned char* p = bytes.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (!cert) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    return cert;
}

// Accepts an unencrypted PKCS#8 DER key or, failing that, a PEM private key read without a
// password callback.
PkeyPtr readKey(const std::vector<unsigned char>& bytes)
{
    const unsigned char* p = bytes.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size())));
    if (p8)
        return PkeyPtr(EVP_PKCS82PKEY(p8.get()));
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Any base type other than RSA or EC is reported as a GOST key.
CK_KEY_TYPE keyType(const EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return CKK_RSA;
    case EVP_PKEY_EC:
        return CKK_EC;
    default:
        return CKK_GOSTR3410;
    }
}

// The hash and signature mechanisms of a GOST token.
const std::vector<CK_MECHANISM_TYPE> kDefaultMechanisms = {CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410,
                                                          CKM_GOSTR3410_WITH_GOSTR3411, CKM_GOSTR3411,
                                                          0xD4321012UL};

// Splits on whitespace and drops commas, so "0x1200, 0x1201" and "4608 4609" give the same list;
// base 0 lets std::stoul read decimal, 0x hex or leading-zero octal.
std::vector<CK_MECHANISM_TYPE> parseMechanisms(const std::string& text)
{
    std::vector<CK_MECHANISM_TYPE> out;
    std::string item;
    std::istringstream in(text);
    while (in >> item) {
        item.erase(std::remove(item.begin(), item.end(), ','), item.end());
        if (!item.empty())
            out.push_back(std::stoul(item, nullptr, 0));
    }
    return out;
}

// Unknown keys, blank lines, lines starting with # and lines without '=' are skipped, and a later
// line for the same key wins. A missing file leaves the defaults readSlot set.
void readConfig(Slot& slot)
{
    std::ifstream in(slot.folder / kConfigName);
    std::string line;
    bool retriesGiven = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "label")
            slot.label = value;
        else if (key == "serial")
            slot.serial = value;
        else if (key == "pin")
            slot.pin = value;
        else if (key == "so_pin")
            slot.soPin = value;
        else if (key == "login_ms")
            slot.loginMs = std::stoi(value);
        else if (key == "sign_ms")
            slot.signMs = std::stoi(value);
        else if (key == "present")
            slot.present = yes(value);
        else if (key == "retries") {
            slot.retries = std::stoi(value);
            retriesGiven = true;
        } else if (key == "max_retries")
            slot.maxRetries = std::stoi(value);
        else if (key == "serial_in_text")
            slot.serialInText = yes(value);
        else if (key == "mechanisms")
            slot.mechanisms = parseMechanisms(value);
    }
    // Without a retries line the token starts full: max_retries=3 alone gives retries 3.
    if (!retriesGiven)
        slot.retries = slot.maxRetries;
    // The environment sets the latencies of every slot at once, for benchmarks.
    if (const char* v = std::getenv("NIRT_TOKEN_LOGIN_MS"); v && *v)
        slot.loginMs = std::atoi(v);
    // These run after the file, so they win over login_ms and sign_ms in token.conf; an unset or
    // empty variable leaves the file's value.
    if (const char* v = std::getenv("NIRT_TOKEN_SIGN_MS"); v && *v)
        slot.signMs = std::atoi(v);
}

// Certificates are public, read-only objects whose CKA_ID is the file stem, so a certificate and a
// key file sharing a stem, such as alice.crt and alice.key, share the ID "alice".
void addCertificate(Slot& slot, const std::string& name, X509Ptr cert, CK_OBJECT_HANDLE handle)
{
    Object o;
    o.handle = handle;
    o.cls = CKO_CERTIFICATE;
    auto& a = o.attributes;
    a[CKA_CLASS] = ulongBytes<CK_OBJECT_CLASS>(CKO_CERTIFICATE);
    a[CKA_TOKEN] = boolBytes(true);
    a[CKA_PRIVATE] = boolBytes(false);
    a[CKA_MODIFIABLE] = boolBytes(false);
    a[CKA_LABEL] = textBytes(name);
    a[CKA_ID] = textBytes(name);
    a[CKA_CERTIFICATE_TYPE] = ulongBytes<CK_CERTIFICATE_TYPE>(CKC_X_509);
    a[CKA_TRUSTED] = boolBytes(false);
    a[CKA_CERTIFICATE_CATEGORY] = ulongBytes<CK_ULONG>(1); // token user
    a[CKA_VALUE] = der<X509, i2d_X509>(cert.get());
    a[CKA_SUBJECT] = der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert.get()));
    a[CKA_ISSUER] = der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert.get()));
    a[CKA_SERIAL_NUMBER] = der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert.get()));
    // Moved only after every attribute has been taken from it, since cert.get() is null once it is
    // moved.
    o.cert = std::move(cert);
    slot.objects.push_back(std::move(o));
}

// Keys are private (both isPrivate and CKA_PRIVATE), sign-only, sensitive and never extractable;
// no attribute carries the key value.
void addKey(Slot& slot, const std::string& name, PkeyPtr key, CK_OBJECT_HANDLE handle)
{
    Object o;
    o.handle = handle;
    o.cls = CKO_PRIVATE_KEY;
    o.isPrivate = true;
    auto& a = o.attributes;
    a[CKA_CLASS] = ulongBytes<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY);
    a[CKA_TOKEN] = boolBytes(true);
    a[CKA_PRIVATE] = boolBytes(true);
    a[CKA_MODIFIABLE] = boolBytes(false);
    a[CKA_LABEL] = textBytes(name);
    a[CKA_ID] = textBytes(name);
    a[CKA_KEY_TYPE] = ulongBytes<CK_KEY_TYPE>(keyType(key.get()));
    a[CKA_SIGN] = boolBytes(true);
    a[CKA_DECRYPT] = boolBytes(false);
    a[CKA_UNWRAP] = boolBytes(false);
    a[CKA_DERIVE] = boolBytes(false);
    a[CKA_SENSITIVE] = boolBytes(true);
    a[CKA_EXTRACTABLE] = boolBytes(false);
    a[CKA_ALWAYS_SENSITIVE] = boolBytes(true);
    a[CKA_NEVER_EXTRACTABLE] = boolBytes(true);
    a[CKA_LOCAL] = boolBytes(false);
    a[CKA_ALWAYS_AUTHENTICATE] = boolBytes(false);
    o.key = std::move(key);
    slot.objects.push_back(std::move(o));
}

} // namespace

// An unreadable or missing folder leaves the error in ec and gives no slots instead of throwing.
// Sorting keeps slot ids tied to sub-folder name order.
std::vector<Slot> readTokenFolder(const fs::path& folder, CK_OBJECT_HANDLE& nextHandle)
{
    std::vector<fs::path> slotFolders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_directory())
            slotFolders.push_back(entry.path());
    std::sort(slotFolders.begin(), slotFolders.end());

    std::vector<Slot> slots;
    for (const auto& sf : slotFolders)
        slots.push_back(readSlot(sf, slots.size(), nextHandle));
    return slots;
}

// The folder name is the label and the GOST list the mechanisms unless token.conf gives others.
Slot readSlot(const fs::path& sf, CK_SLOT_ID id, CK_OBJECT_HANDLE& nextHandle)
{
    Slot slot;
    slot.id = id;
    slot.folder = sf;
    slot.label = sf.filename().string();
    slot.mechanisms = kDefaultMechanisms;
    readConfig(slot);

    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(sf, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting makes handles follow file-name order: with nextHandle 5, a.crt, a.key and b.crt get
    // 5, 6 and 7. The counter moves only after a file parses, so skipped files take no handle.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string ext = f.extension().string();
        const std::string name = f.stem().string();
        if (ext == ".der" || ext == ".cer" || ext == ".crt" || ext == ".pem") {
            if (auto cert = readCertificate(fileBytes(f)))
                addCertificate(slot, name, std::move(cert), nextHandle++);
        } else if (ext == ".key") {
            if (auto key = readKey(fileBytes(f)))
                addKey(slot, name, std::move(key), nextHandle++);
        }
    }
    return slot;
}

// A negative count is written as 0.
void saveRetries(const Slot& slot) { saveSetting(slot, "retries", std::to_string(std::max(slot.retries, 0))); }

// Keeps every line whose text before '=' does not trim to name, comments included and in order,
// drops the matching ones, and appends the new name=value at the end.
void saveSetting(const Slot& slot, const std::string& name, const std::string& value)
{
    const fs::path path = slot.folder / kConfigName;
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (trimmed(line.substr(0, line.find('='))) != name)
                lines.push_back(line);
    }
    lines.push_back(name + "=" + value);
    // The full content goes to token.conf.new, which the rename then puts in place of token.conf.
    const fs::path tmp = path.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& l : lines)
            out << l << '\n';
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

} // namespace tokenemu
