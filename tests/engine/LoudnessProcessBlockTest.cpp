// Block processing end to end: the delay the engine reports is the delay the
// audio takes, host block sizes do not change the result, the leveler reaches
// its target band, the limiter holds the ceiling, and the pass-through cases,
// the threshold link and empty host blocks behave as the processor expects.
#include "LoudnessBlockRunner.h"
#include "PlanarMeasurement.h"
#include "TestSignals.h"

#include "app/PluginEdition.h"
#include "engine/LoudnessLearn.h"
#include "params/PluginParamsListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace loudness_process_block_test
{
namespace
{
using Planar = LoudnessBlockRunner::Planar;

Planar planar (const std::vector<float>& interleaved, int channels)
{
    Planar out;
    for (int c = 0; c < channels; ++c)
        out.push_back (testsignals::channelOf (interleaved, channels, c));
    return out;
}

Planar scaled (Planar signal, float gain)
{
    for (auto& channel : signal)
        for (auto& v : channel)
            v *= gain;
    return signal;
}

using CoreMeasurement = PlanarMeasurement;

CoreMeasurement measure (const Planar& signal, double sampleRate, std::size_t from, std::size_t to)
{
    return measurePlanar (signal, sampleRate, from, to);
}

// Stereo noise scaled to an integrated loudness.
Planar noiseAt (double loudness, double sampleRate, double seconds, std::uint32_t seed)
{
    const auto signal = planar (testsignals::noise (2, sampleRate, seconds, 0.1, seed), 2);
    const double measured = measure (signal, sampleRate, 0, signal[0].size()).integrated;
    return scaled (signal, (float) std::pow (10.0, (loudness - measured) / 20.0));
}

// Passages of different loudness with short loud clicks: work for the
// leveler, the look-ahead and the limiter.
Planar programme (double sampleRate, double seconds)
{
    auto signal = planar (testsignals::noise (2, sampleRate, seconds, 0.05, 7), 2);
    const auto length = signal[0].size();
    const auto second = (std::size_t) sampleRate;

    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const float level = (i / second) % 3 == 1 ? 6.0f : ((i / second) % 3 == 2 ? 0.3f : 1.0f);
        const bool click = (i % (second / 4)) < (std::size_t) (sampleRate * 0.002);
        const float tone = (float) (0.2 * std::sin (2.0 * M_PI * 440.0 * t));

        for (auto& channel : signal)
            channel[i] = channel[i] * level + (click ? tone * 4.0f : 0.0f);
    }

    return signal;
}

int processingDelay (Loudness& engine)
{
    Loudness::Context::Lock context (engine.context);
    return context->processingDelaySamples;
}
} // namespace

//==============================================================================
TEST (LoudnessProcessBlock, AnImpulseComesOutExactlyTheProcessingDelayLate)
{
    struct Case
    {
        double rate;
        int timingMode;
        bool lowLatency;
    };

    std::vector<Case> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int mode = 0; mode < 5; ++mode)
            for (bool lowLatency : { false, true })
                cases.push_back ({ rate, mode, lowLatency });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, timing mode " << c.timingMode << (c.lowLatency ? ", low latency" : ""));

        LoudnessBlockRunner runner;
        auto& engine = *runner.engine;
        // A band over the whole range levels by 0 dB, so the impulse keeps its value exactly.
        engine.setFloat (FloatParam::targetLoudnessV2, -35.0f);
        engine.setFloat (FloatParam::targetTolerance, 35.0f);
        engine.setInt (IntParam::limiterMode, LIMITER_MODE_DISABLED);
        engine.setInt (IntParam::timingModeV3, c.timingMode);
        engine.setBool (BoolParam::timingLowLatency, c.lowLatency);
        runner.prepare (c.rate, 256, 2, 2);

        const int delay = processingDelay (engine);
        EXPECT_EQ (runner.latency.reportedLatency, delay);

        const int blockSize = engine.getBlocksize();
        if (c.lowLatency)
            EXPECT_EQ (delay, blockSize);
        else
            EXPECT_EQ (delay, ((int) std::ceil (c.rate * timingModeWindowMs (c.timingMode) / 1000.0 / blockSize) + 1) * blockSize);

        for (bool compensation : { true, false })
        {
            engine.setBool (BoolParam::delayCompensation, compensation);
            EXPECT_EQ (runner.latency.reportedLatency, compensation ? delay : 0);
            EXPECT_EQ (processingDelay (engine), delay);

            Planar input (2, std::vector<float> ((std::size_t) delay + 3000, 0.0f));
            input[0][1000] = 0.5f;
            input[1][1777] = -0.25f;

            // The second run's blocks carry no timeline position, which must not matter either.
            const auto output = runner.run (input, 256, compensation ? 0 : -1);

            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < output[(size_t) ch].size(); ++i)
                {
                    const std::size_t source = i >= (std::size_t) delay ? i - (std::size_t) delay : input[0].size();
                    const float expected = source < input[(size_t) ch].size() ? input[(size_t) ch][source] : 0.0f;
                    ASSERT_EQ (output[(size_t) ch][i], expected) << "channel " << ch << " sample " << i;
                }
        }
    }
}

TEST (LoudnessProcessBlock, HostBlockSizesDoNotChangeTheOutput)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 4.0);

    // The tight timing mode's short look-ahead ring is shorter than the longest host block.
    for (int timingMode : { TIMING_MODE_PRESENT, TIMING_MODE_TIGHT })
    {
        SCOPED_TRACE (timingMode);
        Planar reference;

        for (int hostBlock : { 512, 1, 7, 64, 4096 })
        {
            SCOPED_TRACE (hostBlock);
            LoudnessBlockRunner runner;
            runner.engine->setFloat (FloatParam::targetLoudnessV2, -20.0f);
            runner.engine->setInt (IntParam::timingModeV3, timingMode);
            runner.prepare (rate, hostBlock, 2, 2);

            const auto output = runner.run (input, hostBlock);

            if (reference.empty())
            {
                reference = output;

                // The leveler did move the gain, so there is something to compare.
                const auto delay = (std::size_t) processingDelay (*runner.engine);
                bool differs = false;
                for (std::size_t i = delay; i < input[0].size() && ! differs; ++i)
                    differs = std::abs (output[0][i] - input[0][i - delay]) > 1.0e-3f;
                EXPECT_TRUE (differs);
            }
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_TRUE (output[(size_t) ch] == reference[(size_t) ch]) << "channel " << ch;
            }
        }
    }
}

