/*
 * Runs the offline analysis of the loudness engine, Loudness::fastAnalyze, and checks what it
 * leaves behind. A test sets parameters and playback format first, since an engine without a
 * usable rate refuses to analyse, then passes a buffer with an optional progress callback and
 * worker count. The analysis cuts the buffer into chunks per loudness type, worker threads measure
 * them, and the calling thread writes the values. Results are read back under the engine's own
 * locks and compared bit for bit between runs, or with a separately driven meter. Further tests
 * cover cancelling, a failing worker, clearing from another thread, thread priorities and a forked
 * process.
 */
#include "engine/Loudness.h"
#include "app/PluginEdition.h"
#include "settings/PluginGlobalsStorage.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace loudness_fast_analysis_test
{
namespace
{
// The block size goes in twice, as a parameter and as the playback block size, and the two are
// kept equal. Tests that want other types or timing modes set them after this call, because it
// resets analyzeAll, channelLink and the timing mode.
void prepareEngine (Loudness& engine, double rate, int blockSize, int channels)
{
    engine.setInt (IntParam::blockSizeUnits, 0, true);
    engine.setFloat (FloatParam::blockSize, (float) blockSize, true);
    // Per-channel momentary loudness only, unless a test asks for more.
    engine.setBool (BoolParam::channelLink, false, true);
    engine.setBool (BoolParam::analyzeAll, false, true);
    engine.setInt (IntParam::timingModeV3, 0, true);
    engine.updatePlayback (rate, blockSize, channels, channels);
}

// Everything an analysis writes, for comparing runs bit for bit.
struct AnalysisRecord
{
    // The vectors are flat and hold no type or channel boundaries, so two records can be compared
    // only if both were taken with the same channel count.
    std::vector<LoudnessMeasurement> timeline;
    std::vector<std::int32_t> histogramCounts;
    std::vector<float> sourceHistories;
    // The first entry is the learned flag as 1 or 0, which lets a test read it through front().
    std::vector<float> learnState;

    // Takes the timeline, history and context locks one after another, each released before the
    // next, so no two of these scopes overlap. The record is therefore not one atomic snapshot,
    // and is meant to be taken once the analysis has returned.
    static AnalysisRecord of (Loudness& engine, int channels)
    {
        AnalysisRecord r;
        {
            Loudness::TimelineProtector::Lock lock (engine.timeline);
            r.timeline = lock->timeline.copyMeasurements();
        }
        {
            const std::lock_guard lock (engine.historyMutex);
            for (const auto type : EnumLoudnessTypes)
            {
                // A linked type has a single series for all channels, kept at channel 0. With two
                // channels this gives 6 x 2 per-channel series and 6 linked ones, 18 in all.
                const int typeChannels = isLinkedLoudnessType (type) ? 1 : channels;
                for (int c = 0; c < typeChannels; ++c)
                {
                    const auto& counts = engine.history.getLoudnessHistograms().getHistogramCounts (c, type, MEASUREMENT_TYPE_SOURCE);
                    r.histogramCounts.insert (r.histogramCounts.end(), counts.begin(), counts.end());
                    // The ring is copied as stored, so two runs must also agree on where in it
                    // each value lies, not just on the values.
                    const auto& ring = engine.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, type).channels[(std::size_t) c];
                    r.sourceHistories.insert (r.sourceHistories.end(), ring.values.begin(), ring.values.end());
                    r.sourceHistories.push_back (ring.peakMax);
                }
            }
        }
        {
            Loudness::Context::Lock lock (engine.context);
            const auto& learn = lock->learnContext.get();
            r.learnState.push_back (learn.learned ? 1.0f : 0.0f);
            r.learnState.push_back (learn.leveler.lraState.loudness);
            r.learnState.push_back (learn.leveler.lraState.range);
            r.learnState.insert (r.learnState.end(), { engine.getSourceMin (LOUDNESS_TYPE_ALL), engine.getSourceMax (LOUDNESS_TYPE_ALL) });
            for (const auto& p : learn.leveler.sourcePredictiveStates)
                r.learnState.insert (r.learnState.end(), { p.lastLoudness, p.trend, p.variance, p.confidence });
        }
        return r;
    }
};

// Compares bytes instead of using ==, so a NaN equals a NaN with the same bits, while 0 and -0
// differ. Sizes are compared first, which keeps memcmp inside both vectors. T has to be a type
// whose bytes alone define its value, without pointers to owned data.
template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0;
}

