#pragma once
#include <QString>

class QIODevice;

// Standard base64 (padded, one line) of every byte of inStr from its current position to its end.
QString EncodeBase64_Stream(QIODevice& inStr);
