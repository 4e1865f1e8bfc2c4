// An engine whose level plays another level's render gives back what its block
// path holds and keeps what its analysis found: blocks then pass through and
// change nothing, and the next preparation builds it again to play as an
// engine prepared afresh.
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace loudness_block_path_release_test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

// Splits one interleaved noise signal into the separate channels that the runner takes.
LoudnessBlockRunner::Planar stereoNoise (double seconds)
{
    const auto interleaved = testsignals::noise (2, rate, seconds, 0.2, 5);
    return { testsignals::channelOf (interleaved, 2, 0), testsignals::channelOf (interleaved, 2, 1) };
}

// Every SOURCE count of the loudness histograms, in order.
std::vector<std::int64_t> sourceCounts (Loudness& engine)
{
    // The counts are copied out under the history lock, so the returned vector can be compared
    // later without holding it.
    const std::lock_guard history (engine.historyMutex);
    const auto& histograms = engine.history.getLoudnessHistograms();
    std::vector<std::int64_t> counts;
    for (int channel = 0; channel < histograms.getChannelCount(); ++channel)
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
            for (const auto count : histograms.getHistogramCounts (channel, (LoudnessWindowType) type, MEASUREMENT_TYPE_SOURCE))
                counts.push_back (count);
    return counts;
}

int analysedBlocks (Loudness& engine)
{
    // The block count is reached through the timeline's lock object, which is held until the value
    // has been read.
    Loudness::TimelineProtector::Lock lock (engine.timeline);
    return lock->timeline.getBlockCount();
}

std::size_t rangeCacheChannels (Loudness& engine)
{
    Loudness::TimelineProtector::Lock lock (engine.timeline);
    // The accessor takes the held lock as an argument, so the timeline has to be locked first.
    return engine.getSourceRangeCache (lock).size();
}

struct BlockPath
{
    // Sizes of what the block path holds; expectReleased wants each of them at 0, and a rebuilt
    // engine must match a fresh one in all four.
    int channels = 0;
    int meters = 0;
    // Sum over the main, detector, output and double-precision main FIFOs.
    std::size_t fifoChannels = 0;
    std::size_t channelRecords = 0;
};

BlockPath blockPathOf (Loudness& engine)
{
    Loudness::Context::Lock lock (engine.context);
    BlockPath path { lock->inputChannelCount + lock->outputChannelCount, 0,
                     lock->mainFifo->channels.size() + lock->detectorFifo->channels.size()
                         + lock->outputFifo->channels.size() + lock->mainFifoDouble->channels.size(),
                     lock->channels.size() };
    // Meter slots can be empty, so the pointers that are set are counted and not the slots.
    for (const auto& meter : lock->meters)
        path.meters += meter != nullptr ? 1 : 0;
    return path;
}

void expectReleased (Loudness& engine)
{
    const auto path = blockPathOf (engine);
    EXPECT_EQ (path.channels, 0);
    EXPECT_EQ (path.meters, 0);
    EXPECT_EQ (path.fifoChannels, 0u);
    EXPECT_EQ (path.channelRecords, 0u);
}
} // namespace

TEST (LoudnessBlockPathRelease, KeepsTheAnalysisAndIsBuiltAgainByTheNextPreparation)
{
    LoudnessBlockRunner released;
    LoudnessBlockRunner fresh;
    // Both engines need the same target, or their outputs could not be compared at the end.
    for (auto* runner : { &released, &fresh })
        runner->engine->setFloat (FloatParam::targetLoudnessV2, -20.0f);

    const auto signal = stereoNoise (4.0);
    released.prepare (rate, hostBlock, 2, 2);
    juce::AudioBuffer<float> analysed (2, (int) signal[0].size());
    for (int c = 0; c < 2; ++c)
        analysed.copyFrom (c, 0, signal[(std::size_t) c].data(), (int) signal[(std::size_t) c].size());
    // Fills the source range cache and the timeline that the checks below expect to survive;
    // without it they would prove nothing, so a failure ends the case here.
    ASSERT_TRUE (released.engine->fastAnalyze (analysed));
    // Played blocks follow the analysis, so the release meets an engine that has been in use.
    released.run (signal, hostBlock);

    const auto measured = sourceCounts (*released.engine);
    std::int64_t total = 0;
    for (const auto count : measured)
        total += count;
    // Comparing empty counts later would succeed trivially, so there must be something to keep.
    ASSERT_GT (total, 0);
    ASSERT_EQ (rangeCacheChannels (*released.engine), 2u);
    const int blocks = analysedBlocks (*released.engine);
    ASSERT_GT (blocks, 0);

    released.engine->releaseBlockPath();
    expectReleased (*released.engine);
    // The engine's own channel count survives, although the block path's counts have dropped to 0.
    EXPECT_EQ (released.engine->getChannelCount(), 2);

    // Blocks pass through and record nothing.
    const auto processed = released.engine->processedSamples.load();
    // The output must equal the input sample for sample, so no gain and no delay may remain.
    EXPECT_EQ (released.run (signal, hostBlock), signal);
    EXPECT_EQ (released.engine->processedSamples.load(), processed);

    EXPECT_EQ (sourceCounts (*released.engine), measured);
    EXPECT_EQ (rangeCacheChannels (*released.engine), 2u);
    EXPECT_EQ (analysedBlocks (*released.engine), blocks);

    // The same settings go to both engines; for the fresh one this is the first preparation.
    released.prepare (rate, hostBlock, 2, 2);
    fresh.prepare (rate, hostBlock, 2, 2);
    const auto rebuilt = blockPathOf (*released.engine);
    const auto built = blockPathOf (*fresh.engine);
    EXPECT_EQ (rebuilt.channels, built.channels);
    EXPECT_EQ (rebuilt.meters, built.meters);
    EXPECT_EQ (rebuilt.fifoChannels, built.fifoChannels);
    EXPECT_EQ (rebuilt.channelRecords, built.channelRecords);
    // Only the released engine has analysed and played before, so equal output shows that neither
    // its kept analysis nor its earlier run changes what it plays.
    EXPECT_EQ (released.run (signal, hostBlock), fresh.run (signal, hostBlock));
}
} // namespace loudness_block_path_release_test
