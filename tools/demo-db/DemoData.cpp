/*
 * Fills a new demo database inside the caller's transaction. It adds a version row and a parameter
 * row, then two organisations, five document kinds and five users, then twelve documents spread
 * over every stage from awaiting signatures to registered or rejected. Users with a key get a
 * certificate from DemoSigners::issue, and documents are signed through DemoSigners::sign. Each
 * document is stored by docmaker::insertDocument only as received and signed. Its full Document,
 * still carrying release, send and answer flags, goes into the returned list. demoUsers gives the
 * login accounts, whose passwords and key holders match the rows written here.
 */
#include "DemoData.h"

#include "DemoSigners.h"
#include "RegistryDocument.h"
#include "store/Query.h"

#include <QDateTime>
#include <QVariant>
#include <algorithm>
#include <optional>

namespace demo {

namespace {

// These texts describe the three key holders. GLAVVRACH gets the store, IVANOVA the protected
// store and PETROV the token, matching the KeyHolder each is given in fillDemoData.
const QString kStore = QStringLiteral("хранилище сертификатов");
const QString kProtectedStore = kStore + QStringLiteral(", пароль ключа ") + QLatin1String(kStoreKeyPassword);
const QString kToken = QStringLiteral("токен, PIN ") + QLatin1String(kTokenPin);

using docmaker::Document;
using docmaker::Sign;

// Runs one statement on the transaction, with parameters bound by position.
void exec(nirt::store::Transaction& tr, const QString& sql, const QVariantList& params = {})
{
    nirt::store::Query q(tr);
    q.setSql(sql);
    q.execute(params);
}

// Stored as received and signed by the employees; the release and what follows it come later,
// through the program (carryDemoDocuments).
void addDoc(nirt::store::Transaction& tr, DemoSigners& signers, const Document& d, QList<Document>& out)
{
    // The stored copy loses its release, send and answer flags, emdrid and error, but keeps
    // failedAttempt. The caller's d goes into out unchanged.
    Document received = d;
    received.released = received.sent = received.answered = false;
    received.emdrid.clear();
    received.error.clear();
    docmaker::insertDocument(tr, received,
                             [&](const QString& signer, const QByteArray& text) { return signers.sign(signer, text); });
    out.append(d);
}

} // namespace

// The site account comes first with the caller's password and no key text. The other passwords
// equal the PASSW values written in fillDemoData. SIDOROV, the only user of ORG2, is not listed.
QList<DemoUser> demoUsers(const QString& siteAccount, const QString& sitePassword)
{
    return {
        {siteAccount, sitePassword, QStringLiteral("локальный администратор (пароль из NIRT.ini)"), QStringLiteral("ORG1"), {}},
        {QStringLiteral("GLAVVRACH"), QStringLiteral("glav1"), QStringLiteral("подписывает за организацию"), QStringLiteral("ORG1"), kStore},
        {QStringLiteral("IVANOVA"), QStringLiteral("ivan1"), QStringLiteral("сотрудник, визирует"), QStringLiteral("ORG1"), kProtectedStore},
        {QStringLiteral("PETROV"), QStringLiteral("petr1"), QStringLiteral("сотрудник"), QStringLiteral("ORG1"), kToken},
    };
}

QList<Document> fillDemoData(nirt::store::Transaction& tr, const QString& siteAccount, DemoSigners& signers)
{
    QList<Document> documents;
    exec(tr, QStringLiteral("insert into DB_INFO (DB_VERSION) values (1)"));
    exec(tr, QStringLiteral("insert into SPARAMS (FIDENT, FVALUE) values ('PELMARAdress', '127.0.0.1')"));
    const struct {
        QString id, name, fullName, ogrn;
    } organisations[] = {
        {QStringLiteral("ORG1"), QStringLiteral("ГБ № 1"), QStringLiteral("Городская больница № 1"),
         QStringLiteral("1039900000128")},
        {QStringLiteral("ORG2"), QStringLiteral("ОДБ"), QStringLiteral("Областная детская больница"),
         QStringLiteral("1049900000215")},
    };
    for (const auto& o : organisations)
        exec(tr, QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values (?, ?, ?)"),
             {o.id, o.name, o.fullName});
    // Dereferences the search result unchecked; every u.org in users is ORG1 or ORG2, both present
    // in organisations.
    const auto organisation = [&](const QString& id) {
        return *std::find_if(std::begin(organisations), std::end(organisations),
                             [&](const auto& o) { return o.id == id; });
    };

    // countersigners is written to CNT_SIGNERS as a plain number per kind.
    const struct {
        const char* id;
        const char* name;
        int countersigners;
    } kinds[] = {
        {"1", "Протокол инструментального исследования", 0},
        {"2", "Направление на госпитализацию", 0},
        {"3", "Эпикриз в стационаре выписной", 1},
        {"4", "Медицинское свидетельство о рождении", 1},
        {"5", "Протокол консультации", 0},
    };
    for (const auto& k : kinds)
        exec(tr, QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values (?, ?, ?)"),
             {QString::fromLatin1(k.id), QString::fromUtf8(k.name), k.countersigners});

    // Both the site account's PASSW and, since it has no key, its SERT are written as this null
    // value.
    const QVariant null;
    const struct {
        QString name, localId, fam, im, ot, dol, localAdmin, signer, signOrg, org;
        QVariant password;
        // The site account is the only user that leaves key unset, so it is the only one without a
        // certificate.
        std::optional<KeyHolder> key = std::nullopt;
    } users[] = {
        {siteAccount, QStringLiteral("EMP-000"), QStringLiteral("Админова"), QStringLiteral("Анна"),
         QStringLiteral("Павловна"), QStringLiteral("Заведующая отделом информатизации"), QStringLiteral("+"),
         QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("ORG1"), null},
        {QStringLiteral("GLAVVRACH"), QStringLiteral("EMP-001"), QStringLiteral("Главнов"), QStringLiteral("Пётр"),
         QStringLiteral("Сергеевич"), QStringLiteral("Главный врач"), QStringLiteral("-"), QStringLiteral("+"),
         QStringLiteral("+"), QStringLiteral("ORG1"), QStringLiteral("glav1"), KeyHolder::Store},
        {QStringLiteral("IVANOVA"), QStringLiteral("EMP-101"), QStringLiteral("Иванова"), QStringLiteral("Мария"),
         QStringLiteral("Ивановна"), QStringLiteral("Врач-терапевт"), QStringLiteral("-"), QStringLiteral("+"),
         QStringLiteral("-"), QStringLiteral("ORG1"), QStringLiteral("ivan1"), KeyHolder::ProtectedStore},
        {QStringLiteral("PETROV"), QStringLiteral("EMP-102"), QStringLiteral("Петров"), QStringLiteral("Алексей"),
         QStringLiteral("Николаевич"), QStringLiteral("Врач-хирург"), QStringLiteral("-"), QStringLiteral("-"),
         QStringLiteral("-"), QStringLiteral("ORG1"), QStringLiteral("petr1"), KeyHolder::Token},
        {QStringLiteral("SIDOROV"), QStringLiteral("EMP-201"), QStringLiteral("Сидоров"), QStringLiteral("Олег"),
         QStringLiteral("Викторович"), QStringLiteral("Врач-педиатр"), QStringLiteral("+"), QStringLiteral("-"),
         QStringLiteral("+"), QStringLiteral("ORG2"), QStringLiteral("sid1"), KeyHolder::Store},
    };
    for (const auto& u : users) {
        // Stays a null QVariant for a user without a key, so SERT is then written as null.
        QVariant sert;
        if (u.key) {
            const auto& o = organisation(u.org);
            // Only those who sign for the organisation carry its registration number.
            const Person person{u.fam, u.im, u.ot, u.dol, o.fullName, u.signOrg == QLatin1String("+") ? o.ogrn : QString()};
            // Certificates are issued under LOCALID, the same ID that documents use for authors
            // and signers below.
            sert = signers.issue(u.localId, person, *u.key);
        }
        exec(tr,
             QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, LOCALADMIN, SIGNER, "
                            "SIGN_ORGANIZATION, ORGANIZATION_ID, DEPARTMENT_ID, PASSW, SERT) "
                            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {u.name, u.localId, u.fam, u.im, u.ot, u.dol, u.localAdmin, u.signer, u.signOrg, u.org,
              QStringLiteral("Поликлиника"), u.password, sert});
    }

    // Authors and signers are named by LOCALID, not by login NAME.
    const QString ivanova = QStringLiteral("EMP-101");
    const QString petrov = QStringLiteral("EMP-102");
    const QString glav = QStringLiteral("EMP-001");
    // daysAgo moves the receipt back by whole days plus daysAgo+1 hours: 0 gives one hour ago, 2
    // gives two days and three hours ago.
    const auto d = [](const char* id, const char* org, const char* kind, const char* number, const QString& author,
                      const char* surname, const char* name, const char* patronymic, QDate birth, const char* gender,
                      const char* snils, const char* description, int daysAgo, QList<Sign> signs) {
        Document doc;
        doc.id = QString::fromLatin1(id);
        doc.org = QString::fromLatin1(org);
        doc.kind = QString::fromLatin1(kind);
        doc.number = QString::fromUtf8(number);
        doc.author = author;
        doc.surname = QString::fromUtf8(surname);
        doc.name = QString::fromUtf8(name);
        doc.patronymic = QString::fromUtf8(patronymic);
        doc.birth = birth;
        doc.gender = QString::fromLatin1(gender);
        doc.snils = QString::fromLatin1(snils);
        doc.description = QString::fromUtf8(description);
        // Received some days ago, the older ones earlier in the day.
        doc.received = QDateTime::currentDateTime().addDays(-daysAgo).addSecs(-3600 * (daysAgo + 1));
        doc.signs = std::move(signs);
        return doc;
    };

    // Waiting for signatures (folder "На подпись"; the countersigned one also in "На визировании").
    addDoc(tr, signers, d("00000000-0000-4000-8000-000000000001", "ORG1", "1", "ПИ-1001", ivanova, "Смирнов", "Игорь", "Петрович",
                 {1961, 4, 12}, "1", "11223344595", "Протокол ЭКГ", 0, {{ivanova, false}}), documents);
    addDoc(tr, signers, d("00000000-0000-4000-8000-000000000002", "ORG1", "3", "ЭП-2002", petrov, "Кузнецова", "Ольга",
                 "Андреевна", {1978, 11, 3}, "2", "12345678964", "Выписной эпикриз хирургического отделения", 1,
                 {{petrov, true}, {ivanova, false}}), documents);
    addDoc(tr, signers, d("00000000-0000-4000-8000-000000000003", "ORG1", "2", "НГ-3003", petrov, "Попов", "Сергей",
                 "Иванович", {1955, 1, 30}, "1", "13579246800", "Направление на плановую госпитализацию", 1,
                 {{petrov, false}}), documents);
    // Signed by everyone, ready for the organisation's signature.
    Document ready = d("00000000-0000-4000-8000-000000000004", "ORG1", "5", "ПК-4004", ivanova, "Васильева", "Елена",
                  "Сергеевна", {1990, 6, 18}, "2", "14725836911", "Консультация кардиолога", 2, {{ivanova, true}});
    addDoc(tr, signers, ready, documents);
    Document retry = d("00000000-0000-4000-8000-000000000005", "ORG1", "1", "ПИ-5005", petrov, "Новиков", "Дмитрий",
                  "Олегович", {1983, 9, 7}, "1", "15935748622", "Протокол УЗИ брюшной полости", 2, {{petrov, true}});
    // This flag survives addDoc's reset, unlike the release, send and answer states.
    retry.failedAttempt = true;
    addDoc(tr, signers, retry, documents);
    // Released by the organisation, not sent yet.
    Document released = d("00000000-0000-4000-8000-000000000006", "ORG1", "5", "ПК-6006", ivanova, "Морозова", "Анна",
                     "Викторовна", {1969, 2, 25}, "2", "16283749533", "Консультация невролога", 3, {{ivanova, true}});
    released.released = true;
    addDoc(tr, signers, released, documents);
    // Sent, no answer yet.
    Document sent = d("00000000-0000-4000-8000-000000000007", "ORG1", "2", "НГ-7007", petrov, "Волков", "Андрей",
                 "Павлович", {1972, 12, 1}, "1", "17394857244", "Направление на консультацию", 3, {{petrov, true}});
    sent.released = sent.sent = true;
    addDoc(tr, signers, sent, documents);
    // Registered.
    Document registered = d("00000000-0000-4000-8000-000000000008", "ORG1", "3", "ЭП-8008", ivanova, "Лебедева", "Наталья",
                       "Игоревна", {1985, 8, 14}, "2", "18405968355", "Выписной эпикриз терапевтического отделения", 4,
                       {{ivanova, true}, {glav, true}});
    registered.released = registered.sent = registered.answered = true;
    // Only the registered document gets an emdrid, and addDoc clears it from the stored copy.
    registered.emdrid = QStringLiteral("2024-0000123456");
    addDoc(tr, signers, registered, documents);
    // Rejected by the registry.
    Document rejected = d("00000000-0000-4000-8000-000000000009", "ORG1", "4", "МС-9009", petrov, "Соколова", "Ирина",
                     "Дмитриевна", {1995, 3, 9}, "2", "19516079466", "Медицинское свидетельство о рождении", 5,
                     {{petrov, true}});
    rejected.released = rejected.sent = rejected.answered = true;
    rejected.error = QStringLiteral("Непредвиденная ошибка");
    addDoc(tr, signers, rejected, documents);
    Document invalid = d("00000000-0000-4000-8000-000000000010", "ORG1", "1", "ПИ-1010", ivanova, "Егоров", "Максим",
                    "Романович", {2001, 7, 21}, "1", "20627180577", "Протокол рентгенографии", 5, {{ivanova, true}});
    invalid.released = invalid.sent = invalid.answered = true;
    invalid.error = QStringLiteral("Документ не прошел форматно-логический контроль: неверный СНИЛС пациента");
    addDoc(tr, signers, invalid, documents);

    // The other organisation's documents, never listed for the first one.
    addDoc(tr, signers, d("00000000-0000-4000-8000-000000000101", "ORG2", "1", "ОД-0101", QStringLiteral("EMP-201"), "Орлов",
                 "Артём", "Ильич", {2015, 5, 5}, "1", "21738291688", "Протокол ЭКГ", 0,
                 {{QStringLiteral("EMP-201"), false}}), documents);
    addDoc(tr, signers, d("00000000-0000-4000-8000-000000000102", "ORG2", "5", "ОД-0102", QStringLiteral("EMP-201"), "Белова",
                 "София", "Андреевна", {2018, 10, 10}, "2", "22849302799", "Консультация педиатра", 2,
                 {{QStringLiteral("EMP-201"), true}}), documents);
    // All twelve Documents come back in insertion order, each with its intended stage.
    return documents;
}

} // namespace demo
