/*
 * Turns a store failure code into its Russian message, and builds CryptError from a code and an
 * optional detail set in brackets before the closing full stop.
 */
#include "platform/CryptError.h"

namespace nirt {

QString systemErrorText(quint32 code)
{
    switch (code) {
    case syserr::NotFound: return QStringLiteral("Не удается найти объект или свойство.");
    case syserr::HashValue: return QStringLiteral("Неправильное значение хеша.");
    case syserr::BadKeyset: return QStringLiteral("Набор ключей не существует.");
    case syserr::Asn1BadTag: return QStringLiteral("Обнаружен недопустимый тег ASN1.");
    case syserr::InvalidMsgType: return QStringLiteral("Недопустимый тип криптографического сообщения.");
    case syserr::SignerNotFound: return QStringLiteral("Не удается найти исходного подписавшего.");
    case syserr::UnknownAlgo: return QStringLiteral("Неизвестный криптографический алгоритм.");
    case syserr::BadSignature: return QStringLiteral("Неправильная подпись.");
    case syserr::WrongPassword: return QStringLiteral("Указан неверный пароль.");
    case syserr::AccessDenied: return QStringLiteral("Отказано в доступе.");
    case syserr::Fail: return QStringLiteral("Внутренняя ошибка.");
    default: return QStringLiteral("Неизвестная ошибка.");
    }
}

namespace {
QString describe(quint32 code, const QString& detail)
{
    QString text = systemErrorText(code);
    if (!detail.isEmpty()) {
        // Drops the full stop so the detail goes inside the sentence: with detail x, "Отказано в
        // доступе." becomes "Отказано в доступе (x)."
        text.chop(1);
        text += QStringLiteral(" (") + detail + QStringLiteral(").");
    }
    return text;
}
} // namespace

// Both the exception message and systemText() hold the text with the detail, not
// systemErrorText(code) alone.
CryptError::CryptError(quint32 code, const QString& detail)
    : Error(describe(code, detail)), code_(code), text_(describe(code, detail))
{
}

} // namespace nirt
