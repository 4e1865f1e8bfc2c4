// The leveler's guard modes: a guard must never change the slow measurement
// the leveler follows, and the percentile guard must clamp, release and keep
// its own histograms as designed.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessMeter.h"
#include "measurement/LoudnessTypes.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>

namespace
{
// Engines and reference meters both run at this rate. At any other rate the 288000 noise samples
// of the grid cases would no longer last 6 s.
constexpr double guardRate = 48000.0;

// Integer division drops the remainder, so adding multiple - 1 first turns it into rounding up:
// 1000 with a multiple of 480 gives 1479 / 480 = 3, hence 1440, while 960 stays 960. It needs a
// value of zero or more and a multiple above zero.
int roundUpTo (int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// An engine of the guard cases, its parameters set by configure before it is
// prepared at 48 kHz for the layout.
std::unique_ptr<LoudnessTest> makeGuardEngine (const std::function<void (LoudnessTest&)>& configure,
                                               const juce::AudioChannelSet& layout, int hostBlockSize)
{
    // The order matters: the sample rate and the parameters are set before getBlocksize() is
    // asked, so a block size that depends on them is already the final one when the engine is
    // prepared. A hostBlockSize of 0 or less means the engine's own block size.
    auto engine = std::make_unique<LoudnessTest> (LoudnessTest::GROUP_GUARD_MODE);
    engine->setCurrentSampleRate ((float) guardRate);
    configure (*engine);
    engine->prepareEngine (guardRate, hostBlockSize > 0 ? hostBlockSize : engine->getBlocksize(), layout);
    return engine;
}

// Everything of the grid engines but the guard: a plain leveler path.
void setGridBase (LoudnessTest& engine, TimingMode timingMode)
{
    engine.setInt (IntParam::timingModeV3, timingMode, false);
    engine.setBool (BoolParam::channelLink, false, false);
    engine.setInt (IntParam::outputType, 0, false);
    engine.setFloat (FloatParam::dryWet, 0.0f, false);
    engine.setFloat (FloatParam::inputGainV2, 0.0f, false);
    engine.setFloat (FloatParam::outputGainV2, 0.0f, false);
    engine.setBool (BoolParam::bypass, false, false);
    engine.setInt (IntParam::sidechainModeV2, 0, false);
    engine.setBool (BoolParam::detectorEQLowPassEnabled, false, false);
    engine.setBool (BoolParam::detectorEQMidBandEnabled, false, false);
    engine.setBool (BoolParam::detectorEQHighPassEnabled, false, false);
    engine.setFloat (FloatParam::detectorEQTrim, 0.0f, false);
    engine.setFloat (FloatParam::detectorEQMix, 100.0f, false);
    engine.setInt (IntParam::rateMode, 0, false);
    engine.setBool (BoolParam::adaptiveStartup, false, false);
    engine.setBool (BoolParam::adaptiveEdges, false, false);
}

// This is also used with the guard disabled, so the compared engines differ in the guard mode
// alone. It touches no parameter that setGridBase sets, so the two may be called in either order.
// The guard window has to stay above zero, because runGuardModeTest derives a fast window only
// then.
void setGridGuard (LoudnessTest& engine, GuardMode guardMode)
{
    engine.setInt (IntParam::guardMode, guardMode, false);
    engine.setFloat (FloatParam::tailPercentile, 12.0f, false);
    engine.setFloat (FloatParam::transientPercentile, 12.0f, false);
    engine.setFloat (FloatParam::guardWindowMs, 100.0f, false);
}

// Two channels of seeded noise, T samples long, stepping up by 34 dB at T / 2,
// then silence up to length.
std::vector<std::vector<float>> stepNoise (int noiseLength, int length)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) length, 0.0f));
    for (int c = 0; c < 2; ++c)
    {
        // Each channel has its own fixed seed, so the two channels differ but every run gets the
        // same samples.
        std::uint64_t state = 305419896ull + (std::uint64_t) c;
        for (int i = 0; i < noiseLength; ++i)
        {
            // The unsigned 64-bit product wraps on overflow, which is well defined and part of the
            // generator.
            state = state * 25214903917ull + 11ull;
            // Bits 16 to 47 of the state are scaled by 2^-32 to a value from 0 to 1. Converting
            // the largest 32-bit values to float rounds them up to exactly 1, which is why the
            // next lines cap u just below it.
            const float u = (float) (std::uint32_t) (state >> 16) * 0x1p-32f;
            const float amplitude = i < noiseLength / 2 ? 0.01f : 0.5f;
            // Maps u to the range from -amplitude to just under +amplitude: u = 0.75 gives 0.5
            // times the amplitude, so 0.005 in the quiet half and 0.25 in the loud one. The ratio
            // 0.5 / 0.01 = 50 is the 34 dB step.
            channels[(size_t) c][(size_t) i] = (std::min (u, 0.99999988f) * 2.0f - 1.0f) * amplitude;
        }
    }
    return channels;
}

