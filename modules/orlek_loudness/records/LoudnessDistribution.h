// The engine's model of the target loudness distribution over the normalised
// target range 0-1: a uniform part, a skew-normal part (location 0.5, scale 0.5,
// shape from the float parameter distributionSkew) truncated to 0-1, and per
// loudness type an optional sorted list of reference positions. The file
// analysis rebuilds the skew-normal part when distributionSkew changes and reads
// the densities when it shapes a target histogram; the interface shows it.
//
// Also fits a skew-normal distribution to a sample of loudness values, by the
// method of moments.
#pragma once

#include "interface/LoudnessInterfaceObserver.h"

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "measurement/LoudnessTypes.h"

class LoudnessDistribution : public LoudnessInterfaceObserver
{
public:
    struct SkewNormalParameters
    {
        double location = 0.0;
        double scale = 1.0;
        double shape = 0.0;
    };

    LoudnessDistribution();
    ~LoudnessDistribution() override;

    // Back to the initial model: uniform 0-1, skew-normal (0.5, 0.5, 0) not yet
    // built for any distributionSkew, no reference lists.
    void clear();

    // Rebuilds the skew-normal part for a distributionSkew value when it differs
    // from the one the model was last built for; a non-finite value gives shape 0.
    // Returns whether it rebuilt.
    bool updateSkew (float distributionSkew);

    // The skew-normal density at p, truncated to 0-1 and normalised so that it
    // integrates to 1 there; 0 outside.
    double getSkewNormalDensity (double p) const;

    // The skew-normal distribution function at x (not truncated).
    double getSkewNormalCdf (double x) const;

    // The uniform density at p: 1 / (upper - lower) inside the bounds, else 0.
    double getUniformDensity (double p) const;

    // The fraction (0-1) of a type's reference positions at or below x; 0 when the
    // type's list is disabled or empty.
    float getReferenceFraction (LoudnessWindowType type, float x) const;

    // Method-of-moments fit of the finite values; none for fewer than three
    // finite values or no spread. The sample skewness is limited to what a
    // skew-normal distribution can reach.
    static std::optional<SkewNormalParameters> fitSkewNormal (std::span<const float> values);

    static constexpr double infinity = std::numeric_limits<double>::infinity();

    double uniformLower = 0.0;
    double uniformUpper = 1.0;
    double location = 0.5;
    double scale = 0.5;
    double shape = 0.0;
    double lowerCdf = -infinity; // distribution function at 0, once built
    double upperCdf = infinity;  // distribution function at 1, once built
    double normaliser = 1.0;     // probability mass inside 0-1
    float builtForSkew = -std::numeric_limits<float>::infinity(); // -inf: not built yet
    std::array<bool, LOUDNESS_TYPE_COUNT> referenceEnabled {};
    std::array<std::vector<float>, LOUDNESS_TYPE_COUNT> referencePositions; // ascending, 0-1
};
