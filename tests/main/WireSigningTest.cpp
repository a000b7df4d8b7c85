/*
 * Checks that wiring the signing into a main window fills its sign, sign-all and send actions with
 * no error and no box. It also checks that a client identifier in the ini file that is not a
 * canonical GUID sets CreateError. Each test points the configuration at its own temporary folder.
 */
#include "app/Config.h"
#include "app/Session.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "platform/ScriptedUi.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The configuration file of a program in a folder of its own.
struct ConfigFolder {
    QTemporaryDir dir;
    // Points the configuration at an executable named NIRT inside the temporary folder, so values
    // written by WriteRegIni go there; the destructor passes an empty path again.
    ConfigFolder() { nirt::setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT"))); }
    ~ConfigFolder() { nirt::setExecutablePathForConfig({}); }
};

} // namespace

TEST(WireSigning, PlugsTheSigningButtonsIn)
{
    ConfigFolder config;
    nirt::ScriptedUi ui;
    // CreateError is a global flag that wiring sets on failure, so each test clears it before
    // wiring.
    CreateError = false;
    TfmMain main;
    nirt::wiring::wireSigning(main);
    EXPECT_FALSE(CreateError);
    EXPECT_TRUE(main.actions.sign && main.actions.signAll && main.actions.send);
    EXPECT_TRUE(ui.shown.isEmpty());
}

TEST(WireSigning, AClientIdentifierThatIsNoCanonicalGuidStopsTheStart)
{
    ConfigFolder config;
    WriteRegIni({}, QStringLiteral("RegistryClientEntityId"), QStringLiteral("not-a-guid"));
    CreateError = false;
    TfmMain main;
    nirt::wiring::wireSigning(main);
    EXPECT_TRUE(CreateError);
    // Cleared again so the failure this test provokes does not carry into later tests.
    CreateError = false;
}
