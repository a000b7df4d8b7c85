// The document viewer on a 10 MB document text and on a table of absurd spans, and the signers
// panel's checking of five signatures: each against a baseline doing the same work; prints the ratios.
#include "../tests/support/TestCerts.h"
#include "desk/SignatureBoard.h"
#include "desk/TfmView.h"
#include "pipeline/DocumentView.h"
#include "platform/CertStore.h"
#include "store/Cp1251.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <openssl/cms.h>
#include <pugixml.hpp>
#include <vector>

namespace {

// Each figure but the window timings is the fastest of this many rounds; the window is measured
// over two rounds.
constexpr int kRounds = 5;
// Number of signatures made over each text.
constexpr int kSigners = 5;

// A structured document of about 10 MB: sections of paragraphs and a long table of results.
QByteArray bigDocument()
{
    // Built as a QString and converted to cp1251 at the end, matching the encoding the header
    // declares.
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\">"
                               "<title>Выписной эпикриз</title><effectiveTime value=\"20261213\"/>"
                               "<component><structuredBody>");
    int section = 0;
    // Sections are added until the string holds at least 10 Mi UTF-16 units; cp1251 stores each of
    // these characters in one byte, so the result is a little over 10 MiB.
    while (x.size() < 10 * 1024 * 1024) {
        x += QStringLiteral("<component><section><title>Раздел %1</title><text>").arg(++section);
        for (int p = 0; p < 20; ++p)
            x += QStringLiteral("<paragraph>Пациент осмотрен, состояние <content styleCode=\"Bold\">удовлетворительное"
                                "</content>.<br/>Рекомендовано наблюдение у участкового врача.</paragraph>");
        x += QStringLiteral("<table><thead><tr><th>Показатель</th><th>Значение</th></tr></thead><tbody>");
        for (int r = 0; r < 40; ++r)
            x += QStringLiteral("<tr><td>Показатель %1</td><td>%2 ед.</td></tr>").arg(r).arg(r * 7);
        x += QStringLiteral("</tbody></table></text></section></component>\r\n");
    }
    x += QStringLiteral("</structuredBody></component></ClinicalDocument>");
    return nirt::store::toCp1251(x);
}

// An XML writer that only counts bytes, so saving does the full formatting work without keeping
// any output.
class Discard final : public pugi::xml_writer {
public:
    size_t bytes = 0;
    void write(const void*, size_t size) override { bytes += size; }
};

// The fastest round.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class F> double seconds(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    // Seconds, unlike the nanoseconds of bench::timed.
    return t.nsecsElapsed() / 1e9;
}

