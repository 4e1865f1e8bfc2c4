// The leveler's timing: the ballistics harness with the fixed-rate cases, and
// the attack and release cases (instant and time-based ballistics and the
// conversions of attack and release times from their units into samples).
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessTypes.h"

#include <cmath>
#include <exception>
#include <optional>
#include <sstream>

namespace
{
using LoudnessCommon::infinity;

// The timing grid of the rate and traditional cases, in queue order.
struct TimingEntry
{
    TimingMode timingMode;
    bool channelLink;
};

// Queue order follows EnumTimingModes, with the linked case ahead of the unlinked one for each
// mode.
std::vector<TimingEntry> timingGrid()
{
    std::vector<TimingEntry> grid;
    for (const auto mode : EnumTimingModes)
        for (const bool link : { true, false })
            grid.push_back ({ mode, link });
    return grid;
}

// The prefix has to bring the opening parenthesis and the label of the first value, as "Rate
// (timingMode: " does, because only the closing parenthesis is added here.
std::string timingName (const std::string& prefix, const TimingEntry& entry)
{
    return prefix + EnumTimingModeTexts[(size_t) entry.timingMode] + ", channelLink: "
         + (entry.channelLink ? "linked" : "unlinked") + ")";
}

// Rounds a fractional sample count up the way the expected tables count, so 66.15 becomes 67.
// Zero, negative and NaN inputs give 0, since the comparison fails for them and the cast is
// skipped.
int ceilSamples (float samples)
{
    const float whole = std::ceil (samples);
    return whole > 0.0f ? (int) whole : 0;
}
} // namespace