// GoogleTest builds a new fixture for each test, so each starts with its own unprepared engine and
// must call prepare() before it can analyse.
class LoudnessFastAnalysisTest : public ::testing::Test
{
protected:
    void prepare (double rate, int blockSize, int channels) { prepareEngine (engine, rate, blockSize, channels); }

    // Repeatable noise for a given seed. The amplitude steps through 0.1, 0.2, 0.3 and 0.4,
    // changing every 48000 samples whatever the rate: sample 48000 is at 0.2 and sample 192000
    // back at 0.1. At 16 kHz a step thus lasts 3 s, so different parts of the buffer have
    // different loudness.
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
        return lock->timeline.copyMeasurements();
    }

    // Restarts the timeline with the channel count it already has, so that a second run on the
    // same engine is not read together with values of the first. It makes no call on the
    // histograms or the learn state.
    void emptyTimeline()
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        lock->timeline.initialize (lock->timeline.getChannelCount());
    }

    // Counts the blocks that really hold a source value. Blocks without a measurement are skipped,
    // and a measurement whose source is infinite or NaN adds nothing.
    int finiteSources (LoudnessWindowType type, int channel)
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        int count = 0;

        for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
            if (const auto* m = lock->timeline.getMeasurement (b, type, channel))
                count += std::isfinite (m->getMeasurement (MEASUREMENT_TYPE_SOURCE)) ? 1 : 0;

        return count;
    }

    // Declared before the engine because the engine is constructed from it; members are destroyed
    // in reverse order, so the storage also outlives the engine.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
    Loudness engine { storage };
};

TEST_F (LoudnessFastAnalysisTest, ChunksAndPreRollFollowTypeRateAndBlockSize)
{
    prepare (48000.0, 1024, 2);
    const int samples = 95 * 48000;
    // Rounds up to whole blocks: 4560000 samples become 4454 blocks, or 4560896 samples.
    const int padded = (samples + 1023) / 1024 * 1024;
    const int chunk = 1407 * 1024; // 30 s rounded up to whole blocks: 1440768

    struct Case
    {
        bool analyzeAll;
        int timingMode;
        int chunkCount;
        int preRoll;
    };

    // Four chunks because 4560896 / 1440768 is a little over 3; the last one covers only the
    // remaining 238592 samples. With all types on, ten types have four chunks each and the two
    // integrated types one each, and the expected pre-roll follows the 3 s window.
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
        // Has to stop the test on a mismatch, since chunks[8], chunks[9] and front() are read
        // below.
        ASSERT_EQ ((int) chunks.size(), c.chunkCount);
        EXPECT_EQ (engine.getFastAnalysisPreRoll(), c.preRoll);

        long long work = 0;
        for (const auto& k : chunks)
        {
            // Integrated loudness depends on everything since the start, so its chunk is not
            // split: a start divisible by padded and an end at padded leave only the full range.
            // The other types start on multiples of the 30 s chunk, and their last chunk ends at
            // padded.
            const bool integrated = k.type == LOUDNESS_TYPE_INTEGRATED || k.type == LOUDNESS_TYPE_INTEGRATED_LINKED;
            EXPECT_EQ (k.start % (integrated ? padded : chunk), 0);
            EXPECT_EQ (k.end, std::min (k.start + (integrated ? padded : chunk), padded));
            work += k.end - k.start;
        }

        // The chunk lengths must add up to the padded buffer once per analysed type, which a
        // missing or doubled chunk would upset. Pre-roll is not part of a chunk's range.
        EXPECT_EQ (work, (long long) padded * (c.analyzeAll ? 12 : 1));

        if (c.analyzeAll)
        {
            // Chunks are queued in the visiting order of the types: momentary takes 0 to 3,
            // short-term 4 to 7, integrated the single chunk 8, and RMS begins at 9.
            EXPECT_EQ (chunks[8].type, LOUDNESS_TYPE_INTEGRATED);
            EXPECT_EQ (chunks[9].type, LOUDNESS_TYPE_RMS);
        }
        else
            EXPECT_EQ (chunks.front().type, engine.getCurrentLoudnessType());
    }
}

