/*
 * Checks Gainwright's gain decisions by handing it worked inputs and comparing the decibels or
 * response times that come back. The cases cover the levelling law for one target band, the
 * sidechain's choice between bands, the low-level treatment, the tail and transient guards and the
 * gate. The law, sidechain and low-level calls keep nothing between them, whereas the guards and
 * the gate carry a state object from call to call, so the order of their steps matters. The guards
 * also need a filled histogram first, as their thresholds are percentiles of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/Gainwright.h"
#include "engine/LoudnessLearnTypes.h"
#include "records/LoudnessHistograms.h"

namespace gainwright_test
{
namespace
{
// Silence is given as minus infinity and an undefined reading as NaN.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Window = Gainwright::LearnedWindow;
// Stands for nothing learned: adaptive cases then use the neutral weight, and LRA cases fall back
// to a dead zone.
const Window noWindow {};

//==============================================================================
struct LawCase
{
    const char* name;
    // The band reaches tolerance to either side of the target. Dead zone and adaptive judge
    // loudness + current, but return a gain counted from the loudness alone: -30 with 3 dB applied
    // sits 4 below -23, yet the answer is 3 + 4 = 7.
    float loudness, current, target, tolerance;
    ToleranceMode mode;
    // Centre and width of the learned range: { -20, 10 } spans -25 to -15.
    Window window;
    float expected;
};

// Each case's gain delta as the law gives it, within float rounding.
template <std::size_t count>
void expectLaw (const LawCase (&cases)[count])
{
    for (const auto& c : cases)
        EXPECT_NEAR (Gainwright::calculateTargetGainDeltaDb (c.loudness, c.current, c.target, c.tolerance, c.mode,
                                                             c.window),
                     c.expected, 1.0e-4f)
            << c.name;
}

// The dead zone goes no further than the nearest band edge: for -23 with tolerance 1, a loudness
// of -30 is raised to -24, a gain of 6. At -23.5 with 2 dB applied the level stands at -21.5, over
// the upper edge of -22, so the gain falls to 1.5. Exactly -70 is still levelled, while -70.5,
// silence and NaN give 0.
TEST (GainwrightLaw, WorkedCases)
{
    // For the adaptive row inside the band, distance 1 in a tolerance of 2 gives s(0.5) = 0.5, so
    // 0.285 * 0.5 * 1 = 0.1425. The LRA rows map the learned span onto the band from -25 to -21:
    // the centre -20 goes to -23, and -10, beyond the top, goes to -21, a gain of -11. With width
    // 0 there is no slope to follow, so a loudness beside the centre goes to the band edge on its
    // own side.
    const LawCase cases[] = {
        { "full band", -20.0f, 0.0f, -35.0f, 35.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 0.0f },
        { "full band adaptive", -50.0f, 0.0f, -35.0f, 35.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 0.0f },
        { "-70 is levelled", -70.0f, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 46.0f },
        { "below -70", -70.5f, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 0.0f },
        { "silence", -inf, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 0.0f },
        { "NaN loudness", nan, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 0.0f },
        { "dead zone below", -30.0f, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 6.0f },
        { "dead zone inside", -23.5f, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 0.0f },
        { "dead zone to upper edge", -23.5f, 2.0f, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 1.5f },
        { "NaN gain counts as 0", -30.0f, nan, -23.0f, 1.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 6.0f },
        { "negative tolerance is 0", -30.0f, 0.0f, -23.0f, -4.0f, TOLERANCE_MODE_DEAD_ZONE, noWindow, 7.0f },
        { "adaptive tolerance 0", -30.0f, 3.0f, -23.0f, 0.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 7.0f },
        { "adaptive at target", -25.0f, 2.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 2.0f },
        { "adaptive far outside", -40.0f, 0.0f, -23.0f, 1.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 17.0f },
        // Inside the band the pull is k s(|d|/t): k = 0.285 with the neutral weight.
        { "adaptive inside", -24.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 0.1425f },
        { "adaptive inside narrow range", -24.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, { -24.0f, 0.0f }, 0.225f },
        { "adaptive inside wide range", -24.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, { -24.0f, 4.0f }, 0.10125f },
        { "lra width 0 below", -25.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 0.0f }, 0.0f },
        { "lra width 0 above", -15.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 0.0f }, -6.0f },
        { "lra width 0 centre", -20.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 0.0f }, -3.0f },
        { "lra mapped centre", -20.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 10.0f }, -3.0f },
        { "lra mapped bottom", -25.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 10.0f }, 0.0f },
        { "lra mapped beyond top", -10.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, 10.0f }, -11.0f },
        // Without a usable window: a dead zone that ignores the current gain.
        { "lra unusable window", -30.0f, 5.0f, -23.0f, 1.0f, TOLERANCE_MODE_LRA_SCALING, noWindow, 6.0f },
        { "lra negative width", -23.5f, 5.0f, -23.0f, 1.0f, TOLERANCE_MODE_LRA_SCALING, { -20.0f, -1.0f }, 0.0f },
    };

    expectLaw (cases);
}

// Covers the stretch between the partial pull inside the band and full correction. At one
// tolerance Q is 0 and the pull is H alone; at two, Q is 1 and f becomes 1, so the whole distance
// is closed.
TEST (GainwrightLaw, AdaptiveBetweenOneAndTwoTolerancesFromTheTarget)
{
    // Beyond the edge the overshoot D = 1 - t/|d| always goes; of the rest the
    // pull H = k s(1) and then s(Q), Q = (|d| - t)/t, take their shares:
    // f = D + (1 - D)(H + (1 - H) s(Q)). Worked out from that law.
    const LawCase cases[] = {
        // Neutral weight: k = 0.285.
        { "a quarter tolerance beyond", -25.5f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 1.2934375f },
        { "half a tolerance beyond", -26.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 2.285f },
        { "three quarters beyond", -26.5f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 3.2765625f },
        { "half a tolerance above", -20.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, -2.285f },
        { "beyond by the current gain", -28.0f, 2.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, noWindow, 4.285f },
        // A learned width of 0 gives k = 0.45, one of 4 LU against a 4 LU band k = 0.2025.
        { "half beyond, narrow range", -26.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, { -24.0f, 0.0f }, 2.45f },
        { "half beyond, wide range", -26.0f, 0.0f, -23.0f, 2.0f, TOLERANCE_MODE_ADAPTIVE, { -24.0f, 4.0f }, 2.2025f },
        { "a sixth of a tolerance beyond a band of 6", -21.0f, 0.0f, -14.0f, 6.0f, TOLERANCE_MODE_ADAPTIVE, { -20.0f, 0.0f }, 3.94444f },
    };

    // The half-tolerance row traced: |d| = 3 and t = 2 give D = 1/3, Q = 0.5 and s(Q) = 0.5, so f
    // = 1/3 + 2/3 * (0.285 + 0.715 * 0.5) = 0.7617, and 3 f = 2.285. A current gain of 2 dB at the
    // same distance is added on top, giving 4.285. The quarter row needs s(0.25) = 0.15625, which
    // 3x^2 - 2x^3 yields.
    expectLaw (cases);
}

// Channel 0 has a window of its own; channel 1, which has no entry, and channel -1 both fall back
// to the stream's.
TEST (GainwrightLaw, ReadsTheChannelsLearnedWindowElseTheStreams)
{
    LearnContext learn;
    // Zero widths make the choice visible: the result then depends on which side of the centre the
    // loudness lies, and the two centres give opposite signs.
    learn.leveler.lraState = { -20.0f, 0.0f };
    learn.leveler.lraStates = { { -26.0f, 0.0f } };
    const Gainwright::TargetRangeConfig band { TOLERANCE_MODE_LRA_SCALING, -23.0f, 2.0f };

    // L = -23: above channel 0's centre (upper edge), below the stream's (lower edge).
    EXPECT_NEAR (Gainwright::calculateTargetGainDeltaDb (learn, -23.0f, 0.0f, band, 0), 2.0f, 1.0e-5f);
    EXPECT_NEAR (Gainwright::calculateTargetGainDeltaDb (learn, -23.0f, 0.0f, band, 1), -2.0f, 1.0e-5f);
    EXPECT_NEAR (Gainwright::calculateTargetGainDeltaDb (learn, -23.0f, 0.0f, band, -1), -2.0f, 1.0e-5f);
}

//==============================================================================
struct ResolveCase
{
    const char* name;
    int sidechainMode;
    // Key is the sidechain's loudness and main that of the signal itself. The knee extends
    // downwards from the threshold, so a knee of 10 under -30 ends at -40.
    float knee, key, main;
    // Includes the 0.5 dB correction, except where the levelled signal is silent and the result is
    // 0.
    float expected;
};

// The engage modes use the primary band while the key is at or above the threshold, the disengage
// modes while it is below. On the other side the plain pair stops levelling and the target pair
// turns to the secondary band. Half way through the knee, with the key at -35, primary 11 and
// secondary 5 mix to 8, and the correction makes 8.5.
TEST (GainwrightResolve, SidechainModes)
{
    const LearnContext learn;
    Gainwright::TargetConfig config;
    config.primary = { TOLERANCE_MODE_DEAD_ZONE, -23.0f, 1.0f };
    // Tolerance 0 makes this band a single level, so a main loudness of -35 needs the full 5 dB to
    // reach -30.
    config.secondary = { TOLERANCE_MODE_DEAD_ZONE, -30.0f, 0.0f };
    config.sidechainThreshold = -30.0f;
    // Stays in the result even when the sidechain has switched levelling off, which is why those
    // rows expect 0.5 and not 0.
    config.globalCorrectionGainDeltaDb = 0.5f;

    // main -35: primary +11 dB, secondary +5 dB; main -30: primary +6 dB.
    const ResolveCase cases[] = {
        { "disabled", SIDECHAIN_MODE_DISABLED, 0.0f, -inf, -30.0f, 6.5f },
        { "engage at threshold", SIDECHAIN_MODE_ENGAGE, 0.0f, -30.0f, -30.0f, 6.5f },
        { "engage just below", SIDECHAIN_MODE_ENGAGE, 0.0f, -30.01f, -30.0f, 0.5f },
        { "engage silent key", SIDECHAIN_MODE_ENGAGE, 0.0f, -inf, -30.0f, 0.5f },
        { "disengage silent key", SIDECHAIN_MODE_DISENGAGE, 0.0f, -inf, -30.0f, 6.5f },
        { "disengage loud key", SIDECHAIN_MODE_DISENGAGE, 0.0f, -20.0f, -30.0f, 0.5f },
        { "engage knee half way", SIDECHAIN_MODE_ENGAGE, 10.0f, -35.0f, -30.0f, 3.5f },
        { "engage trg above", SIDECHAIN_MODE_ENGAGE_TARGET, 10.0f, -30.0f, -35.0f, 11.5f },
        { "engage trg knee below", SIDECHAIN_MODE_ENGAGE_TARGET, 10.0f, -40.0f, -35.0f, 5.5f },
        { "engage trg half way", SIDECHAIN_MODE_ENGAGE_TARGET, 10.0f, -35.0f, -35.0f, 8.5f },
        { "disengage trg knee below", SIDECHAIN_MODE_DISENGAGE_TARGET, 10.0f, -40.0f, -35.0f, 11.5f },
        { "disengage trg above", SIDECHAIN_MODE_DISENGAGE_TARGET, 10.0f, -30.0f, -35.0f, 5.5f },
        { "direct levels the key", SIDECHAIN_MODE_DIRECT, 0.0f, -30.0f, -50.0f, 6.5f },
        { "silent main", SIDECHAIN_MODE_DISABLED, 0.0f, -30.0f, -inf, 0.0f },
        { "direct silent key", SIDECHAIN_MODE_DIRECT, 0.0f, -inf, -30.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        config.sidechainMode = c.sidechainMode;
        config.sidechainKnee = c.knee;
        // Starts at 0, which no row uses as key or main, so an output left unwritten fails the
        // check below.
        float levelled = 0.0f;
        EXPECT_NEAR (Gainwright::getResolvedTargetGainDeltaDb (learn, c.key, c.main, 0.0f, config, 0, &levelled),
                     c.expected, 1.0e-4f)
            << c.name;
        // Direct mode levels the key, so the key is what comes back there. The exact comparison
        // also holds for silence, since equal infinities compare equal.
        EXPECT_EQ (levelled, c.sidechainMode == SIDECHAIN_MODE_DIRECT ? c.key : c.main) << c.name;
    }
}

// A band of -35 with tolerance 35 covers -70 to 0, so none of the loudness values tried needs
// levelling. The current gain of 3 dB is not carried over either.
TEST (GainwrightResolve, FullRangeBandGivesOnlyTheCorrection)
{
    const LearnContext learn;
    Gainwright::TargetConfig config;
    config.primary = { TOLERANCE_MODE_ADAPTIVE, -35.0f, 35.0f };
    config.globalCorrectionGainDeltaDb = -1.25f;

    for (const float main : { -60.0f, -35.0f, -5.0f })
        EXPECT_EQ (Gainwright::getResolvedTargetGainDeltaDb (learn, main, main, 3.0f, config, 0), -1.25f);
}

//==============================================================================
TEST (GainwrightLowLevel, BlendAmount)
{
    struct Case
    {
        int type;
        float loudness;
        // Says whether silence counts as low; when it is set, a NaN loudness counts as low too.
        bool silenceIsLowLevel;
        // 0 leaves the normal target alone, 1 means fully low.
        float expected;
    };

    // With a knee the blend rises evenly from 0 at -30 to 1 at -40, so -35 gives 0.5. Hold ignores
    // the knee and is already at 1 just below the threshold. A disabled type stays at 0 even when
    // silence counts as low.
    const Case cases[] = {
        { LOW_LEVEL_TYPE_GATE, -20.0f, false, 0.0f },     { LOW_LEVEL_TYPE_GATE, -45.0f, false, 1.0f },
        { LOW_LEVEL_TYPE_GATE, -35.0f, false, 0.5f },     { LOW_LEVEL_TYPE_BYPASS, -35.0f, false, 0.5f },
        { LOW_LEVEL_TYPE_TARGET, -40.0f, false, 1.0f },   { LOW_LEVEL_TYPE_TARGET, -30.0f, false, 0.0f },
        { LOW_LEVEL_TYPE_HOLD, -30.001f, false, 1.0f },   { LOW_LEVEL_TYPE_HOLD, -30.0f, false, 0.0f },
        { LOW_LEVEL_TYPE_HOLD, -35.0f, false, 1.0f },     { LOW_LEVEL_TYPE_DISABLED, -60.0f, true, 0.0f },
        { LOW_LEVEL_TYPE_DISABLED, -inf, true, 0.0f },    { LOW_LEVEL_TYPE_HOLD, -inf, true, 1.0f },
        { LOW_LEVEL_TYPE_GATE, -inf, true, 1.0f },        { LOW_LEVEL_TYPE_GATE, -inf, false, 0.0f },
        { LOW_LEVEL_TYPE_TARGET, nan, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        const Gainwright::LowLevelConfig config { c.type, -30.0f, 10.0f };
        EXPECT_NEAR (Gainwright::getLowLevelBlendAmount (config, c.loudness, c.silenceIsLowLevel), c.expected, 1.0e-5f)
            << "type " << c.type << " at " << c.loudness;
    }

    // Without a knee the blend is a hard step at the threshold.
    const Gainwright::LowLevelConfig hard { LOW_LEVEL_TYPE_GATE, -30.0f, -3.0f };
    // A loudness at the threshold is not yet low, and the negative knee of -3 acts as no knee.
    EXPECT_EQ (Gainwright::getLowLevelBlendAmount (hard, -30.0f, false), 0.0f);
    EXPECT_EQ (Gainwright::getLowLevelBlendAmount (hard, -30.01f, false), 1.0f);
}

// The blend amount mixes the incoming gain with the one the type asks for: hold asks for the
// current gain, bypass for 0 dB, target for the gain that reaches the low-level band, and gate for
// the gain that takes the loudness to -70.
TEST (GainwrightLowLevel, AppliedTargets)
{
    struct Case
    {
        const char* name;
        int type;
        float target, loudness, current;
        bool silenceIsLowLevel;
        float expected;
        bool active;
    };

    // Gate in the knee: at -35 the blend is 0.5 and the gate asks for -70 + 35 = -35, so 0.5 * 10
    // - 0.5 * 35 = -12.5. Target in the knee: -24 + 35 = 11, mixed evenly with 21, gives 16. No
    // finite gain brings silence to a level, so gate and target give 0 dB there, as bypass does,
    // while hold keeps its 3 dB.
    const Case cases[] = {
        { "gate fully low", LOW_LEVEL_TYPE_GATE, 10.0f, -45.0f, 0.0f, false, -25.0f, true },
        { "gate in the knee", LOW_LEVEL_TYPE_GATE, 10.0f, -35.0f, 0.0f, false, -12.5f, true },
        { "gate above", LOW_LEVEL_TYPE_GATE, 10.0f, -20.0f, 0.0f, false, 10.0f, false },
        { "target in the knee", LOW_LEVEL_TYPE_TARGET, 21.0f, -35.0f, 0.0f, false, 16.0f, true },
        { "target fully low", LOW_LEVEL_TYPE_TARGET, 31.0f, -45.0f, 0.0f, false, 21.0f, true },
        { "hold just below", LOW_LEVEL_TYPE_HOLD, 10.0f, -30.001f, 3.0f, false, 3.0f, true },
        { "hold at threshold", LOW_LEVEL_TYPE_HOLD, 10.0f, -30.0f, 3.0f, false, 10.0f, false },
        { "bypass in the knee", LOW_LEVEL_TYPE_BYPASS, 10.0f, -35.0f, 0.0f, false, 5.0f, true },
        { "silence holds", LOW_LEVEL_TYPE_HOLD, 10.0f, -inf, 3.0f, true, 3.0f, true },
        { "silence bypasses", LOW_LEVEL_TYPE_BYPASS, 10.0f, -inf, 3.0f, true, 0.0f, true },
        { "silence gate", LOW_LEVEL_TYPE_GATE, 10.0f, -inf, 3.0f, true, 0.0f, true },
        { "silence target", LOW_LEVEL_TYPE_TARGET, 10.0f, -inf, 3.0f, true, 0.0f, true },
        { "silence not low", LOW_LEVEL_TYPE_GATE, 10.0f, -inf, 3.0f, false, 10.0f, false },
        { "disabled", LOW_LEVEL_TYPE_DISABLED, 10.0f, -60.0f, 3.0f, true, 10.0f, false },
    };

    const LearnContext learn;
    // Tolerance 0 reduces the band to the level -24, so the expected gains contain no dead zone.
    const Gainwright::TargetRangeConfig lowLevelTarget { TOLERANCE_MODE_DEAD_ZONE, -24.0f, 0.0f };

    for (const auto& c : cases)
    {
        const Gainwright::LowLevelConfig config { c.type, -30.0f, 10.0f };
        // Preset to the opposite of the expected flag, so a call that leaves it unwritten fails.
        bool active = ! c.active;
        EXPECT_NEAR (Gainwright::applyLowLevelTargetGainDeltaDb (learn, c.target, c.loudness, c.current,
                                                                 lowLevelTarget, config, 0, c.silenceIsLowLevel,
                                                                 &active),
                     c.expected, 1.0e-4f)
            << c.name;
        EXPECT_EQ (active, c.active) << c.name;
    }

    const Gainwright::LowLevelConfig gate { LOW_LEVEL_TYPE_GATE, -30.0f, 10.0f };
    // This overload takes neither learned data nor a band; for a gate it agrees with the knee row
    // above.
    EXPECT_NEAR (Gainwright::applyLowLevelTargetGainDeltaDb (10.0f, -35.0f, gate, false), -12.5f, 1.0e-4f);
}

//==============================================================================
// A guard window holding channel 0's values -40.0, -39.9, ... -20.0 of one type.
struct GainwrightGuard : ::testing::Test
{
    // Values go to channel 0 alone; further channels exist but stay empty.
    void fill (LoudnessWindowType type, int channels = 2)
    {
        // Storage is set up for the one type, so asking for another type finds no histogram.
        histograms.initialize (channels, LOUDNESS_MIN, 20.0f, 0.01f, nullptr,
                               LoudnessHistograms::StorageLayout::only (type, MEASUREMENT_TYPE_NORMAL));
        // 201 even steps over 20 LU put the 90 % point near -22 and the 10 % point near -38.
        for (int i = 0; i <= 200; ++i)
            histograms.addValue (0, type, MEASUREMENT_TYPE_NORMAL, -40.0f + 0.1f * (float) i);
    }

    // Gives a complete set of inputs with which the guards can act; cases then change single
    // fields.
    static Gainwright::GuardInputs inputs (int guardMode, float loudness, float currentGain)
    {
        Gainwright::GuardInputs in;
        in.tailGuardEnabled = guardMode == GUARD_MODE_TAIL || guardMode == GUARD_MODE_DUAL;
        in.transientGuardEnabled = guardMode == GUARD_MODE_TRANSIENT || guardMode == GUARD_MODE_DUAL;
        in.guardWindowMs = 400.0f;
        in.tailPercentile = 90.0f;
        // Dual mode gets the percentiles crossed, tail 90 and transient 10, which the dual case
        // below relies on.
        in.transientPercentile = guardMode == GUARD_MODE_DUAL ? 10.0f : 90.0f;
        in.loudnessType = LOUDNESS_TYPE_MOMENTARY;
        in.currentGainDeltaDb = currentGain;
        in.currentLoudness = loudness;
        return in;
    }

    Gainwright::GuardResult apply (float target, const Gainwright::GuardInputs& in, int channel = 0)
    {
        // Hands in the same state each time, so successive calls act as successive blocks.
        return Gainwright::applyGuardMode (histograms, state, channel, target, in);
    }

    LoudnessHistograms histograms;
    // Carries a held guard between calls. GoogleTest builds a new fixture for each case, so no
    // hold leaks from one case into the next.
    Gainwright::GuardRuntimeState state;
};

// The tail guard engages while the loudness lies below its percentile and keeps the gain from
// rising.
TEST_F (GainwrightGuard, TailGuardHoldsUntilTheLoudnessRisesBack)
{
    fill (LOUDNESS_TYPE_MOMENTARY);

    // The 90 % point lies near -22 LUFS.
    auto result = apply (3.0f, inputs (GUARD_MODE_TAIL, -30.0f, 0.0f));
    EXPECT_TRUE (result.tailGuardActive);
    EXPECT_FALSE (result.transientGuardActive);
    // The incoming target is reported unchanged beside the guarded one.
    EXPECT_EQ (result.targetGainDeltaDb, 3.0f);
    EXPECT_EQ (result.guardedTargetGainDeltaDb, 0.0f);
    EXPECT_EQ (state.activeGuard, Gainwright::ACTIVE_GUARD_TAIL);

    // Held: never above the smaller of the current gain and the incoming target.
    for (const float target : { 4.0f, -0.5f, -3.0f })
    {
        // With the current gain at -1 the three results are -1, -1 and -3: a rise is blocked, a
        // drop passes.
        result = apply (target, inputs (GUARD_MODE_TAIL, -25.0f, -1.0f));
        EXPECT_TRUE (result.tailGuardActive);
        EXPECT_EQ (result.guardedTargetGainDeltaDb, std::min (-1.0f, target));
    }

    // -21 lies above the 90 % point, so the guard lets go within this call and the full target
    // passes.
    result = apply (4.0f, inputs (GUARD_MODE_TAIL, -21.0f, -1.0f));
    EXPECT_FALSE (result.tailGuardActive);
    EXPECT_EQ (result.guardedTargetGainDeltaDb, 4.0f);
    // The release clears the held gain along with the guard, so nothing of the old hold reaches a
    // later trigger.
    EXPECT_EQ (state, Gainwright::GuardRuntimeState {});
}

// The suppression counts from the gain held at the trigger and not from the current one. Otherwise
// the second step, whose current gain is already -5, would ask for -10, and the gain would sink
// further with each block.
TEST_F (GainwrightGuard, TailSuppressionIsAppliedOnceBelowTheHeldGain)
{
    fill (LOUDNESS_TYPE_MOMENTARY);

    auto in = inputs (GUARD_MODE_TAIL, -30.0f, 0.0f);
    in.tailSuppressionDb = 5.0f;

    struct Step
    {
        float currentGain, target, expected;
    };
    // In the last step the target of -8 lies below the suppressed -5 and therefore wins.
    const Step steps[] = { { 0.0f, 3.0f, -5.0f }, { -5.0f, 3.0f, -5.0f }, { -5.0f, -8.0f, -8.0f } };

    for (const auto& step : steps)
    {
        in.currentGainDeltaDb = step.currentGain;
        const auto result = apply (step.target, in);
        EXPECT_TRUE (result.tailGuardActive);
        EXPECT_EQ (result.guardedTargetGainDeltaDb, step.expected);
        // Stays at the 0 dB of the first step although the current gain has moved to -5.
        EXPECT_EQ (state.heldGainDeltaDb, 0.0f);
    }
}

// Unlike the tail guard this one stops movement both ways: a target of -8 is held at -2 just as 5
// is.
TEST_F (GainwrightGuard, TransientGuardFreezesTheCurrentGain)
{
    fill (LOUDNESS_TYPE_MOMENTARY);

    // The second pass meets the guard already engaged by the first, so it covers holding as well
    // as triggering.
    for (const float target : { 5.0f, -8.0f })
    {
        const auto result = apply (target, inputs (GUARD_MODE_TRANSIENT, -15.0f, -2.0f));
        EXPECT_TRUE (result.transientGuardActive);
        EXPECT_EQ (result.guardedTargetGainDeltaDb, -2.0f);
        EXPECT_EQ (state.activeGuard, Gainwright::ACTIVE_GUARD_TRANSIENT);
    }

    // Crossing back below the threshold releases it in the same block.
    const auto result = apply (5.0f, inputs (GUARD_MODE_TRANSIENT, -30.0f, -2.0f));
    EXPECT_FALSE (result.transientGuardActive);
    EXPECT_EQ (result.guardedTargetGainDeltaDb, 5.0f);
}

// With both guards on, the crossed percentiles are exchanged. Without that, -30 would lie below a
// tail point of -22 and above a transient point of -38, and a guard would act where the first step
// expects none.
TEST_F (GainwrightGuard, DualGuardExchangesThePercentiles)
{
    fill (LOUDNESS_TYPE_MOMENTARY);

    struct Step
    {
        float loudness;
        bool tail, transient;
        int activeGuard;
    };

    // Tail 90 % and transient 10 % act as tail 10 % (near -38) and transient 90 % (near -22).
    const Step steps[] = {
        { -30.0f, false, false, Gainwright::ACTIVE_GUARD_NONE },
        { -39.0f, true, false, Gainwright::ACTIVE_GUARD_TAIL },
        // A transient trigger releases the held tail guard and engages at once.
        { -15.0f, false, true, Gainwright::ACTIVE_GUARD_TRANSIENT },
        { -39.0f, true, false, Gainwright::ACTIVE_GUARD_TAIL },
    };

    // The steps share one state, so the last one also shows a transient hold giving way directly
    // to the tail guard.
    for (const auto& step : steps)
    {
        const auto result = apply (2.0f, inputs (GUARD_MODE_DUAL, step.loudness, -1.0f));
        EXPECT_EQ (result.tailGuardActive, step.tail) << step.loudness;
        EXPECT_EQ (result.transientGuardActive, step.transient) << step.loudness;
        EXPECT_EQ (state.activeGuard, step.activeGuard) << step.loudness;
        // The percentile is valid even in the step where no guard acts.
        EXPECT_TRUE (result.percentileValid);
    }
}

TEST_F (GainwrightGuard, IdleReasonsPassTheTargetAndDropAHeldGuard)
{
    fill (LOUDNESS_TYPE_MOMENTARY, 2);

    struct Case
    {
        const char* name;
        int guardMode;
        float windowMs, loudness;
        LoudnessWindowType type;
        int channel;
    };

    // Each row has one reason to stay idle; without it, a loudness of -30 in channel 0 would
    // trigger the tail guard.
    const Case cases[] = {
        { "guard off", GUARD_MODE_DISABLED, 400.0f, -30.0f, LOUDNESS_TYPE_MOMENTARY, 0 },
        { "window 0", GUARD_MODE_TAIL, 0.0f, -30.0f, LOUDNESS_TYPE_MOMENTARY, 0 },
        { "NaN loudness", GUARD_MODE_TAIL, 400.0f, nan, LOUDNESS_TYPE_MOMENTARY, 0 },
        { "silence", GUARD_MODE_TAIL, 400.0f, -inf, LOUDNESS_TYPE_MOMENTARY, 0 },
        { "type 13", GUARD_MODE_TAIL, 400.0f, -30.0f, LOUDNESS_TYPE_ALL, 0 },
        { "type not stored", GUARD_MODE_TAIL, 400.0f, -30.0f, LOUDNESS_TYPE_SHORT_TERM, 0 },
        { "empty histogram", GUARD_MODE_TAIL, 400.0f, -30.0f, LOUDNESS_TYPE_MOMENTARY, 1 },
        { "channel beyond", GUARD_MODE_TAIL, 400.0f, -30.0f, LOUDNESS_TYPE_MOMENTARY, 2 },
        { "negative channel", GUARD_MODE_TAIL, 400.0f, -30.0f, LOUDNESS_TYPE_MOMENTARY, -1 },
    };

    for (const auto& c : cases)
    {
        // Every row begins with a tail guard held at -3, so the cleared state afterwards shows
        // that the hold was dropped and not merely never entered.
        state = { Gainwright::ACTIVE_GUARD_TAIL, -3.0f };
        // With a current gain of 0, an acting tail guard could not let 2.5 through.
        auto in = inputs (c.guardMode, c.loudness, 0.0f);
        in.guardWindowMs = c.windowMs;
        in.loudnessType = c.type;

        const auto result = apply (2.5f, in, c.channel);
        EXPECT_EQ (result.guardedTargetGainDeltaDb, 2.5f) << c.name;
        EXPECT_FALSE (result.tailGuardActive || result.transientGuardActive || result.percentileValid) << c.name;
        EXPECT_EQ (state, Gainwright::GuardRuntimeState {}) << c.name;
    }
}

TEST_F (GainwrightGuard, LinkedTypesReadChannelZero)
{
    fill (LOUDNESS_TYPE_MOMENTARY_LINKED, 2);

    auto in = inputs (GUARD_MODE_TAIL, -30.0f, 0.0f);
    in.loudnessType = LOUDNESS_TYPE_MOMENTARY_LINKED;
    // Channel 1 holds no values, so a guard that acts for it must have read channel 0.
    EXPECT_TRUE (apply (1.0f, in, 1).tailGuardActive);
}

TEST_F (GainwrightGuard, CurrentPercentile)
{
    histograms.initialize (1, LOUDNESS_MIN, 20.0f, 0.01f, nullptr,
                           LoudnessHistograms::StorageLayout::only (LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL));

    // Starts at -1 so the next check can tell that an empty histogram writes 0 besides returning
    // false.
    float percentile = -1.0f;
    EXPECT_FALSE (Gainwright::getHistogramCurrentPercentile (histograms, 0, LOUDNESS_TYPE_MOMENTARY, -30.0f, percentile));
    EXPECT_EQ (percentile, 0.0f);

    for (int i = 0; i < 3; ++i)
        histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL, -30.0f);

    struct Case
    {
        float loudness, expected;
    };
    // Values equal to the loudness asked for count half: with three at -30, that is 1.5 of 3, or
    // 50 %. Anything lower gives 0 and anything higher 100, including the far-off 40.
    const Case cases[] = { { -30.0f, 50.0f }, { -80.0f, 0.0f }, { -10.0f, 100.0f }, { 40.0f, 100.0f } };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (Gainwright::getHistogramCurrentPercentile (histograms, 0, LOUDNESS_TYPE_MOMENTARY, c.loudness,
                                                                percentile));
        EXPECT_NEAR (percentile, c.expected, 1.0e-4f) << c.loudness;
    }

    // Silence and a type without storage have no percentile at all, unlike the very quiet -80,
    // which has a valid 0.
    EXPECT_FALSE (Gainwright::getHistogramCurrentPercentile (histograms, 0, LOUDNESS_TYPE_MOMENTARY, -inf, percentile));
    EXPECT_FALSE (Gainwright::getHistogramCurrentPercentile (histograms, 0, LOUDNESS_TYPE_RMS, -30.0f, percentile));
}

//==============================================================================
// Gate ballistics at 48 kHz with 480-sample blocks; the response time handed in
// is 1000 samples, one call per block with the hold advanced.
struct GateStep
{
    float loudness;
    // The response time, in samples, that the gate leaves behind.
    float expected;
};

// One new gate runs through the whole list, so a step's result depends on the steps before it.
void runGate (const Gainwright::GateSettings& settings, const std::vector<GateStep>& steps, const char* name)
{
    Gainwright::GateState gate;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Set anew for each block because the call replaces the value in place.
        float samples = 1000.0f;
        Gainwright::applyGateBallistics (gate, settings, 48000.0, 480, steps[i].loudness, -30.0f, samples, true);
        EXPECT_NEAR (samples, steps[i].expected, 1.0e-3f) << name << ", block " << i;
    }
}

// 10 ms at 48 kHz are 480 samples. A loudness at the threshold of -30 counts as open and silence
// as closed. Sync mode leaves the 1000 samples alone even while closed.
TEST (GainwrightGate, ZeroHoldAppliesTheGateTimeExactlyWhileClosed)
{
    runGate ({ GATE_MODE_MS, 10.0f, 0.0f },
             { { -20.0f, 1000.0f }, { -40.0f, 480.0f }, { -40.0f, 480.0f }, { -30.0f, 1000.0f }, { -inf, 480.0f } },
             "ms, no hold");
    runGate ({ GATE_MODE_SYNC, 10.0f, 0.0f }, { { -20.0f, 1000.0f }, { -40.0f, 1000.0f } }, "sync");
}

// 20 ms are 960 samples, or two blocks. A new gate behaves like one that has been closed for long,
// so the first block gets 480 at once. After opening, two blocks still get 480 and the third 1000;
// closing again mirrors this.
TEST (GainwrightGate, MsSwitchesAfterTheHold)
{
    // Hold of two blocks: a closed gate switches to its time once it has been closed
    // that long, and an opened one keeps it for as long again.
    runGate ({ GATE_MODE_MS, 10.0f, 20.0f },
             { { -40.0f, 480.0f }, { -20.0f, 480.0f }, { -20.0f, 480.0f }, { -20.0f, 1000.0f },
               { -40.0f, 1000.0f }, { -40.0f, 1000.0f }, { -40.0f, 480.0f } },
             "ms, hold 2");
}

// With a gate time of 0 the value is 1000 times the open share, which moves by 0.25 per block. The
// block that turns the gate still shows the mix reached so far, and the movement starts with the
// next one. Reopening at 500 therefore continues to 750; starting over from either end would make
// the response time jump.
TEST (GainwrightGate, MsSoftCrossfadesOverTheHoldAndTurnsBackFromTheSameMix)
{
    // Gate time 0 and a hold of four blocks: the value shows the mix directly.
    runGate ({ GATE_MODE_MS_SOFT, 0.0f, 40.0f },
             { { -20.0f, 0.0f },    // opening: the gate time still applies fully
               { -20.0f, 250.0f },  { -20.0f, 500.0f },  { -20.0f, 750.0f }, { -20.0f, 1000.0f },
               { -40.0f, 1000.0f }, // closing blends the gate time in over four blocks
               { -40.0f, 750.0f },
               { -20.0f, 500.0f }, // reopened after two blocks: back from the mix reached
               { -20.0f, 750.0f },  { -20.0f, 1000.0f } },
             "ms-soft, hold 4");
}
} // namespace
} // namespace gainwright_test
