// The leveler's gain ramp and dither: slopes by ballistics, holds and rate
// modes, the limiter's slope cap, sample-by-sample application, and the
// dithered target steps.
#include "engine/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace loudness_gain_stage_test
{
namespace
{
// Serves three roles: no slope cap in the settings, a jump within one sample when used as a slope,
// and silence when negated as a target in dB.
constexpr float inf = std::numeric_limits<float>::infinity();

// Baseline for the ramp tests: at 48 kHz the attack is 10 ms, the release 100 ms and a block 10
// ms. Rate mode, holds and slope cap keep their defaults until a test overrides them.
Loudness::GainRampSettings naturalSettings()
{
    Loudness::GainRampSettings s;
    s.attackSamples = 480.0f;
    s.releaseSamples = 4800.0f;
    s.sampleRate = 48000.0;
    s.blockSize = 480;
    return s;
}

float dbToGain (double db)
{
    // The power is taken in double and only the result is narrowed, so the reference adds just one
    // rounding.
    return (float) std::pow (10.0, db / 20.0);
}
} // namespace

//==============================================================================
TEST (LoudnessGainRamp, SlopesFollowBallisticsRatesAndTheLimiterCap)
{
    // x is the gain at the start of the block in dB. expectedTarget differs from target only where
    // the cap shortens the move.
    struct Case
    {
        const char* name;
        float x, target;
        int rateMode;
        float maxSlope;
        float expectedSlope;
        float expectedTarget;
    };

    // Slopes are in dB per sample. The natural rise is 6 / 4800 = 0.00125, and a fixed 6 dB/s is 6
    // / 48000 = 0.000125. In peak mode 24 / 4800 = 0.005 exceeds that rate and is capped, while
    // 0.1 / 4800 stays below it. A cap of 0.0001 allows 0.0001 x 480 = 0.048 dB in one block, so
    // the target is lowered to that too.
    const Case cases[] = {
        { "natural rise over the release", -6.0f, 0.0f, RATE_MODE_OFF, inf, 6.0f / 4800.0f, 0.0f },
        { "natural fall over the attack", 0.0f, -6.0f, RATE_MODE_OFF, inf, -6.0f / 480.0f, -6.0f },
        { "fixed 6 dB/s rise whatever the release", 0.0f, 3.0f, RATE_MODE_FIXED, inf, 0.000125f, 3.0f },
        { "fixed 12 dB/s fall", 0.0f, -3.0f, RATE_MODE_FIXED, inf, -0.00025f, -3.0f },
        { "peak rate caps a fast rise", 0.0f, 24.0f, RATE_MODE_PEAK, inf, 0.000125f, 24.0f },
        { "peak rate leaves a slow rise", 0.0f, 0.1f, RATE_MODE_PEAK, inf, 0.1f / 4800.0f, 0.1f },
        { "unknown rate mode holds", 0.0f, 3.0f, 7, inf, 0.0f, 3.0f },
        { "limiter cap lowers target and slope", 0.0f, 6.0f, RATE_MODE_OFF, 0.0001f, 0.0001f, 0.048f },
        { "limiter cap above the slope changes nothing", 0.0f, 6.0f, RATE_MODE_OFF, 1.0f, 6.0f / 4800.0f, 6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = naturalSettings();
        settings.rateMode = c.rateMode;
        // Both rates are set in every case, so the cases with the rate mode off also show that
        // they are ignored there.
        settings.releaseRate = 6.0f;
        settings.attackRate = 12.0f;
        settings.maxSlopeDbPerSample = c.maxSlope;

        // A new channel per case keeps the direction and slope of one move from influencing the
        // next.
        LoudnessContext::Channel channel;
        const auto ramp = Loudness::planGainRamp (channel, c.x, c.target, 0.0, settings);

        // Resting depends on the distance to the target, not on the slope: the unknown rate mode
        // has slope 0 and still does not rest.
        EXPECT_FALSE (ramp.resting);
        EXPECT_FLOAT_EQ (ramp.slope, c.expectedSlope);
        EXPECT_FLOAT_EQ (ramp.targetDb, c.expectedTarget);
        // The slope is also left in the channel, where an inertial move picks it up in the next
        // block.
        EXPECT_FLOAT_EQ (channel.rampSlopeDbPerSample, c.expectedSlope);
    }
}

TEST (LoudnessGainRamp, ARestingGainAppliesTheTargetExactlyAndForgetsDirections)
{
    LoudnessContext::Channel channel;
    // Finite start times, so that the infinities checked below can only come from the planning
    // call.
    channel.risingStart = 10.0;
    channel.fallingStart = 20.0;

    // A distance of 0.0005 dB counts as having arrived.
    const auto ramp = Loudness::planGainRamp (channel, 0.0f, 0.0005f, 100.0, naturalSettings());
    EXPECT_TRUE (ramp.resting);
    EXPECT_TRUE (std::isinf (channel.risingStart));
    EXPECT_TRUE (std::isinf (channel.fallingStart));

    // At 0 dB the block is copied bit for bit.
    Loudness::GainRamp unity;
    // Only the resting flag is set; the start and target of a default ramp are 0 dB.
    unity.resting = true;
    const std::vector<float> in { 0.1f, -0.7f, 1.0e-20f, 0.33333334f };
    std::vector<float> out (in.size());
    EXPECT_EQ (Loudness::applyGainRamp (unity, in.data(), out.data(), (int) in.size()), 0.0f);
    EXPECT_EQ (out, in);

    // Silence as a target, and a missing input, give zeros.
    Loudness::GainRamp silent;
    silent.resting = true;
    // Minus infinity dB is a linear gain of zero.
    silent.targetDb = -inf;
    Loudness::applyGainRamp (silent, in.data(), out.data(), (int) in.size());
    EXPECT_EQ (out, std::vector<float> (in.size(), 0.0f));
    Loudness::applyGainRamp (unity, (const float*) nullptr, out.data(), (int) in.size());
    EXPECT_EQ (out, std::vector<float> (in.size(), 0.0f));
}

TEST (LoudnessGainRamp, TheGainMovesSampleBySampleAndStopsAtTheTarget)
{
    // A constant input makes each output sample 0.5 times the gain applied to it, so the ramp can
    // be read directly from the output.
    const std::vector<double> in (480, 0.5);
    std::vector<double> out (in.size());

    Loudness::GainRamp ramp;
    ramp.startDb = 0.0f;
    ramp.targetDb = 1.0f;
    ramp.slope = 0.01f; // reaches the target after 100 samples

    const float last = Loudness::applyGainRamp (ramp, in.data(), out.data(), (int) in.size());
    EXPECT_FLOAT_EQ (last, 1.0f);

    // Sample i already carries i + 1 steps: index 0 is at 0.01 dB and index 98 at 0.99 dB. Index
    // 99 is the first one at the full 1 dB, from where the gain must stay put.
    for (int i : { 0, 49, 98 })
        EXPECT_NEAR (out[(size_t) i], 0.5 * std::pow (10.0, 0.01 * (i + 1) / 20.0), 1.0e-6) << i;
    for (int i : { 99, 250, 479 })
        EXPECT_NEAR (out[(size_t) i], 0.5 * std::pow (10.0, 1.0 / 20.0), 1.0e-7) << i;

    // Falling stops at the target from above; an infinite slope jumps at once.
    ramp.targetDb = -2.0f;
    // From 0 dB this takes 20 samples to reach -2 dB, so the remaining 460 must not run below it.
    ramp.slope = -0.1f;
    EXPECT_FLOAT_EQ (Loudness::applyGainRamp (ramp, in.data(), out.data(), (int) in.size()), -2.0f);
    EXPECT_NEAR (out[0], 0.5 * std::pow (10.0, -0.1 / 20.0), 1.0e-7);

    // The slope is positive although the target lies below the start: an infinite slope jumps
    // whatever its sign.
    ramp.slope = inf;
    EXPECT_FLOAT_EQ (Loudness::applyGainRamp (ramp, in.data(), out.data(), (int) in.size()), -2.0f);
    EXPECT_NEAR (out[0], 0.5 * dbToGain (-2.0), 1.0e-7);

    // A held slope keeps the start gain.
    ramp.startDb = 3.0f;
    // The target is still -2 dB, so the returned 3 dB shows that a zero slope does not snap to the
    // target at the end of the block.
    ramp.slope = 0.0f;
    EXPECT_FLOAT_EQ (Loudness::applyGainRamp (ramp, in.data(), out.data(), (int) in.size()), 3.0f);
    EXPECT_NEAR (out[479], 0.5 * dbToGain (3.0), 1.0e-7);
}

TEST (LoudnessGainRamp, ADirectionChangeWaitsForItsHold)
{
    auto settings = naturalSettings();
    settings.attackHoldSamples = 1000.0f;
    settings.releaseHoldSamples = 2000.0f;

    LoudnessContext::Channel channel;
    // Time is counted in samples and advances by one block per planning call, in double like the
    // channel's start times.
    const double block = settings.blockSize;
    double now = 0.0;

    // A rise from rest waits the release hold: 0, 480, 960, 1440 hold; 1920 < 2000 still holds.
    std::vector<float> rising;
    for (int b = 0; b < 6; ++b, now += block)
        rising.push_back (Loudness::planGainRamp (channel, 0.0f, 6.0f, now, settings).slope);

    // A held move has a slope of exactly zero, not merely a small one.
    EXPECT_EQ (rising[0], 0.0f);
    EXPECT_EQ (rising[4], 0.0f);
    EXPECT_GT (rising[5], 0.0f); // 2400 samples after the rise began

    // Turning down: the fall's start was renewed by every rising block, so it waits the attack hold.
    std::vector<float> falling;
    // The clock runs on from the rising loop: the last rise was planned at 2400, so the falling
    // blocks come at 2880, 3360, 3840 and 4320.
    for (int b = 0; b < 4; ++b, now += block)
        falling.push_back (Loudness::planGainRamp (channel, 6.0f, 0.0f, now, settings).slope);

    EXPECT_EQ (falling[0], 0.0f); // 480 samples since the last rising block
    EXPECT_EQ (falling[1], 0.0f); // 960
    EXPECT_LT (falling[2], 0.0f); // 1440 >= 1000
}

TEST (LoudnessGainRamp, InertialSlopesKeepTheirMomentumWithinAMove)
{
    auto settings = naturalSettings();
    settings.inertial = true;

    LoudnessContext::Channel channel;
    // 6 dB over 4800 samples gives 0.00125 dB per sample, which the channel remembers.
    const float first = Loudness::planGainRamp (channel, 0.0f, 6.0f, 0.0, settings).slope;
    // On its own the remaining 1 dB would give 1 / 4800, about a sixth of the slope already
    // reached.
    const float second = Loudness::planGainRamp (channel, 3.0f, 4.0f, 480.0, settings).slope; // would be slower
    EXPECT_FLOAT_EQ (second, first);

    // Without inertia the slope is worked out afresh from the remaining distance, even though the
    // channel still holds the faster one.
    settings.inertial = false;
    const float natural = Loudness::planGainRamp (channel, 3.0f, 4.0f, 960.0, settings).slope;
    EXPECT_FLOAT_EQ (natural, 1.0f / 4800.0f);
}

//==============================================================================
TEST (LoudnessGainDither, TargetsLandOnWholeStepsAroundTheGainWithOneOffsetPerBlock)
{
    const float step = 1.0f; // ditherStrength 4
    LoudnessContext::Channel first;
    LoudnessContext::Channel second;
    std::set<float> offsets;

    for (std::int64_t block = 0; block < 200; ++block)
    {
        const float x = -2.3f + 0.01f * (float) block;
        // The target sweeps from 1 dB below the gain to 1 dB above it in quarter steps, so it
        // falls both on and between whole steps.
        const float target = x + 0.25f * (float) (block % 9) - 1.0f;

        const float dithered = Loudness::ditherTarget (first, 0, block, x, target, step);
        const float offset = first.ditherOffsetDb;
        EXPECT_LE (std::abs (offset), 0.5f);

        // The steps are counted from the current gain x, not from 0 dB.
        const float whole = dithered - x;
        EXPECT_NEAR (whole, std::round (whole), 1.0e-5f);
        // The offset moves the target by up to half a step and rounding by up to another half,
        // hence one whole step at most.
        EXPECT_LE (std::abs (dithered - target), 1.0f);

        // The same block draws nothing new.
        Loudness::ditherTarget (first, 0, block, x, target + 0.3f, step);
        // A second call for the same block, even with another target, must keep the offset;
        // otherwise the result would depend on how often a block is planned.
        EXPECT_EQ (first.ditherOffsetDb, offset);

        // The leveler channel enters the seed, so two channels do not dither in step.
        Loudness::ditherTarget (second, 1, block, x, target, step);
        offsets.insert (offset);
        EXPECT_NE (second.ditherOffsetDb, offset);
    }

    EXPECT_GT (offsets.size(), 150u); // a fresh draw every block
    // A xorshift generator whose state reaches zero stays at zero and would stop dithering.
    EXPECT_NE (first.ditherState, 0u);
}

TEST (LoudnessGainDither, TheOffsetIsTriangularAroundZero)
{
    LoudnessContext::Channel channel;
    double sum = 0.0;
    int central = 0;
    const int blocks = 20000;

    for (std::int64_t block = 0; block < blocks; ++block)
    {
        // With gain and target both at 0 dB, only the offset itself is of interest.
        Loudness::ditherTarget (channel, 3, block, 0.0f, 0.0f, 1.0f);
        sum += channel.ditherOffsetDb;
        central += std::abs (channel.ditherOffsetDb) < 0.25f ? 1 : 0;
    }

    EXPECT_NEAR (sum / blocks, 0.0, 0.01);
    // For a triangle reaching 0.5, the share beyond 0.25 is (0.25 / 0.5) squared = 1/4, which
    // leaves 3/4 inside. The draws are seeded, so each run sees the same 20000 offsets.
    EXPECT_NEAR ((double) central / blocks, 0.75, 0.02); // a triangle holds 3/4 within half its reach
}
TEST (LoudnessGainDither, TheFirstOffsetsOfAChannelArePinned)
{
    // Worked out by hand from the seed (leveler channel + 1) x 0x9E3779B9 mixed
    // with 0xA5A5A5A5 and the 13/17/5 xorshift, two draws per block.
    struct Case
    {
        int levelerChannel;
        double offsets[4];
        std::uint32_t stateAfter;
    };
    const Case cases[] = {
        { 0, { 0.1876273622037843, -0.31341058562975377, -0.025694555952213705, -0.14874621341004968 }, 1800425899u },
        { 1, { 0.21650607499759644, 0.2921467435080558, 0.012036564410664141, -0.4323918849695474 }, 3998396928u },
        { 2, { -0.01649923820514232, 0.1394234405597672, 0.3133590241195634, -0.1245511129964143 }, 1694344251u },
    };
    for (const auto& c : cases)
    {
        LoudnessContext::Channel channel;
        for (std::int64_t block = 0; block < 4; ++block)
        {
            // Block numbers start at 10 and the pinned values still begin with the first draws:
            // the number only tells a new block from a repeated one.
            Loudness::ditherTarget (channel, c.levelerChannel, block + 10, 0.0f, 0.0f, 1.0f);
            EXPECT_NEAR (channel.ditherOffsetDb, c.offsets[block], 1.0e-7) << c.levelerChannel << " block " << block;
        }
        // The exact state after eight draws reveals an extra or a missing draw that the offsets
        // alone might not show.
        EXPECT_EQ (channel.ditherState, c.stateAfter) << c.levelerChannel;
    }
}
} // namespace loudness_gain_stage_test