// The calling thread writes what the workers measured in queue order, so the
// timeline, histograms, source histories and learn state are the same bit for
// bit for any worker count. All twelve types, with learning on.
TEST (LoudnessFastAnalysis, WorkerCountsGiveTheSameResultBitForBit)
{
    juce::AudioBuffer<float> buffer (2, 16000 * 75); // three 30 s chunks per type, the later ones with pre-roll
    juce::Random random (11);
    // The level changes every 40000 samples, and the channel number shifts the cycle, so the two
    // channels are at different levels at any moment: at the start channel 0 has factor 1 and
    // channel 1 factor 2. Swapped channels would therefore show in the records.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.05f * (float) (1 + (i / 40000 + c) % 5));

    std::vector<AnalysisRecord> records;
    for (const int workers : { 1, 2, 4, 8 })
    {
        SCOPED_TRACE (workers);
        // Each worker count gets a new engine, because histograms and learn state left by an
        // earlier run would otherwise enter the comparison.
        PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
        Loudness engine { storage };
        prepareEngine (engine, 16000.0, 512, 2);
        engine.setBool (BoolParam::analyzeAll, true, true);
        engine.setBool (BoolParam::learnSource, true, true);

        ASSERT_TRUE (engine.fastAnalyze (buffer, {}, workers));
        records.push_back (AnalysisRecord::of (engine, 2));
    }

    const auto& single = records.front();
    // 1200000 / 512 is 2343.75, so 2344 blocks, each with 18 series: twelve from the per-channel
    // types and six from the linked ones. These checks keep the comparison below from passing on
    // records that are equal only because they are empty.
    EXPECT_EQ (single.timeline.size(), (std::size_t) (16000 * 75 / 512 + 1) * 18);
    EXPECT_GT (std::count_if (single.histogramCounts.begin(), single.histogramCounts.end(), [] (auto n) { return n > 0; }), 100);
    EXPECT_GT (single.sourceHistories.size(), 1000u);
    EXPECT_EQ (single.learnState.front(), 1.0f); // something was learned

    // Index 0 is the single-worker run that the others are compared with; indexes 1, 2 and 3 in a
    // failure trace mean 2, 4 and 8 workers.
    for (std::size_t k = 1; k < records.size(); ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_TRUE (sameBits (records[k].timeline, single.timeline));
        EXPECT_TRUE (sameBits (records[k].histogramCounts, single.histogramCounts));
        EXPECT_TRUE (sameBits (records[k].sourceHistories, single.sourceHistories));
        EXPECT_TRUE (sameBits (records[k].learnState, single.learnState));
    }
}

