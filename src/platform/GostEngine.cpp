// The GOST algorithms ship for Debian's OpenSSL 3 as an engine; its interface is marked
// deprecated there but is the one the package supports.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/GostEngine.h"

#include "platform/Error.h"
#include "platform/OpenSsl.h"

#include <mutex>
#include <openssl/crypto.h>
#include <openssl/engine.h>

namespace nirt {

namespace {

// The functional reference of the engine: released at exit, before OpenSSL cleans up.
class EngineRef {
public:
    explicit EngineRef(ENGINE* e) : e_(e) {}
    ~EngineRef()
    {
        ENGINE_finish(e_);
        ENGINE_free(e_);
    }
    EngineRef(const EngineRef&) = delete;
    EngineRef& operator=(const EngineRef&) = delete;

private:
    ENGINE* e_;
};

// Empty on success, else why the engine could not be used.
QString load()
{
    const auto failed = [] {
        const QString why = ossl::takeErrors();
        return why.isEmpty() ? QStringLiteral("gost") : why;
    };
    // The engine is found by its id in OpenSSL's engine folder (OPENSSL_ENGINES overrides it).
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC, nullptr);
    ENGINE* e = ENGINE_by_id("gost");
    if (!e)
        return failed();
    if (!ENGINE_init(e)) {
        ENGINE_free(e);
        return failed();
    }
    static EngineRef ref(e);
    const unsigned methods = ENGINE_METHOD_CIPHERS | ENGINE_METHOD_DIGESTS | ENGINE_METHOD_PKEY_METHS
                             | ENGINE_METHOD_PKEY_ASN1_METHS;
    if (!ENGINE_set_default(e, methods))
        return failed();
    return {};
}

} // namespace

void loadGostEngine()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] { failure = load(); });
    if (!failure.isEmpty())
        throw Error(QStringLiteral("Не удалось загрузить модуль ГОСТ для OpenSSL: ") + failure);
}

} // namespace nirt
