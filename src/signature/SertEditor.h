#pragma once
#include <QByteArray>
#include <QString>

class QLineEdit;

// The certificate part of the user editor: the edited SERT value ("Сертификат ЭП") and the two
// read-only boxes that show it. The editor implements it; the handlers below do the work.
class SertEditor {
public:
    virtual ~SertEditor() = default;
    virtual QByteArray sert() const = 0;
    virtual void setSert(const QByteArray& value) = 0;
    virtual void setRutokenText(const QString& text) = 0;   // edSERTRutoken
    virtual void setCryptoProText(const QString& text) = 0; // edSERTCryptoPro
};

// Fills the two boxes from the edited SERT.
void EnDisSert(SertEditor& ed);
// "Выбрать...": a certificate of the inserted tokens, refused when it has expired.
void btnSertClick(SertEditor& ed);
// "Загрузить...": the whole content of a DER certificate file.
void btnLoadSertClick(SertEditor& ed);
// "Показать": writes the store certificate into the user's export folder and opens it.
void btnShowSertClick(SertEditor& ed);
