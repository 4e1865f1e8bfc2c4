// A display range of the visualisation: the learned loudness window of the
// adaptive tolerance modes and the target tolerance band, each as given, in
// order and as the four edge values (low, low, high, high) a band is drawn from.
// The visualisation and the interface's bands refresh one per channel and read
// the ranges; an empty learned range is (+inf, -inf).
#pragma once

#include <array>
#include <limits>
#include <span>

class LoudnessParams;

class RangeCache
{
public:
    // A learned loudness window: its centre (LUFS) and width (LU).
    struct LearnedWindow
    {
        float centre = -std::numeric_limits<float>::infinity();
        float width = -std::numeric_limits<float>::infinity();
    };

    // Refreshes both ranges for a channel from the tolerance parameters and the
    // learned windows: the channel's entry of perChannel when it has one, else
    // overall. Only "LRA Scaling" and "Adaptive" have a learned range.
    void update (const LoudnessParams& params, std::span<const LearnedWindow> perChannel,
                 const LearnedWindow& overall, int channel);

    int state = 0;
    float learnedMin = std::numeric_limits<float>::infinity();
    float learnedMax = -std::numeric_limits<float>::infinity();
    float learnedLow = std::numeric_limits<float>::infinity();
    float learnedHigh = -std::numeric_limits<float>::infinity();
    std::array<float, 4> learnedEdges { learnedLow, learnedLow, learnedHigh, learnedHigh };
    float toleranceLow = 0.0f;
    float toleranceHigh = 0.0f;
    float toleranceLower = 0.0f;
    float toleranceUpper = 0.0f;
    std::array<float, 4> toleranceEdges {};
};
