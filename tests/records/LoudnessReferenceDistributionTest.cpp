/*
 * Checks the reference distribution's empty state, its fraction lookup and that clear returns to
 * that empty state. The single test reads the defaults, fills one loudness type by hand, queries
 * it and then clears it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "records/LoudnessReferenceDistribution.h"

namespace loudness_reference_distribution_test
{
TEST (LoudnessReferenceDistribution, ClearRestoresTheEmptyReference)
{
    LoudnessReferenceDistribution d;
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
    {
        EXPECT_TRUE (d.values[(size_t) t].empty());
        EXPECT_FALSE (d.hasData[(size_t) t]);
        EXPECT_EQ (d.levels[(size_t) t], -70.0f);
        EXPECT_EQ (d.ranges[(size_t) t], 0.0f);
    }

    // Index 2 is the RMS type that the queries below name. The sorted copy has to be filled
    // separately, in ascending order.
    d.values[2] = { -20.0f, -30.0f };
    d.sortedValues[2] = { -30.0f, -20.0f };
    d.hasData[2] = true;
    d.levels[2] = -23.0f;
    d.ranges[2] = 7.0f;
    d.name = "reference";
    d.description = "a file";
    d.samples = { 1.0f };

    // One of the two values lies at or below -25, giving 0.5. The bound is inclusive, so -20 gives
    // 1. NaN gives 0, as does a type without data.
    EXPECT_EQ (d.getFractionAtOrBelow (LOUDNESS_TYPE_RMS, -25.0f), 0.5f);
    EXPECT_EQ (d.getFractionAtOrBelow (LOUDNESS_TYPE_RMS, -20.0f), 1.0f);
    EXPECT_EQ (d.getFractionAtOrBelow (LOUDNESS_TYPE_RMS, std::nanf ("")), 0.0f);
    EXPECT_EQ (d.getFractionAtOrBelow (LOUDNESS_TYPE_ALL, -20.0f), 0.0f);

    d.clear();
    EXPECT_TRUE (d.values[2].empty());
    EXPECT_TRUE (d.sortedValues[2].empty());
    EXPECT_FALSE (d.hasData[2]);
    EXPECT_EQ (d.levels[2], -70.0f);
    EXPECT_EQ (d.ranges[2], 0.0f);
    EXPECT_TRUE (d.name.isEmpty());
    EXPECT_TRUE (d.description.isEmpty());
    EXPECT_TRUE (d.samples.empty());
    EXPECT_EQ (d.getFractionAtOrBelow (LOUDNESS_TYPE_RMS, -20.0f), 0.0f);
}
} // namespace loudness_reference_distribution_test