// Infinite levels never count as a difference, so a block without a finite level on either side is
// passed over. The negated comparison makes a NaN count as different, where a plain >= would let
// it through.
bool differs (float a, float b)
{
    return ! std::isinf (a) && ! std::isinf (b) && a != b && ! (std::abs (a - b) < LoudnessParams::LOUDNESS_INC);
}
} // namespace

void LoudnessTest::startGuardModeTests (PluginTests* tests)
{
    // Three guard modes times four timing modes give twelve cases. The lambda captures both modes
    // by value, since the loop variables are gone by the time a queued case runs.
    for (const auto guardMode : { GUARD_MODE_TAIL, GUARD_MODE_TRANSIENT, GUARD_MODE_DUAL })
        for (const auto timingMode : { TIMING_MODE_TIGHT, TIMING_MODE_FOCUS, TIMING_MODE_DEEP, TIMING_MODE_TRADITIONAL })
        {
            const std::string name = std::string ("GuardMode (mode: ") + EnumGuardModeTexts[(size_t) guardMode]
                                   + ", timingMode: " + EnumTimingModeTexts[(size_t) timingMode] + ")";
            queueFixtureCase (tests, "Guard mode", name, GROUP_GUARD_MODE, [guardMode, timingMode] (LoudnessTest& test)
                              { test.runGuardModeTest (guardMode, timingMode); });
        }

    // These bodies are static functions without a fixture: each builds its own engine through
    // PercentileGuard. The names are string literals, so they outlive this local array.
    const std::pair<const char*, void (*)()> percentileCases[] = {
        { "GuardMode (Percentile tail clamp)", &runPercentileGuardTailClampTest },
        { "GuardMode (Percentile transient clamp)", &runPercentileGuardTransientClampTest },
        { "GuardMode (Percentile dual ordering)", &runPercentileGuardDualOrderingTest },
        { "GuardMode (Percentile immediate release)", &runPercentileGuardImmediateReleaseTest },
        { "GuardMode (Percentile tail suppression)", &runPercentileGuardTailSuppressionTest },
        { "GuardMode (Percentile fast histogram lifecycle)", &runPercentileGuardFastHistogramLifecycleTest },
        { "GuardMode (Percentile threshold changes preserve history)",
          &runPercentileGuardThresholdChangePreservesHistoryTest },
    };
    for (const auto& [name, body] : percentileCases)
        tests->queueTest ("Guard mode", name, body);
}

