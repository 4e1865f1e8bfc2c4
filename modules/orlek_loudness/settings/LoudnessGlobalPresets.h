// Finds which entry of a global-preset list (source range, delivery target,
// visual range, reference or target SPL) the current parameters correspond to,
// so the standard interface can show it as selected. LoudnessGlobals::
// findMatchingGlobalPreset hands it the engine's list, parameters, channel count
// and source histograms.
#pragma once

#include "measurement/LoudnessTypes.h"
#include "params/PluginParameterState.h"
#include "settings/LoudnessGlobals.h"

#include <juce_core/juce_core.h>

#include <functional>

class LoudnessGlobalPresets
{
public:
    // Loudness::getRangeFromHistogram: the range between two percentiles
    // (fractions 0 to 1) of a channel's source histogram of a window type; 0 and
    // -70 when the histogram is empty.
    using HistogramRange = std::function<void (float& low, float& high, float lowPercentile, float highPercentile,
                                               LoudnessWindowType type, int channel)>;

    // 1 + the position of the first entry of list (the object holding the
    // type's array) that matches params, 0 when none does. A "manual" visual
    // entry that matches sets customVisualRange; while it is set, only "manual"
    // entries match (except for the automatic visual ranges).
    static int findMatching (GlobalPresetType type, const juce::var& list, const PluginParameterState& params,
                             int numChannels, const HistogramRange& getRangeFromHistogram, bool& customVisualRange);

    // The detector window the source histograms are looked up for: momentary,
    // short-term ("timingModeV3" 3) or RMS (4), the linked form with "channelLink".
    static LoudnessWindowType getDetectorWindow (const PluginParameterState& params) noexcept;
};
