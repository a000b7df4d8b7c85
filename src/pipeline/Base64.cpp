/*
 * Reads the device's remaining bytes at once; base64 text is ASCII.
 */
#include "pipeline/Base64.h"

#include <QIODevice>

QString EncodeBase64_Stream(QIODevice& inStr)
{
    return QString::fromLatin1(inStr.readAll().toBase64());
}
