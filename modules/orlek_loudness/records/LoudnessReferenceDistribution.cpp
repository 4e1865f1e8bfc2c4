/*
 * Holds reference values per loudness type and answers what share of them lies at or below a given
 * value, by binary search in the sorted list.
 */
#include "LoudnessReferenceDistribution.h"

#include <algorithm>
#include <cmath>

LoudnessReferenceDistribution::LoudnessReferenceDistribution()
{
    clear();
}

void LoudnessReferenceDistribution::clear()
{
    // clear() keeps the capacity, so an analysis reset allocates nothing new.
    for (auto& list : values)
        list.clear();
    for (auto& list : sortedValues)
        list.clear();

    hasData.fill (false);
    levels.fill (LOUDNESS_MIN);
    ranges.fill (0.0f);
    name.clear();
    description.clear();
    samples.clear();
}

float LoudnessReferenceDistribution::getFractionAtOrBelow (LoudnessWindowType type, float value) const
{
    // A NaN has to be caught here, because upper_bound would run to the end and yield 1.
    if (type < 0 || type >= LOUDNESS_TYPE_COUNT || std::isnan (value))
        return 0.0f;

    const auto& sorted = sortedValues[(size_t) type];
    if (sorted.empty())
        return 0.0f;

    // For -30, -20, -20, -10 and value -20, three entries count, giving 0.75.
    const auto count = std::upper_bound (sorted.begin(), sorted.end(), value) - sorted.begin();
    return (float) ((double) count / (double) sorted.size());
}