// After its pre-roll a chunk measures what one meter running through the whole
// buffer measures.
TEST_F (LoudnessFastAnalysisTest, ChunksAgreeWithOneContinuousPass)
{
    prepare (16000.0, 512, 2);
    engine.setBool (BoolParam::adaptiveStartup, false, true);
    auto buffer = noise (2, 16000 * 75, 13);

    for (const int timingMode : { 0, 3 }) // momentary, short-term
    {
        engine.setInt (IntParam::timingModeV3, timingMode, true);
        const auto type = engine.getCurrentLoudnessType();
        SCOPED_TRACE (type);
        emptyTimeline();
        ASSERT_TRUE (engine.fastAnalyze (buffer, {}, 4));

        // The reference meter gets the engine's gain correction and detector equaliser settings,
        // and the same rate and block size, so that the only difference left is running straight
        // through instead of in chunks.
        LoudnessMeter meter;
        meter.initialize (2, 16000.0, type, 512, engine.getGainCorrection(), std::nullopt);
        {
            Loudness::Context::Lock lock (engine.context);
            engine.configureMeter (meter, engine.getDetectorEQParamsSmoothed (*lock), 1.0f);
        }

        Loudness::TimelineProtector::Lock lock (engine.timeline);
        int compared = 0;
        // Only complete blocks are compared. 1200000 samples hold 2343 of them, and the 384 left
        // over would make addSamples read past the end of the buffer.
        for (int b = 0; (b + 1) * 512 <= buffer.getNumSamples(); ++b)
        {
            // Both channels receive the block before either is read, so each reading stands at the
            // end of block b, as the timeline entry does.
            for (int c = 0; c < 2; ++c)
                meter.addSamples (c, buffer.getReadPointer (c) + b * 512, 512);
            for (int c = 0; c < 2; ++c)
            {
                const float chunked = lock->timeline.getMeasurement (b, type, c)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
                const float continuous = meter.getMeasurement (c, type, false);
                // Whether there is a value must agree first. Where both are non-finite no
                // difference is taken, because subtracting equal infinities gives NaN and would
                // fail the tolerance check.
                ASSERT_EQ (std::isfinite (chunked), std::isfinite (continuous)) << "block " << b;
                if (std::isfinite (continuous))
                {
                    // A small tolerance instead of equal bits, because the meter of a later chunk
                    // starts at its pre-roll and not at sample 0.
                    ASSERT_NEAR (chunked, continuous, 0.01f) << "block " << b;
                    ++compared;
                }
            }
        }
        // At most 2343 x 2 = 4686 pairs exist, so this fails if a large part of the timeline held
        // no values.
        EXPECT_GT (compared, 4000);
    }
}

// The plug-in has no detector equaliser: its analysis measures the plain input
// whatever the equaliser parameters hold, while the application's is trimmed.
TEST_F (LoudnessFastAnalysisTest, OnlyTheApplicationMeasuresThroughTheDetectorEqualiser)
{
    // The edition is set through a static call and outlasts the engine. The destructor puts the
    // application edition back on any way out of the test, including an early return from
    // ASSERT_EQ, so later tests are not run as the plug-in.
    struct EditionScope
    {
        ~EditionScope() { PluginEdition::set (PluginEdition::application); }
    } restore;

    prepare (16000.0, 512, 2);
    auto buffer = noise (2, 16000 * 5, 11);

    // Empties the timeline before each run, so the copy returned belongs to this trim alone. The
    // check is EXPECT_TRUE because GoogleTest's ASSERT macros need a function returning void.
    const auto analyse = [&] (float trimDb)
    {
        engine.setFloat (FloatParam::detectorEQTrim, trimDb, true);
        emptyTimeline();
        EXPECT_TRUE (engine.fastAnalyze (buffer, {}, 1));
        return timelineCopy();
    };

    // Mean over the finite source values only, since one infinite block would swallow the rest.
    // With no finite value it gives 0.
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
        // The memcmp below uses the byte count of plain for both vectors, so equal sizes are a
        // precondition.
        ASSERT_EQ (plain.size(), trimmed.size());

        // For the application a trim of 12 only has to raise the mean by more than 1, a clear
        // effect rather than an exact amount. For the plug-in the same change must not alter a
        // single byte.
        if (c.equalised)
            EXPECT_GT (meanSource (trimmed) - meanSource (plain), 1.0);
        else
            EXPECT_EQ (std::memcmp (plain.data(), trimmed.data(), plain.size() * sizeof (LoudnessMeasurement)), 0);
    }
}

