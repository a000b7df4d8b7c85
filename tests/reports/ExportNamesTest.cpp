#include "MessageOf.h"
#include "ReportsSupport.h"
#include "platform/ExportNames.h"

#include <QFile>

using namespace nirt::test;

TEST(ExportNames, ValidFileNameLeavesOutTheNineForbiddenCharacters)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Отчет: 1/2?"), QStringLiteral("Отчет 12")},
        {QStringLiteral("a\"b*c/d:e<f>g?h\\i|j"), QStringLiteral("abcdefghij")},
        {QStringLiteral("Список документов. [v2]"), QStringLiteral("Список документов. [v2]")},
        {QStringLiteral("\"*/:<>?\\|"), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MakeValidFileName(in), out) << in.toStdString();
}

TEST(ExportNames, SequenceFallbackAndForbiddenOnly)
{
    ExportFolder folder;
    auto touch = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    struct Case {
        QString text;
        QString expected; // name in the export folder after the files made so far
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Статистика"), QStringLiteral("Статистика.xls")},
        {QStringLiteral("Статистика"), QStringLiteral("Статистика-0.xls")},
        {QStringLiteral("Статистика"), QStringLiteral("Статистика-1.xls")},
        {QStringLiteral("Отчет [1]"), QStringLiteral("R0.xls")},
        {QStringLiteral("Отчет [1]"), QStringLiteral("R1.xls")},
        {QStringLiteral("<>:?"), QStringLiteral(".xls")},
        {QStringLiteral("|"), QStringLiteral("-0.xls")},
    };
    for (const Case& c : cases) {
        const QString path = GetNIRTTempFileName(c.text, QStringLiteral("xls"));
        EXPECT_EQ(path, folder.nirt() + c.expected) << c.text.toStdString();
        touch(path);
    }
}

TEST(ExportNames, FolderThatCannotBeCreatedIsAnInputOutputError)
{
    ExportFolder folder;
    QFile blocker(folder.temp() + QStringLiteral("/NIRT"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const std::string message = messageOf([] { GetNIRTTempFileName(QStringLiteral("Статистика"), QStringLiteral("xls")); });
    EXPECT_NE(message.find("Ошибка ввода-вывода"), std::string::npos) << message;
}
