/*
 * Tests the lock that guards the settings file, first between two lock objects in one process and
 * then with paths where no lock file can be made. A call to enter() takes a timeout in
 * milliseconds and returns whether the lock is held; after a failure getProblem() says why.
 * Successful entries are counted, so each needs its own exit().
 */
#include "SettingsTestSupport.h"

#include "settings/PluginSettingsLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plugin_settings_lock_test
{
using namespace settingstest;

TEST (PluginSettingsLock, TwoLocksOnOneFileExcludeEachOtherInOneProcess)
{
    // Plug-in instances share a process: their storages must still take turns.
    TempDir temp;
    const auto path = temp.file ("Orlek-settings-test");
    // Two objects on the same path. POSIX record locks belong to a process, so on their own they
    // would let both in.
    PluginSettingsLock first (path), second (path);

    ASSERT_TRUE (first.enter (0));
    EXPECT_TRUE (first.enter (0)); // the holder may enter again
    EXPECT_FALSE (second.enter (30));
    EXPECT_NE (second.getProblem().indexOf ("held elsewhere"), -1) << second.getProblem();

    first.exit();
    // Two entries and one exit leave a count of one, so the other object is still kept out; the
    // second exit frees the lock.
    EXPECT_FALSE (second.enter (0)); // still held once
    first.exit();
    EXPECT_TRUE (second.enter (0));
    // A successful entry also clears the message left by the earlier failures.
    EXPECT_TRUE (second.getProblem().isEmpty());
    second.exit();
}

TEST (PluginSettingsLock, LockThatCannotBeTakenIsNotHeldAndSaysWhy)
{
    struct Case
    {
        const char* name;
        void (*make) (const juce::File& path);
        const char* problem;
        // Tells whether the obstacle is still there after the failed attempt: the lock must not
        // remove or replace what it finds.
        bool (*leftAlone) (const juce::File& path);
    };
    const Case cases[] = {
        { "a folder at its path", [] (const juce::File& p) { p.createDirectory(); }, "cannot be opened",
          [] (const juce::File& p) { return p.isDirectory(); } },
        { "a FIFO at its path", [] (const juce::File& p)
          {
              // The folder is not there yet, and mkfifo does not create missing parents.
              p.getParentDirectory().createDirectory();
              ::mkfifo (p.getFullPathName().toRawUTF8(), 0600);
          },
          "not a plain file",
          [] (const juce::File& p)
          {
              struct stat status {};
              return ::lstat (p.getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO (status.st_mode);
          } },
        { "a plain file where its folder should be", [] (const juce::File& p) { p.getParentDirectory().replaceWithText ("x"); },
          "folder cannot be made", [] (const juce::File& p) { return p.getParentDirectory().loadFileAsString() == "x"; } },
    };

    for (const auto& c : cases)
    {
        TempDir temp;
        // The folder in between is left unmade so that a case can put a plain file in its place.
        const auto path = temp.dir.getChildFile ("folder").getChildFile ("Orlek-settings-test");
        c.make (path);

        PluginSettingsLock lock (path);
        EXPECT_FALSE (lock.enter (30)) << c.name;
        EXPECT_NE (lock.getProblem().indexOf (c.problem), -1) << c.name << ": " << lock.getProblem();
        EXPECT_TRUE (c.leftAlone (path)) << c.name;
    }
}
} // namespace plugin_settings_lock_test
