/*
 * Produces the demo documents in the form they are stored in. registrationRequest builds the SOAP
 * registration request, with an empty signature slot per signer and an optional replace element.
 * documentText builds the clinical document body in windows-1251, and serviceErrorAnswer builds an
 * error acknowledgment. insertDocument writes one EMD row with the request, the body and the times
 * implied by the document's flags. It then writes one SIGNS row per signer, signing the body
 * through the given Signer where a signature is marked as already made.
 */
#include "RegistryDocument.h"

#include "store/Cp1251.h"
#include "store/Query.h"

#include <QVariant>
#include <algorithm>

namespace docmaker {

namespace {

// Element text as XML needs it.
QString xmlText(const QString& s) { return s.toHtmlEscaped(); }

void exec(nirt::store::Transaction& tr, const QString& sql, const QVariantList& params)
{
    nirt::store::Query q(tr);
    q.setSql(sql);
    q.execute(params);
}

} // namespace

QByteArray registrationRequest(const Document& d)
{
    // Each signer gets a personalSignature block in d.signs order, with the fixed SPECIALIST role
    // and an empty signature element.
    QString signatures;
    for (const Sign& s : d.signs)
        signatures += QStringLiteral("      <ser:personalSignature>\n"
                                     "        <ser:signer><ser:localId>%1</ser:localId><ser:role>SPECIALIST</ser:role></ser:signer>\n"
                                     "        <ser:signature/>\n"
                                     "      </ser:personalSignature>\n")
                          .arg(xmlText(s.signer));
    // The replace element is only added when a root is given. Root 'abc' with version 2 gives
    // <ser:replace><ser:root>abc</ser:root><ser:version>2</ser:version></ser:replace>.
    const QString replace = d.replaceRoot.isEmpty()
        ? QString()
        : QStringLiteral("      <ser:replace><ser:root>%1</ser:root><ser:version>%2</ser:version></ser:replace>\n")
              .arg(xmlText(d.replaceRoot))
              .arg(d.replaceVersion);
    // The nine-argument arg fills %1 to %9, %2 in both of its places. The second call fills the
    // two lowest left, %10 and %11, with the prebuilt blocks, which are not escaped again.
    // localUid is MIS- plus the id's last 8 characters.
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ser=\"%1\"\n"
        "               xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">\n"
        "  <soap:Header>\n"
        "    <wsa:To>http://registry.example/emdr</wsa:To>\n"
        "    <wsa:MessageID>urn:uuid:%2</wsa:MessageID>\n"
        "    <wsa:To>http://registry.example/emdr/copy</wsa:To>\n"
        "    <ser:programVersion>МИС 4.2.1</ser:programVersion>\n"
        "    <ser:transportHeader>\n"
        "      <ser:authInfo><ser:clientEntityId>00000000-0000-0000-0000-000000000000</ser:clientEntityId></ser:authInfo>\n"
        "    </ser:transportHeader>\n"
        "    <ser:emdrTransportHeader><ser:trialMode>true</ser:trialMode></ser:emdrTransportHeader>\n"
        "  </soap:Header>\n"
        "  <soap:Body>\n"
        "    <ser:registerDocumentRequest>\n"
        "      <ser:messageId>%2</ser:messageId>\n"
        "      <ser:system>mis-local</ser:system>\n"
        "      <ser:document>\n"
        "        <ser:kind>%3</ser:kind>\n"
        "        <ser:localUid>MIS-%4</ser:localUid>\n"
        "        <ser:number>%5</ser:number>\n"
        "        <ser:creationDateTime>%6</ser:creationDateTime>\n"
        "        <ser:description>%7</ser:description>\n"
        "      </ser:document>\n"
        "      <ser:patient><ser:snils>%8</ser:snils><ser:birthDate>%9</ser:birthDate></ser:patient>\n"
        "%10"
        "      <ser:pluggableAttributes><ser:attribute name=\"mis\">4.2.1</ser:attribute></ser:pluggableAttributes>\n"
        "%11"
        "    </ser:registerDocumentRequest>\n"
        "  </soap:Body>\n"
        "</soap:Envelope>\n")
                            .arg(QString::fromLatin1(kRegistryNamespace), xmlText(d.id), xmlText(d.kind), xmlText(d.id.right(8)),
                                 xmlText(d.number), d.received.toString(Qt::ISODate), xmlText(d.description), xmlText(d.snils),
                                 d.birth.toString(Qt::ISODate))
                            .arg(signatures, replace);
    // UTF-8, matching the encoding in the XML declaration.
    return xml.toUtf8();
}

