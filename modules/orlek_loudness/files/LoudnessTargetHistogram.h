// Builds the target histograms of a freshly analysed file: for each loudness
// type and channel, the source histogram the analysis filled is mapped onto the
// target range (target loudness +- tolerance) in the shape the distribution
// type selects (uniform, skew-normal, the reference distribution or the
// source's own), with the bins below and above the range handled by the
// low-level type and shifted with the source range. The file loader runs it
// under the engine's history mutex after the analysis.
#pragma once

class LoudnessHistograms;
class LoudnessParams;
class LoudnessReferenceDistribution;

class LoudnessTargetHistogram
{
public:
    static void generate (LoudnessHistograms& histograms, const LoudnessParams& params,
                          const LoudnessReferenceDistribution* reference);

    // The skew-normal density (location 0.5, scale 0.5) at p, divided by the
    // normaliser of its shape.
    static double skewNormalWeight (double p, double shape);
};