//==============================================================================
void LoudnessTest::runBallisticsTest (LoudnessWindowType, bool instant, float direction, bool quietFailure,
                                      bool keepRateMode, float sourceRiseDb)
{
    // Every check of the harness goes through this lambda, so one flag decides how the run fails:
    // quietly by exception, or through the reporting macro. Only the two checks that compare an
    // output with its aim pass missedOutput. runRateTest relies on that to tell an expected miss
    // from any other fault.
    const auto check = [quietFailure] (bool condition, const std::string& text,
                                       std::optional<float> missedOutput = std::nullopt)
    {
        if (condition)
            return;
        if (quietFailure)
            throw BallisticsCheckFailure (text, missedOutput);
        LOUDNESS_TEST_EXPECT (false, text.c_str(), "operator()");
    };

    // These four settings take out the stages that would add gain of their own, leaving the target
    // window and the ballistics to decide the output.
    setInt (IntParam::responseMode, 1, false);    // "Manual"
    setInt (IntParam::sidechainModeV2, 0, false); // "Disabled"
    setInt (IntParam::lowLevelTypeV3, 0, false);  // "Disabled"
    setInt (IntParam::toleranceMode, 0, false);   // "Dead Zone"

    // The type the engine makes active and its window.
    const int timingMode = intValues[IntParam::timingModeV3];
    // The type is worked out from the parameters and not from the unnamed first argument, so
    // callers must set timing mode and channel link before the call.
    const bool linked = boolValues[BoolParam::channelLink];
    // Momentary with 400 ms stands for every timing mode not singled out below.
    int type = LOUDNESS_TYPE_MOMENTARY;
    float windowMs = 400.0f;
    if (timingMode == TIMING_MODE_DEEP)
    {
        type = LOUDNESS_TYPE_SHORT_TERM;
        windowMs = 3000.0f;
    }
    else if (timingMode == TIMING_MODE_TRADITIONAL)
    {
        type = LOUDNESS_TYPE_RMS;
        windowMs = 300.0f;
    }
    // A linked type lies five places after its per-channel counterpart in the enumeration, so this
    // offset depends on the order of LoudnessWindowType.
    if (linked)
        type += 5;
    const auto measuredType = (LoudnessWindowType) type;

    // Counts 400 ms units, rounded up: windows of 300 and 400 ms give 1, while 3000 ms gives
    // ceil(7.5) = 8. The longer window therefore gets 48 copies of the file where the others get
    // 6.
    const int windows = (int) std::ceil (windowMs / 400.0f);
    const int loops = 6 * windows;
    // The ballistics time spans nearly the whole run: six copies count as 30000 ms, less one
    // measurement window. That makes 29600 ms for a 400 ms window and 237000 ms for 3000 ms.
    const float runMs = 30000.0f * (float) windows - windowMs;
    const bool attack = direction > 1.0f;

    // runRateTest passes true because the rate mode it has just set is what it tests; the other
    // callers get the mode switched off.
    if (! keepRateMode)
        setInt (IntParam::rateMode, 0, false);

    if (instant)
    {
        // Unit 0 reads the plain attack and release values, and zero on both sides asks for an
        // immediate response.
        setInt (IntParam::attackUnits, 0, false);
        setFloat (FloatParam::attack, 0.0f, false);
        setInt (IntParam::releaseUnits, 0, false);
        setFloat (FloatParam::release, 0.0f, false);
    }
    else
    {
        // Unit 1 selects the millisecond parameters. The side under test gets the long finite time
        // and the opposite side an infinite one, so movement toward the aim can be credited to the
        // tested side.
        setInt (IntParam::attackUnits, 1, false);
        setFloat (FloatParam::attackMs, attack ? runMs : infinity, false);
        setInt (IntParam::releaseUnits, 1, false);
        setFloat (FloatParam::releaseMs, attack ? infinity : runMs, false);
    }

    // Spreads the rise over the steps between copies, as readFile scales copy k by k times this. A
    // 12 dB rise over 6 copies gives 2.4 dB per step, so copy 0 is unchanged and copy 5 is 12 dB
    // up.
    const float loopGainDb = loops >= 2 ? sourceRiseDb / (float) (loops - 1) : 0.0f;
    // An attack needs a target below the source, so that the gain must fall; a release needs one
    // above it, so that the gain must rise.
    const float targetLoudness = attack ? -35.0f : 3.0f;
    // The margin in dB allowed between output and aim, separate from the leveler's own
    // targetTolerance, which stays at 1 for every mode.
    const float tolerance = timingMode == TIMING_MODE_TIGHT ? 1.25f : 1.0f;

    for (const auto ballistics : EnumBallisticsTypes)
    {
        setInt (IntParam::ballisticsType, ballistics, false);
        setFloat (FloatParam::targetLoudnessV2, targetLoudness, false);
        setFloat (FloatParam::targetTolerance, 1.0f, false);

        // The positional arguments ask for block-wise processing with no look-ahead, the layout
        // and rate of the file, and the tail flag raised past the looped input. Each pass replaces
        // the averages and reference values read below.
        const bool read = readFile ({ "test/pink-noise-5s-stereo.wav", false, loops, loopGainDb, 0, true, 0.0f, false,
                                      true, false });
        // A failed read carries no missed output, so runRateTest does not mistake it for the
        // expected miss.
        check (read, "readFile completed");

        // The learn state the aim is resolved with, taken before the timeline
        // lock (the context comes first in the engine's lock order).
        LearnContext learned;
        {
            // The inner scope releases the context as soon as the learn state is held locally, so
            // the context and timeline locks are not held together.
            Context::Lock lock (context);
            learned = lock->learnContext.get();
        }

        TimelineProtector::Lock timelineLock (timeline);
        // A linked type has a single measurement at index 0; an unlinked one has an entry for each
        // timeline channel.
        const int channelTotal = isLinkedLoudnessType (measuredType) ? 1 : timelineLock->timeline.getChannelCount();

        for (int c = 0; c < channelTotal; ++c)
        {
            // The first three values are means over the engine's own timeline rows. The global
            // pair comes from the reference meters on the input and the aligned output, which
            // makes it an independent view of the same run.
            const float source = averageMeasurements.source[measuredType][c];
            const float target = averageMeasurements.target[measuredType][c];
            const float output = averageMeasurements.output[measuredType][c];
            const float globalSource = externalInput[measuredType][c];
            const float globalOutput = externalOutput[measuredType][c];

            // Gives the level the leveler itself would bring x to: x plus the gain change it
            // resolves for a source at x. The process state is refreshed first because the target
            // configuration is read from it.
            const auto aim = [this, &learned] (float x)
            {
                GainwrightFeature::updateProcessState();
                // A non-finite level is handed back as it is, so the finiteness checks below can
                // report it by name.
                if (! std::isfinite (x))
                    return x;
                return x + Gainwright::getResolvedTargetGainDeltaDb (learned, x, x, 0.0f,
                                                                      getProcessState().targetConfig, 0, nullptr);
            };
            const float aimSource = aim (source);
            const float aimGlobal = aim (globalSource);

            check (std::isfinite (source), "average source measurement is finite");
            check (std::isfinite (target), "average target measurement is finite");
            check (std::isfinite (output), "average output measurement is finite");
            check (std::isfinite (globalSource), "global source measurement is finite");
            check (std::isfinite (globalOutput), "global output measurement is finite");
            // Without this distance the later checks would prove nothing, since an untouched
            // source would already lie at its aim.
            check (std::abs (source - aimSource) > 1.0f, "source is far enough from target");

            if (instant)
            {
                std::ostringstream averageText;
                averageText << "average output reaches target: actual=" << output << ", expected=" << aimSource;
                // The output is passed along so that a quiet failure tells the caller how loud the
                // missed result was.
                check (std::abs (output - aimSource) < tolerance, averageText.str(), output);

                std::ostringstream globalText;
                globalText << "global output reaches target: actual=" << globalOutput << ", expected=" << aimGlobal;
                check (std::abs (globalOutput - aimGlobal) < tolerance, globalText.str(), globalOutput);
            }
            else
            {
                // With a time as long as the run the aim need not be reached, only approached. For
                // a source at -20 and an aim of -34, an output of -27 passes because 7 is less
                // than 14.
                check (std::abs (output - aimSource) < std::abs (source - aimSource), "output moves toward target");
            }
        }
    }
}

