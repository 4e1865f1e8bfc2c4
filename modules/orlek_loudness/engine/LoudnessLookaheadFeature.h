// The look-ahead evaluations and the limiter of the loudness engine. The engine
// delays its output, so while it levels a block the measurements of the blocks
// heard after it already sit in a block timeline; this feature reduces a span
// of that timeline to one value by a LookaheadMode, and finds the gain
// reduction that keeps coming peaks under the limiter ceiling.
//
// Loudness inherits the feature (it has no data of its own); the block
// processing, the leveler's look-ahead inputs and the predictive look-ahead
// call performLookahead, performLookaheadScan and performLimiting. The members
// read the engine's parameters and hand over to the static evaluate functions,
// which take everything as arguments so that they can be used (and tested)
// without an engine. Audio thread only, under the context lock; nothing here
// allocates once the request's scratch has grown to the span.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/PluginOptional.h"
#include "engine/LoudnessEnums.h"
#include "engine/LoudnessLookaheadTypes.h"

class Loudness;

class LoudnessLookaheadFeature : public PluginOptionalFeature<Loudness, LoudnessLookaheadFeature>
{
public:
    // Evaluates the request with the engine's lookaheadModeV2; useMainSource
    // reads the main source's values instead of the detector's.
    // The look-ahead value of one type and channel in a mode: the scan's result,
    // or for "Peak" and "Floor" the larger or smaller of the result and its
    // companion. The request is reused and left pointing at nothing.
    static float evaluateLookaheadValue (LookaheadMode mode, const LoudnessLookaheadSource& source,
                                         LoudnessLookaheadRequest& request, LoudnessWindowType type, int channel,
                                         int lookaheadBlocks, bool useMainSource);

    void performLookahead (const LoudnessLookaheadSource& source, LoudnessLookaheadRequest& lookahead,
                           bool useMainSource) const;

    // Adds the ceiling's make-up to targetGainDeltaDb and leaves the limiter's
    // demands (immediate reduction, slope limit) in the state, using the
    // engine's block size and sidechain setting. A null state changes nothing.
    void performLimiting (LimiterState* state, const LoudnessLookaheadSource& source, LoudnessWindowType peakType,
                          int channel, float lookaheadSamples, float& targetGainDeltaDb) const;

    //==============================================================================
    // performLookahead with the mode given: steps i = 0 ... |a| of the span a =
    // lookaheadBlocks read block blockIndex + i (or - i when a is negative).
    // When thirdResult is set the same runs over the entries' third value.
    static void evaluateLookahead (LookaheadMode mode, const LoudnessLookaheadSource& source,
                                   LoudnessLookaheadRequest& lookahead, bool useMainSource);

    // performLimiting with the block size (at least 1 is used) and the sidechain given.
    static void evaluateLimiting (LimiterState& state, const LoudnessLookaheadSource& source,
                                  LoudnessWindowType peakType, int channel, float lookaheadSamples, int blockSize,
                                  bool sidechain, float& targetGainDeltaDb);

    // The timeline block that relative step k of a span a reads, or -1 for no value.
    static int resolveLookaheadBlock (const LoudnessLookaheadSource& source, std::int64_t k,
                                      int lookaheadBlocks) noexcept;

    // The same for the limiter, which wraps (or clamps) by the number of blocks
    // the timeline stores rather than by the source's block count.
    static int resolveLimiterBlock (const LoudnessLookaheadSource& source, std::int64_t k) noexcept;

    //==============================================================================
    // Reduces count steps to a result and a companion value by mode; valueAt(i)
    // gives the value of step i (minus infinity for none). direction is the sign
    // of the span: it decides which end weighs more in "Weighted Average" and
    // where "Trend" is read. A count below 1 gives minus infinity. Null result
    // slots are left alone.
    template <typename F>
    static void performLookaheadScan (LookaheadMode mode, int count, F&& valueAt, std::vector<float>& scratch,
                                      float* result, float* companion, int direction = 1);

    // The sorting modes' collecting step: empties scratch, appends the finite
    // values of steps 0 ... count - 1 in order and sorts them ascending. Only
    // allocates while scratch is smaller than count. True when any was found.
    template <typename F>
    static bool collectSortedValues (int count, F&& valueAt, std::vector<float>& scratch);

private:
    static constexpr float none = -std::numeric_limits<float>::infinity();

    // Minus infinity stands for every kind of missing value, NaN included.
    static float orNone (float value) noexcept { return std::isnan (value) ? none : value; }

    static float meanOf (const std::vector<float>& sorted, std::size_t first, std::size_t last) noexcept
    {
        double sum = 0.0;
        for (auto i = first; i <= last; ++i)
            sum += sorted[i];
        return (float) (sum / (double) (last - first + 1));
    }
};

