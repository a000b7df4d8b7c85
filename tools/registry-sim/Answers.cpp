/*
 * Builds the simulated registry's replies as XML text. Three SOAP envelopes answer a send attempt,
 * and a bare result element without envelope carries the later registration answer. Every inserted
 * value is escaped first.
 */
#include "Answers.h"

namespace sim {

namespace {

// Element text as XML needs it.
QString xmlText(const QString& s) { return s.toHtmlEscaped(); }

// Wraps already formatted body lines between the envelope's opening and closing tags and encodes
// the whole text as UTF-8.
QByteArray envelope(const QString& body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\n"
                           "  <soap:Body>\n") +
            body + QStringLiteral("  </soap:Body>\n</soap:Envelope>\n"))
        .toUtf8();
}

} // namespace

QByteArray acknowledgment(const QString& id)
{
    return envelope(QStringLiteral("    <acknowledgment><messageId>%1</messageId><status>success</status></acknowledgment>\n")
                        .arg(xmlText(id)));
}

QByteArray acknowledgmentError(const QString& code, const QString& message)
{
    return envelope(QStringLiteral("    <acknowledgment>\n"
                                   "      <status>error</status>\n"
                                   "      <errors><item><code>%1</code><message>%2</message></item></errors>\n"
                                   "    </acknowledgment>\n")
                        .arg(xmlText(code), xmlText(message)));
}

QByteArray soapFault(const QString& reason)
{
    return envelope(QStringLiteral("    <soap:Fault>\n"
                                   "      <soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>\n"
                                   "      <soap:Reason><soap:Text xml:lang=\"ru\">%1</soap:Text></soap:Reason>\n"
                                   "    </soap:Fault>\n")
                        .arg(xmlText(reason)));
}

// An empty error picks the registered form with the registry number; any other error picks the
// error form, and emdrid is not used. The two-argument arg fills %1 and %2 in one pass, so a %2
// inside the escaped id is not itself replaced.
QString registrationResult(const QString& id, const QString& emdrid, const QString& error)
{
    return error.isEmpty()
        ? QStringLiteral("<registerDocumentResult><messageId>%1</messageId><status>registered</status>"
                         "<emdrId>%2</emdrId></registerDocumentResult>")
              .arg(xmlText(id), xmlText(emdrid))
        : QStringLiteral("<registerDocumentResult><messageId>%1</messageId><status>error</status>"
                         "<errors><item><message>%2</message></item></errors></registerDocumentResult>")
              .arg(xmlText(id), xmlText(error));
}

} // namespace sim
