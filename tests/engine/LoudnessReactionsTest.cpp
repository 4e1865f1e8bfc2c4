/*
 * Drives a live engine through its parameter setters and reset calls and checks what follows from
 * them: other parameters written, generation counters raised, caches filled, colours passed on and
 * listeners told. A fixture owns the engine and a recording listener, and two helpers let the
 * tables write and read float, int and bool parameters through one double. The table tests first
 * put a parameter at a different value silently, then write the wanted value aloud, since a
 * reaction is expected only from an audible change. Cases in one table share the same engine, so
 * they compare differences or restore a known start before they check.
 */
#include "engine/Loudness.h"

#include "settings/LoudnessSettingsStore.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace loudness_reactions_test
{
namespace
{
// Turns each reset callback into a line of text and notes the engine's reset depth at that moment,
// so a test can check order, arguments and nesting once the reset has returned.
struct ResetListener : LoudnessListener
{
    void paramsResetting (bool mainGroup, bool blockSizeGroup, bool silent) override
    {
        record ("resetting", mainGroup, blockSizeGroup, silent);
    }

    void paramsReset (bool mainGroup, bool blockSizeGroup, bool silent) override
    {
        record ("reset", mainGroup, blockSizeGroup, silent);
    }

    void record (const std::string& what, bool mainGroup, bool blockSizeGroup, bool silent)
    {
        // std::to_string promotes a bool to int, so the flags become digits: true, true, false for
        // "reset" gives "reset 110".
        events.push_back (what + " " + std::to_string (mainGroup) + std::to_string (blockSizeGroup)
                          + std::to_string (silent));
        // The depth has to be read inside the callback, because it is back at 0 once the reset
        // returns. Without an engine the entry is -1, which can't pass for the expected 1.
        depths.push_back (engine != nullptr ? engine->paramResetDepth.load() : -1);
    }

    Loudness* engine = nullptr;
    std::vector<std::string> events;
    std::vector<int> depths;
};

// Google Test builds a new fixture for every test, so parameter values, counters and recorded
// events don't carry over from one test to the next. Within a test they do, across the cases of
// its loop.
struct Reactions : ::testing::Test
{
    void SetUp() override
    {
        // The pointer is set before attaching, so no callback can arrive while the listener has no
        // engine to read.
        listener.engine = &engine;
        engine.loudnessListeners.attach (&listener);
    }

    void TearDown() override { engine.loudnessListeners.detach (&listener); }

    // Parameter changes show in the parameter context only after the first 3 s.
    void pretendStartupIsOver() { engine.paramContext.constructed -= std::chrono::seconds (4); }

    // The value travels as a double for every kind: an int is cut towards zero and a bool is true
    // for anything but 0.0. A kind that is neither float nor int is treated as bool.
    void set (int kind, int index, double value, bool silent)
    {
        switch (kind)
        {
            case PARAM_KIND_FLOAT: engine.setFloat (index, (float) value, silent); break;
            case PARAM_KIND_INT: engine.setInt (index, (int) value, silent); break;
            default: engine.setBool (index, value != 0.0, silent); break;
        }
    }

    // Reads the stored arrays directly, so checking a value can't trigger a reaction. Bools come
    // back as 1.0 or 0.0 to match the form that set() takes.
    double get (int kind, int index) const
    {
        switch (kind)
        {
            case PARAM_KIND_FLOAT: return engine.floatValues[(std::size_t) index];
            case PARAM_KIND_INT: return engine.intValues[(std::size_t) index];
            default: return engine.boolValues[(std::size_t) index] ? 1.0 : 0.0;
        }
    }

    // A snapshot of the counters that reactions raise. The member order matters, because the
    // tables and generations() fill it by position.
    struct Generations
    {
        std::int64_t reconfigure, learn, predictive, rollingWindow, scheduledTarget, meter;
        bool operator== (const Generations&) const = default;
    };

    // Five counters are read under one hold of the context lock, so they belong to the same
    // moment. The meter counter lives outside the context and is atomic, so it is loaded on its
    // own.
    Generations generations()
    {
        Loudness::Context::Lock lock (engine.context);
        return { lock->reconfigureGeneration, lock->learnGeneration,         lock->predictiveGeneration,
                 lock->rollingWindowGeneration, lock->scheduledTargetGeneration, engine.meterGeneration.load() };
    }

    ResetListener listener; // outlives the engine
    // Declared before the engine because the engine's constructor takes it. Members are destroyed
    // in reverse order, so it also outlasts the engine.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-reactions-test" };
    Loudness engine { storage };
};

// Gives a readable label for a table row, so that a failure inside a loop names the parameter and
// not just the shared line of the check.
std::string describe (int kind, int index)
{
    switch (kind)
    {
        case PARAM_KIND_FLOAT: return "float " + PluginParams::getFloatParamId (index).toStdString();
        case PARAM_KIND_INT: return "int " + PluginParams::getIntParamId (index).toStdString();
        default: return "bool " + PluginParams::getBoolParamId (index).toStdString();
    }
}
} // namespace

//==============================================================================
TEST_F (Reactions, OlderParameterFormsAreWrittenToTheirCurrentForm)
{
    // Writing value to the from parameter must leave expected in the to parameter.
    struct Case
    {
        int kind, from;
        double value;
        int toKind, to;
        double expected;
    };

    constexpr int F = PARAM_KIND_FLOAT, I = PARAM_KIND_INT, B = PARAM_KIND_BOOL;
    // Several integer lists were renumbered, not just copied. In lowLevelType 0 stays 0, 1 to 3
    // move up by one, and the unlisted 7 becomes 1. In the first timing list 4 to 7 fold onto the
    // same modes as the lower numbers, so 5 and 1 both give 2, while 0 and 8 fall back to 1.
    // IIRContourType lets -2 through unchanged. The applyGain flag turns into a mode: true gives 0
    // and false gives 2.
    const Case cases[] {
        { F, FloatParam::trueGain, 3.0, F, FloatParam::trueGainV3, 3.0 },
        { F, FloatParam::trueGainV2, -2.0, F, FloatParam::trueGainV3, -2.0 },
        { F, FloatParam::targetLoudness, -18.0, F, FloatParam::targetLoudnessV2, -18.0 },
        { F, FloatParam::lookaheadMs, 123.0, F, FloatParam::lookaheadMsV2, 123.0 },
        { F, FloatParam::inputGain, 4.0, F, FloatParam::inputGainV2, 4.0 },
        { F, FloatParam::outputGain, -5.0, F, FloatParam::outputGainV2, -5.0 },
        // The first look-ahead forms span the percentages' range: 0 to 200, default 100.
        { F, FloatParam::attackLookaheadRatio, 25.0, F, FloatParam::attackLookaheadPercent, 25.0 },
        { F, FloatParam::attackLookaheadRatio, 100.0, F, FloatParam::attackLookaheadPercent, 100.0 },
        { F, FloatParam::releaseLookaheadRatio, 150.0, F, FloatParam::releaseLookaheadPercent, 150.0 },
        { F, FloatParam::attackHoldLookaheadRatio, 0.5, F, FloatParam::attackHoldLookaheadPercent, 0.5 },
        { F, FloatParam::releaseHoldLookaheadRatio, 199.0, F, FloatParam::releaseHoldLookaheadPercent, 199.0 },
        { I, IntParam::lowLevelType, 0, I, IntParam::lowLevelTypeV3, 0 },
        { I, IntParam::lowLevelType, 1, I, IntParam::lowLevelTypeV3, 2 },
        { I, IntParam::lowLevelType, 2, I, IntParam::lowLevelTypeV3, 3 },
        { I, IntParam::lowLevelType, 3, I, IntParam::lowLevelTypeV3, 4 },
        { I, IntParam::lowLevelType, 7, I, IntParam::lowLevelTypeV3, 1 },
        { I, IntParam::lowLevelTypeV2, 3, I, IntParam::lowLevelTypeV3, 4 },
        { I, IntParam::lowLevelTypeV2, -1, I, IntParam::lowLevelTypeV3, 1 },
        { I, IntParam::timingMode, 1, I, IntParam::timingModeV3, 2 },
        { I, IntParam::timingMode, 4, I, IntParam::timingModeV3, 1 },
        { I, IntParam::timingMode, 5, I, IntParam::timingModeV3, 2 },
        { I, IntParam::timingMode, 7, I, IntParam::timingModeV3, 4 },
        { I, IntParam::timingMode, 0, I, IntParam::timingModeV3, 1 },
        { I, IntParam::timingMode, 8, I, IntParam::timingModeV3, 1 },
        { I, IntParam::timingModeV2, 1, I, IntParam::timingModeV3, 2 },
        { I, IntParam::timingModeV2, 3, I, IntParam::timingModeV3, 4 },
        { I, IntParam::timingModeV2, 0, I, IntParam::timingModeV3, 1 },
        { I, IntParam::historyLengthUnits, 2, I, IntParam::historyLengthUnitsV2, 3 },
        { I, IntParam::historyLengthUnits, 1, I, IntParam::historyLengthUnitsV2, 1 },
        { I, IntParam::historyLengthUnits, 5, I, IntParam::historyLengthUnitsV2, 0 },
        { I, IntParam::IIRContourType, 0, I, IntParam::IIRContourTypeV2, 0 },
        { I, IntParam::IIRContourType, 3, I, IntParam::IIRContourTypeV2, 4 },
        { I, IntParam::IIRContourType, -2, I, IntParam::IIRContourTypeV2, -2 },
        { I, IntParam::meterType, 2, I, IntParam::meterTypeV2, 2 },
        { I, IntParam::calibrationSignalType, 3, I, IntParam::calibrationSignalTypeV2, 3 },
        { I, IntParam::sidechainMode, 2, I, IntParam::sidechainModeV2, 2 },
        { I, IntParam::trueGainMode, 1, I, IntParam::trueGainModeV2, 1 },
        { I, IntParam::fftScaleType, 1, I, IntParam::fftScaleTypeV2, 1 },
        { I, IntParam::lookaheadMode, 3, I, IntParam::lookaheadModeV2, 3 },
        { I, IntParam::loudnessType, 4, I, IntParam::loudnessTypeV2, 4 },
        { B, BoolParam::applyGain, 1, I, IntParam::trueGainModeV2, 0 },
        { B, BoolParam::applyGain, 0, I, IntParam::trueGainModeV2, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.kind, c.from) + " = " + std::to_string (c.value));

        // Start from other values, silently, so that the change below is a change.
        set (c.kind, c.from, c.kind == B ? (c.value == 0.0 ? 1.0 : 0.0) : c.value + 1.0, true);
        // No row expects -99, so finding it later proves that the target was not written.
        set (c.toKind, c.to, -99.0, true);

        set (c.kind, c.from, c.value, true);
        EXPECT_EQ (get (c.toKind, c.to), -99.0) << "a silent change migrates nothing";

        // The silent write above already left the source at its final value, so it must be moved
        // away again or the audible write would change nothing. For trueGain the source goes 4, 3
        // silently, 4 silently, then 3 aloud, and only the last step may replace -99 with 3.
        set (c.kind, c.from, c.kind == B ? (c.value == 0.0 ? 1.0 : 0.0) : c.value + 1.0, true);
        set (c.toKind, c.to, -99.0, true);
        set (c.kind, c.from, c.value, false);
        // Both sides are narrowed to float because float parameters are stored in that precision.
        // The small integers and flags in the table survive the narrowing exactly.
        EXPECT_FLOAT_EQ ((float) get (c.toKind, c.to), (float) c.expected);
    }
}

