// Block processing allocates nothing in steady state.
#include "AllocationCount.h"
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/resource.h>

namespace loudness_process_block_allocation_test
{
namespace
{

LoudnessBlockRunner::Planar stereoNoise (double sampleRate, double seconds, std::uint32_t seed)
{
    const auto interleaved = testsignals::noise (2, sampleRate, seconds, 0.2, seed);
    return { testsignals::channelOf (interleaved, 2, 0), testsignals::channelOf (interleaved, 2, 1) };
}

// Runs the signal with the counter on and returns how many allocations it saw.
template <typename T>
int allocationsWhileRunning (LoudnessBlockRunner& runner, const LoudnessBlockRunner::Planar& signal, int hostBlock,
                             long long position)
{
    // The runner's own buffers are made before counting starts.
    juce::AudioBuffer<T> in (2, hostBlock);
    juce::AudioBuffer<T> out (2, hostBlock);
    auto& engine = *runner.engine;

    testsupport::AllocationCount counter;
    for (std::size_t start = 0; start + (std::size_t) hostBlock <= signal[0].size(); start += (std::size_t) hostBlock)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hostBlock; ++i)
                in.setSample (c, i, (T) signal[(std::size_t) c][start + (std::size_t) i]);

        engine.processBlockImpl<T> (engine.context, true, 2, 2, in, in, out, position + (long long) start, false);
    }
    counter.stop();
    return (int) counter.count();
}
} // namespace


//==============================================================================
TEST (LoudnessProcessBlockAllocation, SteadyStateBlocksAllocateNothing)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    constexpr double rate = 48000.0;

    for (int hostBlock : { 32, 512 })
    {
        SCOPED_TRACE (hostBlock);
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -20.0f);
        runner.prepare (rate, hostBlock, 2, 2);

        // (The counter works: an allocation of this thread is seen.)
        {
            testsupport::AllocationCount counter;
            auto probe = std::make_unique<std::vector<int>> (64);
            counter.stop();
            EXPECT_GE (counter.count(), 2);
            EXPECT_EQ (probe->size(), 64u);
        }

        // Warm-up: the preparation sized what the first blocks fill.
        const auto warmUp = stereoNoise (rate, 3.0, 1);
        EXPECT_EQ (allocationsWhileRunning<float> (runner, warmUp, hostBlock, 0), 0);
        allocationsWhileRunning<double> (runner, warmUp, hostBlock, (long long) warmUp[0].size());

        const auto signal = stereoNoise (rate, 4.0, 2);
        const long long position = 2 * (long long) warmUp[0].size();
        EXPECT_EQ (allocationsWhileRunning<float> (runner, signal, hostBlock, position), 0);
        EXPECT_EQ (allocationsWhileRunning<double> (runner, signal, hostBlock, position + (long long) signal[0].size()), 0);

        // Something was processed.
        EXPECT_GT (runner.engine->latestOutputPeakDb.load(), -40.0f);
    }
}

// A device's first block comes right after the engine was prepared, on the
// audio thread: whatever its call needs (the output channel lists, the learn
// state it publishes) was sized by the preparation, for either sample type.
TEST (LoudnessProcessBlockAllocation, FirstBlocksAfterPreparingAllocateNothing)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    constexpr double rate = 48000.0;

    for (int hostBlock : { 64, 512 })
    {
        SCOPED_TRACE (hostBlock);
        const auto signal = stereoNoise (rate, 0.5, 4);

        LoudnessBlockRunner floats;
        floats.engine->setBool (BoolParam::learnSource, true, true);
        floats.prepare (rate, hostBlock, 2, 2);
        EXPECT_EQ (allocationsWhileRunning<float> (floats, signal, hostBlock, 0), 0);
        EXPECT_EQ (allocationsWhileRunning<double> (floats, signal, hostBlock, (long long) signal[0].size()), 0);
        EXPECT_GT (floats.engine->latestOutputPeakDb.load(), -60.0f);

        // A rebuild (a channel count, a rate) prepares again.
        floats.prepare (rate * 2.0, hostBlock, 2, 2);
        EXPECT_EQ (allocationsWhileRunning<double> (floats, signal, hostBlock, 0), 0);
    }
}

