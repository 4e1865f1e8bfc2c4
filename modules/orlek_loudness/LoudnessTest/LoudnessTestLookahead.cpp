// The group "Look-ahead (ms)": what the look-ahead modes do to the onset of a
// loud burst, and the predictive look-ahead that low-latency timing relies on.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/LoudnessLearnTypes.h"
#include "measurement/LoudnessEbur128.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Synthetic signals go through the engine under two settings, and the results are compared with
// each other instead of with stored values. The burst cases run once with look-ahead off and once
// in the case's mode, then compare output peaks block by block. The prediction cases first feed
// the predictor a known ramp, then level the same noise with and without low-latency timing and
// compare the integrated loudness. Wherever audio is processed, parameters come first, then
// playback, tempo and latency, because the latency read back decides how far to run and where to
// look.
constexpr const char* lookaheadGroup = "Look-ahead (ms)";
// burstSignal and the millisecond conversion in runLookaheadTest carry this rate as literals, so a
// change here has to be made there too.
constexpr double lookaheadRate = 44100.0;

// The display name of a look-ahead mode; every value outside the modes reads "OFF".
const char* lookaheadModeName (int mode)
{
    return mode > 0 && mode < LOOKAHEAD_MODE_COUNT ? EnumLookaheadModeTexts[(size_t) mode] : EnumLookaheadModeTexts[0];
}

// A full-scale square wave of period samples: +1 on the sine's positive half, so
// its sample 0 is -1.
float squareSample (int k, int period)
{
    // At later multiples of the period rounding decides the sign, but the magnitude stays 1, which
    // is what the peak measurements depend on.
    return std::sin (2.0f * 3.1415927f * (float) k / (float) period) > 0.0f ? 1.0f : -1.0f;
}

// The value cut toward zero to a multiple of 0.01.
float truncateToHundredths (float value)
{
    // Nearly equal peaks can still land a step apart: 0.1299 gives 0.12 and 0.1301 gives 0.13, so
    // comparisons of these values need a margin. Infinity and NaN pass through and are caught by
    // the isfinite checks.
    return std::trunc (value * 100.0f) / 100.0f;
}

// Forty seconds of mono noise bursts at 44.1 kHz (0.1 to 0.4 s each, 0 to -6 dB
// below 0.3 peak, a sine-root window), 0.05 to 0.6 s apart, from one seeded
// generator, so every run levels the same signal.
std::vector<float> burstSignal()
{
    constexpr int length = 1764000;
    std::vector<float> signal ((size_t) length, 0.0f);
    // The state advances with each draw, so adding, removing or reordering a draw changes all of
    // the signal after it.
    std::uint64_t state = 470;
    const auto draw = [&state]
    {
        // Unsigned overflow wraps by definition, so the sequence is the same on every platform.
        state = state * 25214903917ull + 11ull;
        const float u = (float) (std::uint32_t) (state >> 16) * 0x1p-32f;
        // Converting the largest 32-bit values to float rounds up to 2^32 and would give exactly
        // 1; the cap keeps the result below 1.
        return std::min (u, 0.99999988f);
    };

    for (int p = 0; p < length;)
    {
        // A draw of 0.5 gives 0.25 s, or about 11025 samples. The last burst is cut to what is
        // left of the signal, and since p is below length here, n is at least 1 and can divide in
        // the window.
        const int n = std::min ((int) std::ceil ((draw() * 0.3f + 0.1f) * 44100.0f), length - p);
        const float levelDb = draw() * -6.0f;
        const float amplitude = 0.3f * std::pow (10.0f, levelDb / 20.0f);
        for (int j = 0; j < n; ++j)
        {
            // j stays below n, so the angle stays below pi and the sine is not negative, as the
            // square root requires. The root makes the power, not the amplitude, follow the half
            // sine.
            const float window = std::sqrt (std::sin ((float) j * 3.1415927f / (float) n));
            signal[(size_t) (p + j)] = (draw() * 2.0f - 1.0f) * amplitude * window;
        }
        const int gap = (int) std::ceil ((draw() * 0.55f + 0.05f) * 44100.0f);
        // This may step past the end, which ends the loop and leaves the rest of the signal
        // silent.
        p += n + gap;
    }

    return signal;
}
} // namespace

