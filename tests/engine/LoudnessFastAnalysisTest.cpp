#include "engine/Loudness.h"
#include "app/PluginEdition.h"
#include "settings/PluginGlobalsStorage.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class LoudnessFastAnalysisTest : public ::testing::Test
{
protected:
    void prepare (double rate, int blockSize, int channels)
    {
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, (float) blockSize, true);
        // Per-channel momentary loudness only, unless a test asks for more.
        engine.setBool (BoolParam::channelLink, false, true);
        engine.setBool (BoolParam::analyzeAll, false, true);
        engine.setInt (IntParam::timingModeV3, 0, true);
        engine.updatePlayback (rate, blockSize, channels, channels);
    }

    static juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        juce::Random random ((juce::int64) seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.1f * (float) (1 + (i / 48000) % 4));

        return buffer;
    }

    std::vector<LoudnessMeasurement> timelineCopy()
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        return lock->timeline.getMeasurements();
    }

    void emptyTimeline()
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        lock->timeline.initialize (lock->timeline.getChannelCount());
    }

    int finiteSources (LoudnessWindowType type, int channel)
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        int count = 0;

        for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
            if (const auto* m = lock->timeline.getMeasurement (b, type, channel))
                count += std::isfinite (m->getMeasurement (MEASUREMENT_TYPE_SOURCE)) ? 1 : 0;

        return count;
    }

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
    Loudness engine { storage };
};

TEST_F (LoudnessFastAnalysisTest, ChunksAndPreRollFollowTypeRateAndBlockSize)
{
    prepare (48000.0, 1024, 2);
    const int samples = 95 * 48000;
    const int padded = (samples + 1023) / 1024 * 1024;
    const int chunk = 1407 * 1024; // 30 s rounded up to whole blocks: 1440768

    struct Case
    {
        bool analyzeAll;
        int timingMode;
        int chunkCount;
        int preRoll;
    };

    const Case cases[] = {
        { false, 0, 4, 25600 },    // (0.4 + 0.1) x 48000 + 1024 = 25024, 25 blocks
        { false, 3, 4, 150528 },   // (3 + 0.1) x 48000 + 1024 = 149824, 147 blocks
        { false, 4, 4, 20480 },    // (0.3 + 0.1) x 48000 + 1024 = 20224, 20 blocks
        { true, 0, 10 * 4 + 2, 145408 }, // 3 x 48000 + 1024 = 145024, 142 blocks
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.analyzeAll) + " mode " + std::to_string (c.timingMode));
        engine.setBool (BoolParam::analyzeAll, c.analyzeAll, true);
        engine.setInt (IntParam::timingModeV3, c.timingMode, true);

        const auto chunks = engine.getFastAnalysisChunks (samples);
        ASSERT_EQ ((int) chunks.size(), c.chunkCount);
        EXPECT_EQ (engine.getFastAnalysisPreRoll(), c.preRoll);

        long long work = 0;
        for (const auto& k : chunks)
        {
            const bool integrated = k.type == LOUDNESS_TYPE_INTEGRATED || k.type == LOUDNESS_TYPE_INTEGRATED_LINKED;
            EXPECT_EQ (k.start % (integrated ? padded : chunk), 0);
            EXPECT_EQ (k.end, std::min (k.start + (integrated ? padded : chunk), padded));
            work += k.end - k.start;
        }

        EXPECT_EQ (work, (long long) padded * (c.analyzeAll ? 12 : 1));

        if (c.analyzeAll)
        {
            EXPECT_EQ (chunks[8].type, LOUDNESS_TYPE_INTEGRATED);
            EXPECT_EQ (chunks[9].type, LOUDNESS_TYPE_RMS);
        }
        else
            EXPECT_EQ (chunks.front().type, engine.getCurrentLoudnessType());
    }
}

TEST_F (LoudnessFastAnalysisTest, TimelineDoesNotDependOnWorkerCount)
{
    prepare (16000.0, 512, 2);
    const auto buffer = noise (2, 16000 * 75, 3); // three 30 s chunks, the later ones with pre-roll

    auto input = buffer;
    ASSERT_TRUE (engine.fastAnalyze (input, {}, 1));
    const auto single = timelineCopy();
    EXPECT_GT (finiteSources (LOUDNESS_TYPE_MOMENTARY, 0), 2300);
    EXPECT_GT (finiteSources (LOUDNESS_TYPE_MOMENTARY, 1), 2300);

    emptyTimeline();
    ASSERT_TRUE (engine.fastAnalyze (input, {}, 4));
    const auto parallel = timelineCopy();

    ASSERT_EQ (single.size(), parallel.size());
    EXPECT_EQ (std::memcmp (single.data(), parallel.data(), single.size() * sizeof (LoudnessMeasurement)), 0);
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZING);
}

