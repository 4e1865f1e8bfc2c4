// The group "Look-ahead budget test": the timing quantities the engine derives
// from its parameters alone, without processing audio.
#include "LoudnessTest/LoudnessTest.h"

#include <cmath>

// Parameters are set on one engine, and the look-ahead budget, look-ahead length, virtual block
// count and fast guard window derived from them are compared with fixed tables. Settings persist
// from step to step, so a later check sees what earlier ones left unless it writes the parameter
// again. The macro passes the condition's own source text as the failure message.
#define BUDGET_EXPECT(condition) LOUDNESS_TEST_EXPECT_REPOSITORY (condition, #condition, "runLookaheadBudgetTest")

void LoudnessTest::startLookaheadBudgetTests (PluginTests* tests)
{
    queueFixtureCase (tests, "Look-ahead budget test", "LookaheadBudget-base", GROUP_LOOKAHEAD_BUDGET,
                      [] (LoudnessTest& test) { test.runLookaheadBudgetTest(); });
}

void LoudnessTest::runLookaheadBudgetTest()
{
    struct TimingCase
    {
        int timingMode;
        bool lowLatency;
        int budgetSamples; // at 48 kHz
    };

    // The budget is the mode's window in samples: at 48 per millisecond, 1200 is 25 ms and 144000
    // is 3000 ms. With low latency it is 0 in all five modes.
    constexpr TimingCase timingCases[] = {
        { TIMING_MODE_TIGHT, false, 1200 },      { TIMING_MODE_FOCUS, false, 4800 },
        { TIMING_MODE_PRESENT, false, 19200 },   { TIMING_MODE_DEEP, false, 144000 },
        { TIMING_MODE_TRADITIONAL, false, 14400 }, { TIMING_MODE_TIGHT, true, 0 },
        { TIMING_MODE_FOCUS, true, 0 },          { TIMING_MODE_PRESENT, true, 0 },
        { TIMING_MODE_DEEP, true, 0 },           { TIMING_MODE_TRADITIONAL, true, 0 },
    };

    setCurrentSampleRate (48000.0f);

    for (const auto& timingCase : timingCases)
    {
        setInt (IntParam::timingModeV3, timingCase.timingMode, false);
        setBool (BoolParam::timingLowLatency, timingCase.lowLatency, false);
        BUDGET_EXPECT (Loudness::getLookaheadBudget() == timingCase.budgetSamples);

        for (const float percent : { 0.0f, 25.0f, 50.0f, 100.0f })
        {
            setFloat (FloatParam::lookaheadPercent, percent, false);
            // Fractions round up to a whole sample; 25 percent of 1200 gives 300, and any share of
            // a zero budget stays 0.
            const auto expectedLookahead = (int) std::ceil (percent * 0.01f * (float) timingCase.budgetSamples);
            BUDGET_EXPECT (Loudness::getLookahead() == expectedLookahead);
        }
    }

    // Low latency leaves no real budget: the deep window is looked ahead by prediction.
    setFloat (FloatParam::blockSize, 64.0f, false);
    setInt (IntParam::timingModeV3, TIMING_MODE_DEEP, false);
    setBool (BoolParam::timingLowLatency, true, false);
    setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_PEAK, false);
    setFloat (FloatParam::lookaheadPercent, 100.0f, false);
    const auto deepWindowMs = (float) timingModeWindowMs (intValues[IntParam::timingModeV3]);
    // The deep window of 3000 ms is 144000 samples at 48 kHz, and 144000 / 64 gives 2250 blocks,
    // although the real budget is 0 here.
    BUDGET_EXPECT (Loudness::getVirtualLookaheadBlocks (deepWindowMs) == 2250);

    setInt (IntParam::guardMode, GUARD_MODE_DISABLED, false);
    setFloat (FloatParam::tailPercentile, 12.0f, false);
    setFloat (FloatParam::transientPercentile, 12.0f, false);
    setFloat (FloatParam::guardWindowMs, 150.0f, false);
    // A disabled guard gives no window even though both percentiles and the guard window are set.
    BUDGET_EXPECT (Loudness::getLevelerFastGuardWindowMs() == 0.0f);

    struct GuardWindowCase
    {
        int timingMode;
        float fastWindowMs;
    };

    // These are a quarter of the timing windows: 25 ms gives 6.25 and 3000 ms gives 750. The
    // latter exceeds the 150 ms set below, so guardWindowMs is not an upper limit.
    constexpr GuardWindowCase guardWindowCases[] = {
        { TIMING_MODE_TIGHT, 6.25f }, { TIMING_MODE_FOCUS, 25.0f },      { TIMING_MODE_PRESENT, 100.0f },
        { TIMING_MODE_DEEP, 750.0f }, { TIMING_MODE_TRADITIONAL, 75.0f },
    };

    struct GuardModeCase
    {
        int guardMode;
        float tailPercentile;
        float transientPercentile;
    };

    constexpr GuardModeCase guardModes[] = {
        { GUARD_MODE_TAIL, 12.0f, 0.0f },
        { GUARD_MODE_TRANSIENT, 0.0f, 12.0f },
        { GUARD_MODE_DUAL, 12.0f, 12.0f },
    };

    for (const auto& guardWindowCase : guardWindowCases)
    {
        setInt (IntParam::timingModeV3, guardWindowCase.timingMode, false);
        // Low latency was left on by the virtual look-ahead check and has to be turned off again.
        setBool (BoolParam::timingLowLatency, false, false);

        for (const auto& guard : guardModes)
        {
            setInt (IntParam::guardMode, guard.guardMode, false);
            // A guard window of 0 must give 0 whatever the guard mode. The percentiles are still
            // those of the previous step at this point.
            setFloat (FloatParam::guardWindowMs, 0.0f, false);
            BUDGET_EXPECT (Loudness::getLevelerFastGuardWindowMs() == 0.0f);

            setFloat (FloatParam::tailPercentile, guard.tailPercentile, false);
            setFloat (FloatParam::transientPercentile, guard.transientPercentile, false);
            setFloat (FloatParam::guardWindowMs, 150.0f, false);
            // The expected window depends on the timing mode alone, so all three guard modes must
            // agree.
            BUDGET_EXPECT (LoudnessParams::equal (Loudness::getLevelerFastGuardWindowMs(), guardWindowCase.fastWindowMs));
        }
    }
}

#undef BUDGET_EXPECT