// The first arg call fills %1 to %9, %3 in both places, with the effective time as yyyyMMddHHmm.
// The second call fills %10 with the birth date as yyyyMMdd. A gender of "2" is shown as female,
// and any other value as male.
QByteArray documentText(const Document& d)
{
    // A structured medical document as the information system writes it: header, patient,
    // author, organisation and the sections with their narrative.
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                       "<ClinicalDocument xmlns=\"urn:hl7-org:v3\">\r\n"
                       "  <id root=\"1.2.643.5.1.13.13.17.1.1\" extension=\"%1\"/>\r\n"
                       "  <title>%2</title>\r\n"
                       "  <effectiveTime value=\"%3\"/>\r\n"
                       "  <recordTarget><patientRole><id extension=\"%4\"/><patient>\r\n"
                       "    <name><family>%5</family><given>%6</given><given>%7</given></name>\r\n"
                       "    <administrativeGenderCode code=\"%8\" displayName=\"%9\"/>\r\n"
                       "    <birthTime value=\"%10\"/>\r\n"
                       "  </patient></patientRole></recordTarget>\r\n"
                       "  <author><time value=\"%3\"/><assignedAuthor>\r\n"
                       "    <code displayName=\"врач-терапевт участковый\"/>\r\n"
                       "    <assignedPerson><name><family>Петров</family><given>Петр</given><given>Петрович</given>"
                       "</name></assignedPerson>\r\n"
                       "    <representedOrganization><name>ГБУЗ «Городская поликлиника № 1»</name>"
                       "</representedOrganization>\r\n"
                       "  </assignedAuthor></author>\r\n"
                       "  <custodian><assignedCustodian><representedCustodianOrganization>"
                       "<name>ГБУЗ «Городская поликлиника № 1»</name>"
                       "</representedCustodianOrganization></assignedCustodian></custodian>\r\n"
                       "  <component><structuredBody>\r\n"
                       "    <component><section><title>Жалобы и анамнез</title><text>\r\n"
                       "      <paragraph>Жалоб нет. Хронические заболевания: <content styleCode=\"Bold\">"
                       "гипертоническая болезнь II стадии</content>.</paragraph>\r\n"
                       "    </text></section></component>\r\n"
                       "    <component><section><title>Объективный статус</title><text>\r\n"
                       "      <table><thead><tr><th>Показатель</th><th>Значение</th></tr></thead><tbody>\r\n"
                       "        <tr><td>Артериальное давление</td><td>130/85 мм рт. ст.</td></tr>\r\n"
                       "        <tr><td>Пульс</td><td>72 уд/мин</td></tr>\r\n"
                       "        <tr><td>Температура тела</td><td>36,6 °C</td></tr>\r\n"
                       "      </tbody></table>\r\n"
                       "    </text></section></component>\r\n"
                       "    <component><section><title>Заключение и рекомендации</title><text>\r\n"
                       "      <paragraph>Пациент осмотрен.<br/>Состояние удовлетворительное.</paragraph>\r\n"
                       "      <list><item>Наблюдение у участкового врача</item>"
                       "<item>Контроль артериального давления <content styleCode=\"Italics\">ежедневно</content></item>"
                       "</list>\r\n"
                       "    </text></section></component>\r\n"
                       "  </structuredBody></component>\r\n"
                       "</ClinicalDocument>\r\n")
            .arg(xmlText(d.number), xmlText(d.description), d.received.toString(QStringLiteral("yyyyMMddHHmm")),
                 xmlText(d.snils), xmlText(d.surname), xmlText(d.name), xmlText(d.patronymic),
                 xmlText(d.gender), d.gender == QLatin1String("2") ? QStringLiteral("Женский") : QStringLiteral("Мужской"))
            .arg(d.birth.toString(QStringLiteral("yyyyMMdd")));
    // Encoded to windows-1251 as the declaration states; the CRLF line ends stay in the bytes.
    return nirt::store::toCp1251(text);
}