// The plug-in has no detector equaliser: its analysis measures the plain input
// whatever the equaliser parameters hold, while the application's is trimmed.
TEST_F (LoudnessFastAnalysisTest, OnlyTheApplicationMeasuresThroughTheDetectorEqualiser)
{
    struct EditionScope
    {
        ~EditionScope() { PluginEdition::set (PluginEdition::application); }
    } restore;

    prepare (16000.0, 512, 2);
    auto buffer = noise (2, 16000 * 5, 11);

    const auto analyse = [&] (float trimDb)
    {
        engine.setFloat (FloatParam::detectorEQTrim, trimDb, true);
        emptyTimeline();
        EXPECT_TRUE (engine.fastAnalyze (buffer, {}, 1));
        return timelineCopy();
    };

    const auto meanSource = [] (const std::vector<LoudnessMeasurement>& measurements)
    {
        double sum = 0.0;
        int count = 0;
        for (const auto& m : measurements)
            if (const float v = m.getMeasurement (MEASUREMENT_TYPE_SOURCE); std::isfinite (v))
                sum += v, ++count;
        return count > 0 ? sum / count : 0.0;
    };

    struct Case
    {
        PluginEdition::Kind edition;
        bool equalised;
    };

    for (const auto& c : { Case { PluginEdition::application, true }, Case { PluginEdition::plugin, false } })
    {
        SCOPED_TRACE (c.edition == PluginEdition::plugin ? "plug-in" : "application");
        PluginEdition::set (c.edition);

        const auto plain = analyse (0.0f);
        const auto trimmed = analyse (12.0f);
        ASSERT_EQ (plain.size(), trimmed.size());

        if (c.equalised)
            EXPECT_GT (meanSource (trimmed) - meanSource (plain), 1.0);
        else
            EXPECT_EQ (std::memcmp (plain.data(), trimmed.data(), plain.size() * sizeof (LoudnessMeasurement)), 0);
    }
}

TEST_F (LoudnessFastAnalysisTest, MonoBufferFeedsBothChannels)
{
    prepare (16000.0, 512, 2);
    auto buffer = noise (1, 16000 * 5, 5);
    ASSERT_TRUE (engine.fastAnalyze (buffer));

    Loudness::TimelineProtector::Lock lock (engine.timeline);
    int compared = 0;
    for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
    {
        const float left = lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
        const float right = lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 1)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
        EXPECT_EQ (left, right);
        compared += std::isfinite (left) ? 1 : 0;
    }
    EXPECT_GT (compared, 100);
}

TEST_F (LoudnessFastAnalysisTest, CancelAndStopKeepWhatWasWritten)
{
    prepare (16000.0, 512, 2);
    auto buffer = noise (2, 16000 * 200, 7);

    // Refused at once: nothing is written.
    EXPECT_FALSE (engine.fastAnalyze (buffer, [] (float) { return false; }, 1));
    EXPECT_EQ (finiteSources (LOUDNESS_TYPE_MOMENTARY, 0), 0);

    // Refused after some work: false, and the blocks written stay.
    EXPECT_FALSE (engine.fastAnalyze (buffer, [] (float done) { return done <= 0.0f; }, 1));
    const int written = finiteSources (LOUDNESS_TYPE_MOMENTARY, 0);
    EXPECT_GT (written, 0);
    EXPECT_LT (written, 16000 * 200 / 512);

    // The state leaving analysing ends the wait as a cancellation would.
    emptyTimeline();
    std::atomic<int> calls { 0 };
    EXPECT_FALSE (engine.fastAnalyze (buffer, [&] (float) {
        if (++calls == 2)
            engine.stopAnalyzing();
        return true;
    }, 1));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    EXPECT_LT (finiteSources (LOUDNESS_TYPE_MOMENTARY, 0), 16000 * 200 / 512);
}

TEST_F (LoudnessFastAnalysisTest, NeedsUsableRateAndTreatsEmptyBufferAsDone)
{
    // Not prepared: no usable rate, so the call refuses at once and leaves the state.
    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    EXPECT_FALSE (engine.fastAnalyze (buffer));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);

    prepare (48000.0, 1024, 2);
    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_TRUE (engine.fastAnalyze (empty));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZING);
}
} // namespace