//==============================================================================
void LoudnessTest::startRateTests (PluginTests* tests)
{
    for (const auto& entry : timingGrid())
        queueFixtureCase (tests, "Rate test", timingName ("Rate (timingMode: ", entry), GROUP_RATE,
                          [entry] (LoudnessTest& test)
                          {
                              // Both parameters must be set before getCurrentLoudnessType is
                              // evaluated, because the active type follows from them. The entry is
                              // captured by value since the body runs after this loop has moved
                              // on.
                              test.setInt (IntParam::timingModeV3, entry.timingMode, false);
                              test.setBool (BoolParam::channelLink, entry.channelLink, false);
                              test.runRateTest (test.getCurrentLoudnessType());
                          });
}

void LoudnessTest::runRateTest (LoudnessWindowType loudnessTypeActive)
{
    // The input climbs 12 dB from the first copy to the last, so no single gain value fits the aim
    // throughout the run.
    constexpr float sourceRiseDb = 12.0f;

    setInt (IntParam::responseMode, 1, false); // "Manual"
    // Both rates are already 0 for the first run. With the rate mode off that run must still reach
    // the aim, which shows that the rates have no effect in this mode.
    setFloat (FloatParam::attackRate, 0.0f, false);
    setFloat (FloatParam::releaseRate, 0.0f, false);
    setInt (IntParam::rateMode, 0, false); // linear rate off

    runBallisticsTest (loudnessTypeActive, true, 2.0f, false, true, sourceRiseDb);
    // The three runs share one engine, so the analysis is cleared before the next one starts.
    clearAnalysis();

    // Fixed rates of 0 dB/s hold the gain still, so the aim cannot be reached.
    // Only that miss is expected, by an output that still sounds (a silent or
    // NaN output reads far below the leveler's floor); any other failed check,
    // a run that did not complete and any other exception end the case.
    setInt (IntParam::rateMode, 2, false);
    bool threw = false;
    try
    {
        runBallisticsTest (loudnessTypeActive, true, 2.0f, true, true, sourceRiseDb);
    }
    catch (const BallisticsCheckFailure& failure)
    {
        // The comparison is negated, not written as less-than, so that a NaN output is rethrown
        // too: every ordered comparison with NaN is false.
        if (! failure.missedOutput.has_value() || ! (*failure.missedOutput >= LOUDNESS_MIN))
            throw;
        threw = true;
        // The miss was wanted here, so the details it may have left must not be read as an error
        // of this case.
        PluginTest::lastErrorDetails().clear();
    }
    // A second run that completes normally leaves threw false and fails here, because the output
    // reached its aim although the rates should have held the gain.
    LOUDNESS_TEST_EXPECT (threw, "expected to throw: runBallisticsTest(loudnessTypeActive, true, 2.0f, true, true, sourceRiseDb)",
                          "runRateTest");
    clearAnalysis();

    // The rate mode stays at 2, so this run shows that the same mode reaches the aim once its
    // rates set no limit.
    setFloat (FloatParam::attackRate, infinity, false);
    setFloat (FloatParam::releaseRate, infinity, false);
    runBallisticsTest (loudnessTypeActive, true, 2.0f, false, true, sourceRiseDb);
}

