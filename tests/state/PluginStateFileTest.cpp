/*
 * Checks how PluginStateFile moves saved states between files and processors, and what it reports
 * when that fails. The lower pair, writeStateFile and readStateFile, is tested with plain bytes,
 * on good files and on targets that must be refused. The upper pair, saveProcessorState and
 * loadProcessorState, is tested with a processor that records what it is given and with a real one
 * that can reject foreign bytes. Failures come back as a juce::Result whose message includes the
 * path concerned. Each test, and each failure case, works in a folder of its own.
 */
#include "processor/PluginStateFile.h"

#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plugin_state_file_test
{
namespace
{
// A fresh folder in the temporary directory, removed afterwards.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        // The Uuid gives each instance a new name, so test runs at the same time do not share a
        // folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orlek-state-file-test-" + juce::Uuid().toString());
        folder.createDirectory();
    }

    // Also runs when an ASSERT leaves the test early, so the folder does not stay behind.
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// Counts the state calls that reach it.
struct CountingProcessor : PluginAudioProcessor
{
    // Does not call the base class, so the bytes are never interpreted and any content is
    // accepted. It keeps a copy for comparison and leaves a report of success with one part not
    // taken, which loadProcessorState is expected to pass on.
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        ++restores;
        received = juce::MemoryBlock (data, static_cast<size_t> (sizeInBytes));
        setLastRestoreReport ({ true, { "part left out" } });
    }

    // Hands out whatever the test put in toSave; an empty block stands for a processor with
    // nothing to save.
    void getStateInformation (juce::MemoryBlock& destData) override { destData = toSave; }

    int restores = 0;
    juce::MemoryBlock received;
    juce::MemoryBlock toSave;
};

// The length comes from strlen, so the terminating zero is not part of the block.
juce::MemoryBlock bytes (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

// True for a pipe, a device or a folder, false for a regular file and for a path where nothing
// exists. A deleted pipe therefore fails the check just as one replaced by a file does.
bool isOtherThanRegular (const juce::File& file)
{
    const auto status = std::filesystem::status (file.getFullPathName().toStdString());
    return std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status);
}

struct ErrorCase
{
    const char* name;
    // Runs the failing operation in the given folder and sets pathInMessage to the path the
    // message must end with, which need not be the path passed to the operation.
    std::function<juce::Result (const juce::File& folder, juce::File& pathInMessage)> call;
    std::string text;
};