TEST_F (Reactions, FirstTimingListAlsoSetsLowLatencyTiming)
{
    // Modes 4 to 7 are the low-latency half of the list. The others, including 0 and 8 at the
    // edges, must switch the flag off.
    const std::array<std::pair<int, bool>, 9> cases { { { 0, false },
                                                        { 1, false },
                                                        { 3, false },
                                                        { 4, true },
                                                        { 5, true },
                                                        { 6, true },
                                                        { 7, true },
                                                        { 8, false },
                                                        { 2, false } } };

    for (const auto& [mode, lowLatency] : cases)
    {
        SCOPED_TRACE (mode);
        // Starting from the opposite flag means a pass needs an actual write, both for switching
        // on and for switching off.
        engine.setBool (BoolParam::timingLowLatency, ! lowLatency, true);
        // Mode 0 starts from 1 and the rest start from 0, so the audible write that follows is a
        // change for every mode.
        engine.setInt (IntParam::timingMode, mode == 0 ? 1 : 0, true);
        engine.setInt (IntParam::timingMode, mode, false);
        EXPECT_EQ (engine.boolValues[BoolParam::timingLowLatency], lowLatency);
    }
}

TEST_F (Reactions, GenerationsRaisedByEachReaction)
{
    // The delta holds how much each counter must rise after one audible change, so a reaction that
    // fires twice fails as surely as one that is absent.
    struct Case
    {
        int kind, index;
        double value;
        Generations delta; // reconfigure, learn, predictive, rolling window, scheduled target, meter
    };

    constexpr int F = PARAM_KIND_FLOAT, I = PARAM_KIND_INT, B = PARAM_KIND_BOOL;
    // One parameter may raise several counters: guardMode raises predictive, rolling window and
    // meter by one each. The showStats row expects zeros throughout and checks that an unrelated
    // parameter disturbs none of them.
    const Case cases[] {
        { F, FloatParam::targetTolerance, 3.5, { 0, 0, 0, 0, 1, 0 } },
        { F, FloatParam::lookaheadPercent, 37.0, { 0, 0, 1, 0, 0, 0 } },
        { F, FloatParam::guardWindowMs, 77.0, { 0, 0, 1, 1, 0, 0 } },
        { F, FloatParam::adaptiveThreshold, -41.0, { 0, 0, 0, 0, 0, 1 } },
        { F, FloatParam::detectorEQMix, 42.0, { 0, 0, 0, 0, 0, 1 } },
        { F, FloatParam::compensationGainDeltaDb, 1.5, { 0, 0, 0, 0, 1, 1 } },
        { F, FloatParam::blockSizeMs, 2.0, { 1, 0, 0, 0, 0, 0 } },
        { I, IntParam::toleranceMode, 2, { 0, 1, 0, 0, 0, 0 } },
        { I, IntParam::lookaheadModeV2, 4, { 0, 0, 1, 1, 0, 0 } },
        { I, IntParam::guardMode, 3, { 0, 0, 1, 1, 0, 1 } },
        { I, IntParam::loudnessTypeV2, 3, { 0, 1, 0, 0, 0, 0 } },
        { I, IntParam::lowLevelTypeV3, 3, { 0, 0, 0, 0, 1, 0 } },
        { I, IntParam::compensationMode, 1, { 0, 0, 0, 0, 1, 1 } },
        { I, IntParam::timingModeV3, 3, { 1, 1, 0, 0, 0, 0 } },
        { I, IntParam::phaseMode, 1, { 1, 0, 0, 0, 0, 0 } },
        { I, IntParam::SPLContourType, 2, { 0, 0, 0, 0, 0, 1 } },
        { B, BoolParam::channelLink, 1, { 0, 1, 0, 0, 0, 0 } },
        { B, BoolParam::timingLowLatency, 1, { 1, 0, 1, 1, 0, 0 } },
        { B, BoolParam::delayCompensation, 0, { 1, 0, 0, 0, 0, 0 } },
        { B, BoolParam::detectorEQHighPassEnabled, 1, { 0, 0, 0, 0, 0, 1 } },
        { B, BoolParam::showStats, 1, { 0, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.kind, c.index));

        // One snapshot serves both checks. The silent writes must leave the counters equal to it,
        // so it is still a valid base for the audible change.
        const auto before = generations();
        // Goes to 0, or to 1 when the wanted value is itself 0, so that the next silent write is a
        // real change and not a repeat.
        set (c.kind, c.index, c.value == 0.0 ? 1.0 : 0.0, true);
        set (c.kind, c.index, c.value, true);
        EXPECT_EQ (generations(), before) << "silent changes raise nothing";

        // Moves off the wanted value so the audible write counts. For targetTolerance the values
        // run 0, 3.5, 4.5 silently and then 3.5 aloud, and only that last step raises the
        // scheduled target counter.
        set (c.kind, c.index, c.kind == B ? (c.value == 0.0 ? 1.0 : 0.0) : c.value + 1.0, true);
        set (c.kind, c.index, c.value, false);
        const auto after = generations();
        // The counters keep growing from case to case, so only the difference from this case's own
        // snapshot means anything.
        const Generations delta { after.reconfigure - before.reconfigure,     after.learn - before.learn,
                                  after.predictive - before.predictive,       after.rollingWindow - before.rollingWindow,
                                  after.scheduledTarget - before.scheduledTarget, after.meter - before.meter };
        // Compared member by member so that a failure names the counter. Google Test would print
        // the whole struct as raw bytes.
        EXPECT_EQ (delta.reconfigure, c.delta.reconfigure);
        EXPECT_EQ (delta.learn, c.delta.learn);
        EXPECT_EQ (delta.predictive, c.delta.predictive);
        EXPECT_EQ (delta.rollingWindow, c.delta.rollingWindow);
        EXPECT_EQ (delta.scheduledTarget, c.delta.scheduledTarget);
        EXPECT_EQ (delta.meter, c.delta.meter);
    }
}