TEST_F (LoudnessFastAnalysisTest, MonoBufferFeedsBothChannels)
{
    prepare (16000.0, 512, 2);
    // One channel in the buffer while the engine is prepared for two.
    auto buffer = noise (1, 16000 * 5, 5);
    ASSERT_TRUE (engine.fastAnalyze (buffer));

    Loudness::TimelineProtector::Lock lock (engine.timeline);
    int compared = 0;
    for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
    {
        const float left = lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
        const float right = lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 1)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
        // Exact equality also accepts blocks where both sides are the same infinity, but a NaN on
        // either side fails. The count at the end makes sure that more than 100 of the roughly 157
        // blocks compared real values.
        EXPECT_EQ (left, right);
        compared += std::isfinite (left) ? 1 : 0;
    }
    EXPECT_GT (compared, 100);
}

// NaN and infinite samples are measured as silence: the analysis of a buffer
// with bursts of them is the analysis of the same buffer with zeros in their
// place, bit for bit, with no NaN anywhere, at the engine's 1 ms blocks and at
// a host-sized block.
TEST (LoudnessFastAnalysis, NonFiniteSamplesAreAnalysedAsSilence)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> clean (2, (int) rate * 8);
    juce::Random random (21);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clean.getNumSamples(); ++i)
            clean.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.2f);

    auto withBursts = clean, withZeros = clean;
    struct Burst
    {
        float value;
        int at, length, channel;
    };
    // The bursts hit blocks in different ways. Sample 48000 is the first of a 48-sample block,
    // while 100017 lies inside one. The two long bursts cover the same 3000 samples on both
    // channels, which includes whole blocks at either size: with 512 samples, blocks 391 to 395
    // hold nothing but non-finite input.
    for (const auto& b : { Burst { std::numeric_limits<float>::quiet_NaN(), 48000, 10, 0 },
                           Burst { std::numeric_limits<float>::infinity(), 100017, 5, 1 },
                           Burst { -std::numeric_limits<float>::infinity(), 200000, 3000, 0 },
                           Burst { std::numeric_limits<float>::quiet_NaN(), 200000, 3000, 1 } })
        for (int i = 0; i < b.length; ++i)
        {
            withBursts.setSample (b.channel, b.at + i, b.value);
            withZeros.setSample (b.channel, b.at + i, 0.0f);
        }

    for (const int blockSize : { 48, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto analyse = [blockSize] (juce::AudioBuffer<float>& buffer)
        {
            PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
            Loudness engine { storage };
            prepareEngine (engine, rate, blockSize, 2);
            engine.setBool (BoolParam::analyzeAll, true, true);
            EXPECT_TRUE (engine.fastAnalyze (buffer, {}, 4));

            auto record = AnalysisRecord::of (engine, 2);
            // Only NaN is ruled out. An infinite value is allowed, because silence has no finite
            // level in decibels.
            EXPECT_TRUE (std::none_of (record.timeline.begin(), record.timeline.end(), [] (const LoudnessMeasurement& m)
                                       { return std::isnan (m.getMeasurement (MEASUREMENT_TYPE_SOURCE)); }));
            return record;
        };

        const auto bursts = analyse (withBursts);
        const auto zeros = analyse (withZeros);
        EXPECT_TRUE (sameBits (bursts.timeline, zeros.timeline));
        EXPECT_TRUE (bursts.histogramCounts == zeros.histogramCounts);
        EXPECT_TRUE (sameBits (bursts.sourceHistories, zeros.sourceHistories));
        EXPECT_TRUE (sameBits (bursts.learnState, zeros.learnState));
    }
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
    // This callback never refuses. The false result can come only from stopAnalyzing(), called
    // from inside the second report while the analysis is running.
    EXPECT_FALSE (engine.fastAnalyze (buffer, [&] (float) {
        if (++calls == 2)
            engine.stopAnalyzing();
        return true;
    }, 1));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    EXPECT_LT (finiteSources (LOUDNESS_TYPE_MOMENTARY, 0), 16000 * 200 / 512);
}