// While a file plays unanalysed the engine's timeline takes a row per block.
// Past the room it keeps, it adds one segment at a time: recorded rows never
// move (no copy of the whole table under the engine's locks) and nothing else
// is allocated.
TEST (LoudnessProcessBlockAllocation, TimelinePastItsRoomAddsSegmentsWithoutMovingRows)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 512;
    LoudnessBlockRunner runner;
    runner.prepare (rate, hostBlock, 2, 2);
    auto& engine = *runner.engine;
    engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZING);
    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);

    struct Shape
    {
        std::size_t capacity, segmentSize;
        int blocks;
        const LoudnessMeasurement* firstRow;
    };
    const auto shape = [&engine]
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const auto& t = lock->timeline;
        return Shape { t.getCapacity(), (std::size_t) t.getStride() * t.getBlocksPerSegment(), t.getBlockCount(), t.getBlock (0) };
    };

    const auto empty = shape();
    ASSERT_EQ (empty.blocks, 0);
    int stride = 0;
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        stride = lock->timeline.getStride();
    }
    const long long roomBlocks = (long long) (empty.capacity / (std::size_t) stride);

    // A second of warm-up ends just short of the room's end (the rows up to there are made here).
    const long long start = (roomBlocks - 1300) * engine.getBlocksize();
    const auto warmUp = stereoNoise (rate, 1.0, 1);
    allocationsWhileRunning<float> (runner, warmUp, hostBlock, start);
    const auto before = shape();
    ASSERT_LT ((long long) before.blocks, roomBlocks);
    ASSERT_NE (before.firstRow, nullptr);

    const auto signal = stereoNoise (rate, 3.0, 2);
    const int allocations = allocationsWhileRunning<float> (runner, signal, hostBlock, start + (long long) warmUp[0].size());

    const auto after = shape();
    EXPECT_GT ((long long) after.blocks, roomBlocks);
    EXPECT_EQ (after.firstRow, before.firstRow);
    const auto segmentsAdded = (int) ((after.capacity - before.capacity) / after.segmentSize);
    EXPECT_GE (segmentsAdded, 1);
    if (testsupport::AllocationCount::available)
    {
        EXPECT_EQ (allocations, segmentsAdded);
    }
}

// The meters' sample rings and window sums are megabytes that the first
// seconds of audio would otherwise map in page by page on the audio thread; a
// page fault there costs far more than a block's budget while other threads
// of the process map and unmap memory (an analysis on every core, say).
TEST (LoudnessProcessBlockAllocation, FirstSecondsTakeNoPageFaultsOfTheMeters)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "page faults are not counted under ThreadSanitizer, whose shadow memory maps pages of its own";
#endif
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 64;
    LoudnessBlockRunner runner;
    runner.prepare (rate, hostBlock, 2, 2);
    const auto signal = stereoNoise (rate, 4.0, 3);

    juce::AudioBuffer<float> in (2, hostBlock);
    juce::AudioBuffer<float> out (2, hostBlock);
    auto& engine = *runner.engine;

    const auto faults = [] {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };

    const auto before = faults();
    for (std::size_t start = 0; start + (std::size_t) hostBlock <= signal[0].size(); start += (std::size_t) hostBlock)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hostBlock; ++i)
                in.setSample (c, i, signal[(std::size_t) c][start + (std::size_t) i]);
        engine.processBlockImpl<float> (engine.context, true, 2, 2, in, in, out, (long long) start, false);
    }
    const auto taken = faults() - before;

    // The recorded rows of the timeline and the history rings still map theirs
    // as they fill (about 300 in these 3000 blocks); the meters' first pass
    // alone would add about 3600.
    EXPECT_LT (taken, 1000);
}
} // namespace loudness_process_block_allocation_test
