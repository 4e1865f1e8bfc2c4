/*
 * Models a loudness distribution on 0-1 with Boost's distributions and estimates skew-normal
 * parameters from a sample. updateSkew comes before the density is read: it sets the shape and the
 * normaliser that getSkewNormalDensity divides by. The uniform density and the reference fraction
 * read only their own public fields and need no build. fitSkewNormal is static and leaves the
 * model as it is.
 */
#include "LoudnessDistribution.h"

#include <algorithm>
#include <cmath>

#include <boost/math/constants/constants.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/skew_normal.hpp>
#include <boost/math/distributions/uniform.hpp>

LoudnessDistribution::LoudnessDistribution() = default;
LoudnessDistribution::~LoudnessDistribution() = default;

void LoudnessDistribution::clear()
{
    uniformLower = 0.0;
    uniformUpper = 1.0;
    location = 0.5;
    scale = 0.5;
    shape = 0.0;
    lowerCdf = -infinity;
    upperCdf = infinity;
    normaliser = 1.0;
    // No finite skew equals this marker, so the next finite updateSkew rebuilds.
    builtForSkew = -std::numeric_limits<float>::infinity();
    referenceEnabled.fill (false);
    for (auto& list : referencePositions)
        list.clear();
}

bool LoudnessDistribution::updateSkew (float distributionSkew)
{
    // NaN never equals itself, so a NaN argument rebuilds on every call, with shape 0.
    if (distributionSkew == builtForSkew)
        return false;

    builtForSkew = distributionSkew;
    shape = std::isfinite (distributionSkew) ? (double) distributionSkew : 0.0;

    // The mass the distribution puts on 0-1, so the truncated density integrates to 1.
    lowerCdf = getSkewNormalCdf (0.0);
    upperCdf = getSkewNormalCdf (1.0);
    // With shape 0 the bounds lie one scale either side of the location, so the mass is 0.8413 -
    // 0.1587 = 0.6827.
    const double mass = upperCdf - lowerCdf;
    normaliser = mass > 0.0 ? mass : 1.0;
    return true;
}

double LoudnessDistribution::getSkewNormalCdf (double x) const
{
    // NaN and the infinities are answered here, so Boost is only asked about finite x.
    if (std::isnan (x))
        return 0.0;
    if (std::isinf (x))
        return x > 0.0 ? 1.0 : 0.0;

    // Without skew the distribution is the normal one, which needs no Owen's T.
    if (shape == 0.0)
        return boost::math::cdf (boost::math::normal_distribution<double> (location, scale), x);

    return boost::math::cdf (boost::math::skew_normal_distribution<double> (location, scale, shape), x);
}

double LoudnessDistribution::getSkewNormalDensity (double p) const
{
    // Written as a negation so that NaN fails it too.
    if (! (p >= 0.0 && p <= 1.0))
        return 0.0;

    const double density = shape == 0.0
        ? boost::math::pdf (boost::math::normal_distribution<double> (location, scale), p)
        : boost::math::pdf (boost::math::skew_normal_distribution<double> (location, scale, shape), p);

    return density / normaliser;
}

double LoudnessDistribution::getUniformDensity (double p) const
{
    // Empty, reversed or NaN bounds end here; Boost's uniform distribution requires lower < upper.
    if (! (uniformUpper > uniformLower) || ! (p >= uniformLower && p <= uniformUpper))
        return 0.0;

    return boost::math::pdf (boost::math::uniform_distribution<double> (uniformLower, uniformUpper), p);
}

float LoudnessDistribution::getReferenceFraction (LoudnessWindowType type, float x) const
{
    if (type < 0 || type >= LOUDNESS_TYPE_COUNT || ! referenceEnabled[(size_t) type] || std::isnan (x))
        return 0.0f;

    const auto& positions = referencePositions[(size_t) type];
    if (positions.empty())
        return 0.0f;

    // upper_bound needs the list ascending and counts equal positions in: for 0.2, 0.5, 0.5, 0.9
    // and x = 0.5 it gives 3 of 4, so 0.75.
    const auto count = std::upper_bound (positions.begin(), positions.end(), x) - positions.begin();
    return (float) ((double) count / (double) positions.size());
}

std::optional<LoudnessDistribution::SkewNormalParameters> LoudnessDistribution::fitSkewNormal (std::span<const float> values)
{
    using boost::math::constants::pi;

    double count = 0.0;
    double sum = 0.0;
    for (const float v : values)
    {
        if (std::isfinite (v))
        {
            count += 1.0;
            sum += v;
        }
    }

    if (count < 3.0)
        return std::nullopt;

    const double mean = sum / count;
    double m2 = 0.0;
    double m3 = 0.0;
    for (const float v : values)
    {
        if (std::isfinite (v))
        {
            const double d = v - mean;
            m2 += d * d;
            m3 += d * d * d;
        }
    }
    m2 /= count;
    m3 /= count;

    // Without spread the division by m2^1.5 below would have no meaning.
    if (! (m2 > 0.0))
        return std::nullopt;

    // A skew-normal distribution's skewness stays below about 0.9953 in magnitude.
    const double maxSkewness = 0.995;
    // The clamp keeps delta just under 1, so 1 - delta^2 stays positive in the shape.
    const double skewness = std::clamp (m3 / std::pow (m2, 1.5), -maxSkewness, maxSkewness);

    // Invert skewness = (4 - pi) / 2 * (d * sqrt(2/pi))^3 / (1 - 2 d^2 / pi)^1.5 for d.
    const double g = std::pow (std::abs (skewness), 2.0 / 3.0);
    const double k = std::pow ((4.0 - pi<double>()) / 2.0, 2.0 / 3.0);
    const double delta = std::copysign (std::sqrt (pi<double>() / 2.0 * g / (g + k)), skewness);

    SkewNormalParameters result;
    result.shape = delta / std::sqrt (1.0 - delta * delta);
    // Undoes variance = scale^2 * (1 - 2 delta^2 / pi); the location needs this scale. A symmetric
    // sample has delta 0 and gets its own mean and standard deviation.
    result.scale = std::sqrt (m2 / (1.0 - 2.0 * delta * delta / pi<double>()));
    result.location = mean - result.scale * delta * std::sqrt (2.0 / pi<double>());
    return result;
}
