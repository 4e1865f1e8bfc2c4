// What one raster pass of the visualisation hands to its pane layout and pane
// renderers: the engine's history and snapshot sets (valid only while the pass
// holds the engine's history and snapshot mutexes), the raster's kind and
// loudness type, and the captions and measurement of the pane being drawn.
// Built on the raster pass's stack; render thread only.
//
// Also the enumerations of the int parameters that steer the panes
// ("rasterType", "rasterOrientation" and the three layout modes), in the
// parameters' value order.
#pragma once

#include "measurement/LoudnessTypes.h"

#include <juce_core/juce_core.h>

#include <array>

class LoudnessHistory;
class LoudnessSnapshots;

enum LoudnessRasterType : int
{
    LOUDNESS_RASTER_NONE = 0,
    LOUDNESS_RASTER_HISTOGRAM_LOUDNESS = 1,
    LOUDNESS_RASTER_HISTOGRAM_DELTA = 2,
    LOUDNESS_RASTER_HISTORY_LOUDNESS = 3,
    LOUDNESS_RASTER_HISTORY_DELTA = 4,
    LOUDNESS_RASTER_COMBINED_LOUDNESS = 5,
    LOUDNESS_RASTER_COMBINED_DELTA = 6
};

inline constexpr bool isDeltaRasterType (int type) noexcept
{
    return type == LOUDNESS_RASTER_HISTOGRAM_DELTA || type == LOUDNESS_RASTER_HISTORY_DELTA
        || type == LOUDNESS_RASTER_COMBINED_DELTA;
}

inline constexpr bool isHistogramRasterType (int type) noexcept
{
    return type == LOUDNESS_RASTER_HISTOGRAM_LOUDNESS || type == LOUDNESS_RASTER_HISTOGRAM_DELTA
        || type == LOUDNESS_RASTER_COMBINED_LOUDNESS || type == LOUDNESS_RASTER_COMBINED_DELTA;
}

enum RasterOrientation : int
{
    RASTER_ORIENTATION_VERTICAL = 0,
    RASTER_ORIENTATION_HORIZONTAL = 1
};

// The three layout modes share their values: 0 none, 1 auto, 2 the pane's own
// signal only, 3 and 4 that signal over one of the other two.
enum LayoutSourceMode : int
{
    LAYOUT_SOURCE_NONE = 0,
    LAYOUT_SOURCE_AUTO = 1,
    LAYOUT_SOURCE_ONLY = 2,
    LAYOUT_SOURCE_OVER_TARGET = 3,
    LAYOUT_SOURCE_OVER_OUTPUT = 4
};

enum LayoutTargetMode : int
{
    LAYOUT_TARGET_NONE = 0,
    LAYOUT_TARGET_AUTO = 1,
    LAYOUT_TARGET_ONLY = 2,
    LAYOUT_TARGET_OVER_SOURCE = 3,
    LAYOUT_TARGET_OVER_OUTPUT = 4
};

enum LayoutOutputMode : int
{
    LAYOUT_OUTPUT_NONE = 0,
    LAYOUT_OUTPUT_AUTO = 1,
    LAYOUT_OUTPUT_ONLY = 2,
    LAYOUT_OUTPUT_OVER_SOURCE = 3,
    LAYOUT_OUTPUT_OVER_TARGET = 4
};

struct LoudnessRenderContext
{
    LoudnessRenderContext (LoudnessHistory& h, LoudnessSnapshots& s) : history (h), snapshots (s) {}

    LoudnessHistory& history;
    LoudnessSnapshots& snapshots;
    std::array<juce::String, MEASUREMENT_TYPE_COUNT> paneLabels; // written by the layout
    bool delta = false;
    MeasurementType paneType = MEASUREMENT_TYPE_SOURCE;          // written by the layout
    LoudnessWindowType windowType = LOUDNESS_TYPE_MOMENTARY;
    LoudnessRasterType rasterType = LOUDNESS_RASTER_NONE;
};
