// The outside-component simulator: what it sends and answers for good and broken requests,
// and that its writes leave alone what the client changed meanwhile.
#include "Answers.h"
#include "Receiver.h"
#include "RequestCheck.h"
#include "TestCerts.h"
#include "RelayedDatabase.h"
#include "Relay.h"
#include "TestDatabase.h"
#include "pipeline/RequestChecks.h"
#include "Transmitter.h"
#include "store/Database.h"
#include "store/Query.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <tuple>
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <pugixml.hpp>
#include <zlib.h>

using namespace nirt;
using namespace nirt::test;

namespace {

// Signs the text with the certificate's key as a detached, binary CMS structure and returns its
// DER bytes. Because the structure is detached, the text is not inside it and a checker needs the
// TEXT column to verify it.
QByteArray cmsSign(const TestCert& c, const QByteArray& text)
{
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(c.cert.get(), c.key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    checkSsl(cms != nullptr, "CMS_sign");
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    checkSsl(i2d_CMS_bio(out.get(), cms.get()) == 1, "i2d_CMS_bio");
    return ossl::memContents(out.get());
}

// Computes the zlib CRC-32 of the bytes and returns it in decimal. crc32(0L, Z_NULL, 0) supplies
// the starting value; for "123456789" the result is "3421780262".
QString crcOf(const QByteArray& b)
{
    return QString::number(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size())));
}

// Matches a child by the part of its name after any prefix, so "ser:Body" and "Body" both match
// "Body". It returns a null node when no child matches.
pugi::xml_node byLocalName(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node n : parent.children()) {
        const char* colon = std::strchr(n.name(), ':');
        if (std::strcmp(colon ? colon + 1 : n.name(), name) == 0)
            return n;
    }
    return {};
}

// Replaces whatever the signature element held with base64 data and the given checksum.
void setSignature(pugi::xml_node signature, const QByteArray& sig, const QString& checksum)
{
    signature.remove_children();
    signature.append_child("ser:data").text().set(sig.toBase64().constData());
    signature.append_child("ser:checksum").text().set(checksum.toUtf8().constData());
}

// What a release leaves in the request: every signature with data and checksum.
enum class Damage { None, PersonalText, PersonalChecksum, PersonalStranger, NoOrgSignature, OrgText, MessageId };

// Turns a received request into a released one: every personal signature is filled in and the
// organisation's signature is added, and then exactly one thing is spoiled according to damage.
QByteArray released(const QByteArray& xml, const QByteArray& text, const TestCert& c, Damage damage)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())));
    pugi::xml_node r = byLocalName(byLocalName(doc.document_element(), "Body"), "registerDocumentRequest");
    const QByteArray good = cmsSign(c, text);
    // This signature is genuine but covers other text, so it fails only when checked against the
    // document's text.
    const QByteArray other = cmsSign(c, text + "changed");
    // A self-made certificate of the same name and serial as the employee's.
    const QByteArray stranger = damage == Damage::PersonalStranger ? cmsSign(makeCert(), text) : QByteArray();
    const QByteArray personal = damage == Damage::PersonalText ? other : damage == Damage::PersonalStranger ? stranger : good;
    // Every personalSignature element gets the same signature, so both signers carry the damage.
    // Expected errors name EMP-1 because it is the first of them.
    for (pugi::xml_node n : r.children())
        if (std::strstr(n.name(), "personalSignature"))
            setSignature(byLocalName(n, "signature"), personal,
                         damage == Damage::PersonalChecksum ? QStringLiteral("12345") : crcOf(personal));
    if (damage != Damage::NoOrgSignature) {
        // The organisation's signature goes directly after the patient element.
        pugi::xml_node org = r.insert_child_after("ser:orgSignature", byLocalName(r, "patient"));
        const QByteArray sig = damage == Damage::OrgText ? other : good;
        org.append_child("ser:data").text().set(sig.toBase64().constData());
        org.append_child("ser:checksum").text().set(crcOf(sig).toUtf8().constData());
    }
    if (damage == Damage::MessageId)
        byLocalName(r, "messageId").text().set("другой");
    // Collects pugixml's output into a QByteArray. format_raw adds no indentation, so the stored
    // XML has no added whitespace.
    struct Writer : pugi::xml_writer {
        QByteArray out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), static_cast<qsizetype>(size)); }
    } w;
    doc.save(w, "", pugi::format_raw);
    return w.out;
}