//==============================================================================
void LoudnessTest::startLookaheadTests (PluginTests* tests)
{
    // Three burst lengths, three modes and two triggers make 18 cases. The lengths are odd, so N /
    // 2 is the exact middle block.
    for (const int lookaheadBlocks : { 3, 5, 7 })
        for (const auto mode : { LOOKAHEAD_MODE_OFF, LOOKAHEAD_MODE_PEAK, LOOKAHEAD_MODE_FLOOR })
            for (const int trigger : { 0, 1 })
            {
                const std::string name = "Lookahead (lookaheadBlocks: " + std::to_string (lookaheadBlocks)
                                       + ", Lookahead-mode: " + lookaheadModeName (mode)
                                       + ", trigger: " + std::to_string (trigger) + ", negativeLookahead: false)";
                // The values are captured by copy, so the queued case does not depend on the loop
                // variables. The final false goes to a parameter that runLookaheadTest leaves
                // unnamed and unread.
                queueFixtureCase (tests, lookaheadGroup, name, GROUP_LOOKAHEAD,
                                  [lookaheadBlocks, mode, trigger] (LoudnessTest& test)
                                  { test.runLookaheadTest (lookaheadBlocks, mode, trigger, false); });
            }

    for (const auto mode : { LOOKAHEAD_MODE_OFFSET, LOOKAHEAD_MODE_AVG })
        for (const float blockSizeMs : { 1.0f, 10.0f })
        {
            std::ostringstream name;
            // A stream prints these sizes as 1 and 10, where std::to_string would put 1.000000
            // into the case name.
            name << "Low-latency prediction (Lookahead-mode: " << lookaheadModeName (mode)
                 << ", blockSizeMs: " << blockSizeMs << ")";
            queueFixtureCase (tests, lookaheadGroup, name.str(), GROUP_LOOKAHEAD, [mode, blockSizeMs] (LoudnessTest& test)
                              { test.runLowLatencyPredictionTest (mode, blockSizeMs); });
        }
}