TEST_F (Reactions, ParameterContextShowsOnlyAfterStartup)
{
    engine.setFloat (FloatParam::detectorEQTrim, 2.0f);
    // An index of -1 means that no parameter is shown. The first step below uses this same
    // parameter and does show it, so here the startup period alone holds it back.
    EXPECT_EQ (engine.paramContext.index, -1) << "within the first 3 s";

    pretendStartupIsOver();

    struct Step
    {
        int kind, index;
        double value;
        bool silent;
        int expectedKind, expectedIndex;
    };

    // The steps build on each other. A change that doesn't qualify must leave the earlier
    // parameter showing, which is why the second and third rows still expect detectorEQTrim. The
    // context numbers its kinds 1 for float, 2 for int and 3 for bool.
    const Step steps[] {
        { PARAM_KIND_FLOAT, FloatParam::detectorEQTrim, 3.0, false, 1, FloatParam::detectorEQTrim },
        { PARAM_KIND_FLOAT, FloatParam::targetTolerance, 4.0, false, 1, FloatParam::detectorEQTrim }, // not listed
        { PARAM_KIND_INT, IntParam::eqBand3Type, 2, true, 1, FloatParam::detectorEQTrim },             // silent
        { PARAM_KIND_INT, IntParam::eqBand3Type, 3, false, 2, IntParam::eqBand3Type },
        { PARAM_KIND_BOOL, BoolParam::eqAdaptiveQ, 1, false, 3, BoolParam::eqAdaptiveQ },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (describe (s.kind, s.index));
        set (s.kind, s.index, s.value, s.silent);
        EXPECT_EQ (engine.paramContext.kind, s.expectedKind);
        EXPECT_EQ (engine.paramContext.index, s.expectedIndex);
        // Compares two bools: the display period spans at least the full duration exactly when a
        // parameter is showing.
        EXPECT_EQ (engine.paramContext.endMs - engine.paramContext.startMs >= engine.paramContext.durationMs,
                   engine.paramContext.index != -1);
    }

    // A latency update clears it.
    engine.updateLatencyFromCurrentContext (true);
    // Kind 0 together with index -1 is the empty state.
    EXPECT_EQ (engine.paramContext.kind, 0);
    EXPECT_EQ (engine.paramContext.index, -1);
}

