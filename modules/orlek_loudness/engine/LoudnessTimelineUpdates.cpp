/*
 * Applies measured values to a timeline and its matching histograms, and reads percentile ranges
 * back from those histograms. A write passes all its checks before the timeline grows, then swaps
 * the old value for the new in the histogram and stores it last. A range read folds one channel or
 * several into a single lower and upper pair.
 */
#include "LoudnessTimelineUpdates.h"

#include <algorithm>
#include <climits>
#include <cmath>

void LoudnessTimelineUpdates::updateLoudnessMeasurement (LoudnessHistory& history, LoudnessTimeline& timeline,
                                                         int block, LoudnessWindowType type, int channel,
                                                         const LoudnessMeasurement& measurement,
                                                         MeasurementType measurementType, bool updateHistograms)
{
    // Only -1 is passed for "no block"; any negative block has no row.
    if (block < 0 || block == INT_MAX)
        return;
    if (measurementType < 0 || measurementType >= MEASUREMENT_TYPE_COUNT)
        return;
    // Checked before the growth below, so a rejected channel leaves the timeline's length as it
    // was.
    if (timeline.getOffset (type, channel) < 0)
        return;
    // Block 7 needs 8 rows; the sum cannot overflow because INT_MAX has already returned.
    if (! timeline.ensureBlockCount (block + 1))
        return;

    auto* slot = timeline.getMeasurement (block, type, channel);
    const float value = measurement.getMeasurement (measurementType);

    // The histogram counts what the timeline holds: the old value leaves it
    // whatever replaces it (an infinite value too, which counts nowhere), and
    // NaN, not infinite here, counts nowhere either.
    if (updateHistograms)
    {
        auto& histograms = history.getLoudnessHistograms();
        // Must be read before the store at the end overwrites it, or the wrong value would leave
        // the histogram.
        const float old = slot->getMeasurement (measurementType);
        if (! std::isinf (old))
            histograms.removeValue (channel, type, measurementType, old);
        if (! std::isinf (value))
            histograms.addValue (channel, type, measurementType, value);
    }

    slot->setMeasurement (measurementType, value);
}

void LoudnessTimelineUpdates::getRangeFromHistogram (GatedMutex<std::mutex>& historyMutex, const LoudnessHistory& history,
                                                     int channelCount, float& lower, float& upper,
                                                     float lowerPercentile, float upperPercentile,
                                                     LoudnessWindowType type, int channel)
{
    const std::lock_guard lock (historyMutex);
    const auto& histograms = history.getLoudnessHistograms();

    // The seed is inverted so that the first range found replaces both ends: -30 to -12 joined
    // with -25 to -8 gives -30 to -8.
    lower = 0.0f;
    upper = LOUDNESS_MIN;

    if (channel != -1)
    {
        histograms.getHistogramPercentile (channel, type, MEASUREMENT_TYPE_SOURCE, lower, upper, lowerPercentile,
                                           upperPercentile);
        return;
    }

    // With no channels the minimum stays 0, so the loop is skipped and the seed is returned.
    const int channels = isLinkedLoudnessType (type) ? std::min (channelCount, 1) : channelCount;
    for (int c = 0; c < channels; ++c)
        histograms.getHistogramPercentile (c, type, MEASUREMENT_TYPE_SOURCE, lower, upper, lowerPercentile,
                                           upperPercentile);
}