class RegistrySimTest : public ::testing::Test {
protected:
    TestDatabase db;
    // The simulator's own connection as the server user, kept apart from the client's DM
    // transaction so the two act like separate programs.
    store::Database outside;
    // One certificate with an organisation subject is stored as SERT for every user, so the same
    // key signs both the personal and the organisation signatures.
    TestCert cert = makeCert(organisationSpec());

    static CertSpec organisationSpec()
    {
        CertSpec spec;
        spec.subject = {{QStringLiteral("CN"), QStringLiteral("Главный врач")}, {QStringLiteral("OGRN"), QStringLiteral("1027700132195")}};
        return spec;
    }

    RegistrySimTest()
    {
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Протокол', 1)"));
        // The user directory: the employees and the chief who signs for the organisation, one certificate.
        for (const auto& [name, localId, right] : {std::tuple{"EMP1", "EMP-1", "-"}, std::tuple{"EMP2", "EMP-'2", "-"},
                                                   std::tuple{"CHIEF", "CHIEF", "+"}})
            db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, SIGN_ORGANIZATION, ORGANIZATION_ID, "
                                   "SERT) values (?, ?, ?, 'Имя', 'Отчество', ?, 'ORG1', ?)"),
                    {QString::fromLatin1(name), QString::fromLatin1(localId), QString::fromLatin1(name),
                     QString::fromLatin1(right), cert.der});
        outside.setDatabaseName(db.path());
        outside.setUserName(db.server().user);
        outside.setPassword(db.server().password);
        outside.open();
    }

    // A received document, released by the organisation with the given damage.
    QString releasedDocument(Damage damage, const QString& replaces = {})
    {
        sim::ReceiveOptions o;
        o.signers = {QStringLiteral("EMP-1"), QStringLiteral("EMP-'2")};
        if (!replaces.isEmpty()) {
            o.replaceRoot = replaces.section(QLatin1Char('/'), 0, 0);
            o.replaceVersion = replaces.section(QLatin1Char('/'), 1).toInt();
        }
        // The simulator receives one document, awaiting both signers.
        const QString id = sim::receive(outside, o).first();
        store::Query q(DM->Transaction);
        q.setSql(QStringLiteral("select XML, TEXT from EMD where ID=?"));
        q.open({id});
        const QByteArray xml = released(q[QStringLiteral("XML")].asBytes(), q[QStringLiteral("TEXT")].asBytes(), cert, damage);
        // The query is closed before the update so the client's open cursor is finished while the
        // row is rewritten. Setting TS_PERS_SIGN and TS_MO_SIGN marks the document as signed and
        // released.
        q.close();
        db.exec(QStringLiteral("update EMD set XML=?, TS_PERS_SIGN=current_timestamp, TS_MO_SIGN=current_timestamp where ID=?"),
                {xml, id});
        return id;
    }

    QString column(const QString& id, const QString& name)
    {
        // The client's transaction is committed first so its work is finished before the value is
        // read over the test database's connection.
        DM->Transaction.commitRetaining();
        return db.scalar(QStringLiteral("select %1 from EMD where ID=?").arg(name), {id});
    }
};

} // namespace

TEST_F(RegistrySimTest, ReceivedDocumentsWaitForTheirSigners)
{
    sim::ReceiveOptions o;
    o.signers = {QStringLiteral("EMP-1"), QStringLiteral("EMP-2")};
    o.count = 3;
    const QStringList ids = sim::receive(outside, o);
    ASSERT_EQ(ids.size(), 3);
    // Three documents with two signers each gives six unsigned SIGNS rows.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where TS_SIGN is null")), QStringLiteral("6"));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is null and SIGNER_ID='EMP-1'")),
              QStringLiteral("3"));
    // The stored request names the row and its signers; the text keeps its CR LF.
    store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select XML, TEXT from EMD where ID=?"));
    q.open({ids[1]});
    const QByteArray xml = q[QStringLiteral("XML")].asBytes();
    EXPECT_TRUE(xml.contains("<ser:messageId>" + ids[1].toUtf8() + "</ser:messageId>"));
    EXPECT_EQ(xml.count("<ser:personalSignature>"), 2);
    // The stored text must keep its CR LF line ends, because the signatures are made over those
    // exact bytes.
    EXPECT_TRUE(q[QStringLiteral("TEXT")].asBytes().contains("\r\n"));
}

