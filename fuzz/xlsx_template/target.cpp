// The template reader takes any file the user puts beside the program: it must refuse what is
// not a workbook with its message, and change a workbook without crashing or hanging.
#include "platform/Error.h"
#include "platform/XlsxTemplate.h"

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto book = nirt::XlsxTemplate::fromBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        book.replace(QStringLiteral("[Условия]"), QStringLiteral("с 01.01.2024 по 31.03.2024"));
        book.insertRowCopies(2, 3);
        book.writeBlock(2, 1, {QStringList{QStringLiteral("ORG1"), QStringLiteral("12")}, QStringList{QStringLiteral("ИТОГО")}});
        (void)book.sheetXml();
    } catch (const nirt::Error&) {
        // refused with the program's message
    }
    return 0;
}
