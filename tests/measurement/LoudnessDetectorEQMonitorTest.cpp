/*
 * Checks the monitor that lets a listener hear the detector signal, before or after its equaliser,
 * in place of the main output. Most tests drive MonitorRig block by block: it renders through the
 * monitor and runs an identical equaliser beside it, and expectBlock then rebuilds each output
 * sample from level, pre and post. Turning the monitor on or off ramps the level, while a change
 * between two modes crossfades at full level. Both take 240 samples at 48 kHz, so with 64-sample
 * blocks they end inside the fourth block. The remaining tests call the monitor directly for fade
 * lengths, absent channels and double samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "measurement/LoudnessDetectorEQMonitor.h"

namespace loudness_detector_eq_monitor_test
{
namespace
{
using Params = LoudnessDetectorEQ::Params;

constexpr int block = 64;
constexpr int fade = 240; // 5 ms at 48 kHz

// The 1 kHz high-pass lies well above the 300 Hz detector tone used by the rig, so pre and post
// differ clearly and a mix-up of the two would show.
Params highPassParams()
{
    Params p;
    p.highPassEnabled = true;
    p.highPassFreq = 1000.0f;
    p.highPassSlope = DETECTOR_EQ_SLOPE_24_DB_OCT;
    return p;
}

// Drives a one-channel monitor at 48 kHz in 64-sample blocks, with a reference
// equaliser fed the same detector signal so every block's pre and post are known.
struct MonitorRig
{
    LoudnessDetectorEQMonitor monitor;
    // Has to see the same parameters and the same blocks as the monitor, without a gap, because
    // filter state carries over from one block to the next.
    LoudnessDetectorEQ reference;
    Params params = highPassParams();
    std::vector<float> main = std::vector<float> (block), det = std::vector<float> (block),
                       out = std::vector<float> (block), pre = std::vector<float> (block),
                       post = std::vector<float> (block);
    // Counts samples over all blocks, so the sine waves run on without a phase jump at block
    // edges.
    long position = 0;

    MonitorRig()
    {
        monitor.prepare (1, 48000.0, block);
        reference.initialize (1, 48000.0, block);
    }

    // Renders one block with the requested mode, then fills pre and post for that same block. The
    // checks after a call therefore always concern the latest block only.
    void run (int request)
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (double) (position + i) / 48000.0;
            // Detector and main use different frequencies and amplitudes, so a sample taken from
            // the wrong signal does not pass by chance.
            det[(size_t) i] = (float) (0.5 * std::sin (2.0 * std::numbers::pi * 300.0 * t));
            main[(size_t) i] = (float) (0.25 * std::sin (2.0 * std::numbers::pi * 2000.0 * t));
        }
        const float* m = main.data();
        const float* d = det.data();
        float* o = out.data();
        monitor.render<float> (params, request, &m, &d, &o, 1, block);

        reference.setParams (params);
        const auto [p, q] = reference.processPrePost (0, det.data(), block);
        // Copies the results into the rig, so the checks do not depend on buffers that belong to
        // the equaliser.
        pre.assign (p, p + block);
        post.assign (q, q + block);
        position += block;
    }

    // Checks the block against monitor × level + main × (1 − level) for per-sample
    // level and monitor values.
    template <typename Level, typename Value>
    void expectBlock (Level levelAt, Value valueAt) const
    {
        for (int i = 0; i < block; ++i)
        {
            // At level 1 the expected sample is the monitor value alone, at 0 it is main alone.
            // Halfway, a value of 0.4 and a main of 0.2 give 0.3.
            const float g = levelAt (i);
            const float expected = valueAt (i) * g + main[(size_t) i] * (1.0f - g);
            ASSERT_NEAR (out[(size_t) i], expected, 2.0e-5f) << "sample " << i;
        }
    }

    // Four blocks are 256 samples, enough for the 240-sample fade. Call it on a fresh rig; the
    // assertion guards the full level that the following steps rely on.
    void fadeIn (int request)
    {
        for (int b = 0; b < 4; ++b)
            run (request);
        ASSERT_EQ (monitor.getLevel(), 1.0f);
    }
};
} // namespace

TEST (LoudnessDetectorEQMonitor, FadeLengthFollowsTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int samples;
    };
    // Five milliseconds give 40 samples at 8 kHz and 1920 at 384 kHz. At 2 kHz they would be 10,
    // which is raised to 16, and at 1 MHz 5000, which is limited to 2048.
    const Case cases[] { { 48000.0, 240 }, { 8000.0, 40 }, { 384000.0, 1920 }, { 2000.0, 16 }, { 1.0e6, 2048 } };

    for (const auto& c : cases)
    {
        LoudnessDetectorEQMonitor monitor;
        monitor.prepare (2, c.sampleRate, 64);
        // Requesting a mode only starts the fade: the mode and the target level change at once,
        // but the whole length still remains because nothing has been rendered.
        monitor.updateMode (DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
        EXPECT_EQ (monitor.getFadeLength(), c.samples) << c.sampleRate;
        EXPECT_EQ (monitor.getLevelRemaining(), c.samples) << c.sampleRate;
        EXPECT_EQ (monitor.getMode(), DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
        EXPECT_EQ (monitor.getTargetLevel(), 1.0f);
    }

    LoudnessDetectorEQMonitor unprepared;
    // Zero channels or a sample rate of 0 are refused, and the monitor and its equaliser both stay
    // at zero channels.
    unprepared.prepare (0, 48000.0, 64);
    unprepared.prepare (2, 0.0, 64);
    EXPECT_EQ (unprepared.getChannels(), 0);
    EXPECT_EQ (unprepared.getEqualiser().getChannels(), 0);
}

TEST (LoudnessDetectorEQMonitor, OffCopiesTheOutputBlock)
{
    LoudnessDetectorEQMonitor monitor;
    monitor.prepare (2, 48000.0, block);
    const std::vector<float> first (block, 0.5f), detector (block, -0.75f);
    // The value 9 occurs in no input, so an output sample left unwritten would be noticed.
    std::vector<float> out0 (block, 9.0f), out1 (block, 9.0f);
    const float* main[] { first.data(), nullptr };
    const float* det[] { detector.data(), detector.data() };
    float* out[] { out0.data(), out1.data() };

    monitor.render<float> (highPassParams(), DETECTOR_EQ_MONITOR_MODE_OFF, main, det, out, 2, block);
    EXPECT_EQ (out0, first);
    EXPECT_EQ (out1, std::vector<float> (block, 0.0f)); // no output block: silence
    EXPECT_EQ (monitor.getMode(), DETECTOR_EQ_MONITOR_MODE_OFF);
}

TEST (LoudnessDetectorEQMonitor, FadesInThenCrossfadesOverFourBlocks)
{
    MonitorRig rig;
    for (int b = 0; b < 4; ++b)
    {
        rig.run (DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
        const int start = b * block;
        // The ramp has already moved at its first sample: sample 0 has level 1/240. It reaches 1
        // at sample 239, which is index 47 of the fourth block, and the minimum holds it there.
        rig.expectBlock ([&] (int i) { return std::min (1.0f, (float) (start + i + 1) / fade); },
                         [&] (int i) { return rig.pre[(size_t) i]; });
        // After each block 176, 112, 48 and then 0 samples remain.
        EXPECT_EQ (rig.monitor.getLevelRemaining(), std::max (0, fade - start - block));
    }
    EXPECT_EQ (rig.monitor.getLevel(), 1.0f);

    for (int b = 0; b < 4; ++b)
    {
        // Changing from one mode to another leaves the level at 1, so main stays inaudible while
        // the pre signal turns into the post signal.
        rig.run (DETECTOR_EQ_MONITOR_MODE_POST_EQ);
        const int start = b * block;
        rig.expectBlock ([] (int) { return 1.0f; },
                         [&] (int i)
                         {
                             const float x = std::min (1.0f, (float) (start + i + 1) / fade);
                             return rig.pre[(size_t) i] + (rig.post[(size_t) i] - rig.pre[(size_t) i]) * x;
                         });
        EXPECT_EQ (rig.monitor.isCrossfading(), b < 3) << "block " << b;
        // The old mode is reported until the crossfade has finished; only then does the new one
        // take its place.
        EXPECT_EQ (rig.monitor.getMode(), b < 3 ? DETECTOR_EQ_MONITOR_MODE_PRE_EQ : DETECTOR_EQ_MONITOR_MODE_POST_EQ);
    }
    EXPECT_EQ (rig.monitor.getPreviousMode(), DETECTOR_EQ_MONITOR_MODE_POST_EQ);

    // One more block with no fade running must be the plain post signal from its first sample.
    rig.run (DETECTOR_EQ_MONITOR_MODE_POST_EQ);
    rig.expectBlock ([] (int) { return 1.0f; }, [&] (int i) { return rig.post[(size_t) i]; });
}

TEST (LoudnessDetectorEQMonitor, SwitchingBackEndsACrossfadeAtOnce)
{
    MonitorRig rig;
    rig.fadeIn (DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
    // Two blocks are 128 of the 240 samples, so the crossfade is a little over half done when the
    // request returns to the old mode.
    rig.run (DETECTOR_EQ_MONITOR_MODE_POST_EQ);
    rig.run (DETECTOR_EQ_MONITOR_MODE_POST_EQ);
    ASSERT_TRUE (rig.monitor.isCrossfading());

    // Asking for the mode that is being left cancels the crossfade instead of running it
    // backwards: the position is set to 1, nothing remains, and this very block is already pure
    // pre signal.
    rig.run (DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
    EXPECT_FALSE (rig.monitor.isCrossfading());
    EXPECT_EQ (rig.monitor.getMode(), DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
    EXPECT_EQ (rig.monitor.getTargetMode(), DETECTOR_EQ_MONITOR_MODE_PRE_EQ);
    EXPECT_EQ (rig.monitor.getCrossfadePosition(), 1.0f);
    EXPECT_EQ (rig.monitor.getCrossfadeRemaining(), 0);
    rig.expectBlock ([] (int) { return 1.0f; }, [&] (int i) { return rig.pre[(size_t) i]; });
}

TEST (LoudnessDetectorEQMonitor, SwitchingOffFadesOutInTheLastMode)
{
    MonitorRig rig;
    rig.fadeIn (DETECTOR_EQ_MONITOR_MODE_POST_EQ);

    // "Off" is requested again every block; the fade must run on, not restart.
    for (int b = 0; b < 4; ++b)
    {
        rig.run (DETECTOR_EQ_MONITOR_MODE_OFF);
        const int start = b * block;
        // The level falls from 239/240 at the first sample to 0 at sample 239. Throughout, the
        // post signal must stay the monitored source, although the request is already "off".
        rig.expectBlock ([&] (int i) { return std::max (0.0f, 1.0f - (float) (start + i + 1) / fade); },
                         [&] (int i) { return rig.post[(size_t) i]; });
        // Fully off only after the block in which the level reached 0.
        EXPECT_EQ (rig.monitor.getMode(), b < 3 ? DETECTOR_EQ_MONITOR_MODE_POST_EQ : DETECTOR_EQ_MONITOR_MODE_OFF) << b;
    }
    EXPECT_EQ (rig.monitor.getLevel(), 0.0f);

    // With the fade over, the output has to equal main bit for bit, which is why this compares
    // exactly and not within a tolerance.
    rig.run (DETECTOR_EQ_MONITOR_MODE_OFF);
    EXPECT_EQ (rig.out, rig.main);
}

TEST (LoudnessDetectorEQMonitor, ModeValues)
{
    struct Case
    {
        int mode;
        float mix, preWeight, postWeight;
    };
    // The mix value matters only in the post-mix mode, where 0.25 gives 0.75 of pre and 0.25 of
    // post. The other modes keep fixed weights despite the same mix, and delta is post minus pre.
    const Case cases[] {
        { DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX, 0.25f, 0.75f, 0.25f },
        { DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX, 0.0f, 1.0f, 0.0f },
        { DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX, 1.0f, 0.0f, 1.0f },
        { DETECTOR_EQ_MONITOR_MODE_PRE_EQ, 0.25f, 1.0f, 0.0f },
        { DETECTOR_EQ_MONITOR_MODE_POST_EQ, 0.25f, 0.0f, 1.0f },
        { DETECTOR_EQ_MONITOR_MODE_DELTA, 0.25f, -1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", mix " << c.mix);
        MonitorRig rig;
        rig.params.mix = c.mix;
        // The reference equaliser gets this trim through the same params, so the weights can be
        // checked against signals that were made with it.
        rig.params.trim = 3.0f;
        rig.fadeIn (c.mode);
        // The fourth block of the fade-in still contains the end of the ramp, so a fifth one is
        // rendered to compare at a constant level of 1.
        rig.run (c.mode);
        rig.expectBlock ([] (int) { return 1.0f; },
                         [&] (int i) { return c.preWeight * rig.pre[(size_t) i] + c.postWeight * rig.post[(size_t) i]; });
    }
}

TEST (LoudnessDetectorEQMonitor, DetectorFallbacksAndDoubleSamples)
{
    // Two channels: channel 1 has no detector block, so it renders silence once the monitor is on.
    LoudnessDetectorEQMonitor floats, doubles, noDelay, mainAsDetector;
    // All four monitors get the same preparation and later the same requests, so their fades stay
    // in step and their outputs can be compared block by block.
    for (auto* m : { &floats, &doubles, &noDelay, &mainAsDetector })
        m->prepare (2, 48000.0, block);

    const auto params = highPassParams();
    std::vector<float> mainF (2 * block), detF (block), outF (2 * block), outNoDelay (2 * block), outMain (2 * block);
    std::vector<double> mainD (2 * block), detD (block), outD (2 * block);
    // Four blocks complete the fade-in. The request then changes from 4 to 1 after only 128
    // samples of a 240-sample crossfade, and the last four blocks give 256 samples, enough to
    // settle in the final mode.
    const int requests[] { 2, 2, 2, 2, 4, 4, 1, 1, 1, 1 };

    long position = 0;
    for (const int request : requests)
    {
        for (int i = 0; i < block; ++i, ++position)
        {
            detF[(size_t) i] = (float) std::sin (0.05 * (double) position);
            mainF[(size_t) i] = (float) (0.5 * std::cos (0.01 * (double) position));
            // Channel 1 carries the inverted main signal, so it is not silent itself and cannot be
            // confused with channel 0.
            mainF[(size_t) (block + i)] = -mainF[(size_t) i];
        }
        // Widening float to double is exact, so both monitors start from identical values and the
        // outputs can be compared without a tolerance.
        std::copy (detF.begin(), detF.end(), detD.begin());
        std::copy (mainF.begin(), mainF.end(), mainD.begin());

        const float* mainPtrsF[] { mainF.data(), mainF.data() + block };
        const float* detPtrsF[] { detF.data(), nullptr };
        float* outPtrsF[] { outF.data(), outF.data() + block };
        floats.render<float> (params, request, mainPtrsF, detPtrsF, outPtrsF, 2, block);

        const double* mainPtrsD[] { mainD.data(), mainD.data() + block };
        const double* detPtrsD[] { detD.data(), nullptr };
        double* outPtrsD[] { outD.data(), outD.data() + block };
        doubles.render<double> (params, request, mainPtrsD, detPtrsD, outPtrsD, 2, block);

        for (size_t i = 0; i < outF.size(); ++i)
            ASSERT_EQ (outD[i], (double) outF[i]) << "sample " << i;

        // Without a usable detector delay the output blocks themselves are monitored.
        float* outPtrsNoDelay[] { outNoDelay.data(), outNoDelay.data() + block };
        // A null detector array must give the same result as passing the main blocks as the
        // detector, which the next monitor does explicitly.
        noDelay.render<float> (params, request, mainPtrsF, nullptr, outPtrsNoDelay, 2, block);
        float* outPtrsMain[] { outMain.data(), outMain.data() + block };
        mainAsDetector.render<float> (params, request, mainPtrsF, mainPtrsF, outPtrsMain, 2, block);
        ASSERT_EQ (outNoDelay, outMain);
    }

    // After the fade-in and two crossfades the monitor is fully on.
    ASSERT_EQ (floats.getLevel(), 1.0f);
    ASSERT_FALSE (floats.isCrossfading());
    EXPECT_EQ (floats.getMode(), DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX);
    // Channel 1 has a main signal but no detector block. At full level main no longer contributes,
    // so exact zeros remain.
    for (int i = 0; i < block; ++i)
        EXPECT_EQ (outF[(size_t) (block + i)], 0.0f);
}
} // namespace loudness_detector_eq_monitor_test