QByteArray sign(const nirt::test::TestCert& c, const QByteArray& text)
{
    nirt::ossl::BioPtr in = nirt::ossl::memReader(text);
    // A detached binary signature with no signed attributes: the CMS holds no copy of the text, so
    // verification needs the text alongside it.
    nirt::ossl::CmsPtr cms(CMS_sign(c.cert.get(), c.key.get(), nullptr, in.get(),
                                    CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOATTR));
    nirt::ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // Serialised as DER into a memory BIO, whose contents are returned.
    i2d_CMS_bio(out.get(), cms.get());
    return nirt::ossl::memContents(out.get());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray text = bigDocument();
    std::printf("document text: %.1f MB\n", text.size() / 1048576.0);

    std::vector<double> floor, render;
    DocumentView view;
    for (int round = 0; round < kRounds; ++round) {
        // Baseline: decode from cp1251, convert to UTF-8, parse, and save indented into a
        // discarding writer.
        floor.push_back(seconds([&] {
            const QByteArray utf8 = nirt::store::fromCp1251(text).toUtf8();
            pugi::xml_document doc;
            doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
            Discard d;
            doc.save(d, "  ", pugi::format_indent, pugi::encoding_utf8);
        }));
        // The last render stays in view and is what each window round shows.
        render.push_back(seconds([&] { view = RenderDocument(text); }));
    }
    // The time to a tab's first paint, then the longest gap between ticks of a 2 ms timer (the
    // window's longest pause) until the rest is in.
    struct Shown {
        double firstPaint = 0, longestPause = 0, whole = 0;
    };
    struct PaintWatch final : QObject {
        bool painted = false;
        // Returning false lets every event still reach the viewport; the first Paint event sets
        // painted for good.
        bool eventFilter(QObject*, QEvent* e) override
        {
            painted = painted || e->type() == QEvent::Paint;
            return false;
        }
    };
    const auto measure = [&app](QWidget* viewport, const std::function<void()>& start,
                                const std::function<bool()>& complete) {
        PaintWatch watch;
        viewport->installEventFilter(&watch);
        Shown s;
        QElapsedTimer t;
        t.start();
        // firstPaint includes start() itself and all events up to the viewport's first paint.
        start();
        while (!watch.painted)
            app.processEvents();
        s.firstPaint = t.nsecsElapsed() / 1e9;
        QElapsedTimer gap;
        gap.start();
        // The ticker starts only after the first paint, so the longest pause covers only the time
        // the rest takes to come in.
        QTimer ticker;
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            s.longestPause = std::max(s.longestPause, gap.nsecsElapsed() / 1e9);
            gap.restart();
        });
        ticker.start();
        // WaitForMoreEvents blocks until some event, at latest the next tick, arrives before
        // complete() is asked again.
        while (!complete())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        // The gap still open when loading completes counts as a pause too.
        s.longestPause = std::max(s.longestPause, gap.nsecsElapsed() / 1e9);
        s.whole = t.nsecsElapsed() / 1e9;
        viewport->removeEventFilter(&watch);
        return s;
    };
    std::vector<Shown> document, xmlTab;
    for (int round = 0; round < 2; ++round) {
        // A new window each round, so neither of its views starts out already filled.
        std::unique_ptr<TfmView> w = std::make_unique<TfmView>(QStringLiteral("bench"), view, TfmView::Actions{});
        document.push_back(measure(
            w->edDocument->viewport(), [&] { w->show(); }, [&] { return w->documentComplete(); }));
        // Switching to the XML tab is measured on the same window, after its document view is
        // complete.
        xmlTab.push_back(measure(
            w->edXml->viewport(), [&] { w->tabs->setCurrentWidget(w->edXml); }, [&] { return w->xmlComplete(); }));
    }
    std::printf("render (parse, HTML, indented XML): %.3f s; decode + parse + indented save alone: %.3f s; ratio %.2f\n",
                best(render), best(floor), best(render) / best(floor));
    for (const auto& [what, rounds] : {std::pair{"viewer window", &document}, std::pair{"its XML tab", &xmlTab}}) {
        // 1e9 seconds seeds the minimums so the first round always replaces them.
        double firstPaint = 1e9, whole = 1e9, pause = 0;
        for (const Shown& s : *rounds) {
            firstPaint = std::min(firstPaint, s.firstPaint);
            whole = std::min(whole, s.whole);
            pause = std::max(pause, s.longestPause); // the worst round: a pause is what the user feels
        }
        std::printf("%s: first paint %.3f s, all in %.3f s (best of %zu); longest pause while the rest went in: "
                    "%.0f ms (worst round)\n",
                    what, firstPaint, whole, rounds->size(), pause * 1000);
    }

    // A hostile table: 3 000 rows each asking for 1 000 columns, against the same rows without
    // spans; rendered and laid out as the viewer's browser lays it out.
    const auto spanRows = [](const char* cell) {
        QString x = QStringLiteral("<ClinicalDocument><text><table>");
        for (int r = 0; r < 3000; ++r)
            x += QString::fromLatin1(cell);
        return nirt::store::toCp1251(x + QStringLiteral("</table></text></ClinicalDocument>"));
    };
    // Both tables have the same 3000 rows; only the colspan differs, so the ratio isolates the
    // cost of the spans.
    const QByteArray bomb = spanRows("<tr><td colspan=\"1000\">x</td></tr>");
    const QByteArray plain = spanRows("<tr><td>x</td></tr>");
    std::vector<double> bombTimes, plainTimes;
    for (int round = 0; round < kRounds; ++round)
        for (auto [bytes, times] : {std::pair{&bomb, &bombTimes}, std::pair{&plain, &plainTimes}})
            times->push_back(seconds([&] {
                QTextDocument doc;
                // Setting a text width and asking for the size forces the layout at 800 pixels;
                // the result is discarded.
                doc.setHtml(RenderDocument(*bytes).html);
                doc.setTextWidth(800);
                (void)doc.size();
            }));
    std::printf("3000 rows of colspan=1000 (%lld bytes): %.3f s; the same rows without spans: %.3f s; ratio %.2f\n",
                static_cast<long long>(bomb.size()), best(bombTimes), best(plainTimes),
                best(bombTimes) / best(plainTimes));

    // Five signatures over the big text and over a usual one, as the signers panel checks them.
    const nirt::test::TestCert cert = nirt::test::makeCert();
    // The full document text and its first 8 KiB.
    for (const QByteArray& t : {text, text.left(8 * 1024)}) {
        QList<nirt::desk::StoredSignature> signatures;
        for (int s = 0; s < kSigners; ++s)
            signatures.append({QStringLiteral("U%1").arg(s), sign(cert, t), QDateTime::currentDateTime()});
        std::vector<double> bare, checked;
        for (int round = 0; round < kRounds; ++round) {
            bare.push_back(seconds([&] {
                for (const auto& s : signatures)
                    nirt::CertStore::verifyDetached(s.bytes, t);
            }));
            // The panel's check over the same list and text.
            checked.push_back(seconds([&] { nirt::desk::CheckSignatures(t, signatures); }));
        }
        std::printf("five signatures over %lld bytes: %.4f s; bare verification: %.4f s; ratio %.2f\n",
                    static_cast<long long>(t.size()), best(checked), best(bare), best(checked) / best(bare));
    }
    return 0;
}
