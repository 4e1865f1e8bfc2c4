// The saved corpus and the reproducers of earlier findings, replayed through every
// fuzz target with the normal build; and the seeds, which must read back whole.
#include "FuzzTargets.h"

#include "ara/LoudnessARADocumentController.h"
#include "files/PluginJsonReader.h"
#include "files/PluginXmlReader.h"

#include <gtest/gtest.h>

#include <chrono>

namespace fuzz_replay_test
{
namespace
{
const juce::File fuzzFolder (ORLEK_FUZZ_DIR);

// Gathers the files directly inside the two folders, without descending further. A target with no
// reproducers folder still gets its corpus, because a missing folder adds nothing.
juce::Array<juce::File> inputsOf (const juce::String& target)
{
    juce::Array<juce::File> files;
    for (const char* kind : { "corpus", "reproducers" })
        files.addArray (fuzzFolder.getChildFile (kind).getChildFile (target).findChildFiles (juce::File::findFiles, false));
    // Directory order differs between file systems; sorting makes runs visit the inputs in the
    // same order.
    files.sort();
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<orlekfuzz::Target>
{
protected:
    // Runs before each test case, but initialise() does its work only once per process.
    void SetUp() override { orlekfuzz::initialise(); }
};
} // namespace

TEST_P (FuzzReplay, SavedInputsAreReadPromptly)
{
    const auto& target = GetParam();
    const auto inputs = inputsOf (target.name);
    // With no files the loop below would pass without having read anything.
    ASSERT_FALSE (inputs.isEmpty()) << "no corpus for " << target.name;

    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();

        const auto start = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        // A finding calls abort(), so it ends the whole test program instead of failing one
        // expectation. Returning at all is the main thing tested here.
        target.run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        ::testing::internal::GetCapturedStderr();
        // The clock is read after the target returns, so a slow input is reported but a hang is
        // not cut short.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5)) << file.getFileName();
    }
}

TEST_P (FuzzReplay, SeedsFromTheProductsWritersReadBackWhole)
{
    const auto& target = GetParam();
    const auto seeds = orlekfuzz::seeds (target.name);
    ASSERT_FALSE (seeds.empty());

    // ORLEK_FUZZ_WRITE_SEEDS=1 refreshes the saved corpus from the writers.
    const bool refresh = juce::SystemStats::getEnvironmentVariable ("ORLEK_FUZZ_WRITE_SEEDS", {}) == "1";

    for (const auto& [name, bytes] : seeds)
    {
        juce::String error;
        const juce::String kind (target.name);
        // The reader is called directly because run() returns quietly on input that is refused,
        // and a broken seed would then pass unnoticed.
        if (kind == "preset" || kind == "theme")
        {
            juce::var parsed;
            error = PluginJsonReader::parse (bytes.getData(), bytes.getSize(), parsed);
            EXPECT_TRUE (parsed.isArray()) << name;
        }
        else if (kind == "state" || kind == "statefile")
        {
            EXPECT_TRUE (PluginXmlReader::parseStateTree (bytes.getData(), bytes.getSize(), error).isValid()) << name;
        }
        else if (kind == "araarchive")
        {
            juce::MemoryInputStream input (bytes, false);
            const auto decoded = LoudnessARADocumentController::decodeArchive (input, nullptr);
            EXPECT_EQ (decoded.outcome, LoudnessARADocumentController::ArchiveOutcome::complete) << name;
            EXPECT_FALSE (decoded.regionSequences.empty()) << name;
        }
        else
        {
            EXPECT_NE (PluginXmlReader::parse (bytes.getData(), bytes.getSize(), error), nullptr) << name;
        }
        EXPECT_TRUE (error.isEmpty()) << target.name << "/" << name << ": " << error;

        ::testing::internal::CaptureStderr();
        target.run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        ::testing::internal::GetCapturedStderr();

        // Comes after the run, so a seed that makes its target abort is not written to the corpus.
        if (refresh)
        {
            const auto file = fuzzFolder.getChildFile ("corpus").getChildFile (target.name).getChildFile (name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
    }
}

// The target name becomes part of the test name, where GoogleTest takes only letters, digits and
// underscores, without duplicates.
INSTANTIATE_TEST_SUITE_P (Targets, FuzzReplay, ::testing::ValuesIn (orlekfuzz::targets()),
                          [] (const auto& test) { return std::string (test.param.name); });
} // namespace fuzz_replay_test