// A worker that fails on its chunk ends the analysis: the others stop, the
// call returns false at once, and nothing is written after it returns.
TEST (LoudnessFastAnalysis, FailingWorkerEndsTheAnalysisPromptly)
{
    // Replaces the measuring step for the chunk at sample 0 and leaves the others to the base
    // class. The exception is thrown on a worker and has to be caught there, since one that leaves
    // a thread function ends the whole process.
    struct FailingEngine : Loudness
    {
        using Loudness::Loudness;

        void measureFastAnalysisChunk (const FastAnalysisChunk& chunk, const FastAnalysisJob& job,
                                       FastAnalysisChunkResult& result) const override
        {
            if (chunk.start == 0)
                throw std::runtime_error ("no memory for this chunk");
            Loudness::measureFastAnalysisChunk (chunk, job, result);
        }
    };

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
    FailingEngine engine { storage };
    prepareEngine (engine, 16000.0, 512, 2);
    // 300 s at 16 kHz make ten chunks, so with four workers there is still work queued when the
    // first chunk fails.
    juce::AudioBuffer<float> buffer (2, 16000 * 300);
    buffer.clear();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (engine.fastAnalyze (buffer, {}, 4));
    // A generous bound on the time until the call returns. It is checked only afterwards, so it
    // catches a slow end, not one that never comes.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));

    const auto after = AnalysisRecord::of (engine, 2);
    // Gives a worker that is still running time to write; such a late value would make the second
    // record differ from the first.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_TRUE (sameBits (AnalysisRecord::of (engine, 2).timeline, after.timeline));
    EXPECT_TRUE (after.timeline.empty()); // the first chunk failed, so nothing could be written
}

// The workers measure below the thread that writes their values, and never at
// real-time priority, even when the caller has it.
TEST (LoudnessFastAnalysis, WorkersRunBelowTheCallerAndNeverRealTime)
{
    // Notes the scheduling of the thread that measures each chunk, then measures as usual.
    struct ObservedEngine : Loudness
    {
        using Loudness::Loudness;

        void measureFastAnalysisChunk (const FastAnalysisChunk& chunk, const FastAnalysisJob& job,
                                       FastAnalysisChunkResult& result) const override
        {
            int policy = 0;
            sched_param param {};
            pthread_getschedparam (pthread_self(), &policy, &param);
            errno = 0;
            // On Linux niceness belongs to the thread rather than the process, so the kernel's
            // thread id is passed; the process id would give the value of the main thread.
            const int niceness = getpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid));
            {
                // Several workers can be in this function at once, so the shared list needs the
                // lock. It is released before the measuring, which can then run in parallel.
                const std::lock_guard<std::mutex> lock (seenMutex);
                seen.push_back ({ policy, niceness });
            }
            Loudness::measureFastAnalysisChunk (chunk, job, result);
        }

        // Mutable because the overridden function is const.
        mutable std::mutex seenMutex;
        mutable std::vector<std::pair<int, int>> seen;
    };

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-test" };
    ObservedEngine engine { storage };
    prepareEngine (engine, 16000.0, 512, 2);
    juce::AudioBuffer<float> buffer (2, 16000 * 70);
    buffer.clear();

    // Both are written by the caller thread and read after join(), which orders the accesses, so
    // they need not be atomic.
    bool realTime = false;
    int callerNiceness = 0;
    // Runs on a thread of its own so that the real-time policy ends with that thread and does not
    // stay on the one running the tests.
    std::thread caller ([&] {
        // Real-time where the system grants it; the niceness check holds either way.
        sched_param param {};
        param.sched_priority = 1;
        realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
        callerNiceness = getpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid));
        EXPECT_TRUE (engine.fastAnalyze (buffer, {}, 2));
    });
    caller.join();

    // Without a recorded chunk the loop below would check nothing and pass.
    ASSERT_FALSE (engine.seen.empty());
    for (const auto& [policy, niceness] : engine.seen)
    {
        EXPECT_EQ (policy, SCHED_OTHER) << (realTime ? "caller was real-time" : "caller was not real-time");
        // A higher niceness means a lower priority: with the caller at 0 a worker needs at least
        // 1. The highest value on Linux is 19, so a caller already there cannot be exceeded; the
        // cap at 18 then accepts workers at 19.
        EXPECT_GT (niceness, std::min (callerNiceness, 18));
    }
}

