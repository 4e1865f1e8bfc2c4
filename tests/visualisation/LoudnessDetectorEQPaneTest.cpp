// The detector-EQ pane driven frame by frame: flat curves, the frequency
// scale and its top, the hover text, the curve against sines run through the
// equaliser itself, and its absence in the plug-in.
#include "VisualizationFrameSupport.h"

#include "app/PluginEdition.h"
#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessDetectorEQPane.h"

#include <cmath>

namespace loudness_detector_eq_pane_test
{
using namespace vizframe;

namespace
{
using Pane = LoudnessDetectorEQPane;

// Fixture that starts each test from a flat equaliser: every filter off, no trim, full mix. A test
// then changes only what it is about, and any departure of the drawn curve from 0 dB comes from
// that change.
class DetectorEQPane : public FrameFixture
{
protected:
    DetectorEQPane()
    {
        auto& e = engine();
        e.boolValues[BoolParam::showDetectorEQ] = true;
        // Buckets of 4 px over the 150 px pane give 37.5, which is drawn as 38 columns. The 38
        // used throughout the tests depends on this value.
        e.floatValues[FloatParam::bucketSize] = 4.0f;
        // Scale 1 is the logarithmic one, so tests that keep it must pass 1 to
        // Pane::columnFrequency to get the frequencies of the drawn columns.
        e.intValues[IntParam::fftScaleTypeV2] = 1;
        e.boolValues[BoolParam::detectorEQLowPassEnabled] = false;
        e.boolValues[BoolParam::detectorEQMidBandEnabled] = false;
        e.boolValues[BoolParam::detectorEQHighPassEnabled] = false;
        e.floatValues[FloatParam::detectorEQTrim] = 0.0f;
        // The engine's mix is in percent, while LoudnessDetectorEQ::Params takes a fraction: 100
        // here corresponds to 1.0 there.
        e.floatValues[FloatParam::detectorEQMix] = 100.0f;
        // The colour is read from the look and feel rather than written out, because strip() uses
        // it to tell this pane's strip from others in the same frame.
        sourceColour = viz->getInterfaces().lookAndFeelManager->getActiveColour (MEASUREMENT_TYPE_SOURCE);
    }

    // The pane's strip of the last frame: the 150 px at the panel's left edge.
    const RecordingTarget::Strip* strip() const
    {
        // Returns the first strip that matches both the rectangle and the colour, or null when the
        // pane was not drawn. The pointer leads into target.strips, so call strip() again after
        // each frame() instead of keeping an old result.
        for (const auto& s : target.strips)
            if (s.spec.innerRect == juce::Rectangle<float> (0.0f, 0.0f, 150.0f, 400.0f) && s.spec.colour == sourceColour)
                return &s;
        return nullptr;
    }

    // Column c's level (dB) from its bar: the end away from the 0 dB line.
    static double levelOf (const RecordingTarget::Strip& s, int c)
    {
        // Each column has four values: its index, the bar's upper end, its lower end and a
        // constant 1. The bar always has one end on the 0 dB line at 0.5, so an upper end above
        // 0.5 is the level of a boost; otherwise the lower end is the level. With 0.5 and 0.46875
        // the result is 96 x 0.46875 - 48 = -3 dB.
        const float hi = s.values[(size_t) c * 4 + 1], lo = s.values[(size_t) c * 4 + 2];
        return 96.0 * (double) (hi > 0.5f ? hi : lo) - 48.0;
    }

    // Moves the pointer to x at half the pane's height, renders a frame so that the bubble is
    // published for the new position, and returns its first line, or an empty string if there is
    // none. As it renders, strip pointers taken before the call should not be used after it.
    juce::String hoverAt (float x)
    {
        viz->setMousePosition ({ x, 200.0f });
        frame();
        const auto lines = viz->getBubbleState().publishedBubbleLines;
        return lines.empty() ? juce::String() : lines.front();
    }

    juce::Colour sourceColour;
};

// The gain (dB) of a sine at f through a one-channel equaliser with params,
// measured over whole periods after it settled.
double measuredGainDb (const LoudnessDetectorEQ::Params& params, double f, double rate)
{
    // A new equaliser for every measurement, so no filter state is carried over from another
    // frequency or case.
    LoudnessDetectorEQ eq;
    // The window lasts half a second, but at least 20 periods. At 1000 Hz that is 500 periods; at
    // 20 Hz half a second would hold only 10, so 20 are taken and the window grows to one second.
    const int settle = (int) (rate * 1.5), periods = std::max (20, (int) std::ceil (f * 0.5));
    // Whole periods keep the sums from depending on the phase at which the window starts. At 1000
    // Hz and 48 kHz, 500 periods are 24000 samples; for other frequencies the length is rounded to
    // the nearest sample.
    const int window = (int) std::lround ((double) periods * rate / f);
    const int total = settle + window;
    // The whole signal goes through in a single call below, so the equaliser is prepared for its
    // full length.
    eq.initialize (1, rate, total);
    eq.setParams (params);

    std::vector<float> input ((size_t) total);
    for (int i = 0; i < total; ++i)
        input[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) i / rate);
    const auto [pre, post] = eq.processPrePost (0, input.data(), total);
    juce::ignoreUnused (pre);