TEST_F(RegistrySimTest, SendsThenAnswersEachRequestAsTheRegistryWould)
{
    const struct {
        Damage damage;
        const char* errorStart; // empty: registered
    } cases[] = {
        {Damage::None, ""},
        {Damage::PersonalText, "ЭП сотрудника не верна (EMP-1): подпись не соответствует тексту документа"},
        {Damage::PersonalChecksum, "ЭП сотрудника не верна (EMP-1): контрольная сумма не совпадает"},
        {Damage::PersonalStranger, "ЭП сотрудника не верна (EMP-1): подпись сделана не сертификатом, указанным для сотрудника"},
        {Damage::NoOrgSignature, "ЭП МО не верна: нет подписи организации"},
        {Damage::OrgText, "ЭП МО не верна: подпись не соответствует тексту документа"},
        {Damage::MessageId, "Документ не прошел форматно-логический контроль: messageId"},
    };
    // All seven documents are released before the transmitter exists, so its first pass sees every
    // one of them.
    QStringList ids;
    for (const auto& c : cases)
        ids.append(releasedDocument(c.damage));
    sim::Transmitter transmitter(outside, {});

    // A pass sends what is released and answers what was sent earlier. So the first pass only
    // sends, and every request, broken ones included, gets a synchronous "success".
    sim::PassResult first = transmitter.pass();
    EXPECT_EQ(first.attempts, 7);
    EXPECT_EQ(first.sent, 7);
    EXPECT_EQ(first.registered + first.rejected, 0);
    for (const QString& id : ids) {
        EXPECT_FALSE(column(id, QStringLiteral("TS_SEND")).isEmpty());
        EXPECT_TRUE(column(id, QStringLiteral("TS_RESPONSE")).isEmpty());
        EXPECT_EQ(column(id, QStringLiteral("TRY_COUNT")), QStringLiteral("1"));
        EXPECT_TRUE(column(id, QStringLiteral("SYNC_RESPONSE")).contains(QStringLiteral("<status>success</status>")));
    }

    // The second pass sends nothing and delivers the answers: only the undamaged document
    // registers.
    sim::PassResult second = transmitter.pass();
    EXPECT_EQ(second.attempts, 0);
    EXPECT_EQ(second.registered, 1);
    EXPECT_EQ(second.rejected, 6);
    for (int i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(column(ids[i], QStringLiteral("TS_RESPONSE")).isEmpty());
        const QString error = column(ids[i], QStringLiteral("ERROR"));
        // An empty errorStart marks the case expected to register.
        if (*cases[i].errorStart) {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(cases[i].errorStart))) << error.toStdString();
            EXPECT_TRUE(column(ids[i], QStringLiteral("EMDRID")).isEmpty());
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            // A registry number has four digits, a dash and ten digits, such as "2025-0000000042".
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{10}$")).match(column(ids[i], QStringLiteral("EMDRID"))).hasMatch());
            EXPECT_FALSE(column(ids[i], QStringLiteral("REGISTRATIONDATE")).isEmpty());
        }
    }
    // Once everything is answered, further passes neither send nor register anything.
    EXPECT_EQ(transmitter.pass().attempts + transmitter.pass().registered, 0);
}

TEST_F(RegistrySimTest, AReplacingDocumentGetsTheNextVersion)
{
    // Replacing version 3 of root "2025-0000000042" must come back registered as version 4.
    const QString id = releasedDocument(Damage::None, QStringLiteral("2025-0000000042/3"));
    sim::TransmitOptions o;
    // With immediate set, one pass both sends and answers.
    o.immediate = true;
    sim::Transmitter(outside, o).pass();
    EXPECT_EQ(column(id, QStringLiteral("EMDRID")), QStringLiteral("2025-0000000042/4"));
}

