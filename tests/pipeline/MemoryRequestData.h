#pragma once
#include "pipeline/PrepareXML.h"

#include <QHash>

// The database of a request completion answered from memory.
class MemoryRequestData final : public RequestData {
public:
    QString previous;                     // EMDRID of the earlier registration
    QHash<QString, QByteArray> signatures; // signer localId -> SIGNS.TEXT
    int reads = 0;

    QString previousRegistryNumber(const EmdRow&) override
    {
        ++reads;
        return previous;
    }
    QByteArray signature(const QString&, const QString& signerId) override
    {
        ++reads;
        return signatures.value(signerId);
    }
};