//==============================================================================
void LoudnessTest::runGuardModeTest (GuardMode guardMode, TimingMode timingMode)
{
    const int blockSize = getBlocksize();
    LOUDNESS_TEST_EXPECT (blockSize > 0, "blockSize > 0", "runGuardModeTest");
    // 288000 samples are 6 s, so the step in the noise comes after about 3 s. Rounding up to whole
    // blocks lets the loops below read a full block at each offset without running past the end.
    const int noiseLength = roundUpTo (288000, blockSize);

    const auto stereo = juce::AudioChannelSet::stereo();
    // This engine never processes audio. It only answers questions about the configuration, such
    // as latency, loudness type, channel layout and meter settings, from which the reference
    // meters are built.
    const auto config = makeGuardEngine ([&] (LoudnessTest& engine)
    {
        engine.setInt (IntParam::timingModeV3, timingMode, false);
        setGridGuard (engine, guardMode);
        setGridBase (engine, timingMode);
    }, stereo, 0);

    const int latencySamples = config->getLatencySamples();
    // Latency beyond one block is made up with trailing silence, again in whole blocks. With
    // blocks of 480 and a latency of 1200, 720 samples are added: 288720 rounds up to 288960,
    // which is 602 blocks.
    const int length = roundUpTo (noiseLength + std::max (0, latencySamples - blockSize), blockSize);
    const auto noise = stepNoise (noiseLength, length);
    // Counts the noise blocks only, so the silent tail is played but not compared.
    const int blockCount = noiseLength / blockSize;
    const auto type = config->getCurrentLoudnessType();

    // The guard's fast window is a quarter of the timing window; the slow one
    // is the window of the leveler's type.
    const auto timingWindow = (float) timingModeWindowMs (timingMode);
    // Here guardWindowMs only switches the window on; its 100 ms do not set the length. A timing
    // window of 400 ms would give a fast window of 100 ms. If either is not positive the result
    // stays 0, and the checks below fail the case.
    float fastWindowMs = 0.0f;
    if (config->intValues[IntParam::guardMode] != 0 && config->floatValues[FloatParam::guardWindowMs] > 0.0f)
        fastWindowMs = timingWindow > 0.0f ? timingWindow * 0.25f : 0.0f;

    // One block's duration is the fallback for types that none of the branches handle; 4800
    // samples at 48 kHz would be 100 ms. Momentary follows the timing window except in the Deep
    // and Traditional modes, where it is fixed at 400 ms.
    float slowWindowMs = (float) blockSize * 1000.0f / config->getCurrentSampleRate();
    if (type == LOUDNESS_TYPE_MOMENTARY || type == LOUDNESS_TYPE_MOMENTARY_LINKED)
        slowWindowMs = timingMode == TIMING_MODE_DEEP || timingMode == TIMING_MODE_TRADITIONAL ? 400.0f : timingWindow;
    else if (type == LOUDNESS_TYPE_SHORT_TERM || type == LOUDNESS_TYPE_SHORT_TERM_LINKED)
        slowWindowMs = 3000.0f;
    else if (type == LOUDNESS_TYPE_RMS || type == LOUDNESS_TYPE_RMS_LINKED)
        slowWindowMs = 300.0f;

    // The meter takes its window as a fraction of the type's normal one. A 100 ms fast window
    // against short-term's 3000 ms gives about 0.033. The test for positive lengths keeps the
    // division away from zero.
    const float fastWindowScale = fastWindowMs > 0.0f && slowWindowMs > 0.0f ? fastWindowMs / slowWindowMs : 0.0f;
    LOUDNESS_TEST_EXPECT (fastWindowMs > 0.0f, "fastWindowMs > 0.0f", "runGuardModeTest");
    LOUDNESS_TEST_EXPECT (fastWindowScale > 0.0f, "fastWindowScale > 0.0f", "runGuardModeTest");

    LoudnessMeter slowMeter;
    LoudnessMeter fastMeter;
    const auto detectorEQ = config->getDetectorEQParams();
    // Both meters are set up identically apart from the window scale, 1 for the slow one, so any
    // difference between their readings comes from the window length alone.
    for (auto* meter : { &slowMeter, &fastMeter })
    {
        meter->initialize (2, guardRate, type, blockSize, config->getGainCorrection(), config->channelLayout);
        config->configureMeter (*meter, detectorEQ, meter == &slowMeter ? 1.0f : fastWindowScale);
    }

    std::vector<float> slowRef;
    std::vector<float> fastRef;
    for (int offset = 0; offset < noiseLength; offset += blockSize)
    {
        // Both channels have to receive the block before either meter is read. One reading of
        // channel 0 per block then puts entry j of each reference list at noise block j, matching
        // the order of the engine's values.
        for (int c = 0; c < 2; ++c)
        {
            slowMeter.addSamples (c, noise[(size_t) c].data() + offset, blockSize);
            fastMeter.addSamples (c, noise[(size_t) c].data() + offset, blockSize);
        }
        slowRef.push_back (slowMeter.getMeasurement (0, type, false));
        fastRef.push_back (fastMeter.getMeasurement (0, type, false));
    }

    // One engine per guard mode over the same noise: the output measurement
    // of the leveler's type, one value per block.
    const auto run = [&] (GuardMode mode)
    {
        // A new engine for each mode keeps the history of one run out of the next.
        const auto engine = makeGuardEngine ([&] (LoudnessTest& e)
        {
            setGridBase (e, timingMode);
            setGridGuard (e, mode);
        }, stereo, 0);

        juce::AudioBuffer<float> block (2, blockSize);
        for (int m = 0; m < length; m += blockSize)
        {
            // The same buffer is handed over in all three buffer positions of the call, so it is
            // refilled from the noise before each block and nothing is kept from the previous one.
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, noise[(size_t) c].data() + m, blockSize);
            engine->processBlockImpl<float> (engine->context, true, 2, 2, block, block, block, m, false);
        }

        // The lock is held until the lambda returns, and the levels are copied into a vector, so
        // no reference into the timeline is used once it is released.
        TimelineProtector::Lock timelineLock (engine->timeline);
        const auto& table = timelineLock->timeline;
        const int measurementChannelCount = table.getChannelCount (type);
        const int stereoChannels = 2;
        LOUDNESS_TEST_EXPECT (measurementChannelCount == stereoChannels, "measurementChannelCount == channelCount",
                              "operator()");

        std::vector<float> values;
        for (int i = 0; i < std::min (blockCount, table.getBlockCount()); ++i)
        {
            const auto* measurement = table.getMeasurement (i, type, 0);
            // A block without a measurement still gets an entry, minus infinity. Skipping it would
            // shift all later blocks against the reference lists.
            values.push_back (measurement != nullptr ? measurement->getMeasurement (MEASUREMENT_TYPE_OUTPUT)
                                                     : -std::numeric_limits<float>::infinity());
        }
        return values;
    };

    const auto slow = run (GUARD_MODE_DISABLED);
    const auto guarded = run (guardMode);

    // The shortest list sets the range, so indexing stays within all four. Requiring at least one
    // block keeps the loop from passing without having compared anything.
    const size_t n = std::min ({ slow.size(), guarded.size(), slowRef.size(), fastRef.size() });
    LOUDNESS_TEST_EXPECT (n > 0, "blockCount > 0", "runGuardModeTest");

    // This flag shows that the case can detect anything at all: if the slow and fast windows read
    // the same on this noise, a guard that swapped one for the other would go unnoticed. The level
    // step is there to drive them apart.
    bool foundSlowFastDifference = false;
    bool foundSlowGuardDifference = false;
    for (size_t j = 0; j < n; ++j)
    {
        // The plain inequality comes first so that two equal infinities pass; their difference is
        // NaN and would otherwise be reported. A finite level against an infinite one still fails,
        // unlike in differs().
        if (slow[j] != slowRef[j] && ! (std::abs (slow[j] - slowRef[j]) < LoudnessParams::LOUDNESS_INC))
        {
            std::ostringstream text;
            text << "Slow meter mismatch (blockOffset: " << j << ", slowActual: " << slow[j]
                 << ", slowRef: " << slowRef[j] << ", delta: " << (slow[j] - slowRef[j]) << ")";
            LOUDNESS_TEST_EXPECT (false, text.str().c_str(), "runGuardModeTest");
        }

        foundSlowFastDifference = foundSlowFastDifference || differs (slowRef[j], fastRef[j]);
        // The guarded run is compared with the reference meter, which the check above has just
        // matched to the unguarded engine for this same block.
        LOUDNESS_TEST_EXPECT (LoudnessParams::equal (guarded[j], slowRef[j]), "LoudnessParams::equal(guarded, slow)",
                              "runGuardModeTest");
        foundSlowGuardDifference = foundSlowGuardDifference || differs (guarded[j], slowRef[j]);
    }

    LOUDNESS_TEST_EXPECT (foundSlowFastDifference, "foundSlowFastDifference", "runGuardModeTest");
    LOUDNESS_TEST_EXPECT (! foundSlowGuardDifference, "!foundSlowGuardDifference", "runGuardModeTest");
}

