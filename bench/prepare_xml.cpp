// PrepareXML on a 10 MB request with 5 personal signatures (load, complete, store) against
// pugixml alone parsing and serialising the same request; prints the ratio.
#include "../tests/pipeline/MemoryRequestData.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Each variant is measured seven times and only the fastest time is reported.
constexpr int kRounds = 7;
// Sets both the number of personalSignature elements in the request and the signatures handed to
// PrepareXML, so the two always match.
constexpr int kSigners = 5;

// A request of about 10 MB: a large embedded document and many small elements around it.
QByteArray bigRequest()
{
    // The 40000 items come to roughly 2.3 MB and the content to 7 MiB, about 9.6 MB in all.
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
                   "xmlns:ser=\"http://registry.nirt.local/iehr/emdr/service/\">\n<soap:Header>"
                   "<wsa:To>http://mis/</wsa:To><wsa:To>http://mis/2</wsa:To><ser:programVersion>1</ser:programVersion>"
                   "<ser:transportHeader><ser:authInfo><ser:clientEntityId>x</ser:clientEntityId></ser:authInfo>"
                   "</ser:transportHeader><ser:emdrTransportHeader><ser:trialMode>true</ser:trialMode>"
                   "</ser:emdrTransportHeader></soap:Header>\n<soap:Body><ser:registerDocumentRequest>"
                   "<ser:messageId>m</ser:messageId><ser:system>s</ser:system>"
                   "<ser:patient><ser:localId>P</ser:localId></ser:patient><ser:document>";
    for (int i = 0; i < 40000; ++i)
        x += "<ser:item n=\"" + QByteArray::number(i) + "\">Показатель " + QByteArray::number(i) + "</ser:item>\n";
    x += "<ser:content>" + QByteArray(7 * 1024 * 1024, 'A') + "</ser:content></ser:document>";
    // Signers U1 to U5 each get an empty signature element, matching the keys put into
    // data.signatures.
    for (int s = 1; s <= kSigners; ++s)
        x += "<ser:personalSignature><ser:signer><ser:localId>U" + QByteArray::number(s) +
             "</ser:localId></ser:signer><ser:signature/></ser:personalSignature>";
    x += "<ser:pluggableAttributes/></ser:registerDocumentRequest></soap:Body></soap:Envelope>";
    return x;
}

// Collects the serialised output in memory, so the baseline includes building the bytes but no
// file writing.
class NullWriter final : public pugi::xml_writer {
public:
    QByteArray out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), qsizetype(size)); }
};

// Takes the smallest time. v is never empty because kRounds is positive.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main()
{
    const QByteArray request = bigRequest();
    MemoryRequestData data;
    data.previous = QStringLiteral("E-77/3");
    for (int s = 1; s <= kSigners; ++s)
        data.signatures.insert(QStringLiteral("U%1").arg(s), QByteArray(3000, char('0' + s)));
    const EmdRow row{QStringLiteral("EMD-1"), QStringLiteral("N-1"), QStringLiteral("ORG1"), QStringLiteral("1")};
    const PrepareContext ctx{{QStringLiteral("http://registry.nirt.local/iehr/emdr/service/"),
                              QStringLiteral("5f0c8a2e-3b1d-4c7a-9e6f-2a4b8c0d1e3f"), QStringLiteral("10.0.0.1")},
                             QString(),
                             data};

    std::vector<double> plain, prepared;
    for (int round = 0; round < kRounds; ++round) {
        {
            QElapsedTimer t;
            t.start();
            pugi::xml_document doc;
            // The baseline is a parse and a raw serialise only.
            doc.load_buffer(request.constData(), size_t(request.size()));
            NullWriter w;
            doc.save(w, "", pugi::format_raw);
            plain.push_back(double(t.nsecsElapsed()));
        }
        {
            QElapsedTimer t;
            t.start();
            pugi::xml_document doc;
            LoadXml(doc, request);
            // A non-empty result from PrepareXML ends the benchmark with 1 before any figures are
            // printed.
            if (!PrepareXML(row, doc, ctx).isEmpty())
                return 1;
            const QByteArray stored = SaveXml(doc);
            prepared.push_back(double(t.nsecsElapsed()));
            // A stored document smaller than the request is also taken as failure.
            if (stored.size() < request.size())
                return 1;
        }
    }
    std::printf("request: %.1f MB, %d personal signatures\n", request.size() / 1048576.0, kSigners);
    std::printf("pugixml parse + serialise: %.1f ms\n", best(plain) / 1e6);
    std::printf("load + PrepareXML + store: %.1f ms\n", best(prepared) / 1e6);
    // The limit is only printed. The program returns 0 whatever the ratio.
    std::printf("ratio (limit 1.5): %.3f\n", best(prepared) / best(plain));
    return 0;
}