TEST_F (Reactions, DistributionChangesFillBothRangeCachesForTheCurrentType)
{
    // Playback is set up for two channels first, because the range caches checked below must hold
    // one entry per channel.
    engine.updatePlayback (48000.0, 512, 2, 2);
    const auto type = engine.getCurrentLoudnessType();

    // The caches are returned by reference, so the lock stays held until the last comparison. It
    // is released when the lambda ends, leaving the parameter writes between the two calls outside
    // it.
    const auto expectCaches = [&] (float lower, float upper, float centre, float width)
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const auto& ranges = engine.getDistributionRangeCache (lock);
        const auto& loudness = engine.getDistributionLoudnessCache (lock);
        // Guards the indexing below. A failed ASSERT leaves only this lambda, and the test itself
        // carries on.
        ASSERT_EQ (ranges.size(), 2u);

        for (std::size_t c = 0; c < 2; ++c)
        {
            EXPECT_FLOAT_EQ (ranges[c][(std::size_t) type].min, lower);
            EXPECT_FLOAT_EQ (ranges[c][(std::size_t) type].max, upper);
            // This cache reuses the same pair type with another meaning: min holds the centre and
            // max holds the width.
            EXPECT_FLOAT_EQ (loudness[c][(std::size_t) type].min, centre);
            EXPECT_FLOAT_EQ (loudness[c][(std::size_t) type].max, width);
        }
    };

    // Setting the edges must also update the centre and width: -30 and -10 give a centre of -20
    // and a width of 20.
    engine.setFloat (FloatParam::distributionMax, -10.0f);
    engine.setFloat (FloatParam::distributionMin, -30.0f);
    expectCaches (-30.0f, -10.0f, -20.0f, 20.0f);

    // The other direction: a centre of -16 and a width of 8 reach 4 to either side, giving -20 and
    // -12.
    engine.setFloat (FloatParam::distributionLoudness, -16.0f);
    engine.setFloat (FloatParam::distributionRange, 8.0f);
    expectCaches (-20.0f, -12.0f, -16.0f, 8.0f);
}

