// What the ARA targets add to the engine: histogram snapshots, starting a
// secondary context over after a jump (flush, learn reset, rolling windows
// rebuilt and the analysed rows replayed), taking over another engine's state,
// and the host ranges of a store that registers with no host.
#include "engine/Loudness.h"
#include "processor/PluginAudioParameterState.h"
#include "records/LoudnessDispersal.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace loudness_ara_engine_test
{
namespace
{
// What the tests expect as the value of a histogram or history that has received nothing.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The return converts the engine to its presets of this one type, so the calls in the tests need
// no cast.
LoudnessPresets<PRESET_TYPE_PRESETS>& presetsOf (Loudness& engine)
{
    return engine;
}

//==============================================================================
// Histogram snapshots, on histograms of two channels that store every slot.
class HistogramSnapshotTest : public ::testing::Test
{
protected:
    // Leaves three kinds of slot for the tests: channel 0 momentary source with two values,
    // channel 1 short-term normal with one, and the rest empty, among them the integrated target
    // slot.
    void SetUp() override
    {
        histograms.initialize (2, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
        histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -20.0f);
        histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -21.0f);
        histograms.addValue (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL, -30.0f);
        histograms.captureSnapshot();
        // A full copy of the slot taken at the moment of the capture. The live histogram changes
        // afterwards, so it could not serve as the reference.
        captured = *histograms.getHistogram (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE);
    }

    // Whether a slot holds exactly what the capture of channel 0's momentary source held.
    bool holdsCapture (const LoudnessHistograms& h) const
    {
        // Compares counts, both trees, total and weighted sum. A restore that brought back the
        // counts but left a tree stale would keep the right total and still fail here. The
        // modified flag and the cached value are not part of the comparison.
        const auto* slot = h.getHistogram (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE);
        return slot->counts == captured.counts && slot->countTree == captured.countTree
               && slot->weightTree == captured.weightTree && slot->total == captured.total
               && slot->weightedSum == captured.weightedSum;
    }

    std::int64_t total (const LoudnessHistograms& h, int channel, LoudnessWindowType type, MeasurementType m) const
    {
        return h.getHistogramTotal (channel, type, m);
    }

    // Carries both the live slots and the snapshot taken from them. The tests change the first and
    // expect the second to stay as captured.
    LoudnessHistograms histograms;
    LoudnessHistograms::Histogram captured;
};

TEST_F (HistogramSnapshotTest, RestoringPutsBackWhatTheCaptureHeld)
{
    struct Case
    {
        const char* what;
        std::function<void (LoudnessHistograms& restored)> change; // made after the capture
        bool fromItself;
        std::int64_t momentary;  // total of channel 0 momentary source afterwards
        std::int64_t integrated; // total of channel 0 integrated target (empty at capture)
        float integratedValue;   // its trailing value afterwards
    };

    const std::vector<Case> cases {
        { "a changed histogram comes back", [] (auto& h)
          { h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -10.0f); }, true, 2, 0, minusInfinity },
        { "one empty at capture is emptied again", [] (auto& h)
          {
              // The slot was empty at capture, so there are no counts to copy back. The restore
              // has to clear the one value added here, and the cached value of -15 must return to
              // minus infinity with it.
              h.addValue (0, LOUDNESS_TYPE_INTEGRATED, MEASUREMENT_TYPE_TARGET, -15.0f);
              h.getHistogram (0, LOUDNESS_TYPE_INTEGRATED, MEASUREMENT_TYPE_TARGET)->cachedValue = -15.0f;
          }, true, 2, 0, minusInfinity },
        { "from itself, an unmodified histogram is left as it is", [] (auto& h)
          {
              // The value raises the total from 2 to 3, and clearing the flag then hides the
              // change. A restore from the object's own snapshot goes by that flag and skips the
              // slot, so the total stays 3.
              h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -10.0f);
              h.getHistogram (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE)->modified = false;
          }, true, 3, 0, minusInfinity },
        { "from another object everything stored is copied", [] (auto& h)
          {
              // The same change as in the case before, but on another object. Its flag says
              // nothing about how it differs from the source, so the slot is copied regardless and
              // the total is 2 again.
              h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -10.0f);
              h.getHistogram (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE)->modified = false;
          }, false, 2, 0, minusInfinity },
    };

    for (const auto& c : cases)
    {
        // A new object of the same shape for each case, used only when the restore is to come from
        // another object.
        LoudnessHistograms copy;
        copy.initialize (2, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
        auto& restored = c.fromItself ? histograms : copy;
        if (c.fromItself)
        {
            // The cases share one object, so each starts by undoing the one before. This relies on
            // the modified flag: after the case that clears it, the slot keeps its third value, so
            // that case has to stay the last one restoring from itself.
            histograms.restoreSnapshot (histograms); // back to the capture first
        }
        c.change (restored);
        // Reads the snapshot and not the live slots. In the last case the live slot of the source
        // still holds 3 values, yet the copy ends with 2.
        restored.restoreSnapshot (histograms);

        EXPECT_EQ (total (restored, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), c.momentary) << c.what;
        // No case touches channel 1, so its single value must survive each restore.
        EXPECT_EQ (total (restored, 1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL), 1) << c.what;
        EXPECT_EQ (total (restored, 0, LOUDNESS_TYPE_INTEGRATED, MEASUREMENT_TYPE_TARGET), c.integrated) << c.what;
        EXPECT_EQ (restored.getHistogram (0, LOUDNESS_TYPE_INTEGRATED, MEASUREMENT_TYPE_TARGET)->cachedValue,
                   c.integratedValue)
            << c.what;

        // A restored slot is whole again: counts, both trees and sums.
        EXPECT_EQ (holdsCapture (restored), c.momentary == 2) << c.what;
    }
}

