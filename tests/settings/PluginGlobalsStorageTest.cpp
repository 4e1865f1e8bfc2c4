/*
 * Checks the settings storage across process boundaries: merging with what another process saved,
 * waiting for a lock it holds, and staying off the disc in unit-test mode. ChildRun starts this
 * test binary again with a mode name and passes paths and lock names in environment variables;
 * results come back as an exit code and as files. The parent has to call finish() before it reads
 * what the child saved.
 */
#include "SettingsTestSupport.h"

#include "settings/PluginGlobals.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

namespace plugin_globals_storage_test
{
using namespace settingstest;

namespace
{
juce::StringPairArray pairs (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::StringPairArray result (false);
    for (const auto& [key, value] : entries)
        result.set (key, value);
    return result;
}
} // namespace

TEST (PluginGlobalsStorage, SecondProcessChangesAreMergedNotOverwritten)
{
    TempDir temp;
    UniqueLock lock;
    const auto file = temp.file ("Shared.global.settings");

    PluginGlobalsStorage storage (file, lock.name);
    TestGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    // Changed in memory before the child saves, so this process holds an unsaved "first" and an
    // outdated "second" when it writes.
    globals.values["first"] = "changed";

    ChildRun child ("writeSecond", { { "ORLEK_CHILD_FILE", file.getFullPathName() }, { "ORLEK_CHILD_LOCK", lock.name } });
    ASSERT_TRUE (child.started);
    ASSERT_EQ (child.finish(), 0);
    EXPECT_EQ (readFileValues (file)["second"], "saved");

    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    // A write puts the changed key over the file's present content: "first" comes from here, and
    // the child's "saved" is not replaced by the older value still in memory.
    const auto stored = readFileValues (file);
    EXPECT_EQ (stored["first"], "changed");
    EXPECT_EQ (stored["second"], "saved");

    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    EXPECT_EQ (globals.values["second"], "saved");
}

TEST (PluginGlobalsStorage, LockHeldByAnotherProcessTimesOutThenRetries)
{
    TempDir temp;
    UniqueLock lock;
    const auto file = temp.file ("Locked.global.settings");
    const auto marker = temp.file ("locked");
    const auto release = temp.file ("release");
    writeFileValues (file, pairs ({ { "first", "fromFile" }, { "second", "default" }, { "scaleFactor", "100%" } }));
    const auto before = file.loadFileAsString();

    // The lock of the user's own beside the settings file, held by another process.
    ChildRun holder ("holdLock", { { "ORLEK_CHILD_LOCK_FILE", file.getSiblingFile (lock.name).getFullPathName() },
                                   { "ORLEK_CHILD_MARKER", marker.getFullPathName() },
                                   { "ORLEK_CHILD_RELEASE", release.getFullPathName() } });
    ASSERT_TRUE (holder.started);
    // The child creates the marker after it has entered the lock, so past this line the lock is
    // held.
    ASSERT_TRUE (waitForFile (marker));

    PluginGlobalsStorage storage (file, lock.name);
    storage.setLockTimeoutMs (100);
    TestGlobals globals (storage);

    // Before the first load the file is read without the lock, and nothing is written.
    globals.values["second"] = "mine";
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_TRUE (storage.hasLoadedOnce());
    EXPECT_EQ (globals.values["first"], "fromFile");
    EXPECT_EQ (globals.values["second"], "default");

    // After it, a call that cannot take the lock does nothing at all.
    globals.values["second"] = "changed";
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (globals.values["second"], "changed");
    EXPECT_TRUE (globals.hasUnsavedChanges());

    // Has to come before finish(), which reads the child's output until the child ends; without
    // this file the child would hold the lock for 30 seconds and exit with 3.
    release.create();
    EXPECT_EQ (holder.finish(), 0);

    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_FALSE (globals.hasUnsavedChanges());
    EXPECT_EQ (readFileValues (file)["second"], "changed");
}

TEST (PluginGlobalsStorage, SharedStorageUnderUnitTestsUsesNoFile)
{
    TempDir home;

    // Both variables point into the empty folder, so a settings file made in the usual place would
    // show up there as an entry.
    ChildRun child ("unitTestsShared", { { "HOME", home.dir.getFullPathName() },
                                         { "XDG_CONFIG_HOME", home.file (".config").getFullPathName() } });
    ASSERT_TRUE (child.started);
    EXPECT_EQ (child.finish(), 0);
    EXPECT_EQ (home.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace plugin_globals_storage_test