//==============================================================================
namespace
{
// The cases fill this by position, so the field order is part of its use. In { GUARD_MODE_TAIL,
// 20, 95, 0, ... } the tail percentile is 20 and the transient one 95; swapping these fields would
// still compile and silently change each case.
struct PercentileSetup
{
    int guardMode;
    float tailPercentile;
    float transientPercentile;
    float tailSuppressionDb;
    std::array<float, 5> values;
};

// One percentile case: a mono engine whose guard rolling window holds exactly
// the case's five fast loudness values, and the guard evaluated against it.
class PercentileGuard
{
public:
    explicit PercentileGuard (const PercentileSetup& setup)
        : engine (makeGuardEngine ([&setup] (LoudnessTest& e)
          {
              e.setInt (IntParam::loudnessTypeV2, 0, false);
              e.setInt (IntParam::guardMode, setup.guardMode, false);
              e.setFloat (FloatParam::tailPercentile, setup.tailPercentile, false);
              e.setFloat (FloatParam::transientPercentile, setup.transientPercentile, false);
              e.setFloat (FloatParam::guardWindowMs, 1000.0f, false);
              e.setFloat (FloatParam::tailSuppressionDb, setup.tailSuppressionDb, false);
          }, juce::AudioChannelSet::mono(), 480)),
          loudnessType (engine->getCurrentLoudnessType())
    {
        // The process state is refreshed before the guard inputs are copied from it, so the copy
        // carries the case's parameters. Being a copy, guardConfig does not follow later parameter
        // changes. The lock taken next stays held after construction, so a case can use the
        // history at once.
        engine->GainwrightFeature::updateProcessState();
        guardConfig = engine->getProcessState().guardInputs;
        lock();
        for (const float value : setup.values)
            feed (value);
    }

