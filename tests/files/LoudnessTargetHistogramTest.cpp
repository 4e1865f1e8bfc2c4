// The target histogram made from an analysed source histogram: the uniform and
// skew-normal shapes spread the source count over the target range, the
// source shape keeps the count exactly, and the bins outside the range follow
// the low-level type and the source range.
#include "files/LoudnessTargetHistogram.h"

#include "engine/Loudness.h"
#include "records/LoudnessHistograms.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

namespace loudness_target_histogram_test
{
namespace
{
struct TargetFixture : ::testing::Test
{
    void SetUp() override
    {
        histograms.initialize (1, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
        engine.setFloat (FloatParam::targetLoudnessV2, -20.0f);
        engine.setFloat (FloatParam::targetTolerance, 2.0f);
        engine.setFloat (FloatParam::sourceMinLUFS, -60.0f);
        engine.setFloat (FloatParam::sourceMaxLUFS, 0.0f);
        engine.setInt (IntParam::lowLevelTypeV3, 1);

        // A source spread over -40 ... -10 LUFS.
        for (int i = 0; i < 3000; ++i)
            histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -40.0f + 0.01f * (float) i);
    }

    long long targetSum (float from, float to)
    {
        const auto& counts = histograms.getHistogramCounts (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET);
        long long sum = 0;
        for (int k = histograms.getBucketIndex (from); k < histograms.getBucketIndex (to); ++k)
            sum += counts[(size_t) k];
        return sum;
    }

    int targetAt (float value)
    {
        return histograms.getHistogramCounts (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET)[(size_t) histograms.getBucketIndex (value)];
    }

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-target-histogram-test" };
    Loudness engine { storage };
    LoudnessHistograms histograms;
};
} // namespace

TEST_F (TargetFixture, UniformSpreadsTheSourceCountEvenlyOverTheTargetRange)
{
    engine.setInt (IntParam::distributionType, 0);
    LoudnessTargetHistogram::generate (histograms, engine, nullptr);

    // 3000 values over the 400 bins of -22 ... -18: 7 each (7.5 truncated).
    EXPECT_EQ (targetAt (-21.995f), 7);
    EXPECT_EQ (targetAt (-18.02f), 7);
    EXPECT_EQ (targetAt (-18.0f), 0);
    EXPECT_EQ (targetSum (-22.0f, -18.0f), 400 * 7);
    EXPECT_EQ (targetSum (-70.0f, -22.0f), 0); // low-level "Hold": nothing below
}

TEST_F (TargetFixture, SourceShapeKeepsTheCountExactly)
{
    engine.setInt (IntParam::distributionType, 3);
    LoudnessTargetHistogram::generate (histograms, engine, nullptr);
    EXPECT_EQ (targetSum (-22.0f, -18.0f), 3000);
}

TEST_F (TargetFixture, SkewNormalIsSymmetricWithoutSkewAndLeansWithIt)
{
    engine.setInt (IntParam::distributionType, 1);
    engine.setFloat (FloatParam::distributionSkew, 0.0f);
    LoudnessTargetHistogram::generate (histograms, engine, nullptr);
    EXPECT_EQ (targetAt (-21.0f), targetAt (-19.0f));
    EXPECT_GT (targetAt (-20.0f), targetAt (-21.0f));

    EXPECT_GT (LoudnessTargetHistogram::skewNormalWeight (0.75, 3.0), LoudnessTargetHistogram::skewNormalWeight (0.25, 3.0));
    EXPECT_NEAR (LoudnessTargetHistogram::skewNormalWeight (0.25, 0.0), LoudnessTargetHistogram::skewNormalWeight (0.75, 0.0), 1.0e-12);
}

TEST_F (TargetFixture, LowLevelDisabledMovesWhatLiesBelowTheSourceRangeBelowTheTarget)
{
    // Below the source range's bottom (-60), 38 LU under the target range's (-22).
    for (int i = 0; i < 10; ++i)
        histograms.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -65.0f);

    engine.setInt (IntParam::distributionType, 0);
    engine.setInt (IntParam::lowLevelTypeV3, 0);
    LoudnessTargetHistogram::generate (histograms, engine, nullptr);
    EXPECT_EQ (targetSum (-70.0f, -22.0f), 10);
    EXPECT_EQ (targetAt (-27.0f), 10);
}
} // namespace loudness_target_histogram_test