TEST_F (HistogramSnapshotTest, AnotherShapeIsLeftUntouched)
{
    struct Case
    {
        const char* what;
        int channels;
        float maximum;
    };

    // Each case differs in one respect. A maximum of 10 instead of 20 shrinks the range from 90 to
    // 80, which gives fewer buckets for the same step.
    const Case cases[] { { "one channel", 1, 20.0f }, { "other bucket count", 2, 10.0f } };

    for (const auto& c : cases)
    {
        LoudnessHistograms other;
        other.initialize (c.channels, -70.0f, c.maximum, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
        other.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -40.0f);
        // A second piece of state beside the counts, which a refused restore must leave alone too.
        other.setRecording (MEASUREMENT_TYPE_TARGET, false);

        other.restoreSnapshot (histograms);
        // The total of 1 is the object's own value at -40. The snapshot would have made it 2.
        EXPECT_EQ (total (other, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 1) << c.what;
        EXPECT_FALSE (other.isRecording (MEASUREMENT_TYPE_TARGET)) << c.what;
    }
}

//==============================================================================
// An engine at 48 kHz, stereo, Deep timing, that has analysed a minute of a
// signal whose level rises and falls.
class SecondaryContextTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 1024;

    // Prepares the engine in a fixed order: parameters, playback format, analysis, capture, and
    // the secondary context last. The tests depend on the analysed rows and on the snapshots taken
    // here.
    void SetUp() override
    {
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, (float) blockSize, true);
        engine.setInt (IntParam::timingModeV3, 3, true);
        engine.setBool (BoolParam::channelLink, false, true);
        engine.updatePlayback (rate, blockSize, 2, 2);
        engine.updateChannelSet (juce::AudioChannelSet::stereo());

        // One minute is 2,880,000 samples a channel, or 2812.5 blocks of 1024, meant to be more
        // than the rolling windows hold.
        juce::AudioBuffer<float> signal (2, (int) rate * 60);
        for (int n = 0; n < signal.getNumSamples(); ++n)
        {
            // The level moves between 0.05 and 0.5. At 0.7 radians a second one swing takes about
            // 9 seconds, so the minute holds more than six of them and the rows differ in
            // loudness.
            const float level = 0.05f + 0.45f * (0.5f + 0.5f * std::sin ((float) n / (float) rate * 0.7f));
            // 0.0523 radians a sample is a tone of about 400 Hz at this rate.
            const float s = level * std::sin ((float) n * 0.0523f);
            signal.setSample (0, n, s);
            // The second channel has half the amplitude, about 6 dB less, so the channels cannot
            // be mistaken for each other.
            signal.setSample (1, n, 0.5f * s);
        }
        ASSERT_TRUE (engine.fastAnalyze (signal));
        engine.stopAnalyzing();

        {
            // The history is shared with the engine, so its mutex is held. Three sets are
            // captured: the main histograms and those of the guard and learn windows, from which
            // the restores in the tests draw.
            const std::lock_guard lock (engine.historyMutex);
            engine.history.getLoudnessHistograms().captureSnapshot();
            engine.history.getRollingWindows().guardWindow.histograms.captureSnapshot();
            engine.history.getRollingWindows().learnWindow.histograms.captureSnapshot();
        }

        engine.flush (secondary); // catches up with the engine's configuration
    }

    int rows()
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        return lock->timeline.getBlockCount();
    }

    // Values appended to the learn window of a context since its last rebuild.
    static std::int64_t replayed (Loudness::Context& context)
    {
        // Takes the context's lock itself, so it is called before the caller locks the same
        // context. It returns -1 for a window without channels, which keeps that apart from 0, a
        // window that exists but got no rows.
        Loudness::Context::Lock lock (context);
        const auto& channels = lock->rollingWindows.get().learnWindow.channels;
        return channels.getChannelCount() > 0 ? channels.channels[0].sampleCount : -1;
    }

    // Declared before the engine, which is built with it and must be destroyed first.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-ara-engine-test" };
    Loudness engine { storage };
    Loudness::Context secondary;
};