// The message is escaped and placed in the single error item, whose code is SERVICE_ERROR.
QByteArray serviceErrorAnswer(const QString& message)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\n"
                          "  <soap:Body>\n"
                          "    <acknowledgment>\n"
                          "      <status>error</status>\n"
                          "      <errors><item><code>SERVICE_ERROR</code><message>%1</message></item></errors>\n"
                          "    </acknowledgment>\n"
                          "  </soap:Body>\n"
                          "</soap:Envelope>\n")
        .arg(xmlText(message))
        .toUtf8();
}

void insertDocument(nirt::store::Transaction& tr, const Document& d, const Signer& sign)
{
    const QDateTime signedAt = d.received.addSecs(1800);
    // all_of is true for an empty list, so the personal-sign time below also requires at least one
    // signature.
    const bool allSigned = std::all_of(d.signs.begin(), d.signs.end(), [](const Sign& s) { return s.signedAlready; });
    const QVariant null;
    const auto at = [&](bool set, const QDateTime& t) { return set ? QVariant(t) : null; };
    const auto text = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    // Built once and used both for the TEXT column and as the text that each signature already
    // made is computed over.
    const QByteArray body = documentText(d);

    // Columns are derived from the document. CREATIONDATE is a day before receipt, P_LOCALID is
    // PAT- plus the SNILS's last 4 characters, and P_ENP is 77000000 plus its first 8; SNILS
    // 12345678901 gives PAT-8901 and 7700000012345678. TS_MO_SIGN is set only when released.
    // TRY_COUNT is 1 for a sent or failed attempt, and SYNC_RESPONSE holds the error answer only
    // for a failed attempt.
    exec(tr,
         QStringLiteral("insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                        "P_SURNAME, P_NAME, P_PATRNAME, P_BIRTHDATE, P_GENDER, P_LOCALID, P_SNILS, P_ENP, "
                        "DESCRIPTION, REPLACE_ROOT, REPLACE_VERSION, SIGNER_ID, XML, TEXT, TS_PERS_SIGN, TS_MO_SIGN, "
                        "TS_SEND, TS_RESPONSE, ERROR, EMDRID, REGISTRATIONDATE, PROGRAMVERSION, TRY_COUNT, "
                        "SYNC_RESPONSE, SEMD_BETA) "
                        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {d.id, d.received, QStringLiteral("MIS-") + d.id.right(8), d.kind, d.org, d.number, d.received.addDays(-1),
          d.surname, d.name, d.patronymic, d.birth, d.gender, QStringLiteral("PAT-") + d.snils.right(4), d.snils,
          QStringLiteral("77000000") + d.snils.left(8), d.description, text(d.replaceRoot),
          d.replaceRoot.isEmpty() ? null : QVariant(d.replaceVersion), d.author, registrationRequest(d), body,
          at(allSigned && !d.signs.isEmpty(), signedAt), at(d.released, signedAt.addSecs(600)),
          at(d.sent, signedAt.addSecs(900)), at(d.answered, signedAt.addSecs(960)), text(d.error), text(d.emdrid),
          d.emdrid.isEmpty() ? null : QVariant(signedAt.addSecs(960)),
          d.sent ? QVariant(QStringLiteral("НИРТ 1.0")) : null, d.sent || d.failedAttempt ? QVariant(1) : QVariant(0),
          d.failedAttempt ? QVariant(serviceErrorAnswer(QStringLiteral("Сервис временно недоступен, повторите отправку позже")))
                          : null,
          QStringLiteral("-")});

    // Each SIGNS row is stamped with the receipt time. TS_SIGN and TEXT are filled only for
    // signatures marked already made, and TEXT also stays null when sign converts to false.
    for (const Sign& s : d.signs)
        exec(tr, QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS, TS_SIGN, TEXT) values (?, ?, ?, ?, ?)"),
             {d.id, s.signer, d.received, at(s.signedAlready, signedAt),
              s.signedAlready && sign ? QVariant(sign(s.signer, body)) : null});
}

} // namespace docmaker
