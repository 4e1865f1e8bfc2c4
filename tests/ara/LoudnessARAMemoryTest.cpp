// A document made and destroyed again and again, the way a host opens and
// closes projects: each time a source loads and is started (analysed), and a
// clip of it on a track loads, and what they held goes back to the system
// when the document goes, so the process's resident memory stays where it was
// after the first documents instead of climbing with every one.
#include "ARALevelsFixture.h"
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include <unistd.h>

namespace loudness_ara_memory_test
{
namespace
{
// The process's resident memory now, in bytes.
std::int64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (std::int64_t) sysconf (_SC_PAGESIZE);
}

// One document of the levels fixture, made, used and destroyed by run().
class Document : public ARALevelsTest
{
public:
    void TestBody() override {}

    void run()
    {
        auto source = addSource (makeDrumLoop (2, 48000 * 10, 48000.0), 48000.0);
        ASSERT_NE (source.target, nullptr);
        prepare (*source.target);
        ASSERT_TRUE (source.target->loaded);

        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        ASSERT_TRUE (processor.prepareARATargetLoad (source.target, false, load, reader));
        ASSERT_TRUE (processor.beginARATargetTask (source.target, ARA_TARGET_TASK_START));
        ASSERT_TRUE (waitUntil ([&] { return LoudnessARATarget::EditorTaskProtector::Lock (source.target->editorTask)->finished; }));
        source.target->followEditorTaskThread();

        auto* clip = addClip (addModification (source), addTrack ("t"), { 0.0, 8.0, 1.0, 8.0 });
        ASSERT_NE (clip, nullptr);
        prepare (*clip);
    }
};

void runDocument()
{
    Document document;
    document.run();
}
} // namespace

TEST (LoudnessARAMemory, DocumentCyclesLeaveResidentMemoryFlat)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory under a sanitiser counts its shadow memory and its allocator's caches, not the documents'";
#endif
    // The analysis workers keep their meters as long as they live, each
    // mapping in more of its meter as it measures other loudness types: two
    // of them, instead of one per hardware thread, reach their size in the
    // first documents, so that what grows afterwards is what documents keep.
    Loudness::setFastAnalysisWorkerLimit (2);
    struct RestoreLimit
    {
        ~RestoreLimit() { Loudness::setFastAnalysisWorkerLimit (0); }
    } restoreLimit;

    // The first documents leave what lives as long as the process: the
    // analysis workers and their meters, caches, the allocator's own room.
    for (int i = 0; i < 2; ++i)
    {
        runDocument();
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
    }
    const auto settled = residentBytes();

    constexpr int cycles = 6;
    std::int64_t highest = settled;
    std::string each;
    for (int i = 0; i < cycles; ++i)
    {
        runDocument();
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        const auto now = residentBytes();
        highest = std::max (highest, now);
        each += " " + std::to_string (now >> 20);
    }

    // A document's targets hold tens of megabytes (engines, meters, audio,
    // timelines): keeping even a part of each would add up cycle by cycle.
    constexpr std::int64_t allowance = 32 << 20;
    EXPECT_LT (highest - settled, allowance) << "resident after the first documents: " << (settled >> 20)
                                             << " MB; highest after " << cycles << " more: " << (highest >> 20) << " MB (after each:" << each << ")";
}
} // namespace loudness_ara_memory_test
