// The registry's stored answer (EMD.SYNC_RESPONSE) read into the text of "Ошибка последней отправки".
#include "pipeline/LastSendError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = LastSendErrorText(input);
    // Never empty, and a failure never shows more of the answer than its beginning.
    if (text.isEmpty())
        std::abort();
    const QString answer = DecodeSyncResponse(input);
    if (text.size() > answer.size() + 400 && !text.startsWith(QStringLiteral("Сервис вернул ошибку!\r\n")))
        std::abort();
    return 0;
}
