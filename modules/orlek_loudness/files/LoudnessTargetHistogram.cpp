/*
 * Rewrites target histograms from source histograms, one loudness type and channel at a time.
 * generate gathers the bin geometry in a Shape and calls generateOne, which treats three zones in
 * turn: the bins below the target range, the range itself and the bins above it. Inside the range,
 * the entries found between the source limits are spread anew; outside it, source bins move over
 * by a fixed shift or, below, may be cleared. The new counts build up in a local vector and reach
 * the stored histogram only at the end, as differences.
 */
#include "files/LoudnessTargetHistogram.h"

#include "engine/LoudnessParams.h"
#include "records/LoudnessHistograms.h"
#include "records/LoudnessReferenceDistribution.h"

#include <boost/math/distributions/skew_normal.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr LoudnessWindowType typeOrder[] = {
    LOUDNESS_TYPE_MOMENTARY,        LOUDNESS_TYPE_SHORT_TERM,        LOUDNESS_TYPE_INTEGRATED,
    LOUDNESS_TYPE_RMS,              LOUDNESS_TYPE_TRUE_PEAK,         LOUDNESS_TYPE_PEAK,
    LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED,
    LOUDNESS_TYPE_RMS_LINKED,       LOUDNESS_TYPE_TRUE_PEAK_LINKED,  LOUDNESS_TYPE_PEAK_LINKED
};

enum DistributionType
{
    DISTRIBUTION_UNIFORM = 0,
    DISTRIBUTION_NORMAL = 1,
    DISTRIBUTION_REFERENCE = 2,
    DISTRIBUTION_SOURCE = 3
};

// Bin geometry shared by all types: w is the bin width, r the factor from value to bin, E and G
// the value limits, kL and kH the first and last bucket, N the bucket count.
struct Shape
{
    float w, r, E, G;
    int kL, kH, N;

    // Clamping first keeps the product from going negative, so the cast rounds down: with E = -70
    // and r = 10, a value of -23.45 lands in bin 465.
    int bin (float x) const noexcept { return (int) ((std::clamp (x, E, G) - E) * r); }
};