TEST (LoudnessProcessBlock, SteadyNoiseUnderTheTargetConvergesIntoTheBand)
{
    constexpr double rate = 48000.0;
    const float target = -23.0f;
    const float tolerance = 1.5f;
    const auto input = noiseAt (target - 10.0, rate, 20.0, 11);

    LoudnessBlockRunner runner;
    runner.engine->setFloat (FloatParam::targetLoudnessV2, target);
    runner.engine->setFloat (FloatParam::targetTolerance, tolerance);
    runner.prepare (rate, 512, 2, 2);

    const auto output = runner.run (input, 512);
    const auto length = output[0].size();
    const auto last = measure (output, rate, length - (std::size_t) (8.0 * rate), length);

    EXPECT_GE (last.integrated, target - tolerance - 0.1);
    EXPECT_LE (last.integrated, target + tolerance + 0.1);
    EXPECT_NEAR (runner.engine->lastAppliedGainDb.load(), 10.0f, tolerance + 0.1f);
}

TEST (LoudnessProcessBlock, AFixedCompensationMovesTheOutputByItsAmountInEveryToleranceMode)
{
    constexpr double rate = 48000.0;
    const auto input = noiseAt (-33.0, rate, 12.0, 5);

    struct Case
    {
        const char* name;
        ToleranceMode mode;
        float tolerance;
        float compensation;
    };
    const Case cases[] = {
        { "Dead Zone, the output at the band's edge", TOLERANCE_MODE_DEAD_ZONE, 1.5f, 3.0f },
        { "Dead Zone, the output inside the band", TOLERANCE_MODE_DEAD_ZONE, 40.0f, -12.0f },
        { "LRA Scaling", TOLERANCE_MODE_LRA_SCALING, 1.5f, 3.0f },
        { "Adaptive", TOLERANCE_MODE_ADAPTIVE, 1.5f, 3.0f },
    };

    const auto lastSeconds = [&] (const Case& c, float compensation)
    {
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -23.0f);
        runner.engine->setFloat (FloatParam::targetTolerance, c.tolerance);
        runner.engine->setInt (IntParam::toleranceMode, c.mode);
        runner.engine->setFloat (FloatParam::compensationGainDeltaDb, compensation);
        runner.prepare (rate, 512, 2, 2);

        const auto output = runner.run (input, 512);
        const auto length = output[0].size();
        return measure (output, rate, length - (std::size_t) (6.0 * rate), length).integrated;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (lastSeconds (c, c.compensation) - lastSeconds (c, 0.0f), c.compensation, 0.05);
    }
}

TEST (LoudnessProcessBlock, ALearnedCompensationOnASteadyInputSettlesInDeadZone)
{
    // The band -22 ... -10 LUFS holds the output at -22 without a correction; the
    // learned one lifts the output's average onto the target and then rests.
    constexpr double rate = 48000.0;
    constexpr double seconds = 40.0;
    const auto input = noiseAt (-29.0, rate, seconds, 9);

    for (const auto mode : { COMPENSATION_MODE_AVERAGE, COMPENSATION_MODE_INTEGRATED })
    {
        SCOPED_TRACE (mode);
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -16.0f);
        runner.engine->setFloat (FloatParam::targetTolerance, 6.0f);
        runner.engine->setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE);
        runner.engine->setInt (IntParam::compensationMode, mode);
        runner.engine->setBool (BoolParam::compensationLearn, true, true);
        LoudnessLearn::handleCompensationLearnChange (*runner.engine, true);
        runner.prepare (rate, 512, 2, 2);

        // Half a second at a time, noting the gain each half second ends with.
        const auto half = (std::size_t) (rate / 2.0);
        Planar output (2);
        std::vector<float> gains;
        for (std::size_t start = 0; start < input[0].size(); start += half)
        {
            Planar chunk;
            for (const auto& channel : input)
                chunk.emplace_back (channel.begin() + (long) start, channel.begin() + (long) (start + half));
            const auto out = runner.run (chunk, 512, (long long) start);
            for (std::size_t c = 0; c < 2; ++c)
                output[c].insert (output[c].end(), out[c].begin(), out[c].end());
            gains.push_back (runner.engine->lastAppliedGainDb.load());
        }

        // Over the last 15 s the gain stays within 0.25 dB (no pumping; it still
        // creeps by hundredths as the early moments weigh less) and the
        // output within 1 dB above the target (the average since the start
        // holds the quieter first moments).
        const auto settled = gains.end() - 30;
        const auto [lowest, highest] = std::minmax_element (settled, gains.end());
        EXPECT_LT (*highest - *lowest, 0.25f);
        const auto length = output[0].size();
        const double last = measure (output, rate, length - (std::size_t) (15.0 * rate), length).integrated;
        EXPECT_GE (last, -16.05);
        EXPECT_LE (last, -15.0);
    }
}

