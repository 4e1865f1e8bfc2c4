/*
 * Exercises the loudness engine's per-block follow-up work by calling its operations directly:
 * gliding the detector EQ, configuring meters, bringing a secondary context in step with the
 * engine's own, and recording pending measurements. The tests write settings silently, run one
 * operation and then read the LoudnessContext it changed, since that context carries the state
 * from block to block. Generation counters link the engine to its contexts and meters: a differing
 * counter triggers the matching work, and catching up keeps it from running twice. Where two
 * contexts are involved, the engine's own is locked before the secondary one.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_following_test
{
namespace
{
// Stands for silence. Equal infinities compare equal, so EXPECT_EQ can check it exactly, whereas
// EXPECT_NEAR would subtract two infinities and get NaN.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// GoogleTest builds a new fixture for each TEST_F, so no settings leak between tests. Within one
// test the cases of a loop share the engine, so a case must set every parameter it depends on.
struct Following : ::testing::Test
{
    // Must stay above the engine: members are built in declaration order and destroyed in reverse,
    // so the storage exists for as long as the engine refers to it.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-following-test" };
    Loudness engine { storage };

    // Parameters set silently: these tests call the operations themselves.
    void setFloat (int index, float value) { engine.setFloat (index, value, true); }
    void setInt (int index, int value) { engine.setInt (index, value, true); }
    void setBool (int index, bool value) { engine.setBool (index, value, true); }

    // 480-sample blocks; attack and release given in samples.
    void useBallistics (int ballisticsType, float attackSamples, float releaseSamples)
    {
        // With unit 0 the numbers below count samples, so the share moved per block is 480 divided
        // by the response time: 480 / 4800 gives 0.1, and a time of 0 arrives within one block.
        setInt (IntParam::blockSizeUnits, 0);
        setFloat (FloatParam::blockSize, 480.0f);
        setInt (IntParam::attackUnits, 0);
        setInt (IntParam::releaseUnits, 0);
        setFloat (FloatParam::attack, attackSamples);
        setFloat (FloatParam::release, releaseSamples);
        setInt (IntParam::ballisticsType, ballisticsType);
    }
};

//==============================================================================
// Detector-EQ glide

TEST_F (Following, FirstCallTakesTheSettingsUnsmoothed)
{
    // A slow response on purpose: if the first call were smoothed, it would cover only a tenth of
    // the way and the exact comparisons below would fail.
    useBallistics (1, 4800.0f, 4800.0f);
    setFloat (FloatParam::detectorEQMidBandFreq, 2500.0f);
    setFloat (FloatParam::detectorEQMix, 50.0f);
    setBool (BoolParam::detectorEQMidBandEnabled, true);

    // A fresh context has no earlier EQ values to glide from. The call stores the settings as its
    // starting point and sets the initialised flag, which makes later calls glide. The mix also
    // changes scale on the way, from 50 percent to 0.5.
    LoudnessContext context;
    const auto params = engine.getDetectorEQParamsSmoothed (context);
    EXPECT_FLOAT_EQ (params.midBandFreq, 2500.0f);
    EXPECT_FLOAT_EQ (params.mix, 0.5f);
    EXPECT_TRUE (params.midBandEnabled);
    EXPECT_TRUE (context.detectorEQMonitor.initialised);
    EXPECT_FLOAT_EQ (context.detectorEQMonitor.params.midBandFreq, 2500.0f);
}

TEST_F (Following, FrequencyGlidesInOctavesAtTheReleaseRate)
{
    // 1000 -> 2000 Hz is one octave; 4800 release samples and 480-sample blocks
    // move a tenth of the remaining distance (natural) or of the first distance
    // (inertial, whose slope never shrinks while the value rises).
    struct Case
    {
        int ballistics;
        float afterFirstBlockOctaves;
        float afterSecondBlockOctaves;
        int blocksToArrive; // the block after which the value is within 0.001 octave
    };

    // Natural leaves 0.9 of the distance after each block: 1 - 0.9 * 0.9 = 0.19 after two, and
    // 0.9^65 = 0.00106 but 0.9^66 = 0.00096, so block 66 is the first below 0.001 octave. Inertial
    // adds a constant 0.1 octave and arrives after 10 blocks.
    const Case cases[] = {
        { 1, 0.1f, 0.19f, 66 }, // "Natural: direct"
        { 3, 0.1f, 0.2f, 10 },  // "Inertial: direct"
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ballistics);
        useBallistics (c.ballistics, 4800.0f, 4800.0f);
        setFloat (FloatParam::detectorEQMidBandFreq, 1000.0f);

        LoudnessContext context;
        // Primes the context at 1000 Hz. Without this call the next one would be the first and
        // would jump straight to 2000 Hz.
        engine.getDetectorEQParamsSmoothed (context);

        setFloat (FloatParam::detectorEQMidBandFreq, 2000.0f);
        setBool (BoolParam::detectorEQHighPassEnabled, true); // enables follow at once

        const auto first = engine.getDetectorEQParamsSmoothed (context);
        EXPECT_NEAR (std::log2 (first.midBandFreq / 1000.0f), c.afterFirstBlockOctaves, 1.0e-4f);
        EXPECT_TRUE (first.highPassEnabled);

        const auto second = engine.getDetectorEQParamsSmoothed (context);
        EXPECT_NEAR (std::log2 (second.midBandFreq / 1000.0f), c.afterSecondBlockOctaves, 1.0e-4f);

        // Two blocks have already been consumed above, so the count starts at 2 and the result can
        // be compared with the table directly.
        float value = second.midBandFreq;
        int blocks = 2;
        // The limit of 1000 blocks ends the loop if the glide stalls short of the target; the
        // block count check after the loop then reports it.
        while (std::log2 (2000.0f / value) >= 0.001f && blocks < 1000)
        {
            const float next = engine.getDetectorEQParamsSmoothed (context).midBandFreq;
            // The glide must rise with every block and must not overshoot, whichever ballistics
            // are in use.
            EXPECT_GT (next, value);
            EXPECT_LE (next, 2000.0f);
            value = next;
            ++blocks;
        }

        EXPECT_EQ (blocks, c.blocksToArrive);
        // A distance of 0.001 octave below 2000 Hz is about 1.4 Hz, which fits the tolerance of 2
        // Hz.
        EXPECT_NEAR (value, 2000.0f, 2.0f);
    }
}

// The target drops from 2000 to 1500 Hz while the value, about 1072 Hz after one block, is still
// below it. The value therefore keeps rising, and only the size of the next step tells the two
// ballistics apart: 0.585 - 0.1 = 0.485 octave remains, so natural moves 0.0485 while inertial
// still moves 0.1.
TEST_F (Following, InertiaKeepsTheLargestSlopeWhileTheTargetMovesAway)
{
    struct Case
    {
        int ballistics;
        float secondStepOctaves; // after the target moved on to 1500 Hz
    };

    // Natural recomputes: (log2 1.5 - 0.1) / 10 octaves; inertial keeps 0.1.
    const Case cases[] = { { 1, (std::log2 (1.5f) - 0.1f) / 10.0f }, { 3, 0.1f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ballistics);
        useBallistics (c.ballistics, 4800.0f, 4800.0f);
        setFloat (FloatParam::detectorEQMidBandFreq, 1000.0f);

        LoudnessContext context;
        engine.getDetectorEQParamsSmoothed (context);

        setFloat (FloatParam::detectorEQMidBandFreq, 2000.0f);
        const float first = engine.getDetectorEQParamsSmoothed (context).midBandFreq;

        setFloat (FloatParam::detectorEQMidBandFreq, 1500.0f);
        const float second = engine.getDetectorEQParamsSmoothed (context).midBandFreq;
        // Measured from the first block's result rather than from 1000 Hz, so the ratio holds the
        // second step alone.
        EXPECT_NEAR (std::log2 (second / first), c.secondStepOctaves, 1.0e-4f);
    }
}

TEST_F (Following, ChangesBelowTheThresholdAreNeverApplied)
{
    // The zero times also rule out a slow glide as the reason for an unchanged value: whatever is
    // held back here is held back by the threshold.
    useBallistics (1, 0.0f, 0.0f); // no time at all: any applied change would arrive at once
    setFloat (FloatParam::detectorEQMidBandFreq, 1000.0f);
    setFloat (FloatParam::detectorEQTrim, 0.0f);
    setFloat (FloatParam::ditherStrength, 0.0f);

    LoudnessContext context;
    engine.getDetectorEQParamsSmoothed (context);

    // Half a thousandth of an octave is about 0.35 Hz at 1000 Hz. That is far more than
    // EXPECT_FLOAT_EQ tolerates, so applying the change would be noticed.
    setFloat (FloatParam::detectorEQMidBandFreq, 1000.0f * std::exp2 (0.0005f));
    setFloat (FloatParam::detectorEQTrim, 0.0009f);

    // Repeated because the difference persists from block to block: it must not build up or slip
    // through on a later call.
    for (int block = 0; block < 5; ++block)
    {
        const auto params = engine.getDetectorEQParamsSmoothed (context);
        EXPECT_FLOAT_EQ (params.midBandFreq, 1000.0f);
        EXPECT_FLOAT_EQ (params.trim, 0.0f);
    }
}

TEST_F (Following, DitheredBallisticsMoveGainAndTrimInWholeSteps)
{
    // Zero response times: each block's value is its (quantised) target.
    struct Case
    {
        int ballistics;
        float ditherStrength;
        bool quantised;
    };

    // Quantising needs both a dithered type (0 or 2) and a dither strength above zero. The last
    // row has the type without the strength and must give the exact values.
    const Case cases[] = {
        { 0, 1.0f, true },  // "Natural: dithered", step 0.25 dB
        { 2, 1.0f, true },  // "Inertial: dithered"
        { 1, 1.0f, false }, // "Natural: direct"
        { 3, 1.0f, false }, // "Inertial: direct"
        { 0, 0.0f, false }, // no dither strength
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.ballistics << " " << c.ditherStrength);
        useBallistics (c.ballistics, 0.0f, 0.0f);
        setFloat (FloatParam::ditherStrength, c.ditherStrength);
        setFloat (FloatParam::detectorEQMidBandGain, 0.0f);
        setFloat (FloatParam::detectorEQTrim, 0.0f);

        LoudnessContext context;
        // Takes the zero gain and trim as the starting point, so the values set next are handled
        // as a change and not as a first call.
        engine.getDetectorEQParamsSmoothed (context);

        setFloat (FloatParam::detectorEQMidBandGain, 3.3f);
        setFloat (FloatParam::detectorEQTrim, -1.1f);

        for (std::int64_t block = 1; block <= 20; ++block)
        {
            // The dither offset is renewed when this counter changes, so twenty values try twenty
            // draws against the same target.
            context.outputBlockCounter = block;
            const auto params = engine.getDetectorEQParamsSmoothed (context);

            if (c.quantised)
            {
                // Dividing by the step turns the grid into whole numbers. Neither target lies on
                // it: 3.3 / 0.25 = 13.2 and -1.1 / 0.25 = -4.4.
                const float steps = params.midBandGain / 0.25f;
                EXPECT_NEAR (steps, std::round (steps), 1.0e-4f);
                // Rounding can shift the value by half a step and the dither offset by up to
                // another half, so one whole step is the bound. For 3.3 dB that allows 3.25 and
                // 3.5.
                EXPECT_NEAR (params.midBandGain, 3.3f, 0.25f + 1.0e-4f);
                EXPECT_NEAR (params.trim / 0.25f, std::round (params.trim / 0.25f), 1.0e-4f);
                EXPECT_NEAR (params.trim, -1.1f, 0.25f + 1.0e-4f);
            }
            else
            {
                EXPECT_FLOAT_EQ (params.midBandGain, 3.3f);
                EXPECT_FLOAT_EQ (params.trim, -1.1f);
            }
        }
    }
}

// The draw is tied to outputBlockCounter and not to the number of calls, so asking again within
// one output block must repeat the same offset and leave the generator where it was.
TEST_F (Following, DitherIsDrawnOncePerOutputBlock)
{
    useBallistics (0, 0.0f, 0.0f);
    setFloat (FloatParam::ditherStrength, 1.0f);

    LoudnessContext context;
    engine.getDetectorEQParamsSmoothed (context);
    setFloat (FloatParam::detectorEQTrim, 2.0f);

    context.outputBlockCounter = 7;
    engine.getDetectorEQParamsSmoothed (context);
    // A reference, so it shows the state after each later call. The generator state and the offset
    // below are copied to have something to compare with.
    const auto& smoothing = context.detectorEQMonitor;
    const auto stateAfterFirst = smoothing.ditherState;
    const float offset = smoothing.ditherOffset;
    EXPECT_NE (stateAfterFirst, 0u);
    EXPECT_EQ (smoothing.ditherBlockId, 7);
    EXPECT_LT (std::abs (offset), 0.125f); // within half a step of 0.25 dB

    engine.getDetectorEQParamsSmoothed (context);
    EXPECT_EQ (smoothing.ditherState, stateAfterFirst);
    EXPECT_EQ (smoothing.ditherOffset, offset);

    context.outputBlockCounter = 8;
    engine.getDetectorEQParamsSmoothed (context);
    // Compares the generator state and not the offset, because two separate draws could happen to
    // give the same offset.
    EXPECT_NE (smoothing.ditherState, stateAfterFirst);
}

//==============================================================================
// Meter configuration

TEST_F (Following, MeterWindowsFollowTheTimingModeAndScale)
{
    struct Case
    {
        int timingMode;
        float scale;
        int momentaryMs;
    };

    // At 48 kHz a millisecond is 48 samples, so 25 ms gives 1200 samples, and 100 ms at scale 0.25
    // gives 1200 as well. Mode 9 gets the same 25 ms window as mode 0.
    const Case cases[] = { { 0, 1.0f, 25 },     { 1, 1.0f, 100 },  { 2, 1.0f, 400 }, { 3, 1.0f, 400 },
                           { 4, 1.0f, 400 },    { 9, 1.0f, 25 },   { 1, 0.25f, 100 }, { 3, 0.25f, 400 } };

    setInt (IntParam::IIRContourTypeV2, IIR_CONTOUR_A_WEIGHTING);
    setInt (IntParam::adaptiveType, 1);
    setBool (BoolParam::adaptiveEdges, true);
    setFloat (FloatParam::adaptiveThreshold, -42.0f);

    // The EQ values are handed in by the caller and differ from what was set in the engine, so the
    // checks below show that the meter takes the argument.
    LoudnessDetectorEQ::Params eq;
    eq.midBandEnabled = true;
    eq.midBandFreq = 1234.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.timingMode << " x" << c.scale);
        setInt (IntParam::timingModeV3, c.timingMode);

        LoudnessMeter meter;
        meter.initialize (2, 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, true, std::nullopt);
        // Cleared after initialize, so that a true flag afterwards can only come from
        // configureMeter noticing the changed weighting.
        meter.weightingPending = false;
        engine.configureMeter (meter, eq, c.scale);

        // The RMS and short-term windows follow the scale only; the timing mode affects just the
        // momentary window.
        EXPECT_EQ (meter.rmsWindow, (int) (300 * 48 * c.scale));
        EXPECT_EQ (meter.momentaryWindow, (int) ((float) c.momentaryMs * 48.0f * c.scale));
        EXPECT_EQ (meter.shortTermWindow, (int) (3000 * 48 * c.scale));
        EXPECT_EQ (meter.weighting, IIR_CONTOUR_A_WEIGHTING);
        EXPECT_TRUE (meter.weightingPending);
        EXPECT_EQ (meter.adaptiveType, 1);
        EXPECT_TRUE (meter.adaptiveEdges);
        EXPECT_FLOAT_EQ (meter.adaptiveThreshold, -42.0f);
        EXPECT_FLOAT_EQ (meter.detectorEQ.getParams().midBandFreq, 1234.0f);
        EXPECT_TRUE (meter.detectorEQ.getParams().midBandEnabled);
    }
}

TEST_F (Following, UnchangedWeightingIsNotMarkedPending)
{
    setInt (IntParam::IIRContourTypeV2, IIR_CONTOUR_K_WEIGHTING);
    LoudnessMeter meter;
    meter.initialize (1, 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, true, std::nullopt);
    // Set after initialize so that it already equals the setting. Together with the cleared flag,
    // this leaves configureMeter no change to report.
    meter.weighting = IIR_CONTOUR_K_WEIGHTING;
    meter.weightingPending = false;

    engine.configureMeter (meter, {}, 1.0f);
    EXPECT_FALSE (meter.weightingPending);
}

// Each bit of a mask stands for one loudness type that the meter in that slot has to measure. The
// main slots get the current type plus whatever the limiter or learning needs, while the guard
// slots get the current type alone, unless a running timeline asks for everything.
TEST_F (Following, TypeMasksPerSlot)
{
    constexpr auto bit = [] (int type) { return 1u << (unsigned) type; };

    struct Case
    {
        const char* name;
        int playbackState;
        int limiterMode;
        bool channelLink;
        int timingMode;
        bool learnSource;
        unsigned mainMask;  // slots 0-2
        unsigned guardMask; // slots 3-4
    };

    // Linked types sit five bits above their unlinked counterparts: timing mode 3 gives bit 1
    // unlinked and bit 6 linked, and the true-peak limiter moves from bit 3 to bit 8. The mask
    // 0xFFF covers all twelve types, bits 0 to 11.
    const Case cases[] = {
        { "momentary", 1, 0, false, 0, false, bit (0), bit (0) },
        { "short term linked", 1, 0, true, 3, false, bit (6), bit (6) },
        { "true-peak limiter", 1, 1, false, 4, false, bit (2) | bit (3), bit (2) },
        { "true-peak limiter linked", 0, 1, true, 0, false, bit (5) | bit (8), bit (5) },
        { "peak limiter", 1, 2, false, 0, false, bit (0) | bit (4), bit (0) },
        { "peak limiter linked", 1, 2, true, 4, false, bit (7) | bit (9), bit (7) },
        { "learning adds the linked type", 1, 0, false, 3, true, bit (1) | bit (6), bit (1) },
        { "running timeline measures everything", 2, 0, false, 0, false, 0xFFFu, 0xFFFu },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.setPlaybackState (static_cast<PlaybackState> (c.playbackState));
        setInt (IntParam::limiterMode, c.limiterMode);
        setBool (BoolParam::channelLink, c.channelLink);
        setInt (IntParam::timingModeV3, c.timingMode);
        setBool (BoolParam::learnSource, c.learnSource);
        // Both are held off so that learnSource is the only learning switch that can add a type.
        setBool (BoolParam::learnTarget, false);
        setBool (BoolParam::compensationLearn, false);
        // The settings were written silently, so the process state is brought up to date by hand
        // before the type and the masks are derived from it.
        engine.updateProcessState();

        LoudnessContext context;
        for (auto& meter : context.meters)
        {
            meter = std::make_unique<LoudnessMeter>();
            // Cleared so that the check below proves that updateMeterTypeMasks raised it when it
            // changed the mask.
            meter->rangePending = false;
        }

        engine.updateMeterTypeMasks (context, engine.getCurrentLoudnessType());

        for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
        {
            EXPECT_EQ (context.meters[(std::size_t) slot]->typeMask, slot < 3 ? c.mainMask : c.guardMask) << slot;
            EXPECT_TRUE (context.meters[(std::size_t) slot]->rangePending);
        }
    }
}

TEST_F (Following, IntegratedCompensationAddsTheIntegratedTypeToTheOutputMeter)
{
    setBool (BoolParam::channelLink, true);
    setInt (IntParam::timingModeV3, 0);
    setInt (IntParam::limiterMode, 0);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED);
    setBool (BoolParam::compensationLearn, true);
    engine.updateProcessState();

    LoudnessContext context;
    for (auto& meter : context.meters)
        meter = std::make_unique<LoudnessMeter>();

    // The current type, bit 5, is passed in directly. Bit 11 is the linked integrated type, which
    // compensation learning needs from the output only, so the source meter must not get it.
    engine.updateMeterTypeMasks (context, LOUDNESS_TYPE_MOMENTARY_LINKED);
    EXPECT_EQ (context.meters[LoudnessContext::METER_SLOT_OUTPUT]->typeMask, (1u << 5) | (1u << 11));
    EXPECT_EQ (context.meters[LoudnessContext::METER_SLOT_SOURCE]->typeMask, 1u << 5);
}

TEST_F (Following, MetersAreConfiguredOncePerMeterGeneration)
{
    setInt (IntParam::timingModeV3, 0);

    struct Case
    {
        int guardMode;
        float guardWindowMs;
        float guardScale;
    };

    // The guard meters shrink to a quarter only when the guard mode is nonzero and its window is
    // longer than zero. The factor stays 0.25 for both 50 and 100 ms.
    const Case cases[] = { { 0, 100.0f, 1.0f }, { 1, 0.0f, 1.0f }, { 1, 100.0f, 0.25f }, { 3, 50.0f, 0.25f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.guardMode << " " << c.guardWindowMs);
        setInt (IntParam::guardMode, c.guardMode);
        setFloat (FloatParam::guardWindowMs, c.guardWindowMs);
        EXPECT_FLOAT_EQ (engine.getGuardMeterWindowScale(), c.guardScale);

        LoudnessContext context;
        for (auto& meter : context.meters)
        {
            meter = std::make_unique<LoudnessMeter>();
            meter->initialize (1, 48000.0, LOUDNESS_TYPE_MOMENTARY, 480, true, std::nullopt);
        }

        // The new context's stamp does not match the engine's meter generation yet, so this call
        // configures every slot and then stores the generation.
        engine.configureMeters (context, {});
        EXPECT_EQ (context.meterGenerationStamp, engine.meterGeneration.load());

        for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
        {
            // Slots from METER_SLOT_GUARD_NORMAL on are guard meters. With a scale of 0.25 their
            // short-term window is 36000 samples instead of 144000.
            const float scale = slot >= LoudnessContext::METER_SLOT_GUARD_NORMAL ? c.guardScale : 1.0f;
            EXPECT_EQ (context.meters[(std::size_t) slot]->shortTermWindow, (int) (144000.0f * scale)) << slot;
        }

        // The same generation again: nothing is touched.
        context.meters[0]->shortTermWindow = 1;
        engine.configureMeters (context, {});
        EXPECT_EQ (context.meters[0]->shortTermWindow, 1);

        // Raising the generation is what makes the next call configure again, and it replaces the
        // marker value 1 with the real window length.
        engine.meterGeneration.fetch_add (1);
        engine.configureMeters (context, {});
        EXPECT_EQ (context.meters[0]->shortTermWindow, 144000);
    }
}

//==============================================================================
// Secondary contexts

// A secondary context whose state shows every kind of reset: something
// learned, a valid prediction, an armed scheduled target, an engaged guard and
// a guard window holding a value.
struct ArmedContext
{
    // Gives the context one channel and a momentary guard window, which arm and seen rely on when
    // they use index 0. The engine's history is used under its own mutex, taken after the
    // context's lock.
    explicit ArmedContext (Loudness& engine)
    {
        Loudness::Context::Lock lock (protector);
        auto& context = *lock;
        context.channels.resize (1);
        context.learnContext.leveler.resizeChannels (1);

        const std::lock_guard history (engine.historyMutex);
        engine.history.resetRollingWindow (context.rollingWindows.guardWindow, LOUDNESS_TYPE_MOMENTARY, 8, true, true);
    }

    // In step with the engine's generations as they are now.
    void synchronise (Loudness& engine)
    {
        // Call this before raising a counter in a test: it makes all five generations equal, so
        // that a later difference is exactly the one the test introduced. The engine's context is
        // locked first, as in follow; keep that order, since opposite orders can deadlock.
        Loudness::Context::Lock own (engine.context);
        Loudness::Context::Lock lock (protector);
        lock->reconfigureGeneration = own->reconfigureGeneration;
        lock->learnGeneration = own->learnGeneration;
        lock->predictiveGeneration = own->predictiveGeneration;
        lock->rollingWindowGeneration = own->rollingWindowGeneration;
        lock->scheduledTargetGeneration = own->scheduledTargetGeneration;
    }

    // Leaves the generations alone, so it can be repeated after a catch-up to find out whether
    // another reset happens.
    void arm()
    {
        Loudness::Context::Lock lock (protector);
        auto& context = *lock;
        context.learnContext.learned = true;
        context.learnContext.leveler.sourcePredictiveStates[0].valid = true;
        context.channels[0].guardRuntimeState.activeGuard = Gainwright::ACTIVE_GUARD_TAIL;
        context.channels[0].leveler.scheduledTarget.guardedTargetGainDeltaDb = 3.0f;
        context.channels[0].leveler.scheduledTargetValid = true;

        auto& window = context.rollingWindows.guardWindow;
        // The window keeps its samples and its histogram separately, and seen looks at both, so
        // both receive the value.
        window.channels.addSample (0, -20.0f);
        window.histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL, -20.0f);
    }

    struct Seen
    {
        // The order matters: the expected rows in the tests fill these flags by position.
        bool learned, predictionValid, guardEngaged, scheduled, windowFilled;

        bool operator== (const Seen&) const = default;
    };

    // Reduces the context to one flag per kind of state. The window counts as filled only while
    // its sample buffer and its histogram both hold something, and greater-than-zero tests keep
    // repeated arming from changing the result.
    Seen seen()
    {
        Loudness::Context::Lock lock (protector);
        const auto& context = *lock;
        const auto& window = context.rollingWindows.guardWindow;
        return Seen { context.learnContext.learned, context.learnContext.leveler.sourcePredictiveStates[0].valid,
                      context.channels[0].guardRuntimeState.activeGuard != Gainwright::ACTIVE_GUARD_NONE,
                      context.channels[0].leveler.scheduledTargetValid,
                      window.channels.channels[0].sampleCount > 0
                          && window.histograms.getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) > 0 };
    }

    // Holds both locks for the whole call, because the engine's own context is read while the
    // secondary one is changed.
    void follow (Loudness& engine)
    {
        Loudness::Context::Lock own (engine.context);
        Loudness::Context::Lock lock (protector);
        engine.followEngineContext (*lock);
    }

    Loudness::Context protector;
};

TEST_F (Following, EachGenerationChangeTriggersItsResetOnce)
{
    // Matches the single channel of ArmedContext.
    engine.channelCount = 1;
    using Generation = std::int64_t LoudnessContext::*;

    struct Case
    {
        const char* name;
        Generation generation;
        ArmedContext::Seen after;
    };

    // Learn drops the learned state, the prediction and the scheduled target. Predictive keeps the
    // learned state but also releases the guard. The rolling window and scheduled target counters
    // each clear only their own item.
    const Case cases[] = {
        { "learn", &LoudnessContext::learnGeneration, { false, false, true, false, true } },
        { "rolling window", &LoudnessContext::rollingWindowGeneration, { true, true, true, true, false } },
        { "predictive", &LoudnessContext::predictiveGeneration, { true, false, false, false, true } },
        { "scheduled target", &LoudnessContext::scheduledTargetGeneration, { true, true, true, false, true } },
    };

    const ArmedContext::Seen untouched { true, true, true, true, true };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArmedContext secondary (engine);
        secondary.synchronise (engine);
        secondary.arm();

        {
            // The braces release the engine's context before follow locks it again.
            Loudness::Context::Lock own (engine.context);
            ++((*own).*c.generation);
        }

        secondary.follow (engine);
        EXPECT_TRUE (secondary.seen() == c.after);

        // Caught up: the same difference does not reset a second time.
        secondary.arm();
        secondary.follow (engine);
        EXPECT_TRUE (secondary.seen() == untouched);

        // Declared after secondary, so both locks are released before its protector is destroyed
        // and before the next case locks the engine again.
        Loudness::Context::Lock own (engine.context);
        Loudness::Context::Lock lock (secondary.protector);
        EXPECT_EQ ((*lock).*c.generation, (*own).*c.generation);
    }
}

TEST_F (Following, TheOwnContextFollowsNothing)
{
    // One lock is enough, as the same context plays both roles. The raised counters must neither
    // clear the scheduled target nor be altered themselves.
    Loudness::Context::Lock own (engine.context);
    own->channels.resize (1);
    own->channels[0].leveler.scheduledTargetValid = true;
    own->learnGeneration = 5;
    own->scheduledTargetGeneration = 3;

    engine.followEngineContext (*own);
    EXPECT_TRUE (own->channels[0].leveler.scheduledTargetValid);
    EXPECT_EQ (own->learnGeneration, 5);
}

TEST_F (Following, RebuildsBetweenTwoBlocksNeedOneFullCatchUp)
{
    engine.setCurrentSampleRate (48000.0f);
    setInt (IntParam::blockSizeUnits, 0);
    setFloat (FloatParam::blockSize, 480.0f);
    setBool (BoolParam::channelLink, false);
    setInt (IntParam::timingModeV3, 3); // short term
    // Differs from the one channel and momentary window that ArmedContext sets up, so the catch-up
    // has to rebuild the layout and not merely clear it.
    engine.channelCount = 2;

    ArmedContext secondary (engine);
    secondary.synchronise (engine);

    {
        Loudness::Context::Lock own (engine.context);
        own->inputChannelCount = 2;
        own->outputChannelCount = 2;
        own->latencySamples = 960;
        own->processingDelaySamples = 960;
        own->extraLatency = 7;
        // The counter jumps by two, yet a single follow call must bring everything up to date:
        // only the difference matters, not its size.
        own->reconfigureGeneration += 2; // two rebuilds
        ++own->learnGeneration;
        ++own->predictiveGeneration;
    }

    // Filled in after the counters moved, so the fields checked below can be empty only because
    // follow reset them.
    secondary.arm();
    secondary.follow (engine);

    Loudness::Context::Lock own (engine.context);
    Loudness::Context::Lock lock (secondary.protector);
    const auto& context = *lock;

    EXPECT_EQ (context.inputChannelCount, 2);
    EXPECT_EQ (context.outputChannelCount, 2);
    EXPECT_EQ (context.latencySamples, 960);
    EXPECT_EQ (context.processingDelaySamples, 960);
    EXPECT_EQ (context.extraLatency, 7);
    EXPECT_EQ (context.mainFifoFill, 0);
    EXPECT_EQ (context.mainInputOffset, 0);

    EXPECT_EQ (context.reconfigureGeneration, own->reconfigureGeneration);
    EXPECT_EQ (context.learnGeneration, own->learnGeneration);
    EXPECT_EQ (context.predictiveGeneration, own->predictiveGeneration);
    EXPECT_EQ (context.rollingWindowGeneration, own->rollingWindowGeneration);
    EXPECT_EQ (context.scheduledTargetGeneration, own->scheduledTargetGeneration);

    // A fresh stream for the engine's layout.
    EXPECT_EQ (context.channels.size(), 2u);
    EXPECT_FALSE (context.channels[0].leveler.scheduledTargetValid);
    EXPECT_FALSE (context.learnContext.learned);
    EXPECT_EQ (context.learnContext.leveler.sourcePredictiveStates.size(), 2u);
    // 480 samples at 48000 Hz last 0.01 seconds.
    EXPECT_FLOAT_EQ (context.learnContext.leveler.secondsPerBlock, 0.01f);
    EXPECT_EQ (context.currentMeasurements.getChannelCount(), 2);
    EXPECT_EQ (context.currentMeasurements.getBlockCount(), 1);
    EXPECT_EQ (context.detectorEQMonitor.monitor.getChannels(), 2);
    EXPECT_FALSE (context.detectorEQMonitor.initialised);

    // Both windows must take the engine's current type, unlinked short term from timing mode 3, in
    // place of the momentary type the guard window was built with.
    for (const auto* window : { &context.rollingWindows.guardWindow, &context.rollingWindows.learnWindow })
    {
        EXPECT_EQ (window->windowType, LOUDNESS_TYPE_SHORT_TERM);
        EXPECT_EQ (window->channels.getChannelCount(), 2);
        EXPECT_TRUE (window->histograms.isStored (LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL));
    }
    EXPECT_EQ (context.rollingWindows.learnWindow.length, engine.history.getHistoryCount());
    EXPECT_EQ (context.rollingWindows.guardWindow.length, engine.history.getGuardHistoryCount());
}

//==============================================================================
// Pending measurements

struct Pending : Following
{
    // Runs before each test body. With a target of -16 dB, zero tolerance, no sidechain and no
    // compensation, the wanted gain is simply the target minus the level: -16 - (-20) = 4 dB.
    void SetUp() override
    {
        setFloat (FloatParam::targetLoudnessV2, -16.0f);
        setFloat (FloatParam::targetTolerance, 0.0f);
        setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE);
        setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED);
        setBool (BoolParam::compensationLearn, false);
        setFloat (FloatParam::compensationGainDeltaDb, 0.0f);
        setInt (IntParam::timingModeV3, 0);

        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        timeline->timeline.initialize (2);
    }

    // A two-channel context; reset is what a loudness reset left.
    static void prepare (LoudnessContext& context, bool reset)
    {
        context.reset = reset;
        // Replaces every channel with a default one, so starting gains and warm-up flags must be
        // set after prepare.
        context.channels.assign (2, LoudnessContext::Channel());
        context.learnContext.leveler.resizeChannels (2);
        context.currentMeasurements.initialize (2);
    }

    void pending (LoudnessContext& context, int channel, LoudnessWindowType type, int discontinuity, float lookahead,
                  bool passThrough = false)
    {
        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        // The same value serves as both level arguments, and the timeline stays locked for as long
        // as the engine uses it.
        engine.updatePendingMeasurements (context, *timeline, channel, type, discontinuity, lookahead, lookahead,
                                          passThrough);
    }
};

TEST_F (Pending, AfterAResetTheLevelerJumpsToItsTarget)
{
    struct Case
    {
        const char* name;
        bool channelLink;
        float lookahead;
        float expectedGain;
        bool expectedWarmUp;
    };

    // A level of -20 dB gives a gain of 4 dB at once. Silence offers no finite level to compute
    // from, so the gain becomes 0 dB and the channel stays in warm-up.
    const Case cases[] = {
        { "per channel", false, -20.0f, 4.0f, false },
        { "linked", true, -20.0f, 4.0f, false },
        { "silence", false, minusInfinity, 0.0f, true },
        { "linked silence", true, minusInfinity, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setBool (BoolParam::channelLink, c.channelLink);
        const auto type = engine.getCurrentLoudnessType();

        LoudnessContext context;
        prepare (context, true);
        // A starting gain that matches no expected result, so a channel that was skipped would
        // show.
        for (auto& record : context.channels)
            record.appliedGainDb = -9.0f;

        const int calls = c.channelLink ? 1 : 2; // a linked type is measured once
        for (int channel = 0; channel < calls; ++channel)
            pending (context, channel, type, 0, c.lookahead);

        // Also covers the linked case, where the one call for channel 0 must update both channels.
        for (const auto& record : context.channels)
        {
            EXPECT_FLOAT_EQ (record.appliedGainDb, c.expectedGain);
            EXPECT_EQ (record.warmUp, c.expectedWarmUp);
        }
        EXPECT_EQ (context.channels[0].lastDetectorLoudness[(std::size_t) type], c.lookahead);

        const auto* entry = context.currentMeasurements.getMeasurement (0, type, 0);
        // Asserts instead of expecting, because the lines below dereference the pointer.
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->getMeasurement (MEASUREMENT_TYPE_SOURCE), c.lookahead);
        EXPECT_EQ (entry->getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInfinity);
        EXPECT_EQ (entry->getMeasurement (MEASUREMENT_TYPE_OUTPUT), minusInfinity);
        EXPECT_EQ (entry->getMeasurement (MEASUREMENT_TYPE_TARGET), std::isfinite (c.lookahead) ? -16.0f : minusInfinity);
    }
}

// Without a reset the applied gain normally stays at -9 dB. A warming-up channel takes its target
// as soon as a finite level arrives and then leaves warm-up; silence changes neither its gain nor
// its flag.
TEST_F (Pending, WithoutAJumpOnlyAWarmingUpChannelTakesItsTarget)
{
    struct Case
    {
        const char* name;
        bool warmUp;
        float lookahead;
        bool passThrough;
        int discontinuity;
        float expectedGain;
        bool expectedWarmUp;
    };

    // jumpOnDiscontinuity() is false for this engine: a discontinuity alone does not jump.
    const Case cases[] = {
        { "steady", false, -20.0f, false, 0, -9.0f, false },
        { "discontinuity", false, -20.0f, false, 1, -9.0f, false },
        { "warming up", true, -20.0f, false, 0, 4.0f, false },
        { "warming up in silence", true, minusInfinity, false, 0, -9.0f, true },
        { "warming up in pass-through", true, -20.0f, true, 0, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setBool (BoolParam::channelLink, false);

        LoudnessContext context;
        prepare (context, false);
        context.channels[1].appliedGainDb = -9.0f;
        context.channels[1].warmUp = c.warmUp;

        pending (context, 1, LOUDNESS_TYPE_MOMENTARY, c.discontinuity, c.lookahead, c.passThrough);
        EXPECT_FLOAT_EQ (context.channels[1].appliedGainDb, c.expectedGain);
        EXPECT_EQ (context.channels[1].warmUp, c.expectedWarmUp);
        EXPECT_FLOAT_EQ (context.channels[0].appliedGainDb, 0.0f); // the other channel is left alone

        // Pass-through holds the gain at 0 dB but the target is still recorded.
        EXPECT_EQ (context.currentMeasurements.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 1)
                       ->getMeasurement (MEASUREMENT_TYPE_TARGET),
                   std::isfinite (c.lookahead) ? -16.0f : minusInfinity);
    }
}

// The current type is unlinked momentary, so short term and linked RMS do not steer the gain. It
// stays at 0 dB even though both a reset and a discontinuity are signalled.
TEST_F (Pending, OtherTypesOnlyRecordTheirMeasurement)
{
    setBool (BoolParam::channelLink, false);

    LoudnessContext context;
    prepare (context, true);
    ASSERT_EQ (context.currentMeasurements.getBlockCount(), 0); // no block yet: the first write makes one

    pending (context, 1, LOUDNESS_TYPE_SHORT_TERM, 1, -30.0f);
    pending (context, 1, LOUDNESS_TYPE_RMS_LINKED, 1, -25.0f); // a linked type lands in the linked columns

    EXPECT_FLOAT_EQ (context.channels[1].appliedGainDb, 0.0f);
    EXPECT_FLOAT_EQ (context.channels[1].lastDetectorLoudness[LOUDNESS_TYPE_SHORT_TERM], -30.0f);

    auto& measurements = context.currentMeasurements;
    // The second write goes into the block that the first one created.
    EXPECT_EQ (measurements.getBlockCount(), 1);
    const auto all = measurements.copyMeasurements();
    const int channels = measurements.getChannelCount();
    // The copy holds the per-channel columns first, grouped by algorithm, so an entry is found at
    // channels * algorithm + channel; the + 1 picks channel 1.
    EXPECT_FLOAT_EQ (all[(std::size_t) (channels * LOUDNESS_ALGORITHM_SHORT_TERM + 1)].getMeasurement (MEASUREMENT_TYPE_SOURCE),
                     -30.0f);
    // The linked columns follow the six per-channel groups, with one entry per algorithm. For two
    // channels they begin at 6 * 2 = 12.
    EXPECT_FLOAT_EQ (all[(std::size_t) (6 * channels + LOUDNESS_ALGORITHM_RMS)].getMeasurement (MEASUREMENT_TYPE_SOURCE),
                     -25.0f);
}
} // namespace
} // namespace loudness_following_test