void generateOne (LoudnessHistograms& histograms, const LoudnessParams& params,
                  const LoudnessReferenceDistribution* reference, LoudnessWindowType type, int channel,
                  const Shape& h)
{
    auto* source = histograms.getHistogram (channel, type, MEASUREMENT_TYPE_SOURCE);
    auto* target = histograms.getHistogram (channel, type, MEASUREMENT_TYPE_TARGET);
    if (source == nullptr || target == nullptr || source->total <= 0 || (int) target->counts.size() != h.N)
        return;

    const auto& src = source->counts;
    const auto sourceBin = [&] (long long k) { return k >= 0 && k < h.N ? (float) src[(size_t) k] : 0.0f; };

    const bool peak = isPeakLoudnessType (type);
    const float sMin = params.floatValues[peak ? FloatParam::sourceMinDBFS : FloatParam::sourceMinLUFS];
    const float sMax = params.floatValues[peak ? FloatParam::sourceMaxDBFS : FloatParam::sourceMaxLUFS];
    const int lo = std::max (h.bin (sMin), h.kL);
    const int hi = std::min (h.kH, h.bin (sMax));

    // cum[i] holds the entries of the bins below i, so the sum over a range is one subtraction.
    std::vector<double> cum ((size_t) h.N + 1, 0.0);
    for (int i = 0; i < h.N; ++i)
        cum[(size_t) i + 1] = cum[(size_t) i] + src[(size_t) i];

    const double count = lo < hi ? cum[(size_t) hi] - cum[(size_t) lo] : 0.0;

    const float targetLoudness = params.floatValues[FloatParam::targetLoudnessV2];
    const float tolerance = params.floatValues[FloatParam::targetTolerance];
    const float tLow = targetLoudness - tolerance;
    const float tHigh = targetLoudness + tolerance;
    // With E = -70, r = 10, a target of -23 and a tolerance of 1, the range runs from bin 460 up
    // to but not including 480, so 1000 entries average 50 per bin.
    const int mL = h.bin (tLow);
    const int mH = h.bin (tHigh);
    const double average = mH > mL ? count / (mH - mL) : 0.0;

    // Starting from the current counts means that bins no branch writes keep them, such as those
    // below the range when lowLevel is not 0 to 3.
    std::vector<float> values (target->counts.begin(), target->counts.end());
    const auto set = [&] (int k, float value)
    {
        if (k >= 0 && k < h.N)
            values[(size_t) k] = value;
    };

    // Below the target range.
    const int lowLevel = params.intValues[IntParam::lowLevelTypeV3];
    for (int k = h.kL; k < mL; ++k)
    {
        // Source bin lo - 1 lands on target bin mL - 1: with lo = 100 and mL = 150, bin 149 takes
        // source bin 99.
        if (lowLevel == 0)
            set (k, sourceBin ((long long) k - (mL - lo)));
        else if (lowLevel >= 1 && lowLevel <= 3)
            set (k, 0.0f);
    }

    // The target range.
    const int distribution = params.intValues[IntParam::distributionType];
    if (distribution == DISTRIBUTION_REFERENCE || distribution == DISTRIBUTION_SOURCE)
    {
        const long total = std::lround (count);
        long previous = 0;
        const std::vector<float>* referenceValues = nullptr;
        if (reference != nullptr && reference->hasData[(size_t) type] && ! reference->sortedValues[(size_t) type].empty())
            referenceValues = &reference->sortedValues[(size_t) type];

        for (int b = mL; b < mH; ++b)
        {
            const float upper = std::min ((float) (b + 1) * h.w + h.E, tHigh);
            const float lower = std::max ((float) b * h.w + h.E, tLow);
            if (total <= 0 || ! (tHigh - tLow > 1.0e-6f) || ! (upper > lower))
            {
                set (b, 0.0f);
                continue;
            }

            // x is the share of the target range up to this bin's upper edge. Without reference
            // data it is used as it stands, which gives an even spread.
            double x = std::clamp ((double) (upper - tLow) / (tHigh - tLow), 0.0, 1.0);

            if (distribution == DISTRIBUTION_REFERENCE)
            {
                // Takes the share of reference values below x, which relies on their ascending
                // order: for 0.2, 0.4, 0.4, 0.9 and x = 0.5 it is 3/4.
                if (referenceValues != nullptr)
                    x = (double) (std::lower_bound (referenceValues->begin(), referenceValues->end(), (float) x)
                                  - referenceValues->begin())
                      / (double) referenceValues->size();
            }
            else if (count > 1.0e-6)
            {
                if (sMax - sMin <= 1.0e-6f)
                {
                    x = x < 0.5 ? 0.0 : 1.0;
                }
                else
                {
                    const double y = x * (sMax - sMin) + sMin;
                    if (y <= sMin)
                        x = 0.0;
                    else if (y >= sMax)
                        x = 1.0;
                    else
                    {
                        const double fy = (y - h.E) * h.r;
                        const int i = std::clamp ((int) std::floor (fy), lo, std::max (lo, h.bin (sMax) - 1));
                        // Interpolates inside bin i: with lo = 100, fy = 104.5, 40 entries in bins
                        // 100 to 103, 10 in bin 104 and a count of 100, x becomes (5 + 40) / 100 =
                        // 0.45.
                        x = std::clamp ((std::clamp (fy - i, 0.0, 1.0) * sourceBin (i) + cum[(size_t) i] - cum[(size_t) lo])
                                            / count,
                                        0.0, 1.0);
                    }
                }
            }

            // Rounding the running total instead of each share keeps the sum exact: 10 entries at
            // x = 0.25, 0.5, 0.75 and 1 give totals of 3, 5, 8 and 10, so the bins get 3, 2, 3 and
            // 2.
            const long cumulative = b == mH - 1 ? total : std::lround (x * (double) total);
            set (b, (float) std::max (0L, cumulative - previous));
            previous = cumulative;
        }
    }
    else
    {
        const double shape = params.floatValues[FloatParam::distributionSkew];
        for (int b = mL; b < mH; ++b)
        {
            // In float, as the bins themselves are: the range's first bin sits at p = 0.
            const float p = ((float) b * h.w + h.E - tLow) / (tHigh - tLow);
            double density = 0.0;
            if (p >= 0.0f && p <= 1.0f)
                density = distribution == DISTRIBUTION_NORMAL ? LoudnessTargetHistogram::skewNormalWeight (p, shape) : 1.0;
            // The cast drops the fraction: 1000 entries over 30 bins at density 1 give 33 per bin.
            set (b, (float) (int) (density * average));
        }
    }

    // Above the target range, shifted with the source range's top.
    const int shift = h.bin (sMax) - mH;
    // Target bin mH takes the source bin that holds sMax; indices past the end of the histogram
    // read as 0.
    for (int b = std::max (mH, 0); b <= h.kH; ++b)
        set (b, sourceBin ((long long) b + shift));

    // Leaving here discards the local counts and keeps the target histogram as it was.
    if (! histograms.isRecording (MEASUREMENT_TYPE_TARGET))
        return;

    for (int k = 0; k < h.N; ++k)
    {
        // A computed 9.7 is stored as 9, so a bin that held 12 is updated by -3.
        const int value = std::max (0, (int) values[(size_t) k]);
        const int delta = value - target->counts[(size_t) k];
        if (delta != 0)
            LoudnessHistograms::updateHistogramBucket (*target, k, delta);
    }
    target->modified = true;
}
} // namespace

double LoudnessTargetHistogram::skewNormalWeight (double p, double shape)
{
    const boost::math::skew_normal_distribution<double> distribution (0.5, 0.5, shape);
    const double c0 = boost::math::cdf (distribution, 0.0);
    const double c1 = boost::math::cdf (distribution, 1.0);
    // The normaliser applies the distribution function to the two edge values
    // themselves (not to 0 and 1): kept so that targets keep the shape stored
    // sessions and presets were made with.
    const double normaliser = boost::math::cdf (distribution, c1) - boost::math::cdf (distribution, c0);
    // With shape 0 the normaliser is about 0.505, so the weight is about 1.58 at p = 0.5 and 0.96
    // at either edge.
    return normaliser > 0.0 ? boost::math::pdf (distribution, p) / normaliser : 0.0;
}

void LoudnessTargetHistogram::generate (LoudnessHistograms& histograms, const LoudnessParams& params,
                                        const LoudnessReferenceDistribution* reference)
{
    if (histograms.getBucketCount() <= 0)
        return;

    const Shape shape { histograms.getStep(),     histograms.getScale(),      histograms.getMinValue(),
                        histograms.getUpperValue(), histograms.getFirstBucket(), histograms.getLastBucket(),
                        histograms.getBucketCount() };

    for (const auto type : typeOrder)
    {
        if (! histograms.isStored (type, MEASUREMENT_TYPE_SOURCE) || ! histograms.isStored (type, MEASUREMENT_TYPE_TARGET))
            continue;

        // Linked types are built for channel 0 alone.
        const int channels = isLinkedLoudnessType (type) ? 1 : histograms.getChannelCount();
        for (int c = 0; c < channels; ++c)
            generateOne (histograms, params, reference, type, c, shape);
    }
}