//==============================================================================
namespace
{
// The instant cases carry the type in their name only.
void queueInstantCases (PluginTests* tests, const char* group, const char* prefix, int groupNumber, float direction)
{
    // The harness ignores the type it is handed, so these cases all run on the timing mode and
    // channel link of the fixture's defaults.
    for (const auto type : EnumLoudnessTypesFixed)
        LoudnessTest::queueFixtureCase (tests, group, prefix + std::to_string ((int) type) + ")", groupNumber,
                                        [type, direction] (LoudnessTest& test)
                                        { test.runBallisticsTest (type, true, direction, false, false, 0.0f); });
}

// The body is a pointer to a member function, which lets the attack and release groups share one
// grid and one set-up.
void queueTraditionalCases (PluginTests* tests, const char* group, const char* prefix, int groupNumber,
                            void (LoudnessTest::*body) (LoudnessWindowType))
{
    for (const auto& entry : timingGrid())
        LoudnessTest::queueFixtureCase (tests, group, timingName (prefix, entry), groupNumber,
                                        [entry, body] (LoudnessTest& test)
                                        {
                                            test.setInt (IntParam::timingModeV3, entry.timingMode, false);
                                            test.setBool (BoolParam::channelLink, entry.channelLink, false);
                                            (test.*body) (test.getCurrentLoudnessType());
                                        });
}
} // namespace

void LoudnessTest::startAttackInstantTests (PluginTests* tests)
{
    // Only the side of 1 matters for direction: 2.0 selects the attack scenario, and 0.8 in the
    // release starter selects the other one.
    queueInstantCases (tests, "Attack test (instant)", "Attack-instant (loudnessTypeActive: ", GROUP_ATTACK_INSTANT, 2.0f);
}

void LoudnessTest::startReleaseInstantTests (PluginTests* tests)
{
    queueInstantCases (tests, "Release test (instant)", "Release-instant (loudnessTypeActive: ", GROUP_RELEASE_INSTANT,
                       0.8f);
}

void LoudnessTest::startAttackMsTests (PluginTests* tests)
{
    queueTraditionalCases (tests, "Attack test (traditional)", "Attack-ms (timingMode: ", GROUP_ATTACK_TRADITIONAL,
                           &LoudnessTest::runAttackMsTest);
}

void LoudnessTest::startReleaseMsTests (PluginTests* tests)
{
    queueTraditionalCases (tests, "Release test (traditional)", "Release-ms (timingMode: ", GROUP_RELEASE_TRADITIONAL,
                           &LoudnessTest::runReleaseMsTest);
}

void LoudnessTest::startAttackBeatsTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Attack test (beats)", "Attack-beats", GROUP_ATTACK_BEATS,
                      [] (LoudnessTest& test) { test.runAttackBeatsTest(); });
}

void LoudnessTest::startReleaseBeatsTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Release test (beats)", "Release-beats", GROUP_RELEASE_BEATS,
                      [] (LoudnessTest& test) { test.runReleaseBeatsTest(); });
}

