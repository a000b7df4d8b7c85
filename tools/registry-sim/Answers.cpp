#include "Answers.h"

namespace sim {

namespace {

QString escape(QString s)
{
    return s.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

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
                        .arg(escape(id)));
}

QByteArray acknowledgmentError(const QString& code, const QString& message)
{
    return envelope(QStringLiteral("    <acknowledgment>\n"
                                   "      <status>error</status>\n"
                                   "      <errors><item><code>%1</code><message>%2</message></item></errors>\n"
                                   "    </acknowledgment>\n")
                        .arg(escape(code), escape(message)));
}

QByteArray soapFault(const QString& reason)
{
    return envelope(QStringLiteral("    <soap:Fault>\n"
                                   "      <soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>\n"
                                   "      <soap:Reason><soap:Text xml:lang=\"ru\">%1</soap:Text></soap:Reason>\n"
                                   "    </soap:Fault>\n")
                        .arg(escape(reason)));
}

QString registrationResult(const QString& id, const QString& emdrid, const QString& error)
{
    return error.isEmpty()
        ? QStringLiteral("<registerDocumentResult><messageId>%1</messageId><status>registered</status>"
                         "<emdrId>%2</emdrId></registerDocumentResult>")
              .arg(escape(id), escape(emdrid))
        : QStringLiteral("<registerDocumentResult><messageId>%1</messageId><status>error</status>"
                         "<errors><item><message>%2</message></item></errors></registerDocumentResult>")
              .arg(escape(id), escape(error));
}

} // namespace sim