// In the tolerance modes that re-centre the output themselves the learned
// compensation is still the target less what the output measures without it:
// on a programme of passages of different loudness, whose integrated output
// "LRA Scaling" leaves above the target, it ends on the target, not half way.
TEST (LoudnessProcessBlock, ALearnedIntegratedCompensationEndsOnTheTargetInTheLearningToleranceModes)
{
    constexpr double rate = 48000.0;
    constexpr float target = -20.0f;
    const auto input = scaled (programme (rate, 40.0), 0.3f);

    struct Case
    {
        ToleranceMode mode;
        double offWithout; // how far the uncorrected output's integrated loudness lies from the target, at least
    };
    const Case cases[] = { { TOLERANCE_MODE_LRA_SCALING, 2.0 }, { TOLERANCE_MODE_ADAPTIVE, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        const auto integratedWith = [&] (bool learning)
        {
            LoudnessBlockRunner runner;
            runner.engine->setFloat (FloatParam::targetLoudnessV2, target);
            runner.engine->setFloat (FloatParam::targetTolerance, 6.0f);
            runner.engine->setInt (IntParam::toleranceMode, c.mode);
            runner.engine->setInt (IntParam::limiterMode, LIMITER_MODE_DISABLED);
            runner.engine->setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED);
            runner.engine->setBool (BoolParam::compensationLearn, learning, true);
            LoudnessLearn::handleCompensationLearnChange (*runner.engine, learning);
            runner.prepare (rate, 512, 2, 2);
            const auto output = runner.run (input, 512);
            return measure (output, rate, 0, output[0].size()).integrated;
        };

        EXPECT_GE (std::abs (integratedWith (false) - target), c.offWithout);
        EXPECT_NEAR (integratedWith (true), target, 0.4);
    }
}

TEST (LoudnessProcessBlock, TheLimiterKeepsTheTruePeakAtTheCeiling)
{
    constexpr double rate = 48000.0;
    const float ceiling = -1.0f;
    const auto input = programme (rate, 12.0);

    const auto runWith = [&] (int limiterMode)
    {
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -12.0f);
        runner.engine->setFloat (FloatParam::limiterThreshold, ceiling); // linked: the ceiling follows
        runner.engine->setInt (IntParam::limiterMode, limiterMode);
        runner.prepare (rate, 512, 2, 2);
        return runner.run (input, 512);
    };

    const auto limited = runWith (LIMITER_MODE_TRUE_PEAK);
    const auto unlimited = runWith (LIMITER_MODE_DISABLED);
    const auto length = limited[0].size();

    EXPECT_GT (measure (unlimited, rate, 0, length).truePeakDb, ceiling + 3.0); // the limiter has work to do
    EXPECT_LE (measure (limited, rate, 0, length).truePeakDb, ceiling);
    EXPECT_GT (measure (limited, rate, length / 2, length).integrated, -20.0); // and the leveler still levels
}

//==============================================================================
TEST (LoudnessProcessBlock, BypassedBlocksAreTheDelayedInputAndStillMeasured)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 3.0);

    enum Way { bypassParameter, bypassOutputType, hostBypass };

    for (Way way : { bypassParameter, bypassOutputType, hostBypass })
    {
        SCOPED_TRACE (way);
        LoudnessBlockRunner runner;
        auto& engine = *runner.engine;
        engine.setFloat (FloatParam::targetLoudnessV2, -10.0f);
        engine.setFloat (FloatParam::outputGainV2, 6.0f);
        if (way == bypassParameter)
            engine.setBypass (true);
        if (way == bypassOutputType)
            engine.setInt (IntParam::outputType, OUTPUT_TYPE_BYPASS);
        runner.forcePassThrough = way == hostBypass;
        runner.prepare (rate, 480, 2, 2);

        const auto output = runner.run (input, 480);
        const auto delay = (std::size_t) processingDelay (engine);

        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = delay; i < output[0].size(); ++i)
                ASSERT_EQ (output[(size_t) ch][i], input[(size_t) ch][i - delay]) << ch << " " << i;

        EXPECT_EQ (engine.lastAppliedGainDb.load(), 0.0f);
        EXPECT_EQ (engine.limiterCeilingDb.load(), -std::numeric_limits<float>::infinity());
        EXPECT_GT (engine.latestOutputPeakDb.load(), -40.0f); // measured all the same

        Loudness::Context::Lock context (engine.context);
        EXPECT_GT (context->outputBlockCounter, 0);
    }
}

TEST (LoudnessProcessBlock, TheTailFlushAppliesOnlyTheOutputGain)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 2.0);

    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setFloat (FloatParam::targetLoudnessV2, -10.0f);
    engine.setFloat (FloatParam::outputGainV2, -6.0f);
    runner.prepare (rate, 512, 2, 2);
    engine.tailFlush = true;

    const auto output = runner.run (input, 512);
    const auto delay = (std::size_t) processingDelay (engine);
    const auto gain = (float) std::pow (10.0, -6.0 / 20.0);

    for (int ch = 0; ch < 2; ++ch)
        for (std::size_t i = delay; i < output[0].size(); ++i)
            ASSERT_EQ (output[(size_t) ch][i], input[(size_t) ch][i - delay] * gain) << ch << " " << i;
}

TEST (LoudnessProcessBlock, DeltaOutputIsTheLeveledMinusTheDelayedInput)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 3.0);

    const auto runWith = [&] (int outputType)
    {
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -14.0f);
        runner.engine->setInt (IntParam::outputType, outputType);
        runner.prepare (rate, 512, 2, 2);
        return std::make_pair (runner.run (input, 512), processingDelay (*runner.engine));
    };

    const auto [normal, delay] = runWith (OUTPUT_TYPE_NORMAL);
    const auto [delta, deltaDelay] = runWith (OUTPUT_TYPE_DELTA);
    ASSERT_EQ (delay, deltaDelay);

    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (std::size_t i = (std::size_t) delay; i < normal[0].size(); ++i)
        {
            const float dry = input[(size_t) ch][i - (std::size_t) delay];
            ASSERT_EQ (delta[(size_t) ch][i], normal[(size_t) ch][i] - dry) << ch << " " << i;
            largest = std::max (largest, std::abs (delta[(size_t) ch][i]));
        }

    EXPECT_GT (largest, 0.01f);
}