// Clearing the analysis while it runs (from another thread) leaves nothing
// behind: blocks measured before the clear are never written after it.
TEST_F (LoudnessFastAnalysisTest, ClearDuringAnalysisLeavesTimelineAndHistogramsEmpty)
{
    prepare (16000.0, 512, 2);
    engine.setBool (BoolParam::analyzeAll, true, true);
    auto buffer = noise (2, 16000 * 300, 17);

    std::atomic<int> reports { 0 };
    // Waits for three progress reports so that the clear falls into a running analysis. The run
    // must report at least that often, or this thread would keep yielding and join() would not
    // return.
    std::thread clearer ([&] {
        while (reports.load() < 3)
            std::this_thread::yield();
        engine.clearAnalysis();
    });
    // The callback always returns true, so the false result must come from the clear.
    EXPECT_FALSE (engine.fastAnalyze (buffer, [&] (float) { ++reports; return true; }, 4));
    // Joined before the state is read, so clearAnalysis() has finished by then.
    clearer.join();

    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);
    const auto record = AnalysisRecord::of (engine, 2);
    EXPECT_TRUE (record.timeline.empty());
    EXPECT_EQ (std::count_if (record.histogramCounts.begin(), record.histogramCounts.end(), [] (auto n) { return n != 0; }), 0);
}

TEST_F (LoudnessFastAnalysisTest, NeedsUsableRateAndTreatsEmptyBufferAsDone)
{
    // Not prepared: no usable rate, so the call refuses at once and leaves the state.
    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    // The buffer has samples, so the refusal is due to the rate and not to missing input.
    EXPECT_FALSE (engine.fastAnalyze (buffer));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);

    prepare (48000.0, 1024, 2);
    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_TRUE (engine.fastAnalyze (empty));
    // Success does not move the state on to analysed; after the call it is still analysing. In the
    // stop test above, stopAnalyzing() is what leads to the analysed state.
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZING);
}
} // namespace
} // namespace loudness_fast_analysis_test

namespace loudness_fast_analysis_fork_test
{
// A process forked after an analysis (its workers idle in the parent) analyses
// in the child as the parent does: the child's pool starts workers of its own
// instead of waiting for the parent's, which it does not have.
TEST (LoudnessFastAnalysis, AForkedChildAnalysesWithWorkersOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a child forked from a threaded process once it starts a thread";
#endif
    // 40 s exceed one 30 s chunk, so there are two chunks to hand out.
    juce::AudioBuffer<float> buffer (2, 16000 * 40);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.1f);

    // The engine lives only inside this call, so none exists at the time of the fork and the child
    // builds its own. What the child inherits is the pool left by the first run.
    const auto analyse = [&buffer]
    {
        PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-fork-test" };
        Loudness engine { storage };
        engine.updatePlayback (16000.0, 512, 2, 2);
        return engine.fastAnalyze (buffer, {}, 4);
    };
    ASSERT_TRUE (analyse()); // leaves the pool's workers idle

    // Empties the stdio buffers before the fork; otherwise the child would get a copy of pending
    // output and could print it a second time.
    std::fflush (nullptr);
    // Only the thread that calls fork() exists in the child; other threads of the parent are not
    // carried over.
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    // The child must not return into GoogleTest, where it would go on with the remaining tests.
    // _exit also skips exit handlers and static destructors, and the exit status carries the
    // result to the parent.
    if (child == 0)
        _exit (analyse() ? 0 : 1);

    // Bounded only so that a hung child fails the test instead of the run.
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    // With WNOHANG waitpid returns 0 while the child is running, so the loop polls every 20 ms
    // until it has ended or the deadline passes.
    while ((ended = waitpid (child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (ended == 0)
    {
        kill (child, SIGKILL);
        // Waits for the killed child to be collected, so that it does not stay behind as a zombie.
        waitpid (child, &status, 0);
        FAIL() << "the child's analysis did not end: it waited for workers it does not have";
    }
    // A child ended by a signal fails here; WEXITSTATUS has a meaning only after a normal exit.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
} // namespace loudness_fast_analysis_fork_test