TEST_F (SecondaryContextTest, RestoringAContextReplaysTheAnalysedRowsBeforeThePosition)
{
    const int rowCount = rows();
    const int length = engine.history.getHistoryCount();
    // If the window held every row, the cases at and beyond the end could not show that the replay
    // stops at the window's length.
    ASSERT_GT (rowCount, length); // so that a late position replays one window's length only
    ASSERT_GE (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    const auto type = engine.getCurrentLoudnessType();
    ASSERT_EQ (type, LOUDNESS_TYPE_SHORT_TERM);

    struct Case
    {
        const char* what;
        std::int64_t position;
        bool analysed;
        std::int64_t expected;
    };

    const std::int64_t b = blockSize;
    // A position in samples becomes a row count by dividing by 1024 and rounding. 10240 gives 10
    // rows, and 10752 is 10.5 and gives 11. Negative positions give none, and positions past the
    // end count as the end. At most one window's length is replayed.
    const std::vector<Case> cases {
        { "no position", -1, true, 0 },
        { "the start", 0, true, 0 },
        { "ten blocks in", 10 * b, true, 10 },
        { "ten and a half blocks in (rounded away from zero)", 10 * b + b / 2, true, 11 },
        { "ten blocks in, before any analysis", 10 * b, false, 0 },
        { "the last rows", (std::int64_t) rowCount * b, true, length },
        { "beyond the analysed length", (std::int64_t) (rowCount + 500) * b, true, length },
    };

    for (const auto& c : cases)
    {
        // The state is lowered only for the call and put back right after, so that the following
        // cases find an analysed engine again.
        if (! c.analysed)
            engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZING);
        engine.restoreHistogramSnapshot (secondary, c.position);
        if (! c.analysed)
            engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZED);

        // The minimum covers a window shorter than the ten or eleven rows a case asks for.
        EXPECT_EQ (replayed (secondary), std::min<std::int64_t> (c.expected, length)) << c.what;

        // Locked only now, because replayed() above takes and releases the same lock.
        Loudness::Context::Lock lock (secondary);
        const auto& windows = lock->rollingWindows.get();
        // These hold in the cases without a replay too: type, lengths and channels are set up
        // whether or not rows follow.
        EXPECT_EQ (windows.learnWindow.windowType, type) << c.what;
        EXPECT_EQ (windows.guardWindow.windowType, type) << c.what;
        EXPECT_EQ (windows.learnWindow.length, length) << c.what;
        EXPECT_EQ (windows.guardWindow.length, engine.history.getGuardHistoryCount()) << c.what;
        EXPECT_EQ (windows.learnWindow.channels.getChannelCount(), 2) << c.what;
    }

    // The last value replayed is the source value of the row before the end.
    engine.restoreHistogramSnapshot (secondary, 40 * b);
    float expectedLast = 0.0f;
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        expectedLast = lock->timeline.getMeasurement (39, type, 0)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
    }
    Loudness::Context::Lock lock (secondary);
    EXPECT_EQ (lock->rollingWindows.get().learnWindow.channels.channels[0].values.back(), expectedLast);
}