TEST (LoudnessProcessBlock, TheVibeCheckSwingsTheGainBetweenPlusAndMinusSixDecibels)
{
    constexpr double rate = 48000.0;
    const auto input = noiseAt (-20.0, rate, 6.0, 5);

    LoudnessBlockRunner runner;
    runner.engine->setBool (BoolParam::vibeCheck, true);
    runner.prepare (rate, 480, 2, 2);

    std::vector<float> gains;
    for (std::size_t start = 0; start + 480 <= input[0].size(); start += 480)
    {
        Planar block { { input[0].begin() + (long) start, input[0].begin() + (long) start + 480 },
                       { input[1].begin() + (long) start, input[1].begin() + (long) start + 480 } };
        runner.run (block, 480, (long long) start);
        gains.push_back (runner.engine->lastAppliedGainDb.load());
    }

    int turns = 0;
    bool up = true;
    for (float g : gains)
    {
        EXPECT_LE (std::abs (g), 6.02f); // the dither may step one 0.01 dB past the aim
        if (up && g >= 5.9f)
            up = false, ++turns;
        else if (! up && g <= -5.9f)
            up = true, ++turns;
    }

    EXPECT_GE (turns, 4);
}

TEST (LoudnessProcessBlock, TheDoubleInstanceMatchesTheFloatInstance)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 3.0);

    const auto runWith = [&] (bool useDouble)
    {
        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -18.0f);
        // Undithered, so that rounding differences cannot pick another dither step.
        runner.engine->setInt (IntParam::ballisticsType, BALLISTICS_TYPE_NATURAL_DIRECT);
        runner.prepare (rate, 512, 2, 2);
        return useDouble ? runner.run<double> (input, 512) : runner.run<float> (input, 512);
    };

    const auto single = runWith (false);
    const auto twice = runWith (true);

    for (int ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < single[0].size(); ++i)
            ASSERT_NEAR (twice[(size_t) ch][i], single[(size_t) ch][i], 2.0e-4f) << ch << " " << i;
}

TEST (LoudnessProcessBlock, ASecondaryContextLevelsLikeTheOwnOneAndPublishesNothing)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto input = programme (rate, 3.0 * 1024.0 / 1000.0); // whole host blocks

    LoudnessBlockRunner own;
    own.engine->setFloat (FloatParam::targetLoudnessV2, -18.0f);
    own.prepare (rate, block, 2, 2);
    const auto expected = own.run (input, block);

    // The same engine settings, but the blocks go through a context of the caller's own.
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);
    runner.prepare (rate, block, 2, 2);
    engine.latestOutputPeakDb = 123.0f;

    Loudness::Context secondary;
    juce::AudioBuffer<float> buffer (2, block);
    Planar output (2, std::vector<float> (input[0].size(), 0.0f));

    for (std::size_t start = 0; start + block <= input[0].size(); start += block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, block);
        engine.processBlockImpl<float> (secondary, false, 2, 2, buffer, buffer, buffer, (long long) start, false);
        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), block, output[(size_t) c].data() + start);
    }

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (output[(size_t) ch] == expected[(size_t) ch]) << "channel " << ch;

    EXPECT_EQ (engine.latestOutputPeakDb.load(), 123.0f);
    Loudness::Context::Lock ownContext (engine.context);
    EXPECT_EQ (ownContext->outputBlockCounter, 0);
    EXPECT_EQ (&engine.history.getRollingWindows(), &ownContext->rollingWindows.get());
}

TEST (LoudnessProcessBlock, ThePlugInEditionHasNoMonitorStage)
{
    constexpr double rate = 48000.0;
    const auto input = programme (rate, 2.0);

    struct EditionScope
    {
        ~EditionScope() { PluginEdition::set (PluginEdition::application); }
    } restore;

    const auto runWith = [&] (PluginEdition::Kind edition, int monitorMode, bool equaliser)
    {
        PluginEdition::set (edition);
        LoudnessBlockRunner runner;
        runner.engine->setInt (IntParam::detectorEQMonitorMode, monitorMode);
        runner.engine->setBool (BoolParam::detectorEQMidBandEnabled, equaliser);
        runner.engine->setFloat (FloatParam::detectorEQMidBandGain, 12.0f);
        runner.prepare (rate, 512, 2, 2);
        return runner.run (input, 512);
    };

    // Without an equaliser the plug-in's meters hear the plain input and nothing replaces its output.
    const auto unequalised = runWith (PluginEdition::application, DETECTOR_EQ_MONITOR_MODE_OFF, false);
    const auto monitored = runWith (PluginEdition::application, DETECTOR_EQ_MONITOR_MODE_POST_EQ, true);
    const auto plugin = runWith (PluginEdition::plugin, DETECTOR_EQ_MONITOR_MODE_POST_EQ, true);

    EXPECT_FALSE (monitored == unequalised);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (plugin[(size_t) ch] == unequalised[(size_t) ch]) << "channel " << ch;
}

//==============================================================================
TEST (LoudnessProcessBlock, WhileReconfiguringInputPassesStraightThroughWithoutLocks)
{
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    runner.prepare (48000.0, 64, 2, 2);
    runner.run (planar (testsignals::noise (2, 48000.0, 0.1, 0.5, 3), 2), 64);

    juce::AudioBuffer<float> input (2, 64);
    juce::AudioBuffer<float> output (4, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            input.setSample (c, i, 0.01f * (float) (i + 100 * c));
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            output.setSample (c, i, 9.0f);

    std::uint64_t clockBefore = 0;
    std::int64_t heldBefore = 0;
    {
        Loudness::Context::Lock context (engine.context);
        clockBefore = context->sampleClock;
        heldBefore = context->mainFifo->available (0);
    }
    const auto processedBefore = engine.processedSamples.load();

    engine.reconfiguring = true;
    {
        // The context stays locked, as during a rebuild: the call must not wait for it.
        Loudness::Context::Lock held (engine.context);
        auto call = std::async (std::launch::async,
                                [&] { engine.processBlockImpl<float> (engine.context, true, 2, 4, input, input, output, 0, false); });
        ASSERT_EQ (call.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    }
    engine.reconfiguring = false;

    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (output.getSample (c, i), c < 2 ? input.getSample (c, i) : 0.0f) << c << " " << i;

    Loudness::Context::Lock context (engine.context);
    EXPECT_EQ (context->sampleClock, clockBefore);
    EXPECT_EQ (context->mainFifo->available (0), heldBefore);
    EXPECT_EQ (engine.processedSamples.load(), processedBefore);
}

TEST (LoudnessProcessBlock, ThresholdLinkMakesTheCeilingFollowTheThreshold)
{
    struct CeilingListener : PluginParamsListener
    {
        void floatChanged (int index, float, float newValue, bool silent) override
        {
            if (index == FloatParam::limiterCeiling)
                changes.push_back ({ newValue, silent });
        }
        std::vector<std::pair<float, bool>> changes;
    };

    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    runner.prepare (48000.0, 64, 2, 2);

    CeilingListener listener;
    engine.listeners.attach (&listener);

    const Planar block (2, std::vector<float> (64, 0.0f));
    engine.setFloat (FloatParam::limiterThreshold, -3.0f);
    runner.run (block, 64);
    runner.run (block, 64); // unchanged: nobody hears of it again

    engine.setBool (BoolParam::thresholdLink, false);
    engine.setFloat (FloatParam::limiterThreshold, -5.0f);
    runner.run (block, 64);

    engine.listeners.detach (&listener);

    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].first, -3.0f);
    EXPECT_FALSE (listener.changes[0].second);
    EXPECT_EQ (engine.floatValues[FloatParam::limiterCeiling], -3.0f);
}

