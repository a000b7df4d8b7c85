#pragma once
#include "platform/OpenSsl.h"

#include <QByteArray>
#include <QString>

namespace demo {

// Whom a demo certificate names.
struct Person {
    QString surname, name, patronymic;
    QString position;
    QString organisation; // full name
    QString ogrn;         // registration number, only for those who sign for the organisation
};

struct DemoCertificate {
    nirt::ossl::X509Ptr cert;
    nirt::ossl::PkeyPtr key;
    QByteArray der;
    QString serialText; // colon-separated lower-case hex pairs, as a token's certificate text has them
};

// A certification authority that lives only while the demo is built: its key is never written.
// Keys are GOST R 34.10-2012 (256 bit); certificates are valid from yesterday for two years.
class DemoAuthority {
public:
    DemoAuthority();
    DemoCertificate issue(const Person& person) const;

private:
    DemoCertificate own_;
};

} // namespace demo