TEST (PluginStateFile, FailuresNameTheTextAndThePath)
{
    const std::vector<ErrorCase> cases {
        { "empty block", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("existing.state");
              return PluginStateFile::writeStateFile (path, {});
          }, "Refusing to write an empty state file: " },
        { "missing folder", [] (const juce::File& folder, juce::File& path) {
              // The message must name the folder that is missing, not the a.state file wanted
              // inside it.
              path = folder.getChildFile ("missing");
              return PluginStateFile::writeStateFile (path.getChildFile ("a.state"), bytes ("x"));
          }, "State file directory does not exist: " },
        { "target is a folder", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("busy");
              return PluginStateFile::writeStateFile (path, bytes ("x"));
          }, "Failed to write state file: " },
        { "target is an empty folder", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("empty-folder");
              // A separate case from the filled folder above, because an ordinary delete succeeds
              // on an empty folder. A write that clears its target first would remove it and put a
              // file there.
              path.createDirectory();
              const auto result = PluginStateFile::writeStateFile (path, bytes ("x"));
              EXPECT_TRUE (path.isDirectory());
              return result;
          }, "Failed to write state file: " },
        { "target is a pipe", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("pipe");
              // Nothing reads from this pipe, so opening it just for writing would wait for a
              // reader and hang the test.
              EXPECT_EQ (mkfifo (path.getFullPathName().toRawUTF8(), 0600), 0);
              const auto result = PluginStateFile::writeStateFile (path, bytes ("x"));
              EXPECT_TRUE (isOtherThanRegular (path)); // still the pipe, not replaced by a file
              return result;
          }, "Failed to write state file: " },
        { "reading a device", [] (const juce::File&, juce::File& path) {
              // This device supplies zeros without end, so a read that continued to the end of the
              // file would never return.
              path = juce::File ("/dev/zero");
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "Failed to read state file: " },
        { "missing file", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("missing.state");
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "State file does not exist: " },
        { "folder", [] (const juce::File& folder, juce::File& path) {
              // The folder does exist, yet the same message is expected: for reading, only a file
              // counts as a state file.
              path = folder;
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "State file does not exist: " },
        { "empty path", [] (const juce::File&, juce::File& path) {
              // A default juce::File has an empty path, so the expected message ends right after
              // the colon and space.
              path = juce::File();
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "State file does not exist: " },
        { "zero bytes", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("empty.state");
              path.create();
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "State file is empty: " },
        { "larger than the cap", [] (const juce::File& folder, juce::File& path) {
              path = folder.getChildFile ("huge.state");
              // The file must exist before resize_file can change its length. It becomes one byte
              // longer than maxStateFileBytes, the smallest size over the cap.
              path.create();
              // Sparse, so nothing of that size is written.
              std::filesystem::resize_file (path.getFullPathName().toStdString(),
                                            static_cast<std::uintmax_t> (PluginStateFile::maxStateFileBytes + 1));
              juce::MemoryBlock data;
              return PluginStateFile::readStateFile (path, data);
          }, "Failed to read state file: " },
    };

    for (const auto& c : cases)
    {
        // Built anew in each round, so what one case creates, such as the pipe, cannot affect the
        // next.
        TemporaryFolder temporary;
        const auto existing = temporary.folder.getChildFile ("existing.state");
        ASSERT_TRUE (existing.replaceWithText ("old contents"));
        const auto busy = temporary.folder.getChildFile ("busy");
        // Creating the nested file also creates busy as its parent, which makes busy a folder that
        // is not empty.
        ASSERT_TRUE (busy.getChildFile ("inside").create().wasOk());

        juce::File path;
        const auto result = c.call (temporary.folder, path);

        EXPECT_TRUE (result.failed()) << c.name;
        // Compares the whole message, so extra words or a different path fail the case.
        EXPECT_EQ (result.getErrorMessage().toStdString(), c.text + path.getFullPathName().toStdString()) << c.name;

        // Failed writes leave what was there and create nothing.
        EXPECT_EQ (existing.loadFileAsString(), "old contents") << c.name;
        EXPECT_TRUE (busy.getChildFile ("inside").existsAsFile()) << c.name;
        // Shows that a write does not create the missing parent folder on its own.
        EXPECT_FALSE (temporary.folder.getChildFile ("missing").exists()) << c.name;
    }
}

TEST (PluginStateFile, WriteReplacesAndReadBringsBackTheSameBytes)
{
    TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("state.bin");
    ASSERT_TRUE (file.replaceWithText ("a much longer old content than the new one"));

    juce::MemoryBlock written;
    // Takes the first byte of i in memory, on a little-endian machine its lowest. The 1000 bytes
    // then run from 0 to 255 and start over at i = 256, so zeros and every other byte value pass
    // through the file.
    for (int i = 0; i < 1000; ++i)
        written.append (&i, 1);

    ASSERT_TRUE (PluginStateFile::writeStateFile (file, written).wasOk());
    // Starts with five old bytes, so a read that appended instead of replacing would give 1005
    // bytes and fail the comparison.
    juce::MemoryBlock read ("stale", 5);
    ASSERT_TRUE (PluginStateFile::readStateFile (file, read).wasOk());
    EXPECT_EQ (read, written);

    // Only the target remains in the folder: the temporary file took its place.
    EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts again with hidden files included, so a temporary file left under a hidden name would
    // show up.
    EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (PluginStateFile, ProcessorGetsTheBytesOnlyWhenTheFileIsRead)
{
    TemporaryFolder temporary;
    CountingProcessor processor;

    // The file does not exist, so the load must fail before setStateInformation is reached and
    // restores stays 0.
    EXPECT_TRUE (PluginStateFile::loadProcessorState (processor, temporary.folder.getChildFile ("none")).failed());
    EXPECT_EQ (processor.restores, 0);

    // Any bytes are handed over; what they mean is the processor's business, and
    // what it could not take comes back with the result.
    processor.toSave = bytes ("not a saved state");
    const auto file = temporary.folder.getChildFile ("any.state");
    ASSERT_TRUE (PluginStateFile::saveProcessorState (processor, file).wasOk());
    juce::StringArray notTaken;
    EXPECT_TRUE (PluginStateFile::loadProcessorState (processor, file, &notTaken).wasOk());
    EXPECT_EQ (processor.restores, 1);
    EXPECT_EQ (processor.received, processor.toSave);
    // The text comes from the report set in CountingProcessor::setStateInformation. The load still
    // succeeds, so callers learn of parts left out through this list and not through the result.
    EXPECT_EQ (notTaken, juce::StringArray ("part left out"));

    // An empty state is never written.
    processor.toSave.reset();
    // The file already holds the 17 bytes saved above; the refused save must neither empty nor
    // remove it.
    EXPECT_TRUE (PluginStateFile::saveProcessorState (processor, file).failed());
    EXPECT_EQ (file.getSize(), static_cast<juce::int64> (std::strlen ("not a saved state")));
}

// A processor that ignores the bytes makes the load fail; its own state loads.
TEST (PluginStateFile, LoadFailsWhenTheProcessorIgnoresTheFile)
{
    TemporaryFolder temporary;
    // The real processor is needed here, since CountingProcessor accepts any bytes.
    PluginAudioProcessor processor;

    const auto foreign = temporary.folder.getChildFile ("foreign.state");
    // Writing succeeds because the content is not examined at this stage; the bytes are turned
    // down only when loaded.
    ASSERT_TRUE (PluginStateFile::writeStateFile (foreign, bytes ("bytes of some other program")).wasOk());
    const auto result = PluginStateFile::loadProcessorState (processor, foreign);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (foreign.getFullPathName()));

    const auto own = temporary.folder.getChildFile ("own.state");
    ASSERT_TRUE (PluginStateFile::saveProcessorState (processor, own).wasOk());
    // Uses the processor that has just refused the foreign bytes, so an earlier failure must not
    // carry over into the result of the next load.
    EXPECT_TRUE (PluginStateFile::loadProcessorState (processor, own).wasOk());
}
} // namespace
} // namespace plugin_state_file_test