    // The new lock is acquired before the old one is let go by the assignment, so this must not be
    // called while the lock is held. Pair it with unlock(), which in turn throws if nothing is
    // locked.
    void lock() { historyLock = std::unique_lock<Loudness::HistoryMutex> (engine->historyMutex); }
    void unlock() { historyLock.unlock(); }

    // The pointer stays valid for as long as this object lives, but what it points to may only be
    // touched while the history lock is held.
    LoudnessHistory* lockedHistory() { return &engine->history; }

    // Adds one value to the guard's window on channel 0 and needs the history lock. The main
    // history is not fed here.
    void feed (float value)
    {
        auto& history = engine->history;
        history.updateRollingWindowLoudness (history.getRollingWindows().guardWindow, history.getGuardHistoryCount(), 0,
                                             loudnessType, value);
    }

    // Mind the argument order: current gain, loudness, then the gain the leveler wants. The inputs
    // are copied per call, so guardConfig stays as configured, while the same state object is
    // passed each time, which lets a case test a hold and its release as two successive calls.
    Gainwright::GuardResult call (float currentGainDeltaDb, float currentLoudness, float baseTargetGainDeltaDb)
    {
        auto inputs = guardConfig;
        inputs.loudnessType = loudnessType;
        inputs.currentGainDeltaDb = currentGainDeltaDb;
        inputs.currentLoudness = currentLoudness;
        return Gainwright::applyGuardMode (engine->history.getGuardHistograms(), state, 0, baseTargetGainDeltaDb, inputs);
    }

    // The declaration order carries weight: loudnessType is initialized from the engine, so the
    // engine comes first. The lock is declared last and therefore destroyed first, releasing the
    // mutex before the engine that owns it goes away.
    std::unique_ptr<LoudnessTest> engine;
    const LoudnessWindowType loudnessType;
    Gainwright::GuardInputs guardConfig;
    Gainwright::GuardRuntimeState state;

private:
    std::unique_lock<Loudness::HistoryMutex> historyLock;
};

// The middle value, -16, serves as the loudness inside the thresholds, while levels below -20 or
// above -12 lie outside whatever the exact percentile works out to be.
constexpr std::array<float, 5> risingValues { -20.0f, -18.0f, -16.0f, -14.0f, -12.0f };
} // namespace

namespace
{
// A hold engaged from the current gain, then released to the base target at
// once when the loudness returns inside the thresholds; tail says which guard.
void checkClampAndRelease (PercentileGuard& guard, bool tail, float currentGainDeltaDb, float clampLoudness,
                           float baseTargetGainDeltaDb, const char* function)
{
    // The expected target is the current gain, not the base target. For the tail case the rise
    // from -6 to -3 dB is withheld; for the transient case the drop from +2 to -4 dB is.
    const auto clamped = guard.call (currentGainDeltaDb, clampLoudness, baseTargetGainDeltaDb);
    LOUDNESS_TEST_EXPECT (clamped.tailGuardActive == tail,
                          tail ? "clamped.tailGuardActive" : "!clamped.tailGuardActive", function);
    LOUDNESS_TEST_EXPECT (clamped.transientGuardActive == ! tail,
                          tail ? "!clamped.transientGuardActive" : "clamped.transientGuardActive", function);
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (clamped.guardedTargetGainDeltaDb, currentGainDeltaDb),
                          "LoudnessParams::equal(clamped.guardedTargetGainDeltaDb, currentGainDeltaDb)", function);

