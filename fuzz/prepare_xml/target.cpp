// A request from EMD.XML through loading, PrepareXML and storing, with the database
// answered from memory. Input: the previous registration number, a line feed, the request.
#include "MemoryRequestData.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lf = input.indexOf('\n');
    MemoryRequestData db;
    db.previous = lf < 0 ? QString() : QString::fromUtf8(input.left(lf));
    db.signatures.insert(QStringLiteral("U1"), QByteArray("\x30\x82 signature one", 16));
    db.signatures.insert(QStringLiteral("U2"), QByteArray(3000, '\x5a'));
    const EmdRow row{QStringLiteral("EMD-1"), QStringLiteral("N'1"), QStringLiteral("ORG1"), QStringLiteral("1")};
    const PrepareContext ctx{{QStringLiteral("http://registry.nirt.local/iehr/emdr/service/"),
                              QStringLiteral("5f0c8a2e-3b1d-4c7a-9e6f-2a4b8c0d1e3f"), QStringLiteral("10.0.0.1")},
                             QStringLiteral("10.0.0.1:3050"),
                             db};
    pugi::xml_document doc;
    try {
        LoadXml(doc, input.mid(lf + 1));
        if (PrepareXML(row, doc, ctx).isEmpty()) {
            // What is stored must load again.
            pugi::xml_document again;
            LoadXml(again, SaveXml(doc));
        }
    } catch (const nirt::Error&) {
        // the program's message for a bad request
    }
    return 0;
}
