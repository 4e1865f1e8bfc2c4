// The group "Discontinuity": the learn context's predictive estimator and the
// scheduled target under plan-changing parameters, and start-up bypass of the
// engine's own stream.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/LoudnessEnums.h"
#include "engine/LoudnessParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// The engine set-up, both buffers and the step of the sample loop in the bypass test share this
// block size, so they stay in agreement when it is changed here.
constexpr int bypassBlockSize = 512;

// A -6 dBFS sine of period 48 samples from sample start on, silence before.
float bypassFixtureSample (long long n, long long start)
{
    // This test also catches negative positions as long as start is not negative, so the remainder
    // below is never taken of a negative number.
    if (n < start)
        return 0.0f;

    // The remainder is taken on the integer, so the phase stays exact however large n grows. Phase
    // follows n and not n - start: at 44100 Hz a signal delayed by one second begins at 44100 % 48
    // = 36, three quarters through the period, and so jumps from silence straight to about -0.501.
    return 0.5011872f * std::sin ((float) (n % 48) * 6.2831855f / 48.0f);
}
} // namespace

// Each queued lambda builds its own fixture when it runs, so parameters and engine state set by
// one test do not reach the next.
void LoudnessTest::startDiscontinuityTests (PluginTests* tests)
{
    tests->queueTest ("Discontinuity", "Discontinuity", []
    {
        LoudnessTest fixture (GROUP_DISCONTINUITY);
        fixture.runDiscontinuityTest();
    });

    // The flag is captured by value because the lambda must not depend on the loop variable still
    // being alive when it is called.
    for (const bool delayed : { false, true })
        tests->queueTest ("Discontinuity", delayed ? "Startup bypass (delayed signal)" : "Startup bypass", [delayed]
        {
            // The processed run is the control for the bypassed one. Each gets a new fixture, so
            // both start from an engine that has not yet handled any audio.
            for (const bool bypass : { false, true })
            {
                LoudnessTest fixture (GROUP_DISCONTINUITY);
                fixture.runStartupBypassTest (bypass, delayed);
            }
        });

    tests->queueTest ("Discontinuity", "Streams with contexts of their own", []
    {
        LoudnessTest fixture (GROUP_DISCONTINUITY);
        fixture.runStreamContextTest();
    });
}

