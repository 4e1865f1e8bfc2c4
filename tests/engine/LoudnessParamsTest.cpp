/*
 * Checks how LoudnessParams turns stored parameters into the values the engine works with, and
 * which parameter each accessor reads or writes. The first half covers time: the timing mode gives
 * a window in milliseconds, the sample rate turns it into a budget of whole samples, and
 * look-ahead, attack, release, hold and block size derive from that. The second half drives
 * accessors through tables of member pointers, looking at the raw value arrays and at the changes
 * announced to an attached listener. Most cases build a new store, so values left by one can't
 * hide an error in the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/LoudnessParams.h"

namespace loudness_params_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// Reports any sample rate, including the 0 of an engine that was never prepared.
struct ParamsAtRate : LoudnessParams
{
    float rate = 48000.0f;
    // The time calculations ask for the rate through this virtual function, so setting the field
    // is enough, and a rate of 0 can be tried directly.
    float getCurrentSampleRate() const override { return rate; }
};

// Kind is 1 for float, 2 for int and 3 for bool. Each kind has its own numbering, so an index
// identifies a parameter only together with its kind.
struct Change
{
    int kind, index;
    bool silent;
};

// Records every change the store announces.
struct Recorder : PluginParamsListener
{
    std::vector<Change> changes;
    void floatChanged (int index, float, float, bool silent) override { changes.push_back ({ 1, index, silent }); }
    void intChanged (int index, int, int, bool silent) override { changes.push_back ({ 2, index, silent }); }
    void boolChanged (int index, bool, bool, bool silent) override { changes.push_back ({ 3, index, silent }); }
};

// Keeps a recorder attached for one scope. Declare it after the store it listens to, so that it is
// destroyed first and can still detach. It should be created after any setup writes that are not
// meant to be counted.
struct Listening
{
    // The store is given the address of the recorder member, so this object has to stay where it
    // was created.
    Listening (PluginParams& p) : params (p) { params.listeners.attach (&recorder); }
    ~Listening() { params.listeners.detach (&recorder); }
    PluginParams& params;
    Recorder recorder;
};
} // namespace

// The look-ahead is a percentage of the timing window, limited to 0 to 100 % and counted in whole
// samples before it is turned back into milliseconds.
TEST (LoudnessParams, LookaheadForRelativeUnits)
{
    struct Case
    {
        const char* name;
        float rate;
        int timingMode;
        float percent;
        bool lowLatency;
        float expectedMs;
    };
    // Present has a 400 ms window, so 50 % gives 200 ms. Tight has 25 ms, which at 44.1 kHz is
    // 1102.5 samples and rounds up to 1103; half of that is 551.5 and rounds up to 552. Deep has
    // 3000 ms, or 132300 samples, and 30 % is exactly 39690 samples, so the rounding must not add
    // one there.
    const Case cases[] = {
        { "half of Present", 48000.0f, TIMING_MODE_PRESENT, 50.0f, false, 200.0f },
        { "above 100 % is the whole window", 48000.0f, TIMING_MODE_PRESENT, 150.0f, false, 400.0f },
        { "below 0 % is nothing", 48000.0f, TIMING_MODE_PRESENT, -10.0f, false, 0.0f },
        { "NaN is nothing", 48000.0f, TIMING_MODE_PRESENT, std::nanf (""), false, 0.0f },
        { "low-latency timing has no window", 48000.0f, TIMING_MODE_PRESENT, 50.0f, true, 0.0f },
        { "no sample rate", 0.0f, TIMING_MODE_PRESENT, 50.0f, false, 0.0f },
        { "whole samples: 1103 at 44.1 kHz", 44100.0f, TIMING_MODE_TIGHT, 100.0f, false, 1103.0f * 1000.0f / 44100.0f },
        { "half a window rounds up a sample", 44100.0f, TIMING_MODE_TIGHT, 50.0f, false, 552.0f * 1000.0f / 44100.0f },
        { "30 % of Deep", 44100.0f, TIMING_MODE_DEEP, 30.0f, false, 900.0f },
        { "Traditional", 48000.0f, TIMING_MODE_TRADITIONAL, 100.0f, false, 300.0f },
        { "an unknown mode has 25 ms", 48000.0f, 9, 100.0f, false, 25.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParamsAtRate params;
        params.rate = c.rate;
        params.setInt (IntParam::timingModeV3, c.timingMode, true);
        params.setFloat (FloatParam::lookaheadPercent, c.percent, true);
        params.setBool (BoolParam::timingLowLatency, c.lowLatency, true);

        const PluginParams& store = params; // the store's own callers reach the override
        // One sample lasts about 0.02 ms at these rates, so this tolerance still catches a result
        // that is a single sample off.
        EXPECT_NEAR (store.getLookaheadMsForRelativeUnits(), c.expectedMs, 1e-3);
    }
}

// The budget is the whole timing window in samples, and the look-ahead is the share of it set by
// the percentage. The budget doesn't depend on the percentage: Tight at 0 % still has 1103
// samples.
TEST (LoudnessParams, LookaheadBudgetAndLookaheadInSamples)
{
    struct Case
    {
        const char* name;
        float rate;
        int timingMode;
        bool lowLatency;
        float percent;
        int expectedBudget;
        int expectedLookahead;
    };
    // Focus has 100 ms, so 4800 samples at 48 kHz and 1200 for a quarter. Deep has 3000 ms, which
    // makes 144000. Without a sample rate both results are 0.
    const Case cases[] = {
        { "Focus at 48 kHz, a quarter", 48000.0f, TIMING_MODE_FOCUS, false, 25.0f, 4800, 1200 },
        { "Deep at 48 kHz, all", 48000.0f, TIMING_MODE_DEEP, false, 100.0f, 144000, 144000 },
        { "Tight at 44.1 kHz rounds the budget up", 44100.0f, TIMING_MODE_TIGHT, false, 0.0f, 1103, 0 },
        { "half of 1103 rounds up", 44100.0f, TIMING_MODE_TIGHT, false, 50.0f, 1103, 552 },
        { "above 100 % is the budget", 48000.0f, TIMING_MODE_TRADITIONAL, false, 150.0f, 14400, 14400 },
        { "low latency has no budget", 48000.0f, TIMING_MODE_DEEP, true, 100.0f, 0, 0 },
        { "no sample rate", 0.0f, TIMING_MODE_FOCUS, false, 100.0f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParamsAtRate params;
        params.rate = c.rate;
        params.setInt (IntParam::timingModeV3, c.timingMode, true);
        params.setBool (BoolParam::timingLowLatency, c.lowLatency, true);
        params.setFloat (FloatParam::lookaheadPercent, c.percent, true);

        EXPECT_EQ (params.getLookaheadBudget(), c.expectedBudget);
        EXPECT_EQ (params.getLookahead(), c.expectedLookahead);
    }
}

// Virtual blocks stand in for look-ahead when low-latency timing leaves no budget. With a budget,
// or with look-ahead switched off, the count must be 0.
TEST (LoudnessParams, VirtualLookaheadBlocksOnlyWithoutABudget)
{
    struct Case
    {
        const char* name;
        bool lowLatency;
        int lookaheadMode;
        float percent;
        float windowMs;
        int expectedBlocks;
    };
    // 3000 ms at 48 kHz are 144000 samples, or 2250 blocks of 64, and half of that is 1125. A
    // window of 1 ms is 48 samples, less than one block, so the count is 0. A negative window
    // gives 0 as well, not a negative count.
    const Case cases[] = {
        { "the deep window in blocks of 64", true, LOOKAHEAD_MODE_PEAK, 100.0f, 3000.0f, 2250 },
        { "half of it, whole blocks", true, LOOKAHEAD_MODE_PEAK, 50.0f, 3000.0f, 1125 },
        { "a part block counts for nothing", true, LOOKAHEAD_MODE_OFFSET, 100.0f, 1.0f, 0 },
        { "a negative window", true, LOOKAHEAD_MODE_PEAK, 100.0f, -100.0f, 0 },
        { "a real budget leaves none", false, LOOKAHEAD_MODE_PEAK, 100.0f, 3000.0f, 0 },
        { "look-ahead off", true, LOOKAHEAD_MODE_OFF, 100.0f, 3000.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParamsAtRate params;
        // The block size is read in these units, so they have to be samples for the value 64 below
        // to mean 64 samples.
        params.setInt (IntParam::blockSizeUnits, TIME_UNITS_SAMPLES, true);
        params.setFloat (FloatParam::blockSize, 64.0f, true);
        params.setInt (IntParam::timingModeV3, TIMING_MODE_DEEP, true);
        params.setBool (BoolParam::timingLowLatency, c.lowLatency, true);
        params.setInt (IntParam::lookaheadModeV2, c.lookaheadMode, true);
        params.setFloat (FloatParam::lookaheadPercent, c.percent, true);

        EXPECT_EQ (params.getVirtualLookaheadBlocks (c.windowMs), c.expectedBlocks);
    }
}

TEST (LoudnessParams, ResponseTimesAndHoldsReadTheirOwnParametersInEachUnit)
{
    // Every value of a side differs from every other, and the other side holds
    // values of its own, so a time or hold that reads a neighbour shows.
    struct Side
    {
        // These are parameter indices, not values. The first one belongs to the int parameters,
        // the others to the float parameters.
        int units, samples, ms, beatsNum, beatsDen, percent, hold, holdMs, holdPercent;
        // Pointers to the two getters of a side, so that one set of cases can drive both attack
        // and release.
        float (LoudnessParams::*time)() const;
        float (LoudnessParams::*holdTime)() const;
    };
    const Side attack { IntParam::attackUnits, FloatParam::attack, FloatParam::attackMs,
                        FloatParam::attackBeatsNum, FloatParam::attackBeatsDen, FloatParam::attackLookaheadPercent,
                        FloatParam::attackHold, FloatParam::attackHoldMs, FloatParam::attackHoldLookaheadPercent,
                        &LoudnessParams::getAttack, &LoudnessParams::getAttackHold };
    const Side release { IntParam::releaseUnits, FloatParam::release, FloatParam::releaseMs,
                         FloatParam::releaseBeatsNum, FloatParam::releaseBeatsDen, FloatParam::releaseLookaheadPercent,
                         FloatParam::releaseHold, FloatParam::releaseHoldMs, FloatParam::releaseHoldLookaheadPercent,
                         &LoudnessParams::getRelease, &LoudnessParams::getReleaseHold };

    struct Values
    {
        float samples, ms, beatsNum, beatsDen, percent, hold, holdMs, holdPercent;
    };
    // Writes the values of all units, not only those of the selected one, so a getter that picks
    // the wrong unit's parameter finds a different number.
    const auto apply = [] (LoudnessParams& params, const Side& side, int units, const Values& v)
    {
        params.setInt (side.units, units, true);
        params.setFloat (side.samples, v.samples, true);
        params.setFloat (side.ms, v.ms, true);
        params.setFloat (side.beatsNum, v.beatsNum, true);
        params.setFloat (side.beatsDen, v.beatsDen, true);
        params.setFloat (side.percent, v.percent, true);
        params.setFloat (side.hold, v.hold, true);
        params.setFloat (side.holdMs, v.holdMs, true);
        params.setFloat (side.holdPercent, v.holdPercent, true);
    };

    // At 48 kHz and 120 BPM; look-ahead units refer to half of Present's 400 ms.
    struct Case
    {
        const char* name;
        int units;
        Values values;
        float expectedTime;
        float expectedHold;
    };
    // Times keep their fraction, while holds round up to whole samples. 10 ms are 480 samples, and
    // a hold of 2.01 ms is 96.48 and becomes 97. One beat at 120 BPM is 24000 samples, so 3/4 of
    // it is 18000. The look-ahead of 200 ms is 9600 samples: 25 % gives 2400, and a hold of 10.1 %
    // is 969.6 and becomes 970.
    const Case cases[] = {
        { "samples; the hold rounds up", TIME_UNITS_SAMPLES, { 100.4f, 10.0f, 1.0f, 4.0f, 25.0f, 33.2f, 2.01f, 10.1f }, 100.4f, 34.0f },
        { "a negative hold is none", TIME_UNITS_SAMPLES, { 100.4f, 10.0f, 1.0f, 4.0f, 25.0f, -3.0f, 2.01f, 10.1f }, 100.4f, 0.0f },
        { "ms; the hold rounds up", TIME_UNITS_MS, { 100.4f, 10.0f, 1.0f, 4.0f, 25.0f, 33.2f, 2.01f, 10.1f }, 480.0f, 97.0f },
        { "beats have no hold", TIME_UNITS_BEATS, { 100.4f, 10.0f, 3.0f, 4.0f, 25.0f, 33.2f, 2.01f, 10.1f }, 18000.0f, 0.0f },
        { "look-ahead", TIME_UNITS_LOOKAHEAD, { 100.4f, 10.0f, 1.0f, 4.0f, 25.0f, 33.2f, 2.01f, 10.1f }, 2400.0f, 970.0f },
        { "look-ahead, negative percentages count by size", TIME_UNITS_LOOKAHEAD,
          { 100.4f, 10.0f, 1.0f, 4.0f, -25.0f, 33.2f, 2.01f, -10.1f }, 2400.0f, 970.0f },
    };
    // Goes to the side not under test. Read by mistake, it gives clearly different results, for
    // example a time of 7 instead of 100.4 samples, or 3 ms and so 144 samples instead of 480.
    const Values neighbour { 7.0f, 3.0f, 3.0f, 8.0f, 40.0f, 5.5f, 0.5f, 70.0f };

    for (const auto* side : { &attack, &release })
    {
        const auto* other = side == &attack ? &release : &attack;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (side == &attack ? "attack: " : "release: ") << c.name);
            ParamsAtRate params;
            params.setRealtimeBpm (120.0f);
            params.setInt (IntParam::timingModeV3, TIMING_MODE_PRESENT, true);
            params.setFloat (FloatParam::lookaheadPercent, 50.0f, true);
            // Both sides get the same units, so a mix-up between them shows in the numbers alone.
            apply (params, *other, c.units, neighbour);
            apply (params, *side, c.units, c.values);

            EXPECT_NEAR ((params.*side->time)(), c.expectedTime, 1e-3);
            // Holds are whole samples, so they are compared exactly, unlike the times above.
            EXPECT_EQ ((params.*side->holdTime)(), c.expectedHold);
        }
    }
}

TEST (LoudnessParams, BlockSizeRelativeToTheLookahead)
{
    LoudnessParams params;
    // The plain class is used here, so the rate goes in through its own setter and not through the
    // override in ParamsAtRate.
    params.setCurrentSampleRate (48000.0f);
    params.setInt (IntParam::timingModeV3, TIMING_MODE_PRESENT, true);
    params.setFloat (FloatParam::lookaheadPercent, 50.0f, true);
    params.setInt (IntParam::blockSizeUnits, TIME_UNITS_LOOKAHEAD, true);
    params.setFloat (FloatParam::blockSize, 5.0f, true);
    EXPECT_EQ (params.getBlocksize(), 480); // 5 % of 200 ms at 48 kHz
}

TEST (LoudnessParams, CurrentTypeAndRangeAccessors)
{
    struct Case
    {
        bool channelLink;
        int timingMode;
        LoudnessWindowType current;
    };
    // The timing mode picks the window type and the channel link picks between its per-channel and
    // linked variant. A mode outside the known ones, here 7, falls back to momentary and still
    // follows the link.
    const Case currentTypes[] = {
        { false, TIMING_MODE_TIGHT, LOUDNESS_TYPE_MOMENTARY },      { false, TIMING_MODE_PRESENT, LOUDNESS_TYPE_MOMENTARY },
        { false, TIMING_MODE_DEEP, LOUDNESS_TYPE_SHORT_TERM },      { false, TIMING_MODE_TRADITIONAL, LOUDNESS_TYPE_RMS },
        { true, TIMING_MODE_FOCUS, LOUDNESS_TYPE_MOMENTARY_LINKED }, { true, TIMING_MODE_DEEP, LOUDNESS_TYPE_SHORT_TERM_LINKED },
        { true, TIMING_MODE_TRADITIONAL, LOUDNESS_TYPE_RMS_LINKED }, { true, 7, LOUDNESS_TYPE_MOMENTARY_LINKED },
    };
    for (const auto& c : currentTypes)
    {
        LoudnessParams params;
        params.setBool (BoolParam::channelLink, c.channelLink, true);
        params.setInt (IntParam::timingModeV3, c.timingMode, true);
        EXPECT_EQ (params.getCurrentLoudnessType(), c.current) << c.channelLink << " " << c.timingMode;
    }

    using Getter = float (LoudnessParams::*) (LoudnessWindowType) const;
    using Setter = void (LoudnessParams::*) (float, LoudnessWindowType);
    // One getter and setter pair serves two parameters, and the loudness type passed in decides
    // which. The last two fields are the indices of these parameters.
    struct Family
    {
        Getter get;
        Setter set;
        int lufs, dbfs;
    };
    const Family families[] = {
        { &LoudnessParams::getSourceMin, &LoudnessParams::setSourceMin, FloatParam::sourceMinLUFS, FloatParam::sourceMinDBFS },
        { &LoudnessParams::getSourceMax, &LoudnessParams::setSourceMax, FloatParam::sourceMaxLUFS, FloatParam::sourceMaxDBFS },
        { &LoudnessParams::getTargetMin, &LoudnessParams::setTargetMin, FloatParam::targetMinLUFS, FloatParam::targetMinDBFS },
        { &LoudnessParams::getTargetMax, &LoudnessParams::setTargetMax, FloatParam::targetMaxLUFS, FloatParam::targetMaxDBFS },
    };
    struct TypeCase
    {
        int type;
        bool dbfs;
    };
    // Types 3 and 4 and the linked types 8 and 9 use the dBFS parameter, and the others listed
    // here use the LUFS one.
    const TypeCase types[] = { { 0, false }, { 1, false }, { 2, false }, { 3, true }, { 4, true }, { 5, false },
                               { 7, false }, { 8, true }, { 9, true }, { 10, false }, { 11, false }, { 13, false } };

    for (const auto& f : families)
    {
        for (const auto& t : types)
        {
            SCOPED_TRACE (testing::Message() << f.lufs << " type " << t.type);
            LoudnessParams params;
            // Current type 6 (linked short-term): 13 still means the LUFS parameter.
            params.setBool (BoolParam::channelLink, true, true);
            params.setInt (IntParam::timingModeV3, TIMING_MODE_DEEP, true);
            // Attached after the two setup writes, so the setter's own change is the only one that
            // can be recorded.
            Listening listening (params);

            (params.*f.set) (-33.0f, (LoudnessWindowType) t.type);

            const int written = t.dbfs ? f.dbfs : f.lufs;
            const int other = t.dbfs ? f.lufs : f.dbfs;
            EXPECT_EQ (params.floatValues[(size_t) written], -33.0f);
            // The counterpart must keep the 0 it has in a new store, which shows that the setter
            // wrote just one of the two.
            EXPECT_EQ (params.floatValues[(size_t) other], 0.0f);
            EXPECT_EQ ((params.*f.get) ((LoudnessWindowType) t.type), -33.0f);
            ASSERT_EQ (listening.recorder.changes.size(), 1u);
            EXPECT_EQ (listening.recorder.changes[0].index, written);
            EXPECT_FALSE (listening.recorder.changes[0].silent);
        }
    }
}

TEST (LoudnessParams, PerSignalAccessorsHaveNoNormalParameter)
{
    using Getter = bool (LoudnessParams::*) (MeasurementType) const;
    using Setter = void (LoudnessParams::*) (MeasurementType, bool);
    // The three indices belong to one setting, in the order source, target, output. The normal
    // measurement has none.
    struct Row
    {
        Getter get;
        Setter set;
        int source, target, output;
    };
    const Row rows[] = {
        { &LoudnessParams::getSnapshotEnable, &LoudnessParams::setSnapshotEnable, BoolParam::snapshotEnableSrc, BoolParam::snapshotEnableTrg, BoolParam::snapshotEnableOut },
        { &LoudnessParams::getSnapshotFill, &LoudnessParams::setSnapshotFill, BoolParam::snapshotFillSrc, BoolParam::snapshotFillTrg, BoolParam::snapshotFillOut },
        { &LoudnessParams::getSnapshotShow, &LoudnessParams::setSnapshotShow, BoolParam::snapshotShowSrc, BoolParam::snapshotShowTrg, BoolParam::snapshotShowOut },
    };

    for (const auto& r : rows)
    {
        LoudnessParams params;
        Listening listening (params);

        // NORMAL, and anything that is not a signal, reads false and writes nothing.
        for (int m : { (int) MEASUREMENT_TYPE_NORMAL, 4, -1 })
        {
            (params.*r.set) ((MeasurementType) m, true);
            EXPECT_TRUE (listening.recorder.changes.empty());
        }
        // All three parameters are switched on directly, so a getter that mapped NORMAL to one of
        // them would return true below.
        for (int index : { r.source, r.target, r.output })
            params.setBool (index, true, true);
        EXPECT_FALSE ((params.*r.get) (MEASUREMENT_TYPE_NORMAL));

        const std::pair<MeasurementType, int> signals[] = { { MEASUREMENT_TYPE_SOURCE, r.source },
                                                            { MEASUREMENT_TYPE_TARGET, r.target },
                                                            { MEASUREMENT_TYPE_OUTPUT, r.output } };
        for (const auto& [m, index] : signals)
        {
            EXPECT_TRUE ((params.*r.get) (m));
            (params.*r.set) (m, false);
            // The value starts as true and is set to false, so a setter that did nothing would be
            // noticed.
            EXPECT_FALSE (params.boolValues[(size_t) index]);
            // Looks at the last entry, because the direct writes above and earlier signals have
            // left entries of their own.
            EXPECT_EQ (listening.recorder.changes.back().index, index);
        }
    }
}

TEST (LoudnessParams, PerAlgorithmAccessorsFallBackToMomentary)
{
    using Getter = bool (LoudnessParams::*) (LoudnessAlgorithmType) const;
    using Setter = void (LoudnessParams::*) (LoudnessAlgorithmType, bool);
    struct Row
    {
        Getter get;
        Setter set;
        // Index of the momentary parameter. Those of the other algorithms must follow it without a
        // gap, in the order of the algorithm numbers, since the index is found by adding.
        int first;
    };
    const Row rows[] = {
        { &LoudnessParams::getChannelLink, &LoudnessParams::setChannelLink, BoolParam::channelLinkMomentary },
        { &LoudnessParams::getThresholdLink, &LoudnessParams::setThresholdLink, BoolParam::thresholdLinkMomentary },
        { &LoudnessParams::getEnable, &LoudnessParams::setEnable, BoolParam::enableMomentary },
    };
    for (const auto& r : rows)
    {
        // Starts one below the valid algorithm numbers and ends one above them, to cover both
        // kinds of invalid value.
        for (int algorithm = -1; algorithm <= LOUDNESS_ALGORITHM_COUNT; ++algorithm)
        {
            LoudnessParams params;
            (params.*r.set) ((LoudnessAlgorithmType) algorithm, true);
            // An algorithm outside the range adds 0 and so lands on the momentary parameter.
            const int expected = r.first + (algorithm >= 0 && algorithm < LOUDNESS_ALGORITHM_COUNT ? algorithm : 0);
            // Goes through the whole group, so a setter that also switched on a neighbour fails.
            for (int i = r.first; i < r.first + LOUDNESS_ALGORITHM_COUNT; ++i)
                EXPECT_EQ (params.boolValues[(size_t) i], i == expected) << algorithm;
            EXPECT_TRUE ((params.*r.get) ((LoudnessAlgorithmType) algorithm));
        }
    }

    // The global threshold link is a parameter of its own.
    LoudnessParams params;
    params.setThresholdLink (true);
    EXPECT_TRUE (params.boolValues[BoolParam::thresholdLink]);
    // The overload that takes an algorithm reads another parameter, so it must not see the global
    // link.
    EXPECT_FALSE (params.getThresholdLink (LOUDNESS_ALGORITHM_MOMENTARY));
}

// Getter and setter are not a pair here. The getter looks at the mode and is true for 1 to 5,
// while the setter writes a bool the getter doesn't read. Code that sets the switch can't expect
// getSidechain to follow.
TEST (LoudnessParams, SidechainReadsTheModeAndWritesTheSwitch)
{
    LoudnessParams params;
    for (int mode = -1; mode <= SIDECHAIN_MODE_COUNT; ++mode)
    {
        params.setInt (IntParam::sidechainModeV2, mode, true);
        EXPECT_EQ (params.getSidechain(), mode >= 1 && mode <= 5) << mode;
    }

    params.setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED, true);
    params.setSidechain (true);
    EXPECT_TRUE (params.boolValues[BoolParam::sidechain]);
    EXPECT_FALSE (params.getSidechain());
}

TEST (LoudnessParams, BoolAccessorsAddressTheirParameters)
{
    using Getter = bool (LoudnessParams::*)() const;
    using Setter = void (LoudnessParams::*) (bool);
    struct Row
    {
        Getter get;
        Setter set;
        int index;
    };
// Takes the name and the parameter id separately, because they differ in more than the first
// letter for some rows: GainCorrection goes with enableGainCorrection and MakeupGain with
// enableMakeupGain.
#define ROW(Name, id) { &LoudnessParams::get##Name, &LoudnessParams::set##Name, BoolParam::id }
    const Row rows[] = {
        ROW (Bypass, bypass), ROW (DelayCompensation, delayCompensation), ROW (DeltaField, deltaField),
        ROW (HistogramHold, histogramHold), ROW (RangeAuto, rangeAuto), ROW (RangePerPanel, rangePerPanel),
        ROW (MiniMode, miniMode), ROW (Breath, breath), ROW (DetectorEQLowPassEnabled, detectorEQLowPassEnabled),
        ROW (DetectorEQMidBandEnabled, detectorEQMidBandEnabled), ROW (DetectorEQHighPassEnabled, detectorEQHighPassEnabled),
        ROW (ShowThresholds, showThresholds), ROW (ShowTransfer, showTransfer), ROW (ShowDetectorEQ, showDetectorEQ),
        ROW (ShowContour, showContour), ROW (ShowPeakMeter, showPeakMeter), ROW (ShowHistoryPeak, showHistoryPeak),
        ROW (ShowSpectrumPeak, showSpectrumPeak), ROW (ShowCompanion, showCompanion), ROW (PlaybackLoop, playbackLoop),
        ROW (AnalyzeAll, analyzeAll), ROW (PlayCalibrationSignal, playCalibrationSignal), ROW (AdaptiveSPL, adaptiveSPL),
        ROW (LearnSource, learnSource), ROW (LearnTarget, learnTarget), ROW (ShowStats, showStats),
        ROW (CompensationLearn, compensationLearn), ROW (ShowAxis, showAxis), ROW (ShowAxisLines, showAxisLines),
        ROW (ShowAltAxis, showAltAxis), ROW (ShowAltAxisLines, showAltAxisLines), ROW (ShowParamContext, showParamContext),
        ROW (VibeCheck, vibeCheck), ROW (MilkMode, milkMode), ROW (BarMode, barMode), ROW (HostBPM, hostBPM),
        ROW (AdaptiveStartup, adaptiveStartup), ROW (AdaptiveEdges, adaptiveEdges), ROW (LiveMonitoring, liveMonitoring),
        ROW (ResetOnPlay, resetOnPlay), ROW (ThresholdLink, thresholdLink), ROW (GainCorrection, enableGainCorrection),
        ROW (MakeupGain, enableMakeupGain), ROW (ApplyGain, applyGain),
    };
#undef ROW

    for (const auto& r : rows)
    {
        // The rows carry no name, so a failure is labelled with the parameter's own id.
        SCOPED_TRACE (PluginParams::getBoolParamId (r.index));
        LoudnessParams params;
        Listening listening (params);
        (params.*r.set) (true);
        EXPECT_TRUE (params.boolValues[(size_t) r.index]);
        EXPECT_TRUE ((params.*r.get)());
        // Exactly one change is allowed, and the test stops otherwise because the next lines read
        // the first entry.
        ASSERT_EQ (listening.recorder.changes.size(), 1u);
        EXPECT_EQ (listening.recorder.changes[0].kind, 3);
        EXPECT_EQ (listening.recorder.changes[0].index, r.index);
        EXPECT_FALSE (listening.recorder.changes[0].silent); // every listener reacts
    }
}

// The two lists meet at the edges of the index groups: 11 is false and 12 true, 16 true and 17
// false, 50 false and 51 true, 71 true and 72 false, 89 false and 90 true, 96 true and 97 false.
// Inserting a float parameter shifts these numbers. An index of -1 must be answered with false.
TEST (LoudnessParams, VisualFloatParameters)
{
    for (int index : { 12, 16, 51, 61, 62, 71, 90, 96 })
        EXPECT_TRUE (LoudnessParams::isVisualParamFloat (index)) << index;
    for (int index : { -1, 0, 11, 17, 49, 50, 72, 89, 97, 206, 207 })
        EXPECT_FALSE (LoudnessParams::isVisualParamFloat (index)) << index;
}

TEST (LoudnessParams, Equality)
{
    struct Case
    {
        float a, b;
        bool equal, equalUI;
    };
    // A difference of 0.005 is already unequal for equal but not for equalUI, which gives up by
    // 0.02. Infinity must equal itself although inf - inf is NaN, so comparing the difference
    // alone isn't enough. NaN equals nothing, not even another NaN.
    const Case cases[] = {
        { -14.0f, -14.0f, true, true },     { -14.0f, -14.0005f, true, true }, { -14.0f, -14.005f, false, true },
        { -14.0f, -14.02f, false, false },  { inf, inf, true, true },         { -inf, inf, false, false },
        { std::nanf (""), std::nanf (""), false, false }, { std::nanf (""), 0.0f, false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (LoudnessParams::equal (c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ (LoudnessParams::equalUI (c.a, c.b), c.equalUI) << c.a << " " << c.b;
    }
}

TEST (LoudnessParams, ParameterContextStartsEmpty)
{
    // Taken before the store is built, so the construction time it records can't be earlier.
    const auto before = std::chrono::steady_clock::now();
    LoudnessParams params;
    const auto& context = params.paramContext;
    EXPECT_TRUE (context.enabled);
    EXPECT_EQ (context.kind, LoudnessParams::ParamContext::none);
    EXPECT_EQ (context.index, -1);
    EXPECT_GE (context.constructed, before);
    EXPECT_EQ (context.durationMs, 3000);
    // Equal start and end mean that no period is running, and the next check makes sure the end
    // doesn't lie in the future.
    EXPECT_EQ (context.startMs, context.endMs);
    EXPECT_LE (context.endMs, params.getParamContextCounterMs());

    // Milliseconds past the range of an int still fit.
    params.paramContext.endMs = params.getParamContextCounterMs() + (std::int64_t) 3'000'000'000;
    // The 3000000000 ms added above exceed 2147483647, the largest 32-bit int, so the field needs
    // a wider type.
    EXPECT_GT (params.paramContext.endMs, (std::int64_t) std::numeric_limits<int>::max());
}
} // namespace loudness_params_test