TEST (LoudnessProcessBlock, AnEmptyHostBlockTakesNothingAndGivesAClearedOutput)
{
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    runner.prepare (48000.0, 64, 2, 2);
    runner.run (planar (testsignals::noise (2, 48000.0, 0.2, 0.5, 3), 2), 64);

    const auto held = [&engine]
    {
        Loudness::Context::Lock context (engine.context);
        return std::make_pair (context->outputFifo->available (0), context->detectorEQMonitor.fifo.available (0));
    };
    const auto before = held();

    juce::AudioBuffer<float> input (2, 0);
    juce::AudioBuffer<float> output (2, 0);
    engine.processBlockImpl<float> (engine.context, true, 2, 2, input, input, output, -1, false);

    EXPECT_EQ (held(), before);
    EXPECT_TRUE (output.hasBeenCleared());
}

TEST (LoudnessProcessBlock, ACallThatDoesNotPublishLeavesThePublishedStateAlone)
{
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    runner.prepare (48000.0, 512, 2, 2);
    const auto input = planar (testsignals::noise (2, 48000.0, 1.0, 0.3, 9), 2);

    engine.latestOutputPeakDb = 123.0f;
    engine.lastAppliedGainDb = 42.0f;
    const auto processedBefore = engine.processedSamples.load();

    juce::AudioBuffer<float> buffer (2, 512);
    for (int start = 0; start + 512 <= (int) input[0].size(); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, 512);
        engine.processBlockImpl<float> (engine.context, false, 2, 2, buffer, buffer, buffer, start, false);
    }

    EXPECT_EQ (engine.latestOutputPeakDb.load(), 123.0f);
    EXPECT_EQ (engine.lastAppliedGainDb.load(), 42.0f);
    EXPECT_EQ (engine.processedSamples.load(), processedBefore);
    EXPECT_TRUE (engine.history.isDisperseEnabled());

    const std::lock_guard lock (engine.historyMutex);
    EXPECT_TRUE (engine.history.getLoudnessDispersal().empty());
}

TEST (LoudnessProcessBlock, AnUnpreparedEnginePassesAudioThrough)
{
    LoudnessBlockRunner runner; // never prepared: no rate the meters can use
    runner.inputChannels = 2;
    runner.outputChannels = 2;

    const auto input = planar (testsignals::noise (2, 48000.0, 0.05, 0.5, 4), 2);
    EXPECT_EQ (runner.run (input, 128), input);
}

// NaN and infinite input samples are silence: they reach no filter, meter or
// gain state, so the output is the one of the same input with zeros in their
// place, bit for bit, carries no NaN or infinity, and after the burst the
// leveler is back where it would have been without it.
TEST (LoudnessProcessBlock, NonFiniteInputIsSilenceAndTheLevelerRecovers)
{
    constexpr double rate = 48000.0;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Burst
    {
        const char* name;
        float value;
        double at;   // seconds
        int length;  // samples
        int channel; // -1 for both
    };
    const Burst bursts[] = {
        { "ten NaN samples", nan, 3.0, 10, -1 },
        { "+inf inside an engine block", inf, 3.0 + 17.0 / rate, 5, 0 },
        { "-inf across host blocks", -inf, 4.0 - 3.0 / rate, 700, -1 },
        { "50 ms of NaN on one channel", nan, 2.5, 2400, 1 },
    };

    const auto clean = noiseAt (-33.0, rate, 10.0, 5);
    const auto afterBurst = (std::size_t) (6.5 * rate);

    // 48 samples are the engine's 1 ms blocks; 512 a host's.
    for (const int hostBlock : { 48, 512 })
    {
        SCOPED_TRACE (hostBlock);
        const auto level = [hostBlock] (const Planar& input)
        {
            LoudnessBlockRunner runner;
            runner.engine->setFloat (FloatParam::targetLoudnessV2, -23.0f);
            runner.prepare (rate, hostBlock, 2, 2);
            auto output = runner.run (input, hostBlock);
            EXPECT_TRUE (std::isfinite (runner.engine->lastAppliedGainDb.load()));
            EXPECT_FALSE (std::isnan (runner.engine->latestOutputPeakDb.load()));
            return output;
        };
        const auto cleanOutput = level (clean);
        const double cleanLoudness = measure (cleanOutput, rate, afterBurst, clean[0].size()).integrated;

        for (const auto& burst : bursts)
        {
            SCOPED_TRACE (burst.name);
            auto withBurst = clean, withZeros = clean;
            for (int c = 0; c < 2; ++c)
                if (burst.channel < 0 || burst.channel == c)
                    for (int i = 0; i < burst.length; ++i)
                    {
                        const auto k = (std::size_t) (burst.at * rate) + (std::size_t) i;
                        withBurst[(std::size_t) c][k] = burst.value;
                        withZeros[(std::size_t) c][k] = 0.0f;
                    }

            const auto output = level (withBurst);
            for (const auto& channel : output)
                ASSERT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return std::isfinite (v); }));

            EXPECT_TRUE (output == level (withZeros));
            EXPECT_NEAR (measure (output, rate, afterBurst, clean[0].size()).integrated, cleanLoudness, 0.5);
        }
    }

    // The pass-through of an engine that cannot measure yet gives silence for them too.
    LoudnessBlockRunner unprepared;
    unprepared.inputChannels = 2;
    unprepared.outputChannels = 2;
    Planar input (2, std::vector<float> (256, 0.25f));
    input[0][3] = nan;
    input[1][200] = -inf;
    const auto passed = unprepared.run (input, 128);
    EXPECT_EQ (passed[0][3], 0.0f);
    EXPECT_EQ (passed[1][200], 0.0f);
    EXPECT_EQ (passed[0][4], 0.25f);
}