    // Only the loudness differs from the first call, so the release can have no other cause. The
    // fixed -16 fits guards fed with risingValues; other values would need another level here.
    const auto released = guard.call (currentGainDeltaDb, -16.0f, baseTargetGainDeltaDb);
    LOUDNESS_TEST_EXPECT (! released.tailGuardActive, "!released.tailGuardActive", function);
    LOUDNESS_TEST_EXPECT (! released.transientGuardActive, "!released.transientGuardActive", function);
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (released.guardedTargetGainDeltaDb, baseTargetGainDeltaDb),
                          "LoudnessParams::equal(released.guardedTargetGainDeltaDb, baseTargetGainDeltaDb)", function);
}
} // namespace

// The loudness of -24 lies below all five values, so it is under the 20th percentile however that
// is interpolated.
void LoudnessTest::runPercentileGuardTailClampTest()
{
    PercentileGuard guard ({ GUARD_MODE_TAIL, 20.0f, 95.0f, 0.0f, risingValues });
    checkClampAndRelease (guard, true, -6.0f, -24.0f, -3.0f, "runPercentileGuardTailClampTest");
}

// The mirror image of the tail case: -10 lies above all five values and so exceeds the 80th
// percentile.
void LoudnessTest::runPercentileGuardTransientClampTest()
{
    PercentileGuard guard ({ GUARD_MODE_TRANSIENT, 10.0f, 80.0f, 0.0f, risingValues });
    checkClampAndRelease (guard, false, 2.0f, -10.0f, -4.0f, "runPercentileGuardTransientClampTest");
}

// The percentiles are deliberately crossed, tail at 90 and transient at 10, and both must reach
// the guard inputs unswapped. The probes at -40 and 0 lie outside the range of -30 to -6, so each
// may engage just one guard, whichever way the thresholds are ordered.
void LoudnessTest::runPercentileGuardDualOrderingTest()
{
    PercentileGuard guard ({ GUARD_MODE_DUAL, 90.0f, 10.0f, 0.0f, { -30.0f, -24.0f, -18.0f, -12.0f, -6.0f } });

    const auto& guardConfig = guard.guardConfig;
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (guardConfig.tailPercentile, 90.0f),
                          "LoudnessParams::equal(guardConfig.tailPercentile, 90.0f)", "runPercentileGuardDualOrderingTest");
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (guardConfig.transientPercentile, 10.0f),
                          "LoudnessParams::equal(guardConfig.transientPercentile, 10.0f)",
                          "runPercentileGuardDualOrderingTest");

    const auto low = guard.call (-5.0f, -40.0f, -2.0f);
    LOUDNESS_TEST_EXPECT (low.tailGuardActive, "low.tailGuardActive", "runPercentileGuardDualOrderingTest");
    LOUDNESS_TEST_EXPECT (! low.transientGuardActive, "!low.transientGuardActive", "runPercentileGuardDualOrderingTest");

    const auto high = guard.call (-5.0f, 0.0f, -2.0f);
    LOUDNESS_TEST_EXPECT (! high.tailGuardActive, "!high.tailGuardActive", "runPercentileGuardDualOrderingTest");
    LOUDNESS_TEST_EXPECT (high.transientGuardActive, "high.transientGuardActive", "runPercentileGuardDualOrderingTest");
}

