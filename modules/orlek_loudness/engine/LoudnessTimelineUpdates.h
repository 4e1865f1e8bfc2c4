// Two engine services over the timeline and the histograms that the block
// processing, the offline fast analysis and the optimisation run share:
// writing one measured value of one block into a timeline while keeping the
// history's loudness histograms in step, and reading the value range between
// two percentiles of the source histograms. The engine derives from this class,
// so both are reached as its own operations; the range query takes the history
// mutex itself, the timeline write expects its caller to hold the timeline and
// history mutexes (in that order).
#pragma once

#include <mutex>

#include "core/LendingGate.h"
#include "measurement/LoudnessTypes.h"
#include "records/LoudnessHistory.h"
#include "records/LoudnessTimeline.h"

class LoudnessTimelineUpdates
{
public:
    // Writes measurement[measurementType] into (block, type, channel), growing the
    // timeline with minus infinity as needed. With updateHistograms and a value
    // that is not infinite, the old value leaves its histogram bucket and the new
    // one enters. A negative block means "no block"; a channel outside the
    // timeline's channels for the type is ignored.
    static void updateLoudnessMeasurement (LoudnessHistory& history, LoudnessTimeline& timeline, int block,
                                           LoudnessWindowType type, int channel, const LoudnessMeasurement& measurement,
                                           MeasurementType measurementType, bool updateHistograms);

    static void updateLoudnessMeasurement (LoudnessHistory& history, LoudnessEngineTimeline& timeline, int block,
                                           LoudnessWindowType type, int channel, const LoudnessMeasurement& measurement,
                                           MeasurementType measurementType, bool updateHistograms)
    {
        updateLoudnessMeasurement (history, timeline.timeline, block, type, channel, measurement, measurementType,
                                   updateHistograms);
    }

    // The union of the SOURCE percentile ranges of channel (-1: channels 0 ...
    // channelCount - 1, only channel 0 for a linked type), seeded with lower 0 and
    // upper -70 so that (0, -70) means no data. Percentiles are fractions (0-1).
    // Locks historyMutex for the read.
    static void getRangeFromHistogram (GatedMutex<std::mutex>& historyMutex, const LoudnessHistory& history, int channelCount,
                                       float& lower, float& upper, float lowerPercentile, float upperPercentile,
                                       LoudnessWindowType type, int channel);
};