    double in = 0.0, out = 0.0;
    // The first 1.5 seconds are left out because the filters' onset would distort the level.
    for (int i = settle; i < total; ++i)
    {
        in += (double) input[(size_t) i] * input[(size_t) i];
        out += (double) post[i] * post[i];
    }
    // A ratio of energies, hence 10 and not 20 times the logarithm. Both sums cover the same
    // samples, so the window's length cancels out.
    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST_F (DetectorEQPane, FlatCurvesAtTheTrimAndTheirHoverText)
{
    auto& e = engine();
    struct Case
    {
        const char* what;
        std::function<void (Loudness&)> set;
        // The level's place on the pane's -48 to +48 dB axis, (dB + 48) / 96: +6 dB gives 54 / 96
        // = 0.5625 and -3 dB gives 45 / 96 = 0.46875.
        float v;
        const char* level;
    } cases[] {
        { "all off", [] (Loudness&) {}, 0.5f, "0.00 dB" },
        { "trim +6", [] (Loudness& l) { l.floatValues[FloatParam::detectorEQTrim] = 6.0f; }, 0.5625f, "6.00 dB" },
        { "mix 0 with every filter on, trim -3",
          [] (Loudness& l)
          {
              // The filters are set far from flat on purpose: at mix 0 none of them may show,
              // while the trim must still move the whole line to -3 dB.
              l.boolValues[BoolParam::detectorEQLowPassEnabled] = true;
              l.boolValues[BoolParam::detectorEQMidBandEnabled] = true;
              l.boolValues[BoolParam::detectorEQHighPassEnabled] = true;
              l.floatValues[FloatParam::detectorEQMidBandGain] = 9.0f;
              l.floatValues[FloatParam::detectorEQHighPassFreq] = 500.0f;
              l.floatValues[FloatParam::detectorEQMix] = 0.0f;
              l.floatValues[FloatParam::detectorEQTrim] = -3.0f;
          },
          0.46875f, "-3.00 dB" },
        { "a bell of 0 dB is skipped",
          [] (Loudness& l)
          {
              l.boolValues[BoolParam::detectorEQMidBandEnabled] = true;
              l.intValues[IntParam::detectorEQMidBandShape] = DETECTOR_EQ_MID_BAND_SHAPE_BELL;
              l.floatValues[FloatParam::detectorEQMidBandGain] = 0.0f;
          },
          0.5f, "0.00 dB" },
        // Beyond the pane's range: drawn at its edge, the hover text clamped too.
        { "trim +60 at the top edge", [] (Loudness& l) { l.floatValues[FloatParam::detectorEQTrim] = 60.0f; }, 1.0f,
          "48.00 dB" },
        { "trim -60 at the bottom edge", [] (Loudness& l) { l.floatValues[FloatParam::detectorEQTrim] = -60.0f; }, 0.0f,
          "-48.00 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears what the previous case set, so its filters and trim do not leak into this one.
        // The pane's switch and the bucket size are therefore set again before the case applies
        // its own changes.
        e.resetParams (true, false, true);
        e.boolValues[BoolParam::showDetectorEQ] = true;
        e.floatValues[FloatParam::bucketSize] = 4.0f;
        c.set (e);
        frame();
        const auto* s = strip();
        ASSERT_NE (s, nullptr);
        ASSERT_EQ (s->spec.bucketCount, 38.0f);
        for (int col = 0; col < 38; ++col)
        {
            // The bar spans from the 0 dB line to the level: at +6 dB from 0.5 up to 0.5625, at -3
            // dB from 0.5 down to 0.46875. Hence the larger of the two is the upper end and the
            // smaller the lower.
            EXPECT_FLOAT_EQ (s->values[(size_t) col * 4 + 1], std::max (c.v, 0.5f)) << col;
            EXPECT_FLOAT_EQ (s->values[(size_t) col * 4 + 2], std::min (c.v, 0.5f)) << col;
        }
        // Only the start and the end of the text are checked; the frequency between them is
        // covered by the frequency scale test.
        const auto text = hoverAt (75.0f);
        EXPECT_TRUE (text.startsWith ("detector eq: ")) << text;
        EXPECT_TRUE (text.endsWith (juce::String (" => ") + c.level)) << text;
    }
}

TEST_F (DetectorEQPane, TheStripIsTheTransferPanesInTheSourceColour)
{
    frame();
    const auto* s = strip();
    ASSERT_NE (s, nullptr);
    // The drawn rectangle is one and a half columns wider than the pane's 150 px, about 155.9 px
    // in all, while the inner rectangle that strip() looks for stays at 150.
    EXPECT_EQ (s->spec.rect, juce::Rectangle<float> (0.0f, 0.0f, 150.0f + 1.5f * 150.0f / 38.0f, 400.0f));
    EXPECT_TRUE (s->spec.outerRect.isEmpty());
    EXPECT_TRUE (s->spec.upload);
    EXPECT_FALSE (s->spec.rotated || s->spec.noFill || s->spec.bandOn);
    for (int c = 0; c < 38; ++c)
    {
        EXPECT_EQ (s->values[(size_t) c * 4], (float) c);
        EXPECT_EQ (s->values[(size_t) c * 4 + 3], 1.0f);
    }
    // Turning the raster sets the rotated flag but leaves the inner rectangle as it was, so
    // strip() still finds the pane.
    engine().intValues[IntParam::rasterOrientation] = RASTER_ORIENTATION_HORIZONTAL;
    frame();
    ASSERT_NE (strip(), nullptr);
    EXPECT_TRUE (strip()->spec.rotated);
}

TEST_F (DetectorEQPane, FrequencyScaleAndItsTop)
{
    // The top is 0.49 times the sample rate, just below the Nyquist frequency: 48000 x 0.49 =
    // 23520.
    EXPECT_DOUBLE_EQ (Pane::getTopFrequency (48000.0), 23520.0);
    EXPECT_DOUBLE_EQ (Pane::getTopFrequency (44100.0), 21609.0);
    // Without a usable rate the top falls back to that of 44.1 kHz.
    EXPECT_DOUBLE_EQ (Pane::getTopFrequency (0.0), 21609.0);
    EXPECT_DOUBLE_EQ (Pane::getTopFrequency (20.0), 21609.0); // 9.8 Hz is no range

    // Linear: column c of N at 10 + (c + 0.5) / N x 23510 Hz.
    for (const int c : { 0, 7, 37 })
        EXPECT_NEAR (Pane::columnFrequency (0, c, 38, 23520.0), 10.0 + (c + 0.5) / 38.0 * 23510.0, 1.0e-9) << c;
    // Log, note and mel: the column's centre on the transformed axis, back in Hz.
    const double lo = std::log10 (10.0), hi = std::log10 (23520.0);
    EXPECT_NEAR (Pane::columnFrequency (1, 0, 38, 23520.0), std::pow (10.0, lo + 0.5 / 38.0 * (hi - lo)), 1.0e-9);
    EXPECT_NEAR (Pane::columnFrequency (2, 19, 38, 23520.0), std::pow (2.0, std::log2 (10.0) + 19.5 / 38.0 * (std::log2 (23520.0) - std::log2 (10.0))), 1.0e-6);
    const auto mel = [] (double f) { return 2595.0 * std::log10 (1.0 + f / 700.0); };
    // Column 37 is the last, so its centre lies at 37.5 / 38 of the way along the mel axis; the
    // next line inverts the mel formula to return to Hz.
    const double m = mel (10.0) + 37.5 / 38.0 * (mel (23520.0) - mel (10.0));
    EXPECT_NEAR (Pane::columnFrequency (3, 37, 38, 23520.0), (std::pow (10.0, m / 2595.0) - 1.0) * 700.0, 1.0e-6);
    // No range (top at or below the bottom): every column at 10 Hz.
    EXPECT_EQ (Pane::columnFrequency (1, 30, 38, 10.0), 10.0);

    // The hover text: kHz with one decimal from 1000 Hz, Hz as the number comes below.
    auto& e = engine();
    e.intValues[IntParam::fftScaleTypeV2] = 0;
    const double f0 = Pane::columnFrequency (0, 0, 38, 23520.0);
    // The text names the frequency of the column's centre, not of the pointer: x = 1 lies in
    // column 0, whose centre is at about 319.3 Hz on the linear scale.
    EXPECT_EQ (hoverAt (1.0f), "detector eq: " + juce::String (f0) + " Hz => 0.00 dB");
    const double f20 = Pane::columnFrequency (0, 20, 38, 23520.0);
    // The pointer is put on the centre of column 20, at about 80.9 px. Its frequency is about
    // 12693 Hz, which is shown as 12.7 kHz.
    EXPECT_EQ (hoverAt (20.5f * 150.0f / 38.0f), "detector eq: " + juce::String (f20 / 1000.0, 1) + " kHz => 0.00 dB");
}

TEST_F (DetectorEQPane, AtFullMixTheCurveIsWhatSinesMeasureThroughTheEqualiser)
{
    auto& e = engine();
    struct Case
    {
        const char* what;
        bool low, mid, high;
        float lowFreq, midFreq, highFreq;
        // Slopes are indices, not dB: in the cases below 0 is 6 dB/oct, 1 is 12 and 2 is 18.
        int lowSlope, highSlope, shape;
        float gain, q, trim;
    } cases[] {
        { "high-pass 12 dB/oct at 120 Hz", false, false, true, 20000.0f, 1000.0f, 120.0f, 1, 1, 0, 0.0f, 0.707f, 0.0f },
        { "low-pass 18 dB/oct at 4 kHz, trim -2", true, false, false, 4000.0f, 1000.0f, 90.0f, 2, 1, 0, 0.0f, 0.707f, -2.0f },
        { "bell +6 dB at 1 kHz", false, true, false, 20000.0f, 1000.0f, 90.0f, 1, 1, DETECTOR_EQ_MID_BAND_SHAPE_BELL, 6.0f, 1.4f, 0.0f },
        { "low shelf -8 dB at 300 Hz", false, true, false, 20000.0f, 300.0f, 90.0f, 1, 1, DETECTOR_EQ_MID_BAND_SHAPE_LOW_SHELF, -8.0f, 0.707f, 0.0f },
        { "high shelf +5 dB at 6 kHz", false, true, false, 20000.0f, 6000.0f, 90.0f, 1, 1, DETECTOR_EQ_MID_BAND_SHAPE_HIGH_SHELF, 5.0f, 0.707f, 1.5f },
        { "band-pass at 2 kHz with +3 dB", false, true, false, 20000.0f, 2000.0f, 90.0f, 1, 1, DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS, 3.0f, 2.0f, 0.0f },
        { "band-pass of 0 dB", false, true, false, 20000.0f, 2000.0f, 90.0f, 1, 1, DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS, 0.0f, 2.0f, 0.0f },
        { "all three, 48 and 36 dB/oct", true, true, true, 9000.0f, 700.0f, 60.0f, 4, 5, DETECTOR_EQ_MID_BAND_SHAPE_BELL, -4.0f, 0.9f, 0.0f },
        { "6 dB/oct each side", true, false, true, 3000.0f, 1000.0f, 200.0f, 0, 0, 0, 0.0f, 0.707f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // There is no reset between these cases, so each one writes every filter parameter it
        // relies on. Only the mix stays at the fixture's 100 %.
        e.boolValues[BoolParam::detectorEQLowPassEnabled] = c.low;
        e.boolValues[BoolParam::detectorEQMidBandEnabled] = c.mid;
        e.boolValues[BoolParam::detectorEQHighPassEnabled] = c.high;
        e.floatValues[FloatParam::detectorEQLowPassFreq] = c.lowFreq;
        e.floatValues[FloatParam::detectorEQMidBandFreq] = c.midFreq;
        e.floatValues[FloatParam::detectorEQHighPassFreq] = c.highFreq;
        e.intValues[IntParam::detectorEQLowPassSlope] = c.lowSlope;
        e.intValues[IntParam::detectorEQHighPassSlope] = c.highSlope;
        e.intValues[IntParam::detectorEQMidBandShape] = c.shape;
        e.floatValues[FloatParam::detectorEQMidBandGain] = c.gain;
        e.floatValues[FloatParam::detectorEQMidBandQ] = c.q;
        e.floatValues[FloatParam::detectorEQTrim] = c.trim;
        frame();
        const auto* s = strip();
        ASSERT_NE (s, nullptr);

        // The same settings again, for a separate equaliser that filters real samples. A parameter
        // added to the cases must be set both here and on the engine, or the two sides describe
        // different filters.
        LoudnessDetectorEQ::Params params;
        params.lowPassEnabled = c.low;
        params.midBandEnabled = c.mid;
        params.highPassEnabled = c.high;
        params.lowPassFreq = c.lowFreq;
        params.midBandFreq = c.midFreq;
        params.highPassFreq = c.highFreq;
        params.lowPassSlope = c.lowSlope;
        params.highPassSlope = c.highSlope;
        params.midBandShape = c.shape;
        params.midBandGain = c.gain;
        params.midBandQ = c.q;
        params.trim = c.trim;
        params.mix = 1.0f;

        int compared = 0;
        // Every third column, 13 at most, since each comparison filters at least two seconds of
        // signal.
        for (int col = 0; col < 38; col += 3)
        {
            const double f = Pane::columnFrequency (1, col, 38, 23520.0);
            const double drawn = levelOf (*s, col);
            // The pane clamps its curve at 48 dB either way, where drawn and measured levels would
            // no longer agree; stopping at 40 keeps clear of that edge. Columns outside 20 Hz to
            // 20 kHz are left out as well.
            if (f < 20.0 || f > 20000.0 || std::abs (drawn) > 40.0)
                continue;
            EXPECT_NEAR (drawn, measuredGainDb (params, f, 48000.0), 0.1) << "column " << col << " at " << f << " Hz";
            ++compared;
        }
        // Guards against an empty success: if the limits above skipped nearly every column, the
        // loop would otherwise pass without having compared anything.
        EXPECT_GE (compared, 4);
    }
}

// After a sample-rate change the curve is the equaliser designed for the new
// rate: a 3 kHz low-pass at 8 kHz falls far faster towards its Nyquist
// frequency than the same filter designed at 48 kHz.
TEST_F (DetectorEQPane, ARateChangeRedesignsTheCurve)
{
    auto& e = engine();
    e.boolValues[BoolParam::detectorEQLowPassEnabled] = true;
    e.floatValues[FloatParam::detectorEQLowPassFreq] = 3000.0f;
    e.intValues[IntParam::detectorEQLowPassSlope] = 1;
    e.intValues[IntParam::fftScaleTypeV2] = 0;
    // A frame at the old rate comes first, so that a curve for 48 kHz already exists and the next
    // frame has to replace it.
    frame();
    ASSERT_NE (strip(), nullptr);

    e.updatePlayback (8000.0, 512, 2, 2);
    ASSERT_EQ (e.getCurrentSampleRate(), 8000.0f);
    frame();
    const auto* s = strip();
    ASSERT_NE (s, nullptr);

    LoudnessDetectorEQ::Params params;
    params.lowPassEnabled = true;
    params.midBandEnabled = false;
    params.highPassEnabled = false;
    params.lowPassFreq = 3000.0f;
    params.lowPassSlope = 1;
    params.trim = 0.0f;
    params.mix = 1.0f;

    // At 8 kHz the top is 3920 Hz, so the columns stand for other frequencies than before and must
    // be computed from this value.
    const double top = Pane::getTopFrequency (8000.0);
    int compared = 0;
    // Only the upper half of the linear scale, seven columns from about 2016 Hz to 3869 Hz: around
    // the cutoff and up towards 4 kHz, where designs for the two rates differ most.
    for (int col = 19; col < 38; col += 3)
    {
        const double f = Pane::columnFrequency (0, col, 38, top);
        const double drawn = levelOf (*s, col);
        if (std::abs (drawn) > 40.0)
            continue;
        EXPECT_NEAR (drawn, measuredGainDb (params, f, 8000.0), 0.1) << "column " << col << " at " << f << " Hz";
        ++compared;
    }
    EXPECT_GE (compared, 4);
}

TEST_F (DetectorEQPane, OnlyTheApplicationHasThePane)
{
    // Shows first that the pane is drawn in the application, so that its absence below can be put
    // down to the edition.
    frame();
    EXPECT_NE (strip(), nullptr);

    // The edition is global to the process. It is put back at the end so that later tests do not
    // run as the plug-in.
    const auto previous = PluginEdition::get();
    PluginEdition::set (PluginEdition::plugin);
    {
        // Built after the edition is switched, and in its own block so that it is destroyed before
        // the edition is restored.
        Viz pluginViz (editor.get());
        // With the timer stopped, only the explicit draw call below renders this panel.
        pluginViz.stopTimer();
        // It draws into the fixture's own target, which is where strip() looks. The bounds below
        // give it a height of 400, so a pane drawn here would match the rectangle strip() searches
        // for.
        pluginViz.setFrameTarget (&target);
        pluginViz.setBounds (0, 0, 800, 400);
        pluginViz.setVizBounds ({ 0.0f, 0.0f, 800.0f, 400.0f });
        // Starts a new frame on the shared target, since the strip recorded by the frame above
        // would otherwise still be found.
        target.beginFrame();
        pluginViz.drawRasterFX (0, 0);
        EXPECT_EQ (strip(), nullptr);
    }
    PluginEdition::set (previous);
}
} // namespace loudness_detector_eq_pane_test