void LoudnessTest::startAttackLookaheadTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Attack test (lookahead)", "Attack-lookahead", GROUP_ATTACK_LOOKAHEAD,
                      [] (LoudnessTest& test) { test.runAttackLookaheadTest(); });
}

void LoudnessTest::startReleaseLookaheadTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Release test (lookahead)", "Release-lookahead", GROUP_RELEASE_LOOKAHEAD,
                      [] (LoudnessTest& test) { test.runReleaseLookaheadTest(); });
}

namespace
{
// The parameters and accessor of one side (attack or release) of the ms and
// beats conversions, and the text its check reports.
struct ConversionSide
{
    // The integers are parameter indices: units goes to setInt, the other three to setFloat.
    int units;
    int ms;
    int beatsNum;
    int beatsDen;
    // A LoudnessParams accessor, called on the fixture through its base class, that gives the time
    // in samples, possibly fractional.
    float (LoudnessParams::*samples)() const;
    const char* text;
};

constexpr ConversionSide attackConversion { IntParam::attackUnits, FloatParam::attackMs, FloatParam::attackBeatsNum,
                                            FloatParam::attackBeatsDen, &LoudnessParams::getAttack,
                                            "getAttack() == expected" };
constexpr ConversionSide releaseConversion { IntParam::releaseUnits, FloatParam::releaseMs, FloatParam::releaseBeatsNum,
                                             FloatParam::releaseBeatsDen, &LoudnessParams::getRelease,
                                             "getRelease() == expected" };

void checkMsConversions (LoudnessTest& test, const ConversionSide& side)
{
    LoudnessTest::runMsTest ([&test, &side] (float rate, float ms, int expected)
    {
        // Unit 1 makes the accessor read the millisecond parameter; under another unit the value
        // set next would not be the one converted.
        test.setInt (side.units, 1, false);
        test.setFloat (side.ms, ms, false);
        // A grid rate below 1 reaches the engine as 1, while the expected count is still the one
        // the grid gives for the original rate.
        test.setCurrentSampleRate (std::max (rate, 1.0f));
        LOUDNESS_TEST_EXPECT (ceilSamples ((test.*side.samples)()) == expected, side.text, "operator()");
    });
}

void checkBeatsConversions (LoudnessTest& test, const ConversionSide& side)
{
    LoudnessTest::runBeatsTest ([&test, &side] (float rate, float bpm, float numerator, float denominator, int expected)
    {
        // Unit 2 selects beats. The result depends on rate, tempo, numerator and denominator
        // together, so all four are set before the accessor is read.
        test.setInt (side.units, 2, false);
        test.setCurrentSampleRate (std::max (rate, 1.0f));
        test.setLatencyBpm (bpm);
        test.setFloat (side.beatsNum, numerator, false);
        test.setFloat (side.beatsDen, denominator, false);
        LOUDNESS_TEST_EXPECT (ceilSamples ((test.*side.samples)()) == expected, side.text, "operator()");
    });
}
} // namespace

void LoudnessTest::runAttackMsTest (LoudnessWindowType loudnessTypeActive)
{
    // The audio run comes first because the conversion check leaves the engine with the last rate,
    // unit and time of its grid.
    runBallisticsTest (loudnessTypeActive, false, 2.0f, false, false, 0.0f);
    checkMsConversions (*this, attackConversion);
}

void LoudnessTest::runReleaseMsTest (LoudnessWindowType loudnessTypeActive)
{
    runBallisticsTest (loudnessTypeActive, false, 0.8f, false, false, 0.0f);
    checkMsConversions (*this, releaseConversion);
}

void LoudnessTest::runAttackBeatsTest()
{
    // Beats are checked as arithmetic alone, with no audio run.
    checkBeatsConversions (*this, attackConversion);
}

void LoudnessTest::runReleaseBeatsTest()
{
    checkBeatsConversions (*this, releaseConversion);
}

