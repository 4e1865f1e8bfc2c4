/*
 * Computes the detector equaliser's response curve and draws it as one bar per column.
 * renderDetectorEQ copies the engine's parameters into the pane's own equaliser, then for each
 * column asks columnFrequency where it lies and responseDb how high it stands. The bars go as four
 * floats each into a scratch slot that drawCurve reads after the loop. The frequency and level
 * helpers hold no state, so they give the same answer for the same arguments.
 */
#include "visualisation/LoudnessDetectorEQPane.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<double>;

// One designed stage at z^-1 and z^-2; 0 where its denominator vanishes.
Complex stageResponse (const LoudnessDetectorEQ::Section& s, Complex z1, Complex z2) noexcept
{
    // The usual second-order transfer function with its leading denominator coefficient taken as
    // 1. The sums run in double, because near a pole or zero the terms almost cancel.
    const Complex numerator = (double) s.b0 + (double) s.b1 * z1 + (double) s.b2 * z2;
    const Complex denominator = 1.0 + (double) s.a1 * z1 + (double) s.a2 * z2;
    return std::abs (denominator) == 0.0 ? Complex (0.0) : numerator / denominator;
}

// A filter's first-order stage and then its second-order stages.
Complex filterResponse (const LoudnessDetectorEQ& eq, int firstSlot, int sections, Complex z1, Complex z2) noexcept
{
    // The slots follow each other: with two sections the product takes firstSlot, firstSlot + 1
    // and firstSlot + 2. The cap on sections keeps the index from running on into slots beyond
    // this filter's own.
    Complex h = stageResponse (eq.getSection (0, firstSlot), z1, z2);
    for (int k = 1; k <= std::min (sections, LoudnessDetectorEQ::maxSecondOrderSections); ++k)
        h *= stageResponse (eq.getSection (0, firstSlot + k), z1, z2);
    return h;
}
} // namespace

LoudnessDetectorEQPane::LoudnessDetectorEQPane (LoudnessVisualizationComponent& visualization) : viz (visualization) {}

double LoudnessDetectorEQPane::getTopFrequency (double sampleRate) noexcept
{
    const double top = 0.49 * sampleRate;
    // 48000 Hz gives 23520 Hz, and 44100 Hz gives 21609 Hz, the same as the fallback. The floor of
    // 11 stays above lowestFrequency, so the scale has some extent even at a tiny rate.
    return std::max (std::isfinite (top) && top > lowestFrequency ? top : 21609.0, 11.0);
}

double LoudnessDetectorEQPane::toScale (int scaleType, double f) noexcept
{
    switch (scaleType)
    {
        // Types 1 and 2 differ by a constant factor, so they spread the columns alike. Type 3 is
        // the mel scale, where 1000 Hz lies at about 1000; any other type is linear. A case
        // changed here needs its inverse changed in fromScale.
        case 1: return std::log10 (f);
        case 2: return std::log2 (f);
        case 3: return 2595.0 * std::log10 (1.0 + f / 700.0);
        default: return f;
    }
}

double LoudnessDetectorEQPane::fromScale (int scaleType, double t) noexcept
{
    switch (scaleType)
    {
        case 1: return std::pow (10.0, t);
        case 2: return std::pow (2.0, t);
        case 3: return (std::pow (10.0, t / 2595.0) - 1.0) * 700.0;
        default: return t;
    }
}

double LoudnessDetectorEQPane::columnFrequency (int scaleType, int column, int columns, double topFrequency) noexcept
{
    const double low = toScale (scaleType, lowestFrequency);
    const double extent = toScale (scaleType, topFrequency) - low;
    // The negated test also catches an extent that is not a number, and a column count of zero
    // leaves before the division below.
    if (! (std::isfinite (extent) && extent > 0.0) || columns <= 0)
        return lowestFrequency;

    // Samples the middle of the column. On scale 1 from 10 to 1000 Hz with two columns, u is 0.25
    // and 0.75, the exponents 1.5 and 2.5, and the frequencies about 31.6 and 316 Hz. The final
    // limits take up rounding in the powers.
    const double u = std::clamp (((double) column + 0.5) / (double) columns, 0.0, 1.0);
    const double f = fromScale (scaleType, low + u * extent);
    return f < lowestFrequency ? lowestFrequency : std::min (f, topFrequency);
}