TEST_F (Reactions, ThemeColoursReachTheLookAndFeelManager)
{
    // All twelve values differ, so a swapped slot or colour part can't go unnoticed.
    const float rgb[4][3] { { 10, 20, 30 }, { 40, 50, 60 }, { 70, 80, 90 }, { 100, 110, 120 } };

    // The twelve colour parameters are addressed as one consecutive run from sourceR, three per
    // slot. Slot 2, part 1 is sourceR + 7 and receives 80. Inserting or reordering parameters
    // within that run would break this addressing.
    for (int slot = 0; slot < 4; ++slot)
        for (int part = 0; part < 3; ++part)
            engine.setFloat (FloatParam::sourceR + 3 * slot + part, rgb[slot][part]);

    for (int slot = 0; slot < 4; ++slot)
    {
        // The three-part juce::Colour is fully opaque, and the comparison includes alpha, so the
        // manager's colour must be opaque too.
        const auto colour = engine.lookAndFeelManagerInUse->getConfiguredColour (slot);
        EXPECT_EQ (colour, juce::Colour ((juce::uint8) rgb[slot][0], (juce::uint8) rgb[slot][1],
                                         (juce::uint8) rgb[slot][2]))
            << slot;
    }
}

// A host moves colours on its own thread while the engine reconfigures on
// another and re-applies the theme: under the thread sanitiser this is where a
// torn or unsynchronised read of the colour values shows; in any build the last
// colours set reach the manager.
TEST_F (Reactions, ColoursMovedOnAHostThreadWhileTheEngineReconfigures)
{
    engine.updatePlayback (48000.0, 512, 2, 2);
    std::atomic<bool> done { false };
    // This thread only writes parameters. The checks stay on the test's thread and run after the
    // join.
    std::thread host ([&]
    {
        for (int step = 0; step < 200; ++step)
            for (int part = 0; part < 12; ++part)
                engine.setFloat (FloatParam::sourceR + part, (float) ((step * 7 + part * 13) % 256));
        // Set after the last write, so the loop on the other thread keeps reconfiguring for as
        // long as colours are moving.
        done = true;
    });
    while (! done)
        engine.updateLatencyFromCurrentContext (true);
    // A std::thread that is still joinable when destroyed ends the program, so the join must come
    // before the test can return.
    host.join();

    // The last pass of the loop may have started before the final colours were written, or the
    // loop may not have run at all. One more pass after the join applies the theme with settled
    // values.
    engine.updateLatencyFromCurrentContext (true);
    for (int slot = 0; slot < 4; ++slot)
    {
        // Repeats the writer's formula for its last step, 199. Slot 0 starts with 1393 % 256 =
        // 113, followed by 126 and 139. The last part of slot 3 is 1536 % 256 = 0.
        const auto value = [&] (int part) { return (juce::uint8) ((199 * 7 + (slot * 3 + part) * 13) % 256); };
        EXPECT_EQ (engine.lookAndFeelManagerInUse->getConfiguredColour (slot), juce::Colour (value (0), value (1), value (2)))
            << slot;
    }
}

