/*
 * Exercises the cycle of loading, changing and saving global settings inside one process, with
 * real files in a temporary folder. A test builds a storage on the fixture's file and lock name,
 * attaches TestGlobals to it, and starts with SYNC_INITIAL; later calls with SYNC_WRITE save
 * changed values, and SYNC_READ_WRITE also applies what the file holds. Many tests put something
 * unusable at the path of the file, its folder or its lock, and check that values stay in memory
 * and the obstacle stays as it was. The interface scale is state of the whole process, so a test
 * that changes it has to put it back.
 */
#include "SettingsTestSupport.h"

#include "settings/PluginGlobals.h"
#include "look/PluginUiScale.h"
#include "settings/PluginGlobalsStorage.h"

#include "TestTimeScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugin_globals_test
{
using namespace settingstest;

namespace
{
class PluginGlobalsTest : public ::testing::Test
{
protected:
    TempDir temp;
    UniqueLock lock;
    // Built from temp, so it has to be declared after it: members are initialised in the order of
    // their declaration. It is not const because one test points it elsewhere before making its
    // storage.
    juce::File settingsFile = temp.file ("Test.global.settings");

    // Reads settingsFile at the time of the call. Two calls give two independent storages that
    // meet in the same file and the same lock, as two plug-in instances would.
    std::unique_ptr<PluginGlobalsStorage> makeStorage() const
    {
        return std::make_unique<PluginGlobalsStorage> (settingsFile, lock.name);
    }

    juce::File lockFile() const { return settingsFile.getSiblingFile (lock.name); }
};

juce::StringPairArray fileValues()
{
    juce::StringPairArray v (false);
    v.set ("first", "fromFile");
    v.set ("second", "default");
    v.set ("scaleFactor", "100%");
    return v;
}

// Counts lines, not occurrences, so a message that names the path twice still counts as one
// report.
int linesNaming (const std::string& text, const juce::File& file)
{
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
        if (line.contains (file.getFullPathName()))
            ++count;
    return count;
}

bool isFifo (const juce::File& file)
{
    // lstat looks at the entry itself without opening it, so the check cannot block on a FIFO and
    // does not follow a symbolic link.
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO (status.st_mode);
}
} // namespace

TEST_F (PluginGlobalsTest, TwoStoragesChangingDifferentKeysBothKeepTheirChanges)
{
    auto storageA = makeStorage();
    auto storageB = makeStorage();
    TestGlobals a (*storageA), b (*storageB);
    a.syncGlobals (PluginGlobals::SYNC_INITIAL);
    b.syncGlobals (PluginGlobals::SYNC_INITIAL);

    a.values["second"] = "saved";
    a.syncGlobals (PluginGlobals::SYNC_WRITE);

    // By now the file has a newer "second" than b has in memory. Writing all of b's values would
    // put "default" back over "saved"; the write has to carry over "first" alone.
    b.values["first"] = "changed";
    EXPECT_TRUE (b.hasUnsavedChanges());
    b.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_FALSE (b.hasUnsavedChanges());

    const auto stored = readFileValues (settingsFile);
    EXPECT_EQ (stored["first"], "changed");
    EXPECT_EQ (stored["second"], "saved");
    EXPECT_EQ (stored["scaleFactor"], "100%");

    EXPECT_EQ (b.values["second"], "default"); // a write does not apply the file
    b.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    EXPECT_EQ (b.values["second"], "saved");
    EXPECT_EQ (b.values["first"], "changed");
}

TEST_F (PluginGlobalsTest, UnchangedStorageLeavesTheFileAlone)
{
    writeFileValues (settingsFile, [] {
        juce::StringPairArray v (false);
        v.set ("first", "one");
        v.set ("second", "two");
        v.set ("scaleFactor", "100%");
        // A key that is not among the three TestGlobals saves, to show that foreign entries do not
        // count as a difference and are not dropped.
        v.set ("otherProduct", "untouched");
        return v;
    }());
    // The whole text is compared, not the parsed values, so a rewrite that merely changed order or
    // layout would fail the test.
    const auto before = settingsFile.loadFileAsString();

    auto storage = makeStorage();
    TestGlobals globals (*storage);
    EXPECT_FALSE (globals.hasUnsavedChanges()); // nothing loaded yet
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_EQ (globals.values["first"], "one");
    EXPECT_FALSE (globals.hasUnsavedChanges());

    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    EXPECT_EQ (settingsFile.loadFileAsString(), before);
}

TEST_F (PluginGlobalsTest, FreshAccountWritesNothingUntilASecondSynchronisation)
{
    auto storage = makeStorage();
    // Two users of one storage, unlike the two storages above: the first load belongs to the
    // storage, so the second SYNC_INITIAL is no longer a first one.
    TestGlobals first (*storage), second (*storage);

    first.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_FALSE (settingsFile.exists());
    EXPECT_EQ (first.values["first"], "default");

    // With the load already done, this call finds no file and saves the complete set, which is the
    // three entries counted below.
    second.syncGlobals (PluginGlobals::SYNC_INITIAL);
    const auto stored = readFileValues (settingsFile);
    EXPECT_EQ (stored.size(), 3);
    EXPECT_EQ (stored["first"], "default");
    EXPECT_EQ (stored["second"], "default");
    EXPECT_EQ (stored["scaleFactor"], "100%");
}

TEST_F (PluginGlobalsTest, FolderInPlaceOfTheFileIsLeftAloneAndValuesStayInMemory)
{
    settingsFile.createDirectory();
    const auto inside = settingsFile.getChildFile ("keep.txt");
    inside.replaceWithText ("mine");

    auto storage = makeStorage();
    TestGlobals globals (*storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_TRUE (storage->hasLoadedOnce() == false); // the first load waits for a readable file

    // Set while the first load is still outstanding. The loop ends with another SYNC_INITIAL,
    // which must not replace the value, since there is still nothing readable to load.
    globals.values["first"] = "kept";
    for (auto mode : { PluginGlobals::SYNC_WRITE, PluginGlobals::SYNC_READ_WRITE, PluginGlobals::SYNC_INITIAL })
        globals.syncGlobals (mode);

    EXPECT_EQ (globals.values["first"], "kept");
    EXPECT_TRUE (settingsFile.isDirectory());
    EXPECT_EQ (inside.loadFileAsString(), "mine");
    EXPECT_EQ (settingsFile.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PluginGlobalsTest, FifoInPlaceOfTheFileIsLeftAloneAndNothingWaitsForIt)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so code that opens the
    // path without checking its kind would hang here.
    ASSERT_EQ (::mkfifo (settingsFile.getFullPathName().toRawUTF8(), 0600), 0);

    ::testing::internal::CaptureStderr();
    auto storage = makeStorage();
    TestGlobals globals (*storage);
    // Runs on a thread of its own so that the test can time it. The lambda uses globals by
    // reference, and this thread keeps away from it until the future is ready.
    auto synchronised = std::async (std::launch::async, [&]
    {
        globals.syncGlobals (PluginGlobals::SYNC_INITIAL); // what building an engine does
        globals.values["first"] = "kept";
        for (auto mode : { PluginGlobals::SYNC_WRITE, PluginGlobals::SYNC_READ_WRITE, PluginGlobals::SYNC_INITIAL })
            globals.syncGlobals (mode);
    });

    // Recorded before the loop below starts to free a stuck reader, so that help cannot make a
    // hang look prompt. The loop is still needed: the future's destructor waits for its thread and
    // would hang the whole run. With O_NONBLOCK the loop's own open fails at once when no reader
    // is there.
    const bool prompt = synchronised.wait_for (std::chrono::milliseconds (scaledWaitMs (5000))) == std::future_status::ready;

    // A reader stuck in opening the FIFO gets a writer, and end of file, until it gives up.
    while (synchronised.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
        if (const int fd = ::open (settingsFile.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close (fd);

    const auto error = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE (prompt) << "the synchronisations waited on the FIFO";
    EXPECT_EQ (globals.values["first"], "kept");
    EXPECT_TRUE (isFifo (settingsFile));
    // Four synchronisations met the FIFO, yet one line names it: a repeated problem is reported
    // once.
    EXPECT_EQ (linesNaming (error, settingsFile), 1) << error;
    EXPECT_NE (error.find ("is not a plain file"), std::string::npos) << error;
}

TEST_F (PluginGlobalsTest, LockIsAFileOfTheUsersOwnBesideTheSettingsFile)
{
    auto storage = makeStorage();
    TestGlobals globals (*storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

    struct stat status {};
    ASSERT_EQ (::lstat (lockFile().getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISREG (status.st_mode));
    EXPECT_EQ (status.st_uid, ::geteuid());
    // The mask covers the group and other bits: mode 0600 gives 0, while 0644 would give 044 and
    // fail.
    EXPECT_EQ (status.st_mode & 077, 0u); // no other user can open it, let alone hold it
    EXPECT_FALSE (juce::File ("/var/tmp").getChildFile (lock.name).exists());
    EXPECT_FALSE (juce::File ("/tmp").getChildFile (lock.name).exists());
}

TEST_F (PluginGlobalsTest, LockThatCannotBeTakenWritesNothingAndSaysSoOnce)
{
    writeFileValues (settingsFile, fileValues());
    const auto before = settingsFile.loadFileAsString();
    // A folder at the lock's path cannot be opened as a lock file, so the lock stays out of reach
    // for the whole test.
    ASSERT_TRUE (lockFile().createDirectory());

    ::testing::internal::CaptureStderr();
    auto storage = makeStorage();
    storage->setLockTimeoutMs (30);
    TestGlobals globals (*storage);

    // The first load reads without the lock; after it, nothing is written without it.
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_EQ (globals.values["first"], "fromFile");
    globals.values["second"] = "changed";
    for (auto mode : { PluginGlobals::SYNC_WRITE, PluginGlobals::SYNC_READ_WRITE, PluginGlobals::SYNC_WRITE })
        globals.syncGlobals (mode);
    const auto error = ::testing::internal::GetCapturedStderr();

    // Three checks belong together: the file is untouched, the change still counts as unsaved, and
    // its value is still in memory, so a later call could save it.
    EXPECT_EQ (settingsFile.loadFileAsString(), before);
    EXPECT_TRUE (globals.hasUnsavedChanges());
    EXPECT_EQ (globals.values["second"], "changed");
    EXPECT_TRUE (lockFile().isDirectory());
    EXPECT_EQ (linesNaming (error, lockFile()), 1) << error;
}

TEST_F (PluginGlobalsTest, DamagedFileIsRewrittenValidKeepingWhatParsed)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::StringPairArray expectedKept; // entries of the damaged file that survive
    };

    juce::StringPairArray truncatedKept (false);
    truncatedKept.set ("second", "fromFile");
    truncatedKept.set ("otherProduct", "keepMe");

    // The first text yields no entries, so "second" stays at its default. The second text breaks
    // off inside the value of "broken": the two complete entries before it are kept and the
    // unfinished one is dropped.
    const Case cases[] = {
        { "not settings", "not settings", juce::StringPairArray (false) },
        { "truncated mid-entry",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"second\" val=\"fromFile\"/>\n"
          "  <VALUE name=\"otherProduct\" val=\"keepMe\"/>\n  <VALUE name=\"broken\" val=\"cut off",
          truncatedKept },
    };

    for (const auto& c : cases)
    {
        settingsFile.deleteRecursively();
        settingsFile.replaceWithText (c.text);

        // A new storage for each case, because the damaged text has to be met by a first load.
        auto storage = makeStorage();
        TestGlobals globals (*storage);
        globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
        // Gives the write something to save; a storage without changes leaves its file alone.
        globals.values["first"] = "changed";
        globals.syncGlobals (PluginGlobals::SYNC_WRITE);

        // Needs the complete document to parse with its root element, so it fails if damaged text
        // is still there. An assertion, because the values read next would mean little otherwise.
        ASSERT_TRUE (fileParses (settingsFile)) << c.name;
        const auto stored = readFileValues (settingsFile);
        EXPECT_EQ (stored["first"], "changed") << c.name;
        EXPECT_EQ (stored["scaleFactor"], "100%") << c.name;
        EXPECT_FALSE (stored.containsKey ("broken")) << c.name;

        for (const auto& key : c.expectedKept.getAllKeys())
            EXPECT_EQ (stored[key], c.expectedKept[key]) << c.name << " / " << key;

        // What parsed was also applied at the first load.
        EXPECT_EQ (globals.values["second"], c.expectedKept.containsKey ("second") ? "fromFile" : "default") << c.name;
    }
}

TEST_F (PluginGlobalsTest, FailedSaveKeepsChangesUnsynchronisedAndRetries)
{
    // A plain file where the settings folder should be makes every save fail.
    const auto blocker = temp.file ("blocked");
    blocker.replaceWithText ("x");
    // Has to be set before makeStorage(), which takes the path from this member. The path now runs
    // through a plain file, so its parent folder cannot exist.
    settingsFile = blocker.getChildFile ("Test.global.settings");

    auto storage = makeStorage();
    storage->setLockTimeoutMs (50); // nor can the lock file beside it be made
    TestGlobals globals (*storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    globals.values["first"] = "pending";
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_TRUE (globals.hasUnsavedChanges());

    // Removes the obstacle but makes no folder: the next write has to create it, and still has the
    // pending change to save.
    blocker.deleteFile();
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_FALSE (globals.hasUnsavedChanges());
    EXPECT_EQ (readFileValues (settingsFile)["first"], "pending");
}

TEST_F (PluginGlobalsTest, FilelessStorageNeverTouchesTheDisc)
{
    // A default-constructed File has an empty path, which is what makes the storage fileless.
    PluginGlobalsStorage storage (juce::File(), lock.name);
    TestGlobals globals (storage);
    EXPECT_TRUE (storage.isFileless());

    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_TRUE (storage.hasLoadedOnce());
    globals.values["first"] = "memory";
    EXPECT_TRUE (globals.hasUnsavedChanges());
    // Saving here means copying into the storage's own values, which is enough to clear the
    // unsaved state.
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_FALSE (globals.hasUnsavedChanges());
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);

    EXPECT_EQ (globals.values["first"], "memory");
    EXPECT_EQ (storage.getValues()["first"], "memory");
    EXPECT_FALSE (juce::File ("/var/tmp").getChildFile (lock.name).exists());
    EXPECT_FALSE (juce::File ("/tmp").getChildFile (lock.name).exists());
}

TEST_F (PluginGlobalsTest, InterfaceScaleCountsAmongTheGlobals)
{
    auto storage = makeStorage();
    TestGlobals globals (*storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

    // Goes through PluginUiScale and not through globals.values, so the change has to be noticed
    // by comparing the current scale with the stored one.
    PluginUiScale::setScaleFactorText ("130%");
    EXPECT_TRUE (globals.hasUnsavedChanges());
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_EQ (readFileValues (settingsFile)["scaleFactor"], "130%");

    // A scale from the file that is out of range is taken as the normal size.
    writeFileValues (settingsFile, [] {
        juce::StringPairArray v (false);
        v.set ("scaleFactor", "1000%");
        return v;
    }());
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "100%");
    // The scale outlives this test, and others expect "100%" in the files they save.
    PluginUiScale::setScaleFactorText ("100%");
}

TEST_F (PluginGlobalsTest, OutsideDocumentsTheFrameworkMishandlesAreReadPromptly)
{
    struct Case
    {
        const char* name;
        // Written to disc as raw bytes, since one case holds a byte that is not valid UTF-8.
        std::string text;
        const char* expectedProblem; // a part of the line on standard error; empty: the file parses
    };

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"second\" val=\"fromFile\"/>\n";
    std::string deep;
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";

    const Case cases[] = {
        { "instruction inside the root", head + "<?x?>v</PROPERTIES>", "(a processing instruction inside the document at line 4, column 1)" },
        { "invalid lead byte at the end", head + "\xFF", "(not well-formed (invalid token) at line 4, column 1)" },
        { "nested 40,000 deep", head + deep, "(elements are nested deeper than 64 levels" },
        // A value that looks like XML the framework's writer would parse again.
        { "value holding an instruction", head + "  <VALUE name=\"other\" val=\"&lt;x&gt;&lt;?x?&gt;v&lt;/x&gt;\"/>\n</PROPERTIES>", "" },
    };

    for (const auto& c : cases)
    {
        settingsFile.deleteRecursively();
        ASSERT_TRUE (settingsFile.replaceWithData (c.text.data(), c.text.size()));

        const auto start = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        {
            // The inner block destroys the storage and the globals before the capture ends, so
            // anything they print on the way out is checked too.
            auto storage = makeStorage();
            TestGlobals globals (*storage);
            globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
            EXPECT_EQ (globals.values["second"], "fromFile") << c.name;
            globals.values["first"] = "changed";
            globals.syncGlobals (PluginGlobals::SYNC_WRITE);
        }
        const auto error = ::testing::internal::GetCapturedStderr();

        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2)) << c.name;
        // An empty expected text is found at position 0, so this check passes for the document
        // that parses; the next one then requires that nothing was printed.
        EXPECT_NE (error.find (c.expectedProblem), std::string::npos) << c.name << ": " << error;
        if (*c.expectedProblem == 0)
        {
            EXPECT_TRUE (error.empty()) << c.name << ": " << error;
        }

        ASSERT_TRUE (fileParses (settingsFile)) << c.name;
        const auto stored = readFileValues (settingsFile);
        EXPECT_EQ (stored["first"], "changed") << c.name;
        EXPECT_EQ (stored["second"], "fromFile") << c.name;
    }

    // The file still holds the result of the last case. Its escaped value has to come back as the
    // same text after a load and a save, not as elements.
    const auto stored = readFileValues (settingsFile);
    EXPECT_EQ (stored["other"], "<x><?x?>v</x>");
}
} // namespace plugin_globals_test