// Streams a computed sine through the engine block by block and compares each output sample with
// the input one latency earlier. The largest difference must be almost zero under bypass and
// clearly above zero under processing.
void LoudnessTest::runStartupBypassTest (bool bypass, bool delayed)
{
    const float fs = getCurrentSampleRate();

    // The leveler takes a new gain at once after a reset or a discontinuity.
    jumpFlag = true;

    setFloat (FloatParam::attack, 0.5f * fs, false);
    setFloat (FloatParam::release, 0.5f * fs, false);
    setSidechain (false);
    setInt (IntParam::outputType, bypass ? 1 : 0, false);

    updatePlayback (fs, bypassBlockSize, 2, 2);
    updateChannelSet (juce::AudioChannelSet::stereo());

    // Latency is read only after the parameters, playback format and channel set are in place, so
    // that it belongs to the configuration being run.
    const int latency = getLatencySamples();
    // Adding the latency leaves three seconds of input to compare after the initial silence. At
    // 48000 Hz with no latency this is 144000 samples, which the loop rounds up to 282 whole
    // blocks.
    const long long total = latency + (long long) (3.0f * fs);
    const long long start = delayed ? (long long) fs : 0;

    juce::AudioBuffer<float> block (2, bypassBlockSize);
    juce::AudioBuffer<float> sidechain (2, bypassBlockSize);
    float largestError = 0.0f;
    // Output samples that are not numbers; std::max would pass over them, so
    // they are counted apart and fail either expectation.
    int nonFinite = 0;

    for (long long b = 0; b < total; b += bypassBlockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < bypassBlockSize; ++j)
            {
                const float x = bypassFixtureSample (b + j, start);
                block.setSample (c, j, x);
                sidechain.setSample (c, j, x);
            }

        // The same buffer is passed twice and the result is read back from it. It no longer holds
        // the input afterwards, so it is refilled for each block and the expected value is
        // computed anew from the fixture function.
        processBlockImpl<float> (context, true, 2, 2, block, sidechain, block, b, false);

        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < bypassBlockSize; ++j)
            {
                // Position in the input that this output sample should reproduce. With a latency
                // of 1000, sample 0 of the block at 512 gives m = -488, which must still be
                // silent, while sample 0 of the block at 1024 gives m = 24.
                const long long m = b - latency + j;
                const float expected = m < start ? 0.0f : bypassFixtureSample (m, start);
                const float error = std::abs (block.getSample (c, j) - expected);
                if (std::isfinite (error))
                    largestError = std::max (largestError, error);
                else
                    ++nonFinite;
            }
    }

    char error[64];
    std::snprintf (error, sizeof (error), "%.6f", (double) largestError);
    std::string message = std::string ("Gainwright") + (delayed ? " delayed" : "") + " max null error " + error;
    if (nonFinite > 0)
        message += ", " + std::to_string (nonFinite) + " output samples not a number";

    if (bypass)
    {
        message += "; bypass must pass the input through from the first audible sample";
        // The count is tested as well because largestError holds finite differences only: if the
        // whole output were NaN, it would stay at 0 and meet the limit.
        PluginTest::expect (nonFinite == 0 && largestError <= 1e-6f, message.c_str(), sourceName, __LINE__, "runStartupBypassTest");
    }
    else
    {
        message += "; processing must change the fixture for the bypass check to mean anything";
        PluginTest::expect (nonFinite == 0 && largestError > 0.001f, message.c_str(), sourceName, __LINE__, "runStartupBypassTest");
    }
}