//==============================================================================
void LoudnessTest::runLookaheadTest (int lookaheadBlocks, LookaheadMode mode, int trigger, bool)
{
    // One run over a burst of lookaheadBlocks blocks of full-scale square wave
    // followed by as much silence; the sidechain carries one block of the same
    // wave at the trigger block. Returns the truncated output peaks of the
    // burst's first, middle and last block, counted after the latency.
    const auto scenario = [this, lookaheadBlocks, trigger] (LookaheadMode scenarioMode)
    {
        // The settings below are written again on each call and only scenarioMode differs between
        // calls, so a difference in the peaks comes from the look-ahead mode.
        setInt (IntParam::blockSizeUnits, 1, false);
        setFloat (FloatParam::blockSizeMs, 10.0f, false);
        const int B = getBlocksize();
        const int N = lookaheadBlocks;

        const int budget = N * B;
        // 44.1 samples make a millisecond, so three blocks of 441 give 30 ms. The extra 0.001 ms,
        // about 0.04 of a sample, keeps float rounding from leaving the value just short of the
        // block boundary.
        const float lookaheadMs = (float) ((double) (N * B) / 44.1) + 0.001f;

        setBool (BoolParam::adaptiveStartup, false, false);
        setBool (BoolParam::adaptiveEdges, false, false);
        setInt (IntParam::responseMode, 1, false); // "Manual"
        setFloat (FloatParam::attack, 0.0f, false);
        setFloat (FloatParam::release, 0.0f, false);
        setInt (IntParam::sidechainModeV2, 0, false); // "Disabled"
        setInt (IntParam::lowLevelTypeV3, 0, false);  // "Disabled"
        setInt (IntParam::toleranceMode, 0, false);   // "Dead Zone"
        // The full-scale burst lies far above this target, so the gain has to come down, and how
        // early it does shows in the peaks.
        setFloat (FloatParam::targetLoudnessV2, -35.0f, false);
        setFloat (FloatParam::targetTolerance, 1.0f, false);
        setInt (IntParam::lookaheadModeV2, scenarioMode, false);

        setCurrentSampleRate ((float) lookaheadRate);

        // The percentage below is relative to the timing mode's window, which this test reads but
        // does not set. Under low latency, or with a window below two samples, 1 is used, so the
        // division stays defined.
        int window = 1;
        if (! boolValues[BoolParam::timingLowLatency])
        {
            window = (int) std::ceil (lookaheadRate / 1000.0 * timingModeWindowMs (intValues[IntParam::timingModeV3]));
            if (window < 2)
                window = 1;
        }

        // With a window of 4410 samples and a budget of 1323 this is 30 percent; with a window of
        // 1 the result is far above 100 and is clamped. The same budget is then also given as a
        // sample count and in milliseconds.
        setFloat (FloatParam::lookaheadPercent, juce::jlimit (0.0f, 100.0f, 100.0f * (float) budget / (float) window), false);
        setInt (IntParam::lookaheadBudgetUnits, 0, false);
        setFloat (FloatParam::lookaheadBudget, (float) budget, false);
        setFloat (FloatParam::lookaheadMsV2, lookaheadMs, false);

        updatePlayback (lookaheadRate, B, 2, 2);
        setLatencyBpm (getRealtimeBpm());
        {
            Context::Lock lock (context);
            updateLatencyWithLockedContext (lock, 2, 2, lookaheadRate, true);
        }

        // The division drops a partial block: a latency of 1000 with blocks of 441 gives 2, the
        // block that holds the burst's first delayed sample.
        const int latencyBlockCount = getLatencySamples() / B;
        // For a burst of five blocks, trigger 1 picks block 4, the last, and trigger 0 picks block
        // 2, the middle one.
        const int P = N == 0 ? 0 : (trigger == 1 ? N - 1 : (trigger == 0 ? N / 2 : 0));
        // The latency plus twice the burst is enough for the whole delayed burst to come out. With
        // N = 3, B = 441 and a latency of 1000 there are 9 blocks, and the highest index read
        // below is 4.
        const int total = getLatencySamples() + 2 * N * B;

        juce::AudioBuffer<float> input (2, total);
        juce::AudioBuffer<float> sidechain (2, total);
        input.clear();
        sidechain.clear();
        for (int c = 0; c < 2; ++c)
        {
            for (int k = 0; k < N * B; ++k)
                input.setSample (c, k, squareSample (k, B));
            for (int k = 0; k < B && P * B + k < total; ++k)
                sidechain.setSample (c, P * B + k, squareSample (k, B));
        }

        juce::AudioBuffer<float> inputBlock (2, B);
        juce::AudioBuffer<float> sidechainBlock (2, B);
        juce::AudioBuffer<float> outputBlock (2, B);
        std::vector<float> outPeak;

        for (int offset = 0; offset < total; offset += B)
        {
            const int count = std::min (B, total - offset);
            // The buffers are reused, so clearing them pads a short last block with silence and
            // keeps old output out of the peak.
            inputBlock.clear();
            sidechainBlock.clear();
            outputBlock.clear();
            for (int c = 0; c < 2; ++c)
            {
                inputBlock.copyFrom (c, 0, input, c, offset, count);
                sidechainBlock.copyFrom (c, 0, sidechain, c, offset, count);
            }

            processBlockImpl<float> (context, true, 2, 2, inputBlock, sidechainBlock, outputBlock, offset, false);

            float peak = 0.0f;
            for (int c = 0; c < 2; ++c)
                peak = std::max (peak, outputBlock.getMagnitude (c, 0, B));
            outPeak.push_back (peak);
        }

        LOUDNESS_TEST_EXPECT (static_cast<int> (outPeak.size()) > (latencyBlockCount + lookaheadBlocks - 1),
                              "static_cast<int>(outPeak.size()) > (latencyBlockCount + lookaheadBlocks - 1)",
                              "operator()");

        return std::array<float, 3> { truncateToHundredths (outPeak[(size_t) latencyBlockCount]),
                                      truncateToHundredths (outPeak[(size_t) (latencyBlockCount + N / 2)]),
                                      truncateToHundredths (outPeak[(size_t) (latencyBlockCount + N - 1)]) };
    };

    // When the mode is OFF both calls make the same run, so the case checks that one engine gives
    // the same peaks twice.
    const auto baselinePeaks = scenario (LOOKAHEAD_MODE_OFF);
    const auto scenarioPeaks = scenario (mode);

    for (const auto* peaks : { &baselinePeaks, &scenarioPeaks })
        for (const float peak : *peaks)
            LOUDNESS_TEST_EXPECT (std::isfinite (peak), "std::isfinite(peak)", "runLookaheadTest");

    const auto sameAsBaseline = [&] (int index)
    {
        static constexpr const char* texts[] = { "std::abs(scenarioPeaks[0] - baselinePeaks[0]) < 0.03f",
                                                 "std::abs(scenarioPeaks[1] - baselinePeaks[1]) < 0.03f",
                                                 "std::abs(scenarioPeaks[2] - baselinePeaks[2]) < 0.03f" };
        LOUDNESS_TEST_EXPECT (std::abs (scenarioPeaks[(size_t) index] - baselinePeaks[(size_t) index]) < 0.03f,
                              texts[index], "runLookaheadTest");
    };

    // A peak look-ahead may lower a peak by bringing the gain down early, never raise it.
    const auto notRaised = [&] (int index)
    {
        // There are texts for the first two blocks only, so index must be 0 or 1.
        static constexpr const char* texts[] = { "scenarioPeaks[0] <= baselinePeaks[0] + 0.03f",
                                                 "scenarioPeaks[1] <= baselinePeaks[1] + 0.03f" };
        LOUDNESS_TEST_EXPECT (baselinePeaks[(size_t) index] + 0.03f >= scenarioPeaks[(size_t) index], texts[index],
                              "runLookaheadTest");
    };
    // The margin is one truncation step: against a baseline of 0.40 a peak of 0.38 counts as
    // lowered, while 0.40 does not.
    const auto lowered = [&] (int index)
    { return baselinePeaks[(size_t) index] - 0.01f > scenarioPeaks[(size_t) index]; };

    if (mode == LOOKAHEAD_MODE_OFF)
    {
        for (int index = 0; index < 3; ++index)
            sameAsBaseline (index);
    }
    else if (mode == LOOKAHEAD_MODE_PEAK && (trigger == 0 || trigger == 1))
    {
        notRaised (0);
        if (trigger == 1)
            notRaised (1);
        // Only blocks ahead of the trigger block can show an early reduction. With the trigger in
        // the middle that is the first block; with the trigger in the last block, either the first
        // or the middle one will do.
        const bool reducedEarlier = lowered (0) || (trigger == 1 && lowered (1));
        LOUDNESS_TEST_EXPECT (reducedEarlier, "reducedEarlier", "runLookaheadTest");
    }
    else if (mode == LOOKAHEAD_MODE_FLOOR)
    {
        // The last block is left unchecked in this mode, so its peak may differ from the baseline.
        sameAsBaseline (0);
        sameAsBaseline (1);
    }
}