void LoudnessTest::runPercentileGuardImmediateReleaseTest()
{
    PercentileGuard guard ({ GUARD_MODE_TAIL, 20.0f, 95.0f, 0.0f, risingValues });

    const auto held = guard.call (-6.0f, -24.0f, -3.0f);
    LOUDNESS_TEST_EXPECT (held.tailGuardActive, "held.tailGuardActive", "runPercentileGuardImmediateReleaseTest");
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (held.guardedTargetGainDeltaDb, -6.0f),
                          "LoudnessParams::equal(held.guardedTargetGainDeltaDb, -6.0f)",
                          "runPercentileGuardImmediateReleaseTest");

    // The very next call must return the base target of -3 in full: no hold time and no gradual
    // step from -6 is allowed.
    const auto released = guard.call (-6.0f, -16.0f, -3.0f);
    LOUDNESS_TEST_EXPECT (! released.tailGuardActive, "!released.tailGuardActive", "runPercentileGuardImmediateReleaseTest");
    LOUDNESS_TEST_EXPECT (! released.transientGuardActive, "!released.transientGuardActive",
                          "runPercentileGuardImmediateReleaseTest");
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (released.guardedTargetGainDeltaDb, -3.0f),
                          "LoudnessParams::equal(released.guardedTargetGainDeltaDb, -3.0f)",
                          "runPercentileGuardImmediateReleaseTest");
}

// Suppression of 3 dB lowers the held gain below the current one when the guard engages: -2 - 3 =
// -5, although the leveler asks for +4.
void LoudnessTest::runPercentileGuardTailSuppressionTest()
{
    PercentileGuard guard ({ GUARD_MODE_TAIL, 20.0f, 95.0f, 3.0f, risingValues });

    const auto active = guard.call (-2.0f, -24.0f, 4.0f);
    LOUDNESS_TEST_EXPECT (active.tailGuardActive, "active.tailGuardActive", "runPercentileGuardTailSuppressionTest");
    if (! LoudnessParams::equal (active.guardedTargetGainDeltaDb, -5.0f))
    {
        std::ostringstream text;
        text << "Expected initial tail suppression to hold at -5 dB (actual: " << active.guardedTargetGainDeltaDb << ")";
        LOUDNESS_TEST_EXPECT (false, text.str().c_str(), "runPercentileGuardTailSuppressionTest");
    }

    // The guard is still engaged from the first call. The current gain of -8 already lies below
    // the held -5, so -8 is expected, and not -11, which a second 3 dB would give. This needs the
    // same guard object; a new one would lose the earlier hold.
    const auto strongerAttenuation = guard.call (-8.0f, -24.0f, -4.0f);
    LOUDNESS_TEST_EXPECT (strongerAttenuation.tailGuardActive, "strongerAttenuation.tailGuardActive",
                          "runPercentileGuardTailSuppressionTest");
    if (! LoudnessParams::equal (strongerAttenuation.guardedTargetGainDeltaDb, -8.0f))
    {
        std::ostringstream text;
        text << "Expected stronger attenuation to dominate at -8 dB (actual: "
             << strongerAttenuation.guardedTargetGainDeltaDb << ")";
        LOUDNESS_TEST_EXPECT (false, text.str().c_str(), "runPercentileGuardTailSuppressionTest");
    }
}