//==============================================================================
template <typename F>
bool LoudnessLookaheadFeature::collectSortedValues (int count, F&& valueAt, std::vector<float>& scratch)
{
    scratch.clear();
    scratch.reserve ((std::size_t) std::max (count, 0));

    for (int i = 0; i < count; ++i)
    {
        const float value = valueAt (i);
        if (std::isfinite (value))
            scratch.push_back (value);
    }

    std::sort (scratch.begin(), scratch.end());
    return ! scratch.empty();
}

template <typename F>
void LoudnessLookaheadFeature::performLookaheadScan (LookaheadMode mode, int count, F&& valueAt,
                                                     std::vector<float>& scratch, float* result, float* companion,
                                                     int direction)
{
    float r = none;
    float c = none;

    if (count >= 1)
    {
        switch (mode)
        {
            case LOOKAHEAD_MODE_OFFSET:
                r = c = orNone (valueAt (count - 1));
                break;

            case LOOKAHEAD_MODE_AVG:
            {
                double sum = 0.0;
                int n = 0;
                for (int i = 0; i < count; ++i)
                {
                    const float value = valueAt (i);
                    if (std::isfinite (value))
                    {
                        sum += value;
                        ++n;
                    }
                }
                r = c = n > 0 ? (float) (sum / n) : none;
                break;
            }

            case LOOKAHEAD_MODE_PEAK:
                for (int i = 0; i < count; ++i)
                {
                    const float value = valueAt (i);
                    if (value > r)
                        r = value;
                    if (i == 0)
                        c = orNone (value);
                }
                break;

            case LOOKAHEAD_MODE_FLOOR:
                // Every step counts here: one silent block makes the floor silent.
                for (int i = 0; i < count; ++i)
                {
                    const float value = orNone (valueAt (i));
                    if (i == 0)
                        r = c = value;
                    else if (value < c)
                        c = value;
                }
                break;

            case LOOKAHEAD_MODE_PERCENTILE:
                if (collectSortedValues (count, valueAt, scratch))
                {
                    const long last = (long) scratch.size() - 1;
                    const auto rank = [last] (float x) { return std::clamp (std::lroundf (x), 0L, last); };
                    const auto band = [&] (float from, float to)
                    {
                        const auto a = rank (from * (float) last);
                        const auto b = rank (to * (float) last);
                        return meanOf (scratch, (std::size_t) std::min (a, b), (std::size_t) std::max (a, b));
                    };
                    r = band (0.8f, 0.95f);
                    c = band (0.05f, 0.2f);
                }
                break;

            case LOOKAHEAD_MODE_TRIMMED_MEAN:
                if (collectSortedValues (count, valueAt, scratch))
                {
                    const std::size_t n = scratch.size();
                    const std::size_t e = std::min ((n - 1) / 2, n / 10);
                    r = c = meanOf (scratch, e, n - 1 - e);
                }
                break;

            case LOOKAHEAD_MODE_WEIGHTED_AVERAGE:
            {
                double sum = 0.0;
                double weights = 0.0;
                for (int i = 0; i < count; ++i)
                {
                    const float value = valueAt (i);
                    if (std::isfinite (value))
                    {
                        // The later block always weighs more.
                        const double weight = direction >= 0 ? i + 1.0 : (double) count - i;
                        sum += weight * value;
                        weights += weight;
                    }
                }
                r = c = weights > 0.0 ? (float) (sum / weights) : none;
                break;
            }

            case LOOKAHEAD_MODE_TREND:
            {
                const double sign = direction >= 0 ? 1.0 : -1.0;
                double n = 0.0, sx = 0.0, sxx = 0.0, sv = 0.0, sxv = 0.0;
                float lowest = std::numeric_limits<float>::infinity();
                float highest = none;

                for (int i = 0; i < count; ++i)
                {
                    const float value = valueAt (i);
                    if (! std::isfinite (value))
                        continue;

                    const double x = sign * i;
                    n += 1.0;
                    sx += x;
                    sxx += x * x;
                    sv += value;
                    sxv += x * value;
                    lowest = std::min (lowest, value);
                    highest = std::max (highest, value);
                }

                if (n == 1.0)
                {
                    r = c = (float) sv;
                }
                else if (n > 1.0)
                {
                    const double d = n * sxx - sx * sx;
                    double line = sv / n;

                    if (std::abs (d) >= 1.0e-12)
                    {
                        const double slope = (n * sxv - sx * sv) / d;
                        const double intercept = (sv - sx * slope) / n;
                        line = sign * (count - 1) * slope + intercept; // the line at the far end of the span
                    }

                    r = c = std::clamp ((float) line, lowest, highest);
                }
                break;
            }

            case LOOKAHEAD_MODE_OFF:
            default:
                r = c = orNone (valueAt (0));
                break;
        }
    }

    if (result != nullptr)
        *result = r;
    if (companion != nullptr)
        *companion = c;
}