TEST_F (SecondaryContextTest, RestoringTakesTheStreamedWindowsHistogramsAndLeavesTheOwnContext)
{
    std::int64_t snapshotTotal = 0;
    {
        const std::lock_guard lock (engine.historyMutex);
        // Read from the live window. It equals the captured total because nothing has been counted
        // since SetUp took the snapshot.
        snapshotTotal = engine.history.getRollingWindows().learnWindow.histograms.getHistogramTotal (
            0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL);
    }

    // With -1 no rows are replayed, so whatever total the secondary window shows comes from the
    // snapshot.
    engine.restoreHistogramSnapshot (secondary, -1);
    {
        Loudness::Context::Lock lock (secondary);
        EXPECT_EQ (lock->rollingWindows.get().learnWindow.histograms.getHistogramTotal (0, LOUDNESS_TYPE_SHORT_TERM,
                                                                                         MEASUREMENT_TYPE_NORMAL),
                   snapshotTotal);
    }

    // The own context is never rebuilt this way.
    const auto before = replayed (engine.context);
    engine.restoreHistogramSnapshot (engine.context, 30 * (std::int64_t) blockSize);
    EXPECT_EQ (replayed (engine.context), before);

    // Putting the engine's histograms back undoes what was counted since the capture.
    const auto main = [&]
    {
        const std::lock_guard lock (engine.historyMutex);
        return engine.history.getLoudnessHistograms().getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY,
                                                                         MEASUREMENT_TYPE_SOURCE);
    };
    const auto captured = main();
    {
        // The block ends the lock before main() runs, which takes the same mutex.
        const std::lock_guard lock (engine.historyMutex);
        engine.history.getLoudnessHistograms().addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -20.0f);
    }
    EXPECT_EQ (main(), captured + 1);
    // The overload without arguments works on the engine's main histograms and not on a context.
    engine.restoreHistogramSnapshot();
    EXPECT_EQ (main(), captured);
}

TEST_F (SecondaryContextTest, FlushKeepsTheLearnStateAndTheLearnResetClearsIt)
{
    struct Case
    {
        const char* what;
        std::function<void (Loudness&, Loudness::Context&)> run;
        bool learnKept;
        bool streamRestarted;
    };

    // The two calls are opposites: a flush restarts the stream and keeps what was learned, a learn
    // reset clears what was learned and lets the stream run on. A change that made either do both
    // would fail here.
    const Case cases[] {
        { "flush", [] (Loudness& e, Loudness::Context& c) { e.flush (c); }, true, true },
        { "learn reset", [] (Loudness& e, Loudness::Context& c) { e.resetLearnContext (c); }, false, false },
    };

    // On a secondary context and on the engine's own, for which each takes only
    // the one lock.
    for (auto* context : { &secondary, &engine.context })
    {
        const char* const which = context == &secondary ? "secondary context" : "own context";
        for (const auto& c : cases)
        {
            {
                // Plants values unlike those of a cleared context, again for every case because
                // the one before has wiped some of them. The block releases the lock before the
                // call under test, which locks the context itself.
                Loudness::Context::Lock lock (*context);
                auto& learn = lock->learnContext.get();
                learn.learned = true;
                learn.leveler.lraState.loudness = -20.0f;
                lock->outputBlockCounter = 5;
                lock->meterGenerationStamp = 99;
            }

            c.run (engine, *context);

            Loudness::Context::Lock lock (*context);
            const auto& learn = lock->learnContext.get();
            EXPECT_EQ (learn.learned, c.learnKept) << which << ": " << c.what;
            EXPECT_EQ (learn.leveler.lraState.loudness == -20.0f, c.learnKept) << which << ": " << c.what;
            // Zero means the stream began anew. After a learn reset the 5 and the 99 must still be
            // there.
            EXPECT_EQ (lock->outputBlockCounter == 0, c.streamRestarted) << which << ": " << c.what;
            EXPECT_EQ (lock->meterGenerationStamp == 0, c.streamRestarted) << which << ": " << c.what;
        }
    }
}

//==============================================================================
struct ChangeRecorder : PluginParamsListener, LoudnessListener
{
    void floatChanged (int index, float oldValue, float newValue, bool) override
    {
        // Keeps the old value as well, because the test checks what a change was announced from,
        // not just that it was.
        floats.push_back ({ index, oldValue, newValue });
    }
    void layoutChanged() override { ++layouts; }