//==============================================================================
void LoudnessTest::runLowLatencyPredictionTest (LookaheadMode mode, float blockSizeMs)
{
    const float blockSeconds = blockSizeMs * 0.001f;
    // The prediction reaches 0.2 s ahead and the ramp lasts 3.2 s: 20 and 320 blocks at 10 ms, 200
    // and 3200 at 1 ms.
    const int horizonBlocks = (int) std::ceil (0.2f / blockSeconds);
    const int count = (int) std::ceil (3.2f / blockSeconds);
    const float rampDbPerSecond = 2.0f;
    // This is rampDbPerSecond times blockSeconds, written as a sum. Change the slope in both
    // places, or the expected value no longer fits the ramp.
    const float rampPerBlock = blockSeconds + blockSeconds;
    const float currentLoudness = (float) count * rampPerBlock - 30.0f;

    {
        // The learn context alone, for one channel: nothing else uses this engine.
        Context::Lock lock (context);
        auto& learnContext = lock->learnContext.get();
        auto& leveler = learnContext.leveler;
        leveler.resizeChannels (1);
        learnContext.reset();
        // No playback has been prepared in this test, so the block duration is given to the
        // leveler by hand before it observes anything.
        leveler.secondsPerBlock = blockSeconds;

        // The loop includes count, so the last value observed is currentLoudness: 320 steps of
        // 0.02 dB from -30 end at -23.6.
        for (int i = 0; i <= count; ++i)
            leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, (float) i * rampPerBlock - 30.0f, 0.4f, 0);

        const float predictedLoudness = learnContext.predictFutureSourceLoudness (0, horizonBlocks, mode);
        // At 10 ms the expected value is -23.6 plus 0.4, or -23.2. The tolerance of 0.05 is far
        // below that rise, so returning the present loudness unchanged would fail.
        LOUDNESS_TEST_EXPECT (std::abs (predictedLoudness - (currentLoudness + rampDbPerSecond * blockSeconds
                                                                                     * static_cast<float> (horizonBlocks)))
                                  < 0.05f,
                              "std::abs(predictedLoudness - (currentLoudness + rampDbPerSecond * blockSeconds * "
                              "static_cast<float>(horizonBlocks))) < 0.05f",
                              "runLowLatencyPredictionTest");
    }

    const auto signal = burstSignal();
    const int length = (int) signal.size();
    const bool gainCorrection = getGainCorrection();

    // Levels the signal on a fresh mono engine and measures the integrated
    // loudness of everything that comes out, the look-ahead delay included.
    const auto outputRun = [&] (bool lowLatency)
    {
        // A new engine for each run keeps levels learned in one run out of the other.
        auto engine = std::make_unique<LoudnessTest> (GROUP_LOOKAHEAD);
        engine->setInt (IntParam::responseMode, 0, false); // "Auto"
        engine->setInt (IntParam::timingModeV3, TIMING_MODE_DEEP, false);
        engine->setBool (BoolParam::timingLowLatency, lowLatency, false);
        engine->setInt (IntParam::lookaheadModeV2, mode, false);
        engine->setFloat (FloatParam::lookaheadPercent, 50.0f, false);
        engine->setInt (IntParam::blockSizeUnits, 1, false);
        engine->setFloat (FloatParam::blockSizeMs, blockSizeMs, false);
        const int B = engine->getBlocksize();

        engine->updatePlayback (lookaheadRate, B, 1, 1);
        engine->setLatencyBpm (engine->getRealtimeBpm());
        int lookaheadDelay = 0;
        {
            Context::Lock lock (engine->context);
            engine->updateLatencyWithLockedContext (lock, 1, 1, lookaheadRate, true);
            // The delay is read under the same lock that covered the update, so it belongs to the
            // settings just made.
            lookaheadDelay = lock->latencySamples;
        }

        // Running on for the length of the delay brings out the end of the signal as well. The
        // silence this adds at the start weighs little, since integrated loudness gates silent
        // stretches out.
        const int total = length + lookaheadDelay;
        auto* meter = ebur128_init (1, (unsigned long) lookaheadRate, EBUR128_MODE_I, 0, gainCorrection ? 1 : 0);
        juce::AudioBuffer<float> block (1, B);

        for (int pos = 0; pos < total; pos += B)
        {
            block.clear();
            // Past the end of the signal length - pos is negative; the clamp to 0 skips the copy,
            // and the engine gets a silent block.
            const int available = std::max (0, std::min (B, length - pos));
            if (available > 0)
                block.copyFrom (0, 0, signal.data() + pos, available);

            engine->processBlockImpl<float> (engine->context, true, 1, 1, block, block, block, pos, false);
            ebur128_add_frames<float> (meter, block.getReadPointer (0), (unsigned long) B, 0.0);
        }

        // If the measurement fails, minus infinity is returned and the isfinite checks report it.
        // The meter is destroyed on either path.
        double integrated = -std::numeric_limits<double>::infinity();
        double gated = 0.0;
        if (ebur128_gated_loudness (&meter, 1, &gated) == EBUR128_SUCCESS)
            integrated = gated;
        ebur128_destroy (&meter);
        return integrated;
    };

    const double lookaheadLoudness = outputRun (false);
    const double lowLatencyLoudness = outputRun (true);

    LOUDNESS_TEST_EXPECT (std::isfinite (lookaheadLoudness), "std::isfinite(lookaheadLoudness)",
                          "runLowLatencyPredictionTest");
    LOUDNESS_TEST_EXPECT (std::isfinite (lowLatencyLoudness), "std::isfinite(lowLatencyLoudness)",
                          "runLowLatencyPredictionTest");

    // A gap of up to 0.75 passes in either direction. The message with both values is built only
    // on failure.
    if (std::abs (lowLatencyLoudness - lookaheadLoudness) <= 0.75)
        return;

    std::ostringstream text;
    text << "Low-latency output loudness drifted from look-ahead (lowLatencyLoudness: " << lowLatencyLoudness
         << ", lookaheadLoudness: " << lookaheadLoudness << ")";
    LOUDNESS_TEST_EXPECT (false, text.str().c_str(), "runLowLatencyPredictionTest");
}