//==============================================================================
namespace
{
// A leveler whose gain moves at a fixed 5 dB/s whenever it moves, so that the
// speed the breath value follows is known.
void rideAtFiveDecibelsPerSecond (LoudnessBlockRunner& runner)
{
    runner.engine->setInt (IntParam::ballisticsType, BALLISTICS_TYPE_NATURAL_DIRECT);
    runner.engine->setInt (IntParam::rateMode, RATE_MODE_FIXED);
    runner.engine->setFloat (FloatParam::attackRate, 5.0f);
    runner.engine->setFloat (FloatParam::releaseRate, 5.0f);
}
} // namespace

// A steady tone that steps 12 dB louder: at rest the value is 0, while the gain
// falls at 5 dB/s it climbs to that speed (0.5 at 0.1 per dB/s) with its 0.3 s
// time constant, once the gain stands again it returns to 0, and a reset of the
// engine starts it over.
TEST (LoudnessProcessBlock, TheBreathValueIsTheSmoothedSpeedOfTheGain)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 480;
    const auto input = planar (testsignals::sineSteps (2, rate, 1000.0, { { -20.0, 8.0 }, { -8.0, 10.0 } }), 2);

    LoudnessBlockRunner runner;
    rideAtFiveDecibelsPerSecond (runner);
    runner.prepare (rate, hostBlock, 2, 2);

    std::vector<float> breath, gain;
    for (std::size_t start = 0; start + hostBlock <= input[0].size(); start += hostBlock)
    {
        Planar block { { input[0].begin() + (long) start, input[0].begin() + (long) start + hostBlock },
                       { input[1].begin() + (long) start, input[1].begin() + (long) start + hostBlock } };
        runner.run (block, hostBlock, (long long) start);
        breath.push_back (runner.engine->getSmoothedBreath());
        gain.push_back (runner.engine->lastAppliedGainDb.load());
    }

    const auto at = [&] (double seconds) { return (std::size_t) (seconds * rate / hostBlock) - 1; };

    // Before the step the gain has stood still for seconds.
    EXPECT_EQ (gain[at (7.9)], gain[at (6.0)]);
    EXPECT_EQ (breath[at (7.9)], 0.0f);

    // The step: the gain falls by about 12 dB at 5 dB/s, which the value reads once it has caught up.
    EXPECT_LT (gain[at (11.0)], gain[at (7.9)] - 10.0f);
    const float fall = (gain[at (9.5)] - gain[at (9.0)]) / 0.5f;
    ASSERT_NEAR (fall, -5.0f, 0.1f);
    EXPECT_NEAR (breath[at (9.5)], 0.5f, 0.01f);
    const auto peak = *std::max_element (breath.begin(), breath.end());
    EXPECT_NEAR (peak, 0.5f, 0.01f);

    // At rest again, the value fades back to 0.
    EXPECT_EQ (gain.back(), gain[at (14.0)]);
    EXPECT_EQ (breath.back(), 0.0f);

    // A reset in the middle of a ride starts the value over.
    LoudnessBlockRunner reset;
    rideAtFiveDecibelsPerSecond (reset);
    reset.prepare (rate, hostBlock, 2, 2);
    reset.run ({ { input[0].begin(), input[0].begin() + (long) (9.5 * rate) },
                 { input[1].begin(), input[1].begin() + (long) (9.5 * rate) } },
               hostBlock);
    ASSERT_GT (reset.engine->getSmoothedBreath(), 0.4f);
    reset.engine->resetMeters();
    EXPECT_EQ (reset.engine->getSmoothedBreath(), 0.0f);
}