//==============================================================================
TEST_F (Reactions, ParameterResetTellsListenersBeforeAndAfter)
{
    struct Case
    {
        bool mainGroup, blockSizeGroup, silent;
    };

    for (const auto& c : { Case { true, true, false }, Case { true, false, true }, Case { false, true, false } })
    {
        // The listener stays attached across the cases, so its records are emptied to leave only
        // this reset's two events.
        listener.events.clear();
        listener.depths.clear();

        engine.resetParams (c.mainGroup, c.blockSizeGroup, c.silent);

        const std::string args = std::to_string (c.mainGroup) + std::to_string (c.blockSizeGroup) + std::to_string (c.silent);
        EXPECT_EQ (listener.events, (std::vector<std::string> { "resetting " + args, "reset " + args }));
        // Both callbacks must run while the reset is still in progress, at depth 1. The depth
        // returns to 0 only after the second one.
        EXPECT_EQ (listener.depths, (std::vector<int> { 1, 1 }));
        EXPECT_EQ (engine.paramResetDepth.load(), 0);
    }
}

TEST_F (Reactions, ParameterResetReactsUnlessSilent)
{
    for (const bool silent : { true, false })
    {
        SCOPED_TRACE (silent);
        // Moves the parameter off its default, so the reset has something to restore and react to.
        engine.setFloat (FloatParam::targetTolerance, 7.25f, true);
        const auto before = generations();

        engine.resetParams (true, true, silent);

        // The value must be restored in both passes. Silence suppresses the reaction, not the
        // reset itself.
        EXPECT_NE (engine.floatValues[FloatParam::targetTolerance], 7.25f) << "back to its default";
        EXPECT_EQ (generations().scheduledTarget - before.scheduledTarget, silent ? 0 : 1);
    }
}

