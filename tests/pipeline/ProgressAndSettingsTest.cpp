/*
 * Checks two things. First, the dialog from makeProgressDialog stays hidden for a short run, shows
 * its title and a "done из total" label for a long one, and makes proceed answer false once its
 * cancel button is clicked. Second, the registry settings read from the config file: both identity
 * keys start absent, so only ReadRegistrySettings refuses and names them. A bare namespace host is
 * widened into a service URL, and malformed values are refused by both readers. The config path
 * must be pointed into the temporary directory before configFilePath is asked, and it is reset at
 * the end.
 */
#include "MessageOf.h"
#include "app/Config.h"
#include "pipeline/RegistrySettings.h"
#include "pipeline/SigningRun.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using nirt::test::messageOf;

TEST(RunProgressDialog, ShowsTheCountAndStopsAfterOtmena)
{
    const auto progress = makeProgressDialog(QStringLiteral("Подписать все"));
    EXPECT_TRUE(progress->proceed(0, 3)); // a short run shows nothing
    // Every top-level widget is scanned: none may be a visible QProgressDialog after proceed(0,
    // 3).
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());

    // With a total of 340 the dialog appears; proceed still answers true because nothing has been
    // cancelled.
    EXPECT_TRUE(progress->proceed(12, 340));
    QProgressDialog* dialog = nullptr;
    // If several progress dialogs exist, the last one listed is taken.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Подписать все"));
    // The label is "<done> из <total>": done 12 and total 340 give "12 из 340".
    EXPECT_EQ(dialog->labelText(), QStringLiteral("12 из 340"));
    // Only when NIRT_SCREENSHOT names a file is the dialog saved there as an image; otherwise this
    // step is skipped.
    const QString shot = qEnvironmentVariable("NIRT_SCREENSHOT");
    if (!shot.isEmpty())
        dialog->grab().save(shot);
    // findChild returns the first QPushButton below the dialog, which must be its cancel button.
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
    // After the click, the very next proceed call answers false, whatever the counts.
    cancel->click();
    EXPECT_FALSE(progress->proceed(13, 340));
}

TEST(RegistrySettingsFile, TheIdentityKeysHaveNoBuiltInValueAndWrongOnesAreRefused)
{
    // The directory is empty and is removed at the end of scope, so each run starts without a
    // config file.
    QTemporaryDir dir;
    // configFilePath is derived from this path, so the file lands inside the temporary directory.
    nirt::setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT")));
    const std::string file = nirt::configFilePath().toStdString();
    // The head and tail frame every "missing key" message; the head embeds the file's own path,
    // and the middle names the keys.
    const std::string head = "Запрос не может быть подготовлен для отправки в НИРТ: в файле " + file + " (раздел [MAIN]) не ";
    const std::string tail = ", выдаваемые оператором реестра. Обратитесь к администратору!";

    // Absent: the start goes on, completing a request stops naming what is missing.
    EXPECT_EQ(messageOf([] { CheckGivenRegistrySettings(); }), "<no error>");
    // With both keys absent, one message names both of them.
    EXPECT_EQ(messageOf([] { ReadRegistrySettings(); }),
              head + "заданы параметры RegistryClientEntityId и RegistryServiceNamespace" + tail);
    // WriteRegIni writes a single key; each step below changes one key and keeps the rest.
    WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("emdr.example.org"));
    EXPECT_EQ(messageOf([] { ReadRegistrySettings(); }), head + "задан параметр RegistryClientEntityId" + tail);
    // A value of spaces alone counts as absent.
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("  "));
    EXPECT_EQ(messageOf([] { ReadRegistrySettings(); }), head + "задан параметр RegistryClientEntityId" + tail);

    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    RegistrySettings set = ReadRegistrySettings();
    EXPECT_EQ(set.serviceNamespace, QStringLiteral("http://emdr.example.org/iehr/emdr/service/"));
    EXPECT_EQ(set.clientEntityId, QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    EXPECT_EQ(set.regionalServerAddress, QString()); // none: no server matches it
    // RegionalServerAddress is optional and is returned exactly as written.
    WriteRegIni({}, QStringLiteral("RegionalServerAddress"), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(ReadRegistrySettings().regionalServerAddress, QStringLiteral("10.20.30.40"));

    // Given but wrong: refused at start already.
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // The same uppercase identifier is fed to both readers; each refusal must name the key and
    // quote the value.
    for (const auto& read : {std::function<void()>([] { ReadRegistrySettings(); }), std::function<void()>(CheckGivenRegistrySettings)}) {
        const std::string m = messageOf(read);
        EXPECT_NE(m.find("RegistryClientEntityId"), std::string::npos) << m;
        EXPECT_NE(m.find("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), std::string::npos) << m;
    }
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    // A namespace holding a space, a quote and an angle bracket is refused by both readers.
    WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("bad host/\">"));
    EXPECT_NE(messageOf([] { ReadRegistrySettings(); }).find("RegistryServiceNamespace"), std::string::npos);
    EXPECT_NE(messageOf([] { CheckGivenRegistrySettings(); }).find("RegistryServiceNamespace"), std::string::npos);
    // The path is reset so that later tests do not read from this deleted directory.
    nirt::setExecutablePathForConfig({});
}