double LoudnessDetectorEQPane::responseDb (const LoudnessDetectorEQ& eq, double frequency) noexcept
{
    const double rate = eq.getSampleRate();
    if (! (rate > 0.0) || eq.getChannels() <= 0)
        return 0.0;

    // Stays below half the sample rate, beyond which the response would only mirror itself.
    const double fc = frequency < 1.0 ? 1.0 : std::min (frequency, 0.49 * rate);
    // The angle per sample, with z1 the unit delay at that angle: 12000 Hz at a rate of 48000
    // gives a quarter turn, so z1 is -i and z2 is -1.
    const double omega = 2.0 * juce::MathConstants<double>::pi * fc / rate;
    const Complex z1 (std::cos (omega), -std::sin (omega));
    const Complex z2 = z1 * z1;

    const auto& params = eq.getParams();
    Complex h (1.0);
    if (params.highPassEnabled)
        h *= filterResponse (eq, LoudnessDetectorEQ::highPassFirstOrderSlot, eq.getHighPassSections(), z1, z2);
    if (params.midBandEnabled)
    {
        const auto& stage = eq.getSection (0, LoudnessDetectorEQ::midBandSlot);
        // A band-pass carries its gain after the filter; the other shapes are
        // skipped at 0 dB, where the equaliser designs no stage.
        if (params.midBandShape == DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS)
            h *= stageResponse (stage, z1, z2) * std::pow (10.0, (double) params.midBandGain / 20.0);
        else if (std::abs (params.midBandGain) > 0.0001f)
            h *= stageResponse (stage, z1, z2);
    }
    if (params.lowPassEnabled)
        h *= filterResponse (eq, LoudnessDetectorEQ::lowPassFirstOrderSlot, eq.getLowPassSections(), z1, z2);

    // The dry path is added as a complex number before the magnitude is taken, so phase counts: at
    // mix 0.5 a filtered value of -1 cancels the dry signal completely. The trim comes after the
    // mix and so shifts the dry part too.
    const double mix = (double) eq.getMix();
    h = mix * h + (1.0 - mix);
    h *= std::pow (10.0, (double) params.trim / 20.0);

    const double magnitude = std::abs (h);
    // Silence is minus infinity here; renderDetectorEQ turns it into the bottom of its range
    // before drawing.
    return magnitude == 0.0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10 (magnitude);
}