TEST_F (Reactions, FilteredResetKeepsWhatTheFilterKeepsAndTheMatchFlagWithRangeAuto)
{
    // The filter returns true for a parameter that the reset must leave alone. customVisualRange
    // is not a parameter, so the filter can't name it, and it follows the decision made for
    // rangeAuto.
    struct Case
    {
        PluginParams::ResetFilter filter;
        bool keepsTolerance;
        bool keepsMatchFlag;
    };

    // An empty filter keeps neither value. The other two keep one each, which shows that
    // protecting the tolerance doesn't protect the flag, nor the reverse.
    const Case cases[] {
        { {}, false, false },
        { [] (int kind, int index) { return kind == PARAM_KIND_FLOAT && index == FloatParam::targetTolerance; }, true,
          false },
        { [] (int kind, int index) { return kind == PARAM_KIND_BOOL && index == BoolParam::rangeAuto; }, false, true },
    };

    for (const auto& c : cases)
    {
        // Both values are set again for every case, because the previous reset may have cleared
        // them.
        engine.setFloat (FloatParam::targetTolerance, 7.25f, true);
        engine.customVisualRange = true;

        engine.resetParams (true, true, false, c.filter);

        // 7.25 has an exact float form, so plain equality is enough to tell a kept value from a
        // restored default.
        EXPECT_EQ (engine.floatValues[FloatParam::targetTolerance] == 7.25f, c.keepsTolerance);
        EXPECT_EQ (engine.customVisualRange, c.keepsMatchFlag);
    }
}