void LoudnessTest::runPercentileGuardFastHistogramLifecycleTest()
{
    PercentileGuard guard ({ GUARD_MODE_TRANSIENT, 10.0f, 80.0f, 0.0f, { -40.0f, -38.0f, -36.0f, -34.0f, -32.0f } });
    const auto loudnessType = guard.loudnessType;
    auto* lockedHistory = guard.lockedHistory();

    // The main history gets louder values that must not move the guard's thresholds.
    for (const float value : risingValues)
        lockedHistory->updateLoudness (0, loudnessType, MEASUREMENT_TYPE_NORMAL, value);

    // The loudness of -18 tells the two histories apart: it is above all guard values, -40 to -32,
    // but low among the main history's -20 to -12. The transient guard can therefore engage only
    // if its threshold comes from its own window.
    const auto fastGuard = guard.call (2.0f, -18.0f, -4.0f);
    LOUDNESS_TEST_EXPECT (! fastGuard.tailGuardActive, "!fastGuard.tailGuardActive",
                          "runPercentileGuardFastHistogramLifecycleTest");
    LOUDNESS_TEST_EXPECT (fastGuard.transientGuardActive, "fastGuard.transientGuardActive",
                          "runPercentileGuardFastHistogramLifecycleTest");
    LOUDNESS_TEST_EXPECT (LoudnessParams::equal (fastGuard.guardedTargetGainDeltaDb, 2.0f),
                          "LoudnessParams::equal(fastGuard.guardedTargetGainDeltaDb, 2.0f)",
                          "runPercentileGuardFastHistogramLifecycleTest");

    // Picks a type that is certain to differ from the one the guard was fed with, so that its
    // histogram must be empty.
    const auto inactiveLoudnessType = loudnessType == LOUDNESS_TYPE_MOMENTARY ? LOUDNESS_TYPE_SHORT_TERM
                                                                              : LOUDNESS_TYPE_MOMENTARY;
// The condition is turned into the failure text exactly as it is spelled, so reformatting one of
// the lines below also changes its message.
#define GUARD_HISTOGRAM_EXPECT(condition) \
    LOUDNESS_TEST_EXPECT (condition, #condition, "runPercentileGuardFastHistogramLifecycleTest")

    GUARD_HISTOGRAM_EXPECT (!lockedHistory->getGuardHistograms().getHistogramCounts(0, loudnessType, MEASUREMENT_TYPE_NORMAL).empty());
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_NORMAL) == 5);
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_SOURCE) == 0);
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal(0, inactiveLoudnessType, MEASUREMENT_TYPE_NORMAL) == 0);
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramCounts(0, loudnessType, MEASUREMENT_TYPE_SOURCE).empty());
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramCounts(0, loudnessType, MEASUREMENT_TYPE_TARGET).empty());
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramCounts(0, loudnessType, MEASUREMENT_TYPE_OUTPUT).empty());
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramCounts(0, inactiveLoudnessType, MEASUREMENT_TYPE_NORMAL).empty());

    // Emptied, the window counts from nothing again.
    auto& guardWindow = lockedHistory->getRollingWindows().guardWindow;
    // Counts and channel entries are emptied together, so the next feed meets neither. The total
    // must then be 1, not 6, which also shows that a window without channels accepts values again.
    guardWindow.histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    guardWindow.channels.clear();
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_NORMAL) == 0);

    guard.feed (-30.0f);
    GUARD_HISTOGRAM_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_NORMAL) == 1);

#undef GUARD_HISTOGRAM_EXPECT
}

void LoudnessTest::runPercentileGuardThresholdChangePreservesHistoryTest()
{
    PercentileGuard guard ({ GUARD_MODE_DUAL, 10.0f, 90.0f, 0.0f, { -24.0f, -21.0f, -18.0f, -15.0f, -12.0f } });
    const auto loudnessType = guard.loudnessType;
    auto* lockedHistory = guard.lockedHistory();

    // Reads the history, so the caller must hold the lock.
    const auto expectTotal = [&] (std::int64_t expected, const char* text)
    {
        LOUDNESS_TEST_EXPECT (lockedHistory->getGuardHistograms().getHistogramTotal (0, loudnessType, MEASUREMENT_TYPE_NORMAL)
                                  == expected,
                              text, "runPercentileGuardThresholdChangePreservesHistoryTest");
    };
    constexpr auto totalFive = "lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_NORMAL) == 5";

    expectTotal (5, totalFive);
    // The constructor left the history locked; it has to be released before the first setFloat
    // below.
    guard.unlock();

    // The engine reacts to a parameter under the context lock and then the
    // history lock, so parameters change only while the history is unlocked.
    const std::pair<int, float> changes[] = { { FloatParam::tailPercentile, 20.0f },
                                              { FloatParam::transientPercentile, 80.0f } };
    // Each change is checked on its own, with the lock taken just for the reading. A total still
    // at 5 means the percentiles are applied to the stored values when evaluated, without
    // discarding any.
    for (const auto& [index, value] : changes)
    {
        guard.engine->setFloat (index, value, false);
        guard.lock();
        expectTotal (5, totalFive);
        guard.unlock();
    }

    // Unlike a percentile, the window length decides which values belong to the history, so going
    // from 1000 to 1500 ms must empty it. The total is read right after the call, so the reset has
    // to be done by the time setFloat returns.
    guard.engine->setFloat (FloatParam::guardWindowMs, 1500.0f, false);
    guard.lock();
    expectTotal (0, "lockedHistory->getGuardHistograms().getHistogramTotal(0, loudnessType, MEASUREMENT_TYPE_NORMAL) == 0");
    guard.unlock();
}