// The value moves once per engine block, however the host cuts its blocks.
TEST (LoudnessProcessBlock, TheBreathValueMovesOncePerEngineBlock)
{
    constexpr double rate = 48000.0;
    const auto input = planar (testsignals::sineSteps (2, rate, 1000.0, { { -20.0, 8.0 }, { -8.0, 1.0 } }), 2);

    LoudnessBlockRunner runner;
    rideAtFiveDecibelsPerSecond (runner);
    const int engineBlock = runner.engine->getBlocksize();
    const int hostBlock = engineBlock / 4;
    ASSERT_GT (hostBlock, 0);
    runner.prepare (rate, hostBlock, 2, 2);

    // Into the ride, where every engine block moves the gain.
    const auto rideStart = (std::size_t) (8.5 * rate);
    runner.run ({ { input[0].begin(), input[0].begin() + (long) rideStart },
                  { input[1].begin(), input[1].begin() + (long) rideStart } },
                hostBlock);

    int changes = 0, engineBlocks = 0;
    float last = runner.engine->getSmoothedBreath();
    for (std::size_t start = rideStart; start + (std::size_t) hostBlock <= (std::size_t) (8.9 * rate); start += (std::size_t) hostBlock)
    {
        const auto samplesBefore = runner.engine->processedSamples.load();
        runner.run ({ { input[0].begin() + (long) start, input[0].begin() + (long) start + hostBlock },
                      { input[1].begin() + (long) start, input[1].begin() + (long) start + hostBlock } },
                    hostBlock);
        const bool engineBlockRan = runner.engine->processedSamples.load() != samplesBefore;
        const float now = runner.engine->getSmoothedBreath();
        engineBlocks += engineBlockRan ? 1 : 0;
        changes += now != last ? 1 : 0;
        EXPECT_TRUE (engineBlockRan || now == last) << "moved without an engine block at " << start;
        last = now;
    }

    EXPECT_GT (engineBlocks, 0);
    EXPECT_EQ (changes, engineBlocks);
}
//==============================================================================
// With the sidechain on, the main input is measured where the key's block sits in
// time: a key that carries the main input itself levels exactly as no sidechain
// does, across a loudness step that the look-ahead has to see coming.
TEST (LoudnessProcessBlock, ASidechainKeyEqualToTheMainInputLevelsAsWithoutSidechain)
{
    constexpr double rate = 48000.0;
    auto input = noiseAt (-33.0, rate, 12.0, 21);
    for (auto& channel : input)
        for (std::size_t i = channel.size() / 2; i < channel.size(); ++i)
            channel[i] *= 10.0f; // +20 dB half-way

    for (int timingMode : { TIMING_MODE_FOCUS, TIMING_MODE_DEEP })
    {
        SCOPED_TRACE (testing::Message() << "timing mode " << timingMode);

        const auto runWith = [&] (int sidechainMode)
        {
            LoudnessBlockRunner runner;
            auto& engine = *runner.engine;
            engine.setFloat (FloatParam::targetLoudnessV2, -23.0f);
            engine.setFloat (FloatParam::targetTolerance, 0.5f);
            engine.setInt (IntParam::timingModeV3, timingMode);
            engine.setInt (IntParam::sidechainModeV2, sidechainMode);
            // Engaged by any key above the floor: the main input is levelled throughout.
            engine.setFloat (FloatParam::sidechainThreshold, -60.0f);
            engine.setFloat (FloatParam::sidechainKnee, 0.0f);
            runner.prepare (rate, 512, 2, 2);
            EXPECT_EQ (engine.getSidechain(), sidechainMode != SIDECHAIN_MODE_DISABLED);
            return runner.run (input, 512);
        };

        const auto plain = runWith (SIDECHAIN_MODE_DISABLED);
        const auto keyed = runWith (SIDECHAIN_MODE_ENGAGE);

        float largest = 0.0f;
        std::size_t at = 0;
        for (std::size_t i = 0; i < plain[0].size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float difference = std::abs (plain[(size_t) ch][i] - keyed[(size_t) ch][i]);
                if (difference > largest)
                {
                    largest = difference;
                    at = i;
                }
            }
        EXPECT_LE (largest, 1.0e-5f) << "the keyed output departs at sample " << at;
    }
}

// Through the real block path the sidechain relation decides what is levelled:
// the main input, nothing, or the key's own loudness.
TEST (LoudnessProcessBlock, TheSidechainModeDecidesWhatTheBlockPathLevels)
{
    constexpr double rate = 48000.0;
    constexpr float target = -23.0f;
    const auto main = noiseAt (-33.0, rate, 16.0, 31);

    struct Case
    {
        const char* name;
        int mode;
        double keyLoudness;
        double expected; // output loudness, LUFS
    };

    const Case cases[] = {
        { "engage, key above the threshold: the main input to the target", SIDECHAIN_MODE_ENGAGE, -20.0, target },
        { "engage, key below it: untouched", SIDECHAIN_MODE_ENGAGE, -40.0, -33.0 },
        { "disengage, key above the threshold: untouched", SIDECHAIN_MODE_DISENGAGE, -20.0, -33.0 },
        { "disengage, key below it: the main input to the target", SIDECHAIN_MODE_DISENGAGE, -40.0, target },
        { "direct: the key's loudness to the target", SIDECHAIN_MODE_DIRECT, -20.0, -36.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto key = noiseAt (c.keyLoudness, rate, 16.0, 41);

        LoudnessBlockRunner runner;
        auto& engine = *runner.engine;
        engine.setFloat (FloatParam::targetLoudnessV2, target);
        engine.setFloat (FloatParam::targetTolerance, 0.5f);
        engine.setInt (IntParam::sidechainModeV2, c.mode);
        engine.setFloat (FloatParam::sidechainThreshold, -30.0f);
        engine.setFloat (FloatParam::sidechainKnee, 0.0f);
        runner.prepare (rate, 512, 2, 2);

        const auto output = runner.run (main, 512, 0, &key);
        const auto length = output[0].size();
        const auto last = measure (output, rate, length - (std::size_t) (6.0 * rate), length);
        EXPECT_NEAR (last.integrated, c.expected, 0.6);
    }
}

// A key with fewer channels than the main input drives every detector: a mono
// key levels each channel exactly as the same key on every channel does.
TEST (LoudnessProcessBlock, AMonoKeyDrivesEveryChannel)
{
    constexpr double rate = 48000.0;
    const auto main = noiseAt (-33.0, rate, 8.0, 31);
    const Planar monoKey { noiseAt (-20.0, rate, 8.0, 41)[0] };
    const Planar stereoKey { monoKey[0], monoKey[0] };

    for (const int mode : { SIDECHAIN_MODE_ENGAGE, SIDECHAIN_MODE_DIRECT })
        for (const bool linked : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "sidechain mode " << mode << (linked ? ", linked" : ", unlinked"));
            const auto runWith = [&] (const Planar& key)
            {
                LoudnessBlockRunner runner;
                auto& engine = *runner.engine;
                engine.setFloat (FloatParam::targetLoudnessV2, -23.0f);
                engine.setFloat (FloatParam::targetTolerance, 0.5f);
                engine.setBool (BoolParam::channelLink, linked);
                engine.setInt (IntParam::sidechainModeV2, mode);
                engine.setFloat (FloatParam::sidechainThreshold, -30.0f);
                engine.setFloat (FloatParam::sidechainKnee, 0.0f);
                runner.prepare (rate, 512, 2, 2);
                return runner.run (main, 512, 0, &key);
            };

            const auto fromMono = runWith (monoKey);
            const auto fromStereo = runWith (stereoKey);
            float largest = 0.0f;
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < fromMono[c].size(); ++i)
                    largest = std::max (largest, std::abs (fromMono[c][i] - fromStereo[c][i]));
            EXPECT_LE (largest, 1.0e-6f);

            // And the key does level: the main input leaves its own loudness.
            const auto length = fromMono[1].size();
            const auto right = measure ({ fromMono[1] }, rate, length - (std::size_t) (3.0 * rate), length);
            const auto rightIn = measure ({ main[1] }, rate, length - (std::size_t) (3.0 * rate), length);
            EXPECT_GT (std::abs (right.integrated - rightIn.integrated), 2.0);
        }
}

