#pragma once
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace nirt::store {
class Transaction;
}

namespace docmaker {

// Namespace of the registry service in the requests the outside component stores.
inline constexpr const char* kRegistryNamespace = "http://registry.example/iehr/emdr/service/";

struct Sign {
    QString signer;          // S_USER.LOCALID
    bool signedAlready = false;
};

// One received document and, for the demo, what has already happened to it.
struct Document {
    QString id;
    QString org;
    QString kind;
    QString number;
    QString author; // EMD.SIGNER_ID
    QString surname, name, patronymic;
    QDate birth;
    QString gender;
    QString snils;
    QString description;
    QDateTime received;
    QList<Sign> signs;
    QString replaceRoot;   // registry number of the document this one replaces
    int replaceVersion = 0;

    bool released = false;      // TS_MO_SIGN
    bool sent = false;          // TS_SEND
    bool answered = false;      // TS_RESPONSE
    QString emdrid;             // registered
    QString error;              // rejected
    bool failedAttempt = false; // a send attempt answered with the service's error, not sent
};

// The registration request as the medical information system hands it over: a SOAP 1.2
// envelope with the transport headers, the document, the patient, one personalSignature per
// signer (empty), and the elements the client removes before release.
QByteArray registrationRequest(const Document& d);
// The document text that employees sign, in the connection's character set (Windows-1251),
// with CR LF line breaks as the information system writes them.
QByteArray documentText(const Document& d);
// The service's answer to a failed send attempt.
QByteArray serviceErrorAnswer(const QString& message);

// Signs a text as the employee (detached PKCS#7); used for the signatures already made.
using Signer = std::function<QByteArray(const QString& localId, const QByteArray& text)>;

// Stores the document as the outside component does: the EMD row and one SIGNS row per signer.
void insertDocument(nirt::store::Transaction& tr, const Document& d, const Signer& sign = {});

} // namespace docmaker