    struct FloatChange
    {
        int index;
        float oldValue;
        float newValue;
    };
    std::vector<FloatChange> floats;
    int layouts = 0;
};

TEST (LoudnessSyncStateTest, TakesOverStatesButKeepsItsOwnValues)
{
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-ara-sync-test" };

    struct Case
    {
        const char* what;
        bool withSource;
    };

    for (const Case c : { Case { "from another engine", true }, Case { "without a source", false } })
    {
        // New engines for each case, so nothing taken over in the first case can show up in the
        // second.
        Loudness engine { storage };
        Loudness source { storage };
        // The value the engine starts with. The source is set 5 higher, so the two are certain to
        // differ.
        const float own = engine.floatValues[FloatParam::targetLoudnessV2];
        source.setFloat (FloatParam::targetLoudnessV2, own + 5.0f);
        source.channelLayout = juce::AudioChannelSet::create5point1();
        // The states from here to the preset hint are those the engine should take over from the
        // source.
        source.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);
        source.setOptimizationState (OPTIMIZATION_STATE_FINISHED);
        source.referenceDistributions[0].name = "analysed";
        presetsOf (source).setPresetMatchHint ("Podcast");

        // A value outside its limit is brought in and announced either way.
        engine.setFloatLimit (FloatParam::secondaryLoudness, -30.0f, -20.0f, 0.0f);
        // Written straight into the array, past setFloat, so the value sits above the maximum of
        // -20 until syncState brings it in.
        engine.floatValues[FloatParam::secondaryLoudness] = -5.0f;
        engine.channelLayout = juce::AudioChannelSet::stereo();

        ChangeRecorder recorder;
        engine.listeners.attach (&recorder);
        engine.loudnessListeners.attach (&recorder);
        engine.syncState (c.withSource ? &source : static_cast<const Loudness*> (nullptr), false);
        // Detached before the checks, and before the recorder goes, which as the later local is
        // destroyed ahead of the engine.
        engine.listeners.detach (&recorder);
        engine.loudnessListeners.detach (&recorder);

        EXPECT_EQ (engine.floatValues[FloatParam::targetLoudnessV2], own) << c.what;
        EXPECT_EQ (engine.floatValues[FloatParam::secondaryLoudness], -20.0f) << c.what;
        EXPECT_EQ (recorder.layouts, 1) << c.what;

        const auto announced = [&] (int index)
        {
            return std::count_if (recorder.floats.begin(), recorder.floats.end(),
                                  [index] (const ChangeRecorder::FloatChange& f) { return f.index == index; });
        };
        // The correction from -5 to -20 is announced exactly once, with a source or without.
        EXPECT_EQ (announced (FloatParam::secondaryLoudness), 1) << c.what;

        if (c.withSource)
        {
            const auto change = std::find_if (recorder.floats.begin(), recorder.floats.end(),
                                              [] (const auto& f) { return f.index == FloatParam::targetLoudnessV2; });
            ASSERT_NE (change, recorder.floats.end());
            // The engine's value has not moved, yet a change is announced from the source's value
            // to its own. Listeners that still show the source's value thereby learn the one that
            // now applies.
            EXPECT_EQ (change->oldValue, own + 5.0f);
            EXPECT_EQ (change->newValue, own);
            EXPECT_EQ (engine.channelLayout, source.channelLayout);
            EXPECT_EQ (engine.getPlaybackState(), PLAYBACK_STATE_TIMELINE_REALTIME);
            EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_FINISHED);
            EXPECT_EQ (engine.referenceDistributions[0].name, "analysed");
            EXPECT_EQ (presetsOf (engine).getPresetMatchHint(), "Podcast");
        }
        else
        {
            // With no source there is no other value to move away from, so an unchanged parameter
            // stays silent.
            EXPECT_EQ (announced (FloatParam::targetLoudnessV2), 0) << c.what;
            EXPECT_EQ (engine.channelLayout, std::optional<juce::AudioChannelSet> (juce::AudioChannelSet::stereo()));
            // Playback state and preset hint are still those of a new engine, and the layout is
            // the stereo set above.
            EXPECT_EQ (engine.getPlaybackState(), PLAYBACK_STATE_INITIAL);
            EXPECT_EQ (presetsOf (engine).getPresetMatchHint(), "");
        }
    }
}