// A jump of the host's timeline empties what the engine learned from the audio
// before it: the learned loudness windows and the learn window's histograms
// start again from the first block after the jump.
TEST (LoudnessProcessBlock, ATimelineJumpEmptiesTheLearnState)
{
    constexpr double rate = 48000.0;
    const auto input = noiseAt (-30.0, rate, 4.0, 51);

    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setFloat (FloatParam::targetLoudnessV2, -23.0f);
    engine.setInt (IntParam::toleranceMode, TOLERANCE_MODE_ADAPTIVE);
    engine.setBool (BoolParam::learnSource, true);
    runner.prepare (rate, 512, 2, 2);
    const int block = engine.getBlocksize();
    ASSERT_GT (block, 0);
    const auto type = engine.getCurrentLoudnessType();

    const auto part = [&] (std::size_t from, std::size_t to)
    {
        Planar piece;
        for (const auto& channel : input)
            piece.emplace_back (channel.begin() + (long) from, channel.begin() + (long) to);
        return piece;
    };

    struct Learnt
    {
        bool learned;
        float window;   // the stream's learned window centre, LUFS
        float channel;  // channel 0's
        float published;
        std::int64_t histogramTotal;
    };

    const auto learnt = [&]
    {
        Loudness::Context::Lock context (engine.context);
        const std::lock_guard history (engine.historyMutex);
        const auto& learn = context->learnContext.get();
        return Learnt { learn.learned, learn.leveler.lraState.loudness, learn.leveler.lraStates.at (0).loudness,
                        engine.learnCopy.get().leveler.lraState.loudness,
                        engine.history.getLearnHistograms().getHistogramTotal (0, type, MEASUREMENT_TYPE_NORMAL) };
    };

    const auto split = (input[0].size() / (std::size_t) block - 1) * (std::size_t) block;
    runner.run (part (0, split), block, 0);

    const auto before = learnt();
    ASSERT_TRUE (before.learned);
    ASSERT_TRUE (std::isfinite (before.window));
    ASSERT_TRUE (std::isfinite (before.channel));
    ASSERT_TRUE (std::isfinite (before.published));
    const auto blocksBefore = before.histogramTotal;
    ASSERT_GT (blocksBefore, 100);

    // One engine block at a position far from where the last one ended.
    runner.run (part (split, split + (std::size_t) block), block, (long long) split + 10 * (long long) rate);

    const auto after = learnt();
    EXPECT_FALSE (std::isfinite (after.window)) << after.window;
    EXPECT_FALSE (std::isfinite (after.channel)) << after.channel;
    EXPECT_FALSE (std::isfinite (after.published)) << "the engine's published copy empties too: " << after.published;
    EXPECT_LE (after.histogramTotal, 1) << "of " << blocksBefore << " before the jump";
}

// With the delta raster drawn, the delta queue keeps the time of the blocks
// as the loudness queue does (one block's advance per block), and a jump on
// the timeline drops what both queued before it: the drawing starts again at
// the jump, not with the programme from before it.
TEST (LoudnessProcessBlock, TheDeltaQueueKeepsTheBlocksTimeAndAJumpDropsItsQueue)
{
    constexpr double rate = 48000.0;
    const auto input = noiseAt (-30.0, rate, 1.0, 52);

    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setInt (IntParam::rasterType, 2); // the delta raster
    runner.prepare (rate, 512, 2, 2);
    const int block = engine.getBlocksize();
    ASSERT_GT (block, 0);
    ASSERT_TRUE (engine.history.isDisperseEnabled());

    const auto part = [&] (std::size_t from, std::size_t to)
    {
        Planar piece;
        for (const auto& channel : input)
            piece.emplace_back (channel.begin() + (long) from, channel.begin() + (long) to);
        return piece;
    };

    const auto split = (input[0].size() / (std::size_t) block - 1) * (std::size_t) block;
    runner.run (part (0, split), block, 0);

    const auto& delta = engine.history.getDeltaDispersal();
    // Each block's tasks carry a stamp of their own, later than the block's before:
    // the queue holds runs of one stamp, a block's tasks each.
    ASSERT_GT (delta.size(), 0u);
    EXPECT_GT (delta.getBlockAdvance(), 0.0);
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < delta.size(); ++i)
    {
        if (i == 0 || delta.getQueue()[i].time != delta.getQueue()[i - 1].time)
        {
            if (i > 0)
            {
                EXPECT_GE (delta.getQueue()[i].time, delta.getQueue()[i - 1].time + delta.getBlockAdvance()) << i;
            }
            runs.push_back (0);
        }
        ++runs.back();
    }
    ASSERT_GT (runs.size(), 1u) << "every block stamped alike";
    for (const auto run : runs)
        EXPECT_EQ (run, runs.front()) << "blocks stamped alike";

    // One engine block at a position far from where the last one ended.
    runner.run (part (split, split + (std::size_t) block), block, (long long) split + 10 * (long long) rate);

    ASSERT_GT (delta.size(), 0u);
    EXPECT_EQ (delta.getQueue().front().time, delta.getQueue().back().time) << "tasks from before the jump are left";
}
} // namespace loudness_process_block_test