TEST_F(RegistrySimTest, InjectedFailuresLandWhereTheClientLooks)
{
    // Not accepted: the attempt is counted and answered, the request stays released, and
    // after the last attempt it is left alone.
    const QString id = releasedDocument(Damage::None);
    sim::TransmitOptions o;
    // Every send is answered with a fault, and maxTries 2 means the third pass must not try again.
    // TRY_COUNT stops at 2 and the request is never marked sent.
    o.failures.fault = 1;
    o.maxTries = 2;
    sim::Transmitter faulty(outside, o);
    for (int i = 0; i < 3; ++i)
        faulty.pass();
    EXPECT_EQ(column(id, QStringLiteral("TRY_COUNT")), QStringLiteral("2"));
    EXPECT_TRUE(column(id, QStringLiteral("TS_SEND")).isEmpty());
    EXPECT_TRUE(column(id, QStringLiteral("SYNC_RESPONSE")).contains(QStringLiteral("Fault")));

    // A transient rejection is one the client's "clear errors" condition takes up.
    db.exec(QStringLiteral("update EMD set TRY_COUNT=0 where ID=?"), {id});
    // The options are cleared, so the fault injection and the limit of two tries no longer apply.
    o = {};
    o.failures.transient = 1;
    o.immediate = true;
    sim::Transmitter(outside, o).pass();
    const QString error = column(id, QStringLiteral("ERROR"));
    // Either of these texts counts as transient for the client.
    EXPECT_TRUE(error == QStringLiteral("Непредвиденная ошибка") ||
                error.startsWith(QStringLiteral("Сервис предоставляющей ИС не доступен")))
        << error.toStdString();
}

TEST_F(RegistrySimTest, LeavesAloneWhatTheClientClearedOrDeletedMeanwhile)
{
    const QString cleared = releasedDocument(Damage::None);
    const QString deleted = releasedDocument(Damage::None);
    sim::Transmitter transmitter(outside, {});
    // The first pass sends both documents; their answers are still pending.
    transmitter.pass();
    // The client clears one error-free sent row back to released and deletes the other
    // before the answer comes; the answer pass must not resurrect or answer them.
    db.exec(QStringLiteral("update EMD set TS_SEND=null, SYNC_RESPONSE=null, TRY_COUNT=0 where ID=?"), {cleared});
    // SIGNS rows go before the EMD row that they refer to.
    db.exec(QStringLiteral("delete from SIGNS where EMDID=?"), {deleted});
    db.exec(QStringLiteral("delete from EMD where ID=?"), {deleted});
    sim::PassResult r = transmitter.pass();
    EXPECT_EQ(r.registered, 0);
    // The cleared row counts as released again and is sent afresh, but the answer meant for its
    // earlier send must not land on it.
    EXPECT_EQ(r.attempts, 1); // the cleared one is sent anew
    EXPECT_TRUE(column(cleared, QStringLiteral("TS_RESPONSE")).isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where ID=?"), {deleted}), QStringLiteral("0"));
}

TEST(RegistrySimCheck, MalformedRequestsAreRejectedNotCrashed)
{
    // The inputs are empty bytes, non-XML, mismatched tags, a document declaring an internal
    // entity, and an envelope with an empty request. Each must yield an error no longer than 255
    // characters.
    for (const QByteArray& xml : {QByteArray(), QByteArray("not xml"), QByteArray("<a><b></a>"),
                                  QByteArray("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><Envelope><Body>&a;</Body></Envelope>"),
                                  QByteArray("<Envelope><Body><registerDocumentRequest/></Body></Envelope>")}) {
        const QString error = sim::checkRequest(xml, "text", QStringLiteral("ID"));
        EXPECT_FALSE(error.isEmpty()) << xml.constData();
        EXPECT_LE(error.size(), 255);
    }
}

TEST_F(RegistrySimTest, ARowTheClientHoldsIsTakenUpOnTheNextPass)
{
    const QString held = releasedDocument(Damage::None);
    const QString free = releasedDocument(Damage::None);
    // The client holds the row as a signing does between its check and its commit.
    store::Query lock(DM->Transaction);
    // The client's transaction locks the row and keeps the lock until the commit below.
    lock.setSql(QStringLiteral("select ID from EMD where ID=? with lock"));
    lock.open({held});
    sim::Transmitter transmitter(outside, {});
    const sim::PassResult first = transmitter.pass();
    // Only the free row is sent; the held one is skipped without being marked or counted as a
    // failure.
    EXPECT_EQ(first.sent, 1);
    lock.close();
    // Committing releases the lock, so the next pass takes the held row up.
    DM->Transaction.commitRetaining();
    EXPECT_TRUE(column(held, QStringLiteral("TS_SEND")).isEmpty());
    EXPECT_FALSE(column(free, QStringLiteral("TS_SEND")).isEmpty());
    EXPECT_EQ(transmitter.pass().sent, 1);
    EXPECT_FALSE(column(held, QStringLiteral("TS_SEND")).isEmpty());
}

TEST_F(RegistrySimTest, TheClientChecksARequestAsTheSimulatorAnswersIt)
{
    const struct {
        Damage damage;
        bool personalRefused; // the client refuses to add the organisation's signature
    } cases[] = {{Damage::None, false},           {Damage::PersonalText, true},    {Damage::PersonalChecksum, true},
                 {Damage::PersonalStranger, true}, {Damage::NoOrgSignature, false}, {Damage::OrgText, false},
                 {Damage::MessageId, false}};
    // The client's view of ORG1's signers is read once and passed to both checkers, so they judge
    // against the same directory.
    const SignerDirectory signers = ReadSignerDirectory(DM->Transaction, QStringLiteral("ORG1"), nullptr);
    for (const auto& c : cases) {
        const QString id = releasedDocument(c.damage);
        SCOPED_TRACE(id.toStdString());
        store::Query q(DM->Transaction);
        q.setSql(QStringLiteral("select XML, TEXT from EMD where ID=?"));
        q.open({id});
        const QByteArray xml = q[QStringLiteral("XML")].asBytes();
        const QByteArray text = q[QStringLiteral("TEXT")].asBytes();
        q.close();
        const QList<RequestCheck> checks = CheckRequest(xml, text, id, signers);
        // The client's first fault must be word for word what the simulator would answer.
        EXPECT_EQ(FirstFault(checks), sim::checkRequest(xml, text, id, signers));
        EXPECT_EQ(FirstFault(checks).isEmpty(), c.damage == Damage::None);
        // structure, messageId, system, clientEntityId, two signers and the organisation (checksum,
        // signature), the chain
        EXPECT_EQ(checks.size(), c.damage == Damage::NoOrgSignature ? 10 : 11);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())));
        // Only the three personal damages make the client refuse to add the organisation's
        // signature.
        EXPECT_EQ(!PersonalSignaturesRefusal(doc, text).isEmpty(), c.personalRefused);
    }
}

