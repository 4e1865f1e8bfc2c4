// A control moved while a programme plays takes its whole effect: for every
// parameter that moves the output, the output of a run that sets it from the
// start and of a run that sets it while the programme plays land in the same
// place once the leveler has settled.
//
// Left out on purpose are the settings whose result depends on what came
// before them by design: the learning switches (learnSource, learnTarget,
// compensationLearn) and the tolerance modes that read the learned window
// ("LRA Scaling", "Adaptive"), the guard modes (percentiles of the history),
// the integrated loudness types (the whole programme so far) and the history
// settings; in Dead Zone the tolerance, and the target with a tolerance above
// 0, since the band holds an output wherever inside it the output stands (so
// the rows run with a tolerance of 0); and those that restart the engine's
// timing anyway (timing mode, block size, low latency), whose settled output
// they would not change.
#include "LoudnessBlockRunner.h"
#include "PlanarMeasurement.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace loudness_settled_change_test
{
namespace
{
using Planar = LoudnessBlockRunner::Planar;

constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
constexpr double programmeSeconds = 16.0;
constexpr double changeAtSeconds = 6.0;
constexpr double measuredSeconds = 5.0; // the end of the programme

struct Setting
{
    enum Kind { floatParam, intParam, boolParam } kind;
    int index;
    float value;

    void apply (Loudness& engine) const
    {
        switch (kind)
        {
            case floatParam: engine.setFloat (index, value); break;
            case intParam: engine.setInt (index, (int) value); break;
            case boolParam: engine.setBool (index, value != 0.0f); break;
        }
    }
};

Setting f (int index, float value) { return { Setting::floatParam, index, value }; }
Setting i (int index, int value) { return { Setting::intParam, index, (float) value }; }
Setting b (int index, bool value) { return { Setting::boolParam, index, value ? 1.0f : 0.0f }; }

// Integrated loudness of samples [from, end) of every channel.
double integrated (const Planar& signal, std::size_t from)
{
    return measurePlanar (signal, rate, from, signal.front().size()).integrated;
}

// Steady stereo noise, the right channel 8 dB below the left, -30 LUFS in all.
Planar programme()
{
    const auto interleaved = testsignals::noise (2, rate, programmeSeconds, 0.1, 17);
    Planar signal { testsignals::channelOf (interleaved, 2, 0), testsignals::channelOf (interleaved, 2, 1) };
    for (auto& v : signal[1])
        v *= 0.4f;
    const double gain = std::pow (10.0, (-30.0 - integrated (signal, 0)) / 20.0);
    for (auto& channel : signal)
        for (auto& v : channel)
            v = (float) (v * gain);
    return signal;
}

Planar slice (const Planar& signal, std::size_t from, std::size_t to)
{
    Planar out;
    for (const auto& channel : signal)
        out.emplace_back (channel.begin() + (std::ptrdiff_t) from, channel.begin() + (std::ptrdiff_t) to);
    return out;
}

// What every run starts from: Dead Zone with a narrow band, so where the
// output settles depends on the settings alone, and no limiter on the noise.
const std::vector<Setting> base {
    i (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE),
    f (FloatParam::targetLoudnessV2, -20.0f),
    f (FloatParam::targetTolerance, 0.0f),
    i (IntParam::limiterMode, LIMITER_MODE_DISABLED),
    b (BoolParam::channelLink, true),
};

// Loudness of the programme's end with the row's settings made before it
// starts, or after changeAtSeconds of it.
double settledLoudness (const Planar& input, const std::vector<Setting>& mode, const std::vector<Setting>& settings,
                        bool whilePlaying)
{
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    for (const auto& s : base)
        s.apply (engine);
    for (const auto& s : mode)
        s.apply (engine);
    if (! whilePlaying)
        for (const auto& s : settings)
            s.apply (engine);
    runner.prepare (rate, hostBlock, 2, 2);

    const std::size_t length = input.front().size();
    const auto change = (std::size_t) (changeAtSeconds * rate) / hostBlock * hostBlock;

    const auto first = runner.run (slice (input, 0, change), hostBlock, 0);
    for (const auto& s : whilePlaying ? settings : std::vector<Setting> {})
        s.apply (engine);
    auto output = runner.run (slice (input, change, length), hostBlock, (long long) change);

    for (std::size_t c = 0; c < output.size(); ++c)
        output[c].insert (output[c].begin(), first[c].begin(), first[c].end());
    return integrated (output, length - (std::size_t) (measuredSeconds * rate));
}
} // namespace

TEST (LoudnessSettledChange, AControlMovedWhileAProgrammePlaysLandsWhereItWouldFromTheStart)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> mode;     // made from the start in both runs: where the row's settings act
        std::vector<Setting> settings; // the change
        double moves;                  // at least this far from the unchanged output, LU
    };

    using namespace FloatParam;
    const Case cases[] = {
        { "target", {}, { f (targetLoudnessV2, -26.0f) }, 5.0 },
        { "output gain", {}, { f (outputGainV2, 4.0f) }, 3.0 },
        { "dry/wet", {}, { f (dryWet, 50.0f) }, 2.0 },
        { "largest boost", {}, { f (maxRangePositive, 4.0f) }, 5.0 },
        { "largest cut", { f (targetLoudnessV2, -40.0f) }, { f (maxRangeNegative, -4.0f) }, 5.0 },
        { "compensation", {}, { f (compensationGainDeltaDb, 3.0f) }, 2.5 },
        { "input gain, the boost limited", { f (maxRangePositive, 4.0f) }, { f (inputGainV2, -6.0f) }, 5.0 },
        { "low-level threshold", { i (IntParam::lowLevelTypeV3, 2) }, { f (lowLevelThreshold, -25.0f) }, 2.0 },
        { "weighting contour", {}, { i (IntParam::IIRContourTypeV2, 1) }, 1.0 },
        { "limiter", { f (targetLoudnessV2, -10.0f) },
          { i (IntParam::limiterMode, 2), f (limiterThreshold, -20.0f), f (limiterCeiling, -20.0f) }, 2.0 },
        { "detector-EQ trim", {}, { f (detectorEQTrim, 12.0f) }, 10.0 },
        { "detector-EQ trim, low-latency timing", { b (BoolParam::timingLowLatency, true) }, { f (detectorEQTrim, 12.0f) }, 10.0 },
        { "detector-EQ low-pass", {}, { b (BoolParam::detectorEQLowPassEnabled, true), f (detectorEQLowPassFreq, 2000.0f) }, 3.0 },
        { "detector-EQ high-pass", {}, { b (BoolParam::detectorEQHighPassEnabled, true), f (detectorEQHighPassFreq, 12000.0f) }, 2.0 },
        { "detector-EQ mid band", {},
          { b (BoolParam::detectorEQMidBandEnabled, true), f (detectorEQMidBandFreq, 4000.0f), f (detectorEQMidBandGain, 12.0f) }, 3.0 },
        { "detector-EQ mix", { b (BoolParam::detectorEQLowPassEnabled, true), f (detectorEQLowPassFreq, 2000.0f) },
          { f (detectorEQMix, 0.0f) }, 3.0 },
    };

    const auto input = programme();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double unchanged = settledLoudness (input, c.mode, {}, false);
        const double fromStart = settledLoudness (input, c.mode, c.settings, false);
        const double whilePlaying = settledLoudness (input, c.mode, c.settings, true);

        EXPECT_GE (std::abs (fromStart - unchanged), c.moves) << "unchanged " << unchanged << ", set " << fromStart;
        EXPECT_NEAR (whilePlaying, fromStart, 0.3) << "unchanged " << unchanged;
    }
}
} // namespace loudness_settled_change_test
