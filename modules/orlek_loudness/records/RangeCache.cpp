/*
 * Rebuilds both ranges in one pass without reading earlier results, so calls need no particular
 * order. The learned range starts out empty and is filled only when the mode has one and its
 * window is usable; the tolerance band is computed in every mode.
 */
#include "RangeCache.h"

#include <algorithm>
#include <cmath>

#include "engine/LoudnessParams.h"

static_assert (sizeof (RangeCache) == 17 * 4, "a range cache is 17 four-byte fields");

void RangeCache::update (const LoudnessParams& params, std::span<const LearnedWindow> perChannel,
                         const LearnedWindow& overall, int channel)
{
    state = 0;

    learnedMin = std::numeric_limits<float>::infinity();
    learnedMax = -std::numeric_limits<float>::infinity();

    const int mode = params.intValues[IntParam::toleranceMode];
    if (mode == TOLERANCE_MODE_LRA_SCALING || mode == TOLERANCE_MODE_ADAPTIVE)
    {
        const bool hasChannel = channel >= 0 && (size_t) channel < perChannel.size();
        const auto& window = hasChannel ? perChannel[(size_t) channel] : overall;

        // A default window holds minus infinity and fails here, leaving the range empty. Zero
        // width passes and gives a single point; centre -20 with width 6 gives -23 to -17.
        if (std::isfinite (window.centre) && std::isfinite (window.width) && window.width >= 0.0f)
        {
            learnedMin = window.centre - window.width * 0.5f;
            learnedMax = window.centre + window.width * 0.5f;
        }
    }

    learnedLow = std::min (learnedMin, learnedMax);
    learnedHigh = std::max (learnedMin, learnedMax);
    learnedEdges = { learnedLow, learnedLow, learnedHigh, learnedHigh };

    const float target = params.floatValues[FloatParam::targetLoudnessV2];
    const float tolerance = params.floatValues[FloatParam::targetTolerance];
    toleranceLow = target - tolerance;
    toleranceHigh = target + tolerance;
    // A negative tolerance would put the low edge above the high one, so the pair is sorted before
    // the edges are built.
    toleranceLower = std::min (toleranceLow, toleranceHigh);
    toleranceUpper = std::max (toleranceLow, toleranceHigh);
    toleranceEdges = { toleranceLower, toleranceLower, toleranceUpper, toleranceUpper };
}
