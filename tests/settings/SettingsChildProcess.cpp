// The second process of the settings tests: this binary started again with
// ORLEK_SETTINGS_CHILD naming what to do. It does it before any test runs and
// ends with its own exit code (0 for success).
#include "SettingsTestSupport.h"

#include "app/PluginCommandLine.h"
#include "settings/PluginGlobalsStorage.h"
#include "settings/PluginSettingsLock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace settings_child_process
{
using namespace settingstest;

namespace
{
juce::String env (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// Holds the settings lock (the lock file the parent names) until the parent
// creates the release file.
int holdLock()
{
    PluginSettingsLock lock (juce::File (env ("ORLEK_CHILD_LOCK_FILE")));

    if (! lock.enter (5000))
        return 2;

    juce::File (env ("ORLEK_CHILD_MARKER")).create();
    const bool released = waitForFile (juce::File (env ("ORLEK_CHILD_RELEASE")), 30000);
    lock.exit();
    return released ? 0 : 3;
}

// Another process's engine: loads, changes "second" and writes it.
int writeSecond()
{
    PluginGlobalsStorage storage (juce::File (env ("ORLEK_CHILD_FILE")), env ("ORLEK_CHILD_LOCK"));
    TestGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    globals.values["second"] = "saved";
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    return globals.hasUnsavedChanges() ? 4 : 0;
}

// The process's shared storage under "--unit-tests": no file, no disc.
int unitTestsShared()
{
    PluginCommandLine::setArguments ({ "--unit-tests" });
    PluginCommandLine::resetCachedPredicates();

    auto& storage = PluginGlobalsStorage::getShared();
    TestGlobals globals (storage);

    for (auto mode : { PluginGlobals::SYNC_INITIAL, PluginGlobals::SYNC_WRITE, PluginGlobals::SYNC_READ_WRITE })
    {
        globals.values["first"] = "inMemory";
        globals.syncGlobals (mode);
    }

    const bool ok = storage.isFileless() && globals.values["first"] == "inMemory" && ! globals.hasUnsavedChanges()
                    && ! PluginGlobalsStorage::getPreferredFile().exists();
    return ok ? 0 : 5;
}

class ChildEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const auto mode = env ("ORLEK_SETTINGS_CHILD");

        if (mode.isEmpty())
            return;

        int code = 1;

        if (mode == "holdLock")
            code = holdLock();
        else if (mode == "writeSecond")
            code = writeSecond();
        else if (mode == "unitTestsShared")
            code = unitTestsShared();

        std::exit (code);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ChildEnvironment());
} // namespace

// The filter the child runs with needs a test to match; these are also real checks.
TEST (PluginGlobalsStorageChild, LockNameAndFileAreTheSharedOnes)
{
    EXPECT_EQ (PluginGlobalsStorage::getLockName(), "Orlek-settings-Orlek-Gainwright");
    EXPECT_EQ (PluginGlobalsStorage::makeLockName ("My App"), "Orlek-settings-My-App");

    const auto file = PluginGlobalsStorage::getPreferredFile();
    EXPECT_EQ (file.getFileName(), "Orlek Gainwright.global.settings");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Orlek Gainwright");

    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
    {
        EXPECT_EQ (file.getParentDirectory().getParentDirectory(), juce::File (xdg));
    }
}
} // namespace settings_child_process