// The outside component outlives a server restart: the loop opens its connection again and the
// documents released afterwards are still sent and answered.
TEST_F(RegistrySimTest, TheLoopReconnectsAfterALostConnectionAndGoesOn)
{
    // The transmitter connects through a relay. Cutting the relay breaks only the simulator's
    // connection, while the client and the test database keep theirs.
    Relay relay(serverHost(db), serverPort(db));
    ASSERT_NE(relay.port(), 0);
    store::Database viaRelay;
    viaRelay.setDatabaseName(relayedPath(db, relay.port()));
    viaRelay.setUserName(db.server().user);
    viaRelay.setPassword(db.server().password);
    viaRelay.open();
    sim::TransmitOptions o;
    o.immediate = true;
    sim::Transmitter transmitter(viaRelay, o);

    const QString before = releasedDocument(Damage::None);
    QString after;
    QStringList log;
    QElapsedTimer clock;
    clock.start();
    const auto registered = [&](const QString& id) { return !column(id, QStringLiteral("EMDRID")).isEmpty(); };
    // The predicate is checked repeatedly and ends the loop when it returns true. It gives up
    // after 60 seconds; once the first document registers, it cuts the relay and releases a second
    // document, then waits for that one to register.
    sim::transmitLoop(viaRelay, transmitter, {std::chrono::milliseconds(100), std::chrono::milliseconds(100)},
                      [&] {
                          if (clock.elapsed() > 60000)
                              return true;
                          if (after.isEmpty() && registered(before)) {
                              relay.cut(); // as a server restart ends every attachment
                              after = releasedDocument(Damage::None);
                          }
                          return !after.isEmpty() && registered(after);
                      },
                      [&](const QString& line) { log << line; });
    // An empty after means the first document never registered within the time limit; the log is
    // printed to show why.
    ASSERT_FALSE(after.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(registered(after)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("connection to the database lost")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("connection to the database restored")));
}
