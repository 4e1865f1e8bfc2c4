// A reference loudness distribution per loudness type: the values an analysis
// of reference material found, in arrival order and sorted, with a level and a
// range per type and two texts naming where the data came from. The engine owns
// two (the analysis reset clears the first in place, the capture code the
// second); the file analysis fills them and looks values up in the sorted lists.
#pragma once

#include <array>
#include <vector>

#include <juce_core/juce_core.h>

#include "measurement/LoudnessTypes.h"

class LoudnessReferenceDistribution
{
public:
    LoudnessReferenceDistribution();

    // Empties every list and both texts, clears the flags, sets every level to
    // -70 and every range to 0.
    void clear();

    // The fraction (0-1) of a type's sorted values at or below value; 0 for a
    // type without data or outside 0 ... 11.
    float getFractionAtOrBelow (LoudnessWindowType type, float value) const;

    std::array<std::vector<float>, LOUDNESS_TYPE_COUNT> values;       // as the analysis produced them
    std::array<std::vector<float>, LOUDNESS_TYPE_COUNT> sortedValues; // ascending
    std::array<bool, LOUDNESS_TYPE_COUNT> hasData {};
    std::array<float, LOUDNESS_TYPE_COUNT> levels {};
    std::array<float, LOUDNESS_TYPE_COUNT> ranges {};
    juce::String name;
    juce::String description;
    std::vector<float> samples;
};