TEST_F (Reactions, PresetLoadResetGoesThroughTheEnginesReset)
{
    // The settings are shared beyond this fixture, so the old choice is remembered and put back
    // for whatever runs next.
    bool previous = false;
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        previous = settings->resetOnPresetLoad;
        settings->resetOnPresetLoad = true;
    }

    // The object is reference counted. The juce::var built in the call takes hold of it and frees
    // it when the last reference goes, so there is no delete here.
    auto* preset = new juce::DynamicObject();
    preset->setProperty ("name", "Some preset");
    // Naming the base class with its template argument selects the reset belonging to this preset
    // type.
    engine.LoudnessPresets<PRESET_TYPE_PRESETS>::resetForPresetLoad (juce::var (preset));

    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        // Restored before the check below, so a failed expectation can't leave the setting
        // changed.
        settings->resetOnPresetLoad = previous;
    }

    // The digits 110 mean that both groups are reset and the reset is not silent.
    EXPECT_EQ (listener.events, (std::vector<std::string> { "resetting 110", "reset 110" }));
}

TEST_F (Reactions, ClearAnalysisEmptiesTheAnalysedTimeline)
{
    struct Case
    {
        OptimizationState from, expected;
        bool timelineCleared;
    };

    // Finished, analysing and analysed states all end as cleared with an empty timeline. While
    // opening, the call must change neither the state nor the timeline.
    const Case cases[] {
        { OPTIMIZATION_STATE_FINISHED, OPTIMIZATION_STATE_CLEARED, true },
        { OPTIMIZATION_STATE_ANALYZING, OPTIMIZATION_STATE_CLEARED, true },
        { OPTIMIZATION_STATE_ANALYZED, OPTIMIZATION_STATE_CLEARED, true },
        { OPTIMIZATION_STATE_OPENING, OPTIMIZATION_STATE_OPENING, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        {
            // Fills the timeline anew, since an earlier case may have emptied it. The block ends
            // the lock before the state change and the clearing, so the test doesn't hold it
            // during those calls.
            Loudness::TimelineProtector::Lock lock (engine.timeline);
            lock->timeline.initialize (2);
            ASSERT_TRUE (lock->timeline.ensureBlockCount (3));
        }

        engine.setOptimizationState (c.from);
        engine.clearAnalysis();

        EXPECT_EQ (engine.getOptimizationState(), c.expected);
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        // Comparing bools checks both directions: the count must be zero when clearing is expected
        // and above zero when the timeline has to survive.
        EXPECT_EQ (lock->timeline.getBlockCount() == 0, c.timelineCleared);
        EXPECT_EQ (lock->timeline.getMeasurementCount() == 0, c.timelineCleared);
    }
}
} // namespace loudness_reactions_test
