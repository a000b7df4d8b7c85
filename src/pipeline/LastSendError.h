#pragma once
#include <QByteArray>
#include <QString>

// The registry's answer to the last send attempt (EMD.SYNC_RESPONSE, UTF-8 SOAP).

// The answer as the user sees it: decoded from UTF-8, every character that Windows-1251 lacks
// (an invalid byte sequence included) as one "?".
QString DecodeSyncResponse(const QByteArray& syncResponse);

// What "Ошибка последней отправки" tells about the answer: no error, the registry's first
// error, or why the answer could not be read followed by its first 500 characters.
// Never raises.
QString LastSendErrorText(const QByteArray& syncResponse);

// Shows that text in a warning box captioned "Ошибка последней отправки".
void ShowLastSendError(const QByteArray& syncResponse);