namespace
{
// The look-ahead in samples that relative times refer to, computed on its own.
float expectedLookaheadSamples (int timingMode, bool lowLatency, float lookaheadPercent, float rate)
{
    // At 48000 Hz a 400 ms window holds 19200 samples, and a look-ahead of 25 percent gives 4800.
    // Low latency, or a rate that is not above zero, makes the window and therefore the result 0,
    // and also keeps the rate out of the divisor.
    const auto windowMs = (float) timingModeWindowMs (timingMode);
    const float windowSamples = lowLatency || ! (rate > 0.0f) ? 0.0f : std::ceil (windowMs * rate / 1000.0f);
    // The duration is taken back from the rounded sample count, so the percentage refers to whole
    // samples and not to the nominal window.
    const float windowDuration = lowLatency || ! (rate > 0.0f) ? 0.0f : windowSamples * 1000.0f / rate;
    const float t = std::ceil (rate / 1000.0f * (std::clamp (lookaheadPercent, 0.0f, 100.0f) * 0.01f) * windowDuration);
    // Rounding up after float arithmetic could land one sample past the window, so the magnitude
    // is capped at the window and the sign is put back.
    return std::copysign (std::min (windowSamples, std::abs (t)), t);
}

struct ResponseSide
{
    int units;
    int percent;
    // The hold time has its own percentage but is measured against the same look-ahead, so one
    // expected value serves both checks.
    int holdPercent;
    float (LoudnessParams::*time)() const;
    float (LoudnessParams::*hold)() const;
    const char* timeText;
    const char* holdText;
    const char* function;
};

void runLookaheadUnits (LoudnessTest& test, const ResponseSide& side)
{
    constexpr float rate = 48000.0f;
    test.setCurrentSampleRate (rate);
    // Unit and rate stay fixed for the whole grid; only the mode, latency, look-ahead and
    // percentages change inside the loops.
    test.setInt (side.units, 3, false); // look-ahead units

    for (const bool lowLatency : { false, true })
        for (const auto timingMode : { 0, 1, 2, 3, 4 })
        {
            test.setInt (IntParam::timingModeV3, timingMode, false);
            test.setBool (BoolParam::timingLowLatency, lowLatency, false);

            for (const float lookahead : { 0.0f, 25.0f, 50.0f, 100.0f })
            {
                test.setFloat (FloatParam::lookaheadPercent, lookahead, false);
                // Computed once per look-ahead setting without asking the engine, so a fault in
                // the engine's own look-ahead cannot hide in the expectation.
                const float samples = expectedLookaheadSamples (timingMode, lowLatency, lookahead, rate);

                for (const float percent : { 0.0f, 50.0f, 100.0f, 200.0f })
                {
                    // Percentages above 100 are not capped: 200 percent of 4800 samples expects
                    // 9600. Under low latency or with no look-ahead every percentage expects 0.
                    const int expectedSamples = (int) std::ceil (percent * 0.01f * samples);
                    test.setFloat (side.percent, percent, false);
                    LOUDNESS_TEST_EXPECT (ceilSamples ((test.*side.time)()) == expectedSamples, side.timeText,
                                          side.function);
                    test.setFloat (side.holdPercent, percent, false);
                    LOUDNESS_TEST_EXPECT (ceilSamples ((test.*side.hold)()) == expectedSamples, side.holdText,
                                          side.function);
                }
            }
        }
}
} // namespace

void LoudnessTest::runAttackLookaheadTest()
{
    // The initializer is positional, so its entries must keep the field order of ResponseSide; the
    // time and hold accessors have the same type, and swapping them would still compile.
    runLookaheadUnits (*this, { IntParam::attackUnits, FloatParam::attackLookaheadPercent,
                                FloatParam::attackHoldLookaheadPercent, &LoudnessParams::getAttack,
                                &LoudnessParams::getAttackHold, "getAttack() == expectedSamples",
                                "getAttackHold() == expectedSamples", "runAttackLookaheadTest" });
}

void LoudnessTest::runReleaseLookaheadTest()
{
    runLookaheadUnits (*this, { IntParam::releaseUnits, FloatParam::releaseLookaheadPercent,
                                FloatParam::releaseHoldLookaheadPercent, &LoudnessParams::getRelease,
                                &LoudnessParams::getReleaseHold, "getRelease() == expectedSamples",
                                "getReleaseHold() == expectedSamples", "runReleaseLookaheadTest" });
}