TEST (OfflineRenderTest, HistoryDispersalWaitsWhileATargetRendersItsFrozenResult)
{
    LoudnessParams params;
    params.resetParams (true, true, true);
    params.setCurrentSampleRate (48000.0f);
    // The history gets a pointer to this flag, so it is declared first and outlives the history.
    std::atomic<bool> offline { true };
    LoudnessHistory::RollingWindows windows;
    // The clock stands at 1.0e9, far past the task's time of 0.0, so the task is due at both calls
    // of disperse. The offline flag is then the only thing that can hold it back.
    LoudnessHistory history { LoudnessHistory::Owner { .params = params,
                                                       .channelCount = [] { return 1; },
                                                       .clock = [] { return 1.0e9; },
                                                       .offlineRender = &offline },
                              windows };
    history.resetMeasurementHistory (true, true);

    // The newest value of the single channel, which is minus infinity right after the reset.
    const auto latest = [&]
    {
        return history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY).channels[0].values.back();
    };

    history.getLoudnessDispersal().enqueue (0.0, UpdateLoudnessTask { 0, LOUDNESS_TYPE_MOMENTARY, -20.0f,
                                                                      MEASUREMENT_TYPE_SOURCE, minusInfinity },
                                            false);
    // While the flag is set the task must be held and not dropped, since the next call still has
    // to deliver it.
    history.disperse();
    EXPECT_EQ (latest(), minusInfinity);

    offline = false;
    // The same call with only the flag changed now writes the -20 into the history.
    history.disperse();
    EXPECT_EQ (latest(), -20.0f);
}

TEST (ModeAndLatencyRangesTest, AStoreWithoutAHostGetsThePlugInRanges)
{
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-ara-ranges-test" };
    Loudness store { storage };
    // Sets the limits on a bare store. Everything below reads them back through the store's own
    // getters.
    PluginAudioParameterState::applyModeAndLatencyRanges (store);

    // Floats: only the latency-deferred ones that a host sees.
    const auto& blockSize = store.getFloatLimit (FloatParam::blockSize);
    EXPECT_TRUE (blockSize.enabled);
    EXPECT_EQ (blockSize.min, 32.0f);
    EXPECT_EQ (blockSize.max, 2048.0f);
    EXPECT_EQ (blockSize.interval, 1.0f);
    EXPECT_FALSE (store.getFloatLimit (FloatParam::targetLoudnessV2).enabled);
    EXPECT_FALSE (store.getFloatLimit (FloatParam::lookaheadBudget).enabled); // deferred, but no host parameter

    // Every int and bool a host sees.
    int ints = 0, bools = 0;
    PluginAudioParameterState::ParameterVisitor visitor;
    // The visit covers floats too, but they were checked by name above, so this visitor does
    // nothing.
    visitor.floatVisitor = [] (const int&, const float&, const float&, const float&, const bool&, const float&, const bool&) {};
    visitor.intVisitor = [&] (const int& index, const int& min, const int& max, const bool&)
    {
        const auto& limit = store.getIntLimit (index);
        EXPECT_TRUE (limit.enabled) << index;
        // A parameter may name its ends in either order, while the limit is stored with the
        // smaller one first.
        EXPECT_EQ (limit.min, std::min (min, max)) << index;
        EXPECT_EQ (limit.max, std::max (min, max)) << index;
        ++ints;
    };
    visitor.boolVisitor = [&] (const int& index, const bool&)
    {
        const auto& limit = store.getBoolLimit (index);
        // For a bool the limit runs from false to true, so it is enabled and still permits both
        // values.
        EXPECT_TRUE (limit.enabled && ! limit.low && limit.high) << index;
        ++bools;
    };
    PluginAudioParameterState::visitParameters (visitor, PluginEdition::plugin);
    // The checks sit inside the visitors, so without these counts the test would pass even if
    // nothing had been visited.
    EXPECT_GT (ints, 0);
    EXPECT_GT (bools, 0);

    // A free bool stays free, an int is held in its range.
    store.setBool (BoolParam::channelLink, true);
    EXPECT_TRUE (store.boolValues[BoolParam::channelLink]);
    // 1000 lies above the range, and the store keeps the maximum instead of refusing the call.
    store.setInt (IntParam::timingModeV3, 1000);
    EXPECT_EQ (store.intValues[IntParam::timingModeV3], store.getIntLimit (IntParam::timingModeV3).max);
}
} // namespace
} // namespace loudness_ara_engine_test
