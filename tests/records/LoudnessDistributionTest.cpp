/*
 * Checks the LoudnessDistribution model from its unbuilt defaults, through building for a skew
 * value, to its density, cumulative and reference queries, and separately the fit that turns a
 * list of loudness values into location, scale and shape. Two helpers supply independent evidence:
 * one integrates the density numerically, the other draws seeded random samples whose true
 * parameters are known. updateSkew runs before the density is integrated, since it sets the shape
 * and the normaliser that the density depends on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "records/LoudnessDistribution.h"

namespace loudness_distribution_test
{
namespace
{
// The truncated density integrated over 0-1 by Simpson's rule.
double integrateOverUnit (const LoudnessDistribution& d)
{
    // Simpson's rule needs an even number of intervals; interior points weigh 4 when odd and 2
    // when even, and the two end points weigh 1.
    const int n = 2000;
    const double h = 1.0 / n;
    double sum = d.getSkewNormalDensity (0.0) + d.getSkewNormalDensity (1.0);
    for (int i = 1; i < n; ++i)
        sum += d.getSkewNormalDensity (i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

// Skew-normal draws: location + scale * (delta * |u0| + sqrt(1 - delta^2) * u1).
std::vector<float> skewNormalSample (double location, double scale, double shape, int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> standard;
    // Delta stays within -1 and 1, so the square root below is real. Shape 3 gives 3 / sqrt (10),
    // about 0.949; shape 0 gives 0 and leaves a plain normal draw.
    const double delta = shape / std::sqrt (1.0 + shape * shape);
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
    {
        // Drawn in separate statements because the order of two draws inside one expression would
        // be unspecified, and samples could then differ between compilers.
        const double u0 = standard (random);
        const double u1 = standard (random);
        values.push_back ((float) (location + scale * (delta * std::abs (u0) + std::sqrt (1.0 - delta * delta) * u1)));
    }
    return values;
}
} // namespace

TEST (LoudnessDistribution, StartsAsTheUnbuiltDefaultModel)
{
    LoudnessDistribution d;
    EXPECT_EQ (d.uniformLower, 0.0);
    EXPECT_EQ (d.uniformUpper, 1.0);
    EXPECT_EQ (d.location, 0.5);
    EXPECT_EQ (d.scale, 0.5);
    EXPECT_EQ (d.shape, 0.0);
    EXPECT_EQ (d.lowerCdf, -std::numeric_limits<double>::infinity());
    EXPECT_EQ (d.upperCdf, std::numeric_limits<double>::infinity());
    EXPECT_EQ (d.normaliser, 1.0);
    // Negative infinity marks a model that is not built yet, so even a first updateSkew (0.0f)
    // counts as a change.
    EXPECT_EQ (d.builtForSkew, -std::numeric_limits<float>::infinity());
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        EXPECT_FALSE (d.referenceEnabled[(size_t) t]);

    d.updateSkew (2.0f);
    d.referenceEnabled[3] = true;
    d.referencePositions[3] = { 0.5f };
    d.clear();
    EXPECT_EQ (d.builtForSkew, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (d.shape, 0.0);
    EXPECT_FALSE (d.referenceEnabled[3]);
    EXPECT_TRUE (d.referencePositions[3].empty());
}

TEST (LoudnessDistribution, TruncatedSkewNormalIntegratesToOne)
{
    struct Case
    {
        float skew;
        double shape;
    };
    // Infinite and NaN skews are accepted as a change but build the symmetric shape 0.
    for (const auto& c : { Case { 0.0f, 0.0 }, Case { -4.0f, -4.0 }, Case { 2.5f, 2.5 }, Case { 40.0f, 40.0 },
                           Case { std::numeric_limits<float>::infinity(), 0.0 }, Case { std::nanf (""), 0.0 } })
    {
        SCOPED_TRACE (c.skew);
        LoudnessDistribution d;
        EXPECT_TRUE (d.updateSkew (c.skew));
        EXPECT_EQ (d.shape, c.shape);
        // The normaliser is the mass the untruncated curve has inside 0-1. For shape 0 that is one
        // scale each side of the centre, about 0.683, and dividing by it brings the integral to 1.
        EXPECT_NEAR (d.upperCdf - d.lowerCdf, d.normaliser, 1e-12);
        EXPECT_NEAR (integrateOverUnit (d), 1.0, 1e-6);
        EXPECT_EQ (d.getSkewNormalDensity (-0.01), 0.0);
        EXPECT_EQ (d.getSkewNormalDensity (1.01), 0.0);
    }

    // Rebuilt only when the value changes.
    LoudnessDistribution d;
    EXPECT_TRUE (d.updateSkew (1.0f));
    EXPECT_FALSE (d.updateSkew (1.0f));
    EXPECT_TRUE (d.updateSkew (-1.0f));

    // Without skew it is the normal distribution around 0.5.
    EXPECT_TRUE (d.updateSkew (0.0f));
    EXPECT_NEAR (d.getSkewNormalCdf (0.5), 0.5, 1e-12);
    // (1.0 - 0.5) / 0.5 is one standard deviation; a result below 1 shows that this function is
    // not truncated at the upper end.
    EXPECT_NEAR (d.getSkewNormalCdf (1.0), 0.841344746, 1e-9);
    // A positive shape moves mass upwards.
    d.updateSkew (3.0f);
    EXPECT_LT (d.getSkewNormalCdf (0.5), 0.5);
}

TEST (LoudnessDistribution, UniformAndReferenceDensities)
{
    LoudnessDistribution d;
    EXPECT_EQ (d.getUniformDensity (0.0), 1.0);
    EXPECT_EQ (d.getUniformDensity (0.7), 1.0);
    EXPECT_EQ (d.getUniformDensity (1.2), 0.0);
    d.uniformLower = 0.25;
    d.uniformUpper = 0.75;
    EXPECT_EQ (d.getUniformDensity (0.5), 2.0);
    d.uniformUpper = 0.25;
    EXPECT_EQ (d.getUniformDensity (0.25), 0.0);

    d.referencePositions[LOUDNESS_TYPE_SHORT_TERM] = { 0.1f, 0.2f, 0.2f, 0.9f };
    EXPECT_EQ (d.getReferenceFraction (LOUDNESS_TYPE_SHORT_TERM, 0.5f), 0.0f); // not enabled
    d.referenceEnabled[LOUDNESS_TYPE_SHORT_TERM] = true;
    // Values equal to the query count: 0.1, 0.2 and 0.2 are three of four, so 0.75.
    EXPECT_EQ (d.getReferenceFraction (LOUDNESS_TYPE_SHORT_TERM, 0.2f), 0.75f);
    EXPECT_EQ (d.getReferenceFraction (LOUDNESS_TYPE_SHORT_TERM, 0.05f), 0.0f);
    EXPECT_EQ (d.getReferenceFraction (LOUDNESS_TYPE_SHORT_TERM, 1.0f), 1.0f);
    EXPECT_EQ (d.getReferenceFraction (LOUDNESS_TYPE_ALL, 1.0f), 0.0f);
}

TEST (LoudnessDistribution, FitRecoversSkewNormalParameters)
{
    struct Case
    {
        double location, scale, shape, shapeTolerance;
    };
    const Case cases[] = {
        { -23.0, 4.0, 3.0, 0.4 },
        { -16.0, 2.0, 0.0, 0.25 },
        { -30.0, 6.0, -2.0, 0.3 },
    };
    unsigned seed = 11;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shape);
        auto sample = skewNormalSample (c.location, c.scale, c.shape, 200000, seed++);
        sample.push_back (-std::numeric_limits<float>::infinity()); // silence is left out
        const auto fit = LoudnessDistribution::fitSkewNormal (sample);
        ASSERT_TRUE (fit.has_value());
        EXPECT_NEAR (fit->location, c.location, 0.15 * c.scale); // moments trade location against shape near 0
        EXPECT_NEAR (fit->scale, c.scale, 0.05 * c.scale);
        EXPECT_NEAR (fit->shape, c.shape, c.shapeTolerance);
    }

    EXPECT_FALSE (LoudnessDistribution::fitSkewNormal (std::vector<float> { -20.0f, -21.0f }).has_value());
    EXPECT_FALSE (LoudnessDistribution::fitSkewNormal (std::vector<float> (10, -20.0f)).has_value());

    // Skewness beyond a skew-normal's reach still gives a finite fit.
    std::vector<float> extreme (1000, -40.0f);
    extreme.push_back (0.0f);
    const auto fit = LoudnessDistribution::fitSkewNormal (extreme);
    ASSERT_TRUE (fit.has_value());
    EXPECT_TRUE (std::isfinite (fit->shape) && fit->shape > 0.0);
}
} // namespace loudness_distribution_test
