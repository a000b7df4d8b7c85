#include "MessageOf.h"
#include "app/Config.h"
#include "pipeline/RegistrySettings.h"
#include "pipeline/SigningRun.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nirt::test::messageOf;

TEST(RunProgressDialog, ShowsTheCountAndStopsAfterOtmena)
{
    const auto progress = makeProgressDialog(QStringLiteral("Подписать все"));
    EXPECT_TRUE(progress->proceed(0, 3)); // a short run shows nothing
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());

    EXPECT_TRUE(progress->proceed(12, 340));
    QProgressDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Подписать все"));
    EXPECT_EQ(dialog->labelText(), QStringLiteral("12 из 340"));
    const QString shot = qEnvironmentVariable("NIRT_SCREENSHOT");
    if (!shot.isEmpty())
        dialog->grab().save(shot);
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
    cancel->click();
    EXPECT_FALSE(progress->proceed(13, 340));
}

TEST(RegistrySettingsFile, DefaultsAndARefusedClientIdentifier)
{
    QTemporaryDir dir;
    nirt::setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT")));
    const RegistrySettings defaults = ReadRegistrySettings();
    EXPECT_EQ(defaults.serviceNamespace, QStringLiteral("http://registry.example/iehr/emdr/service/"));
    EXPECT_TRUE(IsCanonicalGuid(defaults.clientEntityId));
    EXPECT_EQ(defaults.regionalServerAddress, QStringLiteral("10.0.0.1"));

    WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("emdr.example.org"));
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    WriteRegIni({}, QStringLiteral("RegionalServerAddress"), QStringLiteral("10.20.30.40"));
    const RegistrySettings set = ReadRegistrySettings();
    EXPECT_EQ(set.serviceNamespace, QStringLiteral("http://emdr.example.org/iehr/emdr/service/"));
    EXPECT_EQ(set.clientEntityId, QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    EXPECT_EQ(set.regionalServerAddress, QStringLiteral("10.20.30.40"));

    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    const std::string m = messageOf([] { ReadRegistrySettings(); });
    EXPECT_NE(m.find("RegistryClientEntityId"), std::string::npos) << m;
    EXPECT_NE(m.find("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), std::string::npos) << m;

    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    WriteRegIni({}, QStringLiteral("RegistryServiceNamespace"), QStringLiteral("bad host/\">"));
    EXPECT_NE(messageOf([] { ReadRegistrySettings(); }).find("RegistryServiceNamespace"), std::string::npos);
    nirt::setExecutablePathForConfig({});
}