void LoudnessDetectorEQPane::renderDetectorEQ()
{
    auto* engine = viz.getInterfaces().loudness;
    if (engine == nullptr)
        return;

    const auto pane = viz.getPaneBounds();
    const auto& floats = engine->floatValues;
    const auto& ints = engine->intValues;
    const auto& bools = engine->boolValues;

    const double sampleRate = engine->getCurrentSampleRate();
    const double top = getTopFrequency (sampleRate);
    if (! (sampleRate > 0.0))
        return;

    // Render thread only: the pane's own equaliser, never the engine's.
    if (initialisedRate != sampleRate || initialisedChannels != 1)
    {
        // Only a new sample rate starts the equaliser afresh; parameter changes go through
        // setParams below.
        equaliser.initialize (1, sampleRate, 0);
        initialisedRate = sampleRate;
        initialisedChannels = 1;
    }

    LoudnessDetectorEQ::Params params;
    params.lowPassEnabled = bools[BoolParam::detectorEQLowPassEnabled];
    params.midBandEnabled = bools[BoolParam::detectorEQMidBandEnabled];
    params.highPassEnabled = bools[BoolParam::detectorEQHighPassEnabled];
    params.lowPassFreq = floats[FloatParam::detectorEQLowPassFreq];
    params.midBandFreq = floats[FloatParam::detectorEQMidBandFreq];
    params.highPassFreq = floats[FloatParam::detectorEQHighPassFreq];
    params.lowPassSlope = ints[IntParam::detectorEQLowPassSlope];
    params.highPassSlope = ints[IntParam::detectorEQHighPassSlope];
    params.midBandShape = ints[IntParam::detectorEQMidBandShape];
    params.midBandGain = floats[FloatParam::detectorEQMidBandGain];
    params.midBandQ = floats[FloatParam::detectorEQMidBandQ];
    params.trim = floats[FloatParam::detectorEQTrim];
    // The parameter is a percentage, while responseDb blends with a share from 0 to 1: 50 becomes
    // 0.5.
    params.mix = floats[FloatParam::detectorEQMix] / 100.0f;
    equaliser.setParams (params);

    const float bucketSize = floats[FloatParam::bucketSize];
    // Rounds up and then stretches the columns to fit: a pane 101 wide with buckets of 4 gets 26
    // columns of about 3.9 each. A bucket size of zero or less gives a single column.
    const int columns = std::max (bucketSize > 0.0f ? (int) std::ceil (pane.getWidth() / bucketSize) : 1, 1);
    const float columnWidth = pane.getWidth() / (float) columns;

    auto& slot = viz.takeScratchSlot();
    slot.values.resize ((size_t) columns * 4);

    const int scale = ints[IntParam::fftScaleTypeV2];
    const bool hover = ! engine->getMilkMode();

    for (int c = 0; c < columns; ++c)
    {
        const double f = columnFrequency (scale, c, columns, top);
        double level = responseDb (equaliser, f);
        if (! std::isfinite (level))
            level = -levelRangeDb;
        level = std::clamp (level, -(double) levelRangeDb, (double) levelRangeDb);

        // The bar spans from the 0 dB line (the middle) to the curve.
        const float v = (float) ((level + levelRangeDb) / (2.0 * levelRangeDb));
        // Column number, upper end, lower end and a constant 1. At +24 dB v is 0.75 and the bar
        // runs from 0.5 to 0.75; at -24 dB it runs from 0.25 to 0.5.
        float* values = slot.values.data() + (size_t) c * 4;
        values[0] = (float) c;
        values[1] = std::max (v, 0.5f);
        values[2] = std::min (v, 0.5f);
        values[3] = 1.0f;

        if (hover)
        {
            const float x0 = pane.getX() + (float) c * columnWidth, x1 = pane.getX() + (float) (c + 1) * columnWidth;
            const float y0 = pane.getY() + std::min (v, 0.5f) * pane.getHeight();
            const float y1 = pane.getY() + std::max (v, 0.5f) * pane.getHeight();
            // At 0 dB the bar has no height, so the floor of one pixel keeps the area from being
            // empty.
            const juce::Rectangle<float> area (std::min (x0, x1), std::min (y0, y1), std::max (std::abs (x1 - x0), 1.0f),
                                               std::max (std::abs (y1 - y0), 1.0f));
            if (viz.hitTest (area, LoudnessVisualizationComponent::HIT_TEST_VERTICAL_BAND, false))
            {
                const auto frequency = f >= 1000.0 ? juce::String (f / 1000.0, 1) + " kHz" : juce::String (f) + " Hz";
                auto text = "detector eq: " + frequency + " => " + juce::String (level, 2) + " dB";
                // The text moves into the closure because the local string is gone when the draw
                // runs; the visualisation is held by reference and must outlive the queued draw.
                viz.addDeferredDraw ([&v = viz, text = std::move (text)] { v.queueMouseBubbleText (text); });
            }
        }
    }

    drawCurve (viz, pane, columnWidth, columns, slot.values.data(), MEASUREMENT_TYPE_SOURCE,
               ints[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL);
}