// Part one feeds loudness values straight into the predictive states and checks the forecasts.
// Part two changes parameters through the setters and checks that a scheduled target, and for some
// parameters the prediction too, is dropped.
void LoudnessTest::runDiscontinuityTest()
{
#define DISCONTINUITY_EXPECT(condition) PluginTest::expect (condition, #condition, sourceName, __LINE__, "runDiscontinuityTest")
// Used inside the lambdas, hence the other function name. The reported line is that of the check
// in the lambda, the same for each call of it.
#define STEP_EXPECT(condition) PluginTest::expect (condition, #condition, sourceName, __LINE__, "operator()")
    constexpr int channel = 0;
    constexpr float LOUDNESS_INC_UI = LoudnessParams::LOUDNESS_INC_UI;

    // The smoothing window of the predictive estimator for each timing mode.
    const auto windowSeconds = [] (int timingMode)
    {
        switch (timingMode)
        {
            case 0: return 0.025f;
            case 2: return 0.4f;
            case 3: return 3.0f;
            case 4: return 0.3f;
            default: return 0.1f;
        }
    };
    // Read once and used for all observations in both parts.
    const float window = windowSeconds (intValues[IntParam::timingModeV3]);

    {
        // Part one works on the learn state alone; nothing else uses the engine.
        Context::Lock lock (context);
        // These references point into the locked context and must not be used after this block
        // ends.
        auto& learnContext = lock->learnContext.get();
        auto& leveler = learnContext.leveler;

        learnContext.reset();
        leveler.resizeChannels (1);

        const auto observe = [&] (std::vector<LearnContextLeveler::PredictiveState>& states, float loudness)
        { leveler.observePredictiveLoudness (states, loudness, window, channel); };

        const auto resetChannel = [&]
        {
            // The reset is skipped if either list is empty. The first check after a reset needs it
            // to really happen, although only the source list has been fed by then.
            if (! leveler.sourcePredictiveStates.empty() && ! leveler.detectorPredictiveStates.empty())
                leveler.resetPredictiveState (channel);
        };

        // One observation gives no trend, so the forecast is the value itself, -20. A second one
        // at -10 shows a rise, and the forecast must go beyond -10.
        observe (leveler.sourcePredictiveStates, -20.0f);
        const float firstPrediction = learnContext.predictFutureSourceLoudness (channel, 1, LOOKAHEAD_MODE_PEAK);
        observe (leveler.sourcePredictiveStates, -10.0f);
        const float secondPrediction = learnContext.predictFutureSourceLoudness (channel, 1, LOOKAHEAD_MODE_PEAK);
        DISCONTINUITY_EXPECT (LoudnessParams::equalUI(firstPrediction, -20.0f));
        DISCONTINUITY_EXPECT (secondPrediction > -10.0f + LOUDNESS_INC_UI);

        resetChannel();
        DISCONTINUITY_EXPECT (!std::isfinite(learnContext.predictFutureSourceLoudness(channel, 1, LOOKAHEAD_MODE_PEAK)));

        // With the history gone, 0 must be forecast as 0. Had the earlier -10 survived, the rise
        // from it would push the forecast above 0.
        observe (leveler.sourcePredictiveStates, 0.0f);
        const float postResetPrediction = learnContext.predictFutureSourceLoudness (channel, 1, LOOKAHEAD_MODE_PEAK);
        DISCONTINUITY_EXPECT (LoudnessParams::equalUI(postResetPrediction, 0.0f));

        // The source rises with the detector only in "Direct"; otherwise it stays at -30.
        const auto feedSidechainPattern = [&] (int mode)
        {
            // Without this reset, the -20 that ends the "Direct" pattern would come before the
            // flat -30 values and look like a fall.
            resetChannel();
            // The mode only picks the numbers fed in and sets no engine parameter, so 1, 2, 4 and
            // 5 all give the same pattern.
            const bool direct = mode == 3;
            const float source[] = { direct ? -50.0f : -30.0f, direct ? -40.0f : -30.0f, -30.0f, direct ? -20.0f : -30.0f };
            const float detector[] = { -50.0f, -40.0f, -30.0f, -20.0f };

            for (int k = 0; k < 4; ++k)
            {
                observe (leveler.sourcePredictiveStates, source[k]);
                observe (leveler.detectorPredictiveStates, detector[k]);
            }
        };

        feedSidechainPattern (3);
        DISCONTINUITY_EXPECT (learnContext.predictFutureSourceLoudness(channel, 1, LOOKAHEAD_MODE_PEAK) > -20.0f + LOUDNESS_INC_UI);
        DISCONTINUITY_EXPECT (learnContext.predictFutureDetectorLoudness(channel, 1, LOOKAHEAD_MODE_PEAK) > -20.0f + LOUDNESS_INC_UI);

        // A flat source must be forecast at -30 while the rising detector goes beyond -20, which
        // shows that the two estimators do not mix their histories.
        for (const int mode : { 1, 2, 4, 5 })
        {
            feedSidechainPattern (mode);
            DISCONTINUITY_EXPECT (LoudnessParams::equalUI(learnContext.predictFutureSourceLoudness(channel, 1, LOOKAHEAD_MODE_PEAK), -30.0f));
            DISCONTINUITY_EXPECT (learnContext.predictFutureDetectorLoudness(channel, 1, LOOKAHEAD_MODE_PEAK) > -20.0f + LOUDNESS_INC_UI);
        }
    }

    // Part two: a mono engine whose plan each change below must drop.
    const double sampleRate = getCurrentSampleRate();
    updatePlayback (sampleRate, getBlocksize(), 1, 1);
    setLatencyBpm (getRealtimeBpm());
    {
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 1, 1, sampleRate, true);
    }

    const auto primePrediction = [&]
    {
        Context::Lock lock (context);
        auto& learnContext = lock->learnContext.get();
        auto& leveler = learnContext.leveler;

        if (! leveler.sourcePredictiveStates.empty() && ! leveler.detectorPredictiveStates.empty())
            leveler.resetPredictiveState (channel);

        leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -20.0f, window, channel);
        leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -10.0f, window, channel);
        // Proves that there is a prediction to lose; otherwise the later checks for a non-finite
        // one could pass without the parameter change having any effect.
        STEP_EXPECT (learnContext.predictFutureSourceLoudness(channel, 1, LOOKAHEAD_MODE_PEAK) > -10.0f + LOUDNESS_INC_UI);
    };

    const auto armScheduledTarget = [&]
    {
        Context::Lock lock (context);
        auto& scheduled = lock->channels[0].leveler;
        // Starts from the cleared state, then sets 3 dB and the valid flag, both of which differ
        // from what the check below expects after a drop.
        scheduled.clear();
        scheduled.scheduledTarget.targetGainDeltaDb = 3.0f;
        scheduled.scheduledTarget.guardedTargetGainDeltaDb = 3.0f;
        scheduled.scheduledTargetValid = true;
    };

    const auto expectScheduledTargetCleared = [&]
    {
        Context::Lock lockedContext (context);
        STEP_EXPECT (LoudnessParams::equalUI(lockedContext->channels[0].leveler.scheduledTarget.guardedTargetGainDeltaDb, 0.0f));
        STEP_EXPECT (!lockedContext->channels[0].leveler.scheduledTargetValid);
    };

    const auto sourcePrediction = [&] (LookaheadMode mode)
    {
        Context::Lock lock (context);
        return lock->learnContext.get().predictFutureSourceLoudness (channel, 1, mode);
    };

    // Set before arming, so that the following change to 0 is a real one and the only setter call
    // between arming and the check.
    setInt (IntParam::toleranceMode, 2, false);
    armScheduledTarget();
    setInt (IntParam::toleranceMode, 0, false);
    expectScheduledTargetCleared();

    armScheduledTarget();
    setInt (IntParam::loudnessTypeV2, 1, false);
    expectScheduledTargetCleared();
    setInt (IntParam::loudnessTypeV2, 0, false);

    setInt (IntParam::lookaheadModeV2, 3, false);
    primePrediction();
    armScheduledTarget();
    setInt (IntParam::lookaheadModeV2, 1, false);
    expectScheduledTargetCleared();
    DISCONTINUITY_EXPECT (!std::isfinite(sourcePrediction (LOOKAHEAD_MODE_OFFSET)));

    primePrediction();
    armScheduledTarget();
    // Always picks a value other than the current one: 50 or more becomes 25, anything lower
    // becomes 75.
    setFloat (FloatParam::lookaheadPercent, floatValues[FloatParam::lookaheadPercent] >= 50.0f ? 25.0f : 75.0f, false);
    expectScheduledTargetCleared();
    DISCONTINUITY_EXPECT (!std::isfinite(sourcePrediction (LOOKAHEAD_MODE_OFFSET)));

    primePrediction();
    armScheduledTarget();
    // Going through both values guarantees a change whatever the mode was before: from 1 the first
    // call changes it, from 0 the second does.
    setInt (IntParam::guardMode, 0, false);
    setInt (IntParam::guardMode, 1, false);
    expectScheduledTargetCleared();
    DISCONTINUITY_EXPECT (!std::isfinite(sourcePrediction (LOOKAHEAD_MODE_OFFSET)));

    // The target is armed again for each parameter because the previous pass has cleared it.
    // Adding 1 asks for a value different from the current one, and only the scheduled target is
    // checked here, not the prediction.
    for (const int index : { FloatParam::targetLoudnessV2, FloatParam::secondaryLoudness, FloatParam::lowLevelKnee, FloatParam::sidechainKnee })
    {
        armScheduledTarget();
        setFloat (index, floatValues[(std::size_t) index] + 1.0f, false);
        expectScheduledTargetCleared();
    }
#undef STEP_EXPECT
#undef DISCONTINUITY_EXPECT
}
