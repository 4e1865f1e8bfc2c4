/*
 * Checks the gain ramp sample by sample: startRamp() takes a step in decibels and a number of
 * steps, and process() applies the moving level to a block. The decibel and loudness forms may
 * differ in the level that means unity, but not in the gain they produce.
 */
#include "dsp/PluginRampProcessor.h"
#include "engine/LoudnessContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace plugin_ramp_processor_test
{
TEST (PluginRampProcessorTest, EachSampleCarriesOneMoreStepAndItsGainInBothForms)
{
    PluginRampProcessor decibels;
    LoudnessRampProcessor loudness;
    const std::vector<float> in { 1.0f, 1.0f, 1.0f, 1.0f };
    std::vector<float> out (4);

    for (PluginRampProcessor* processor : { &decibels, static_cast<PluginRampProcessor*> (&loudness) })
    {
        const float unity = processor->getUnityLevel();
        // Four steps of -1.5 dB end at -6 dB. The first sample already carries one step, a gain of
        // about 0.841, and the fourth about 0.501.
        processor->startRamp (-1.5f, 4);
        EXPECT_EQ (processor->getTarget(), -6.0f + unity);
        processor->process (in.data(), out.data(), 4);
        EXPECT_EQ (processor->getLevel(), -6.0f + unity);

        // Both forms give the same gain for the same distance from unity.
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR (out[(std::size_t) n], std::pow (10.0f, -1.5f * (float) (n + 1) / 20.0f), 1e-6f) << n;
    }
}

TEST (PluginRampProcessorTest, ARampStopsAtItsTargetAndNoRampCopiesTheBlock)
{
    PluginRampProcessor processor;
    const std::vector<float> in { 0.5f, -0.25f, 2.0f };
    std::vector<float> out (3);

    processor.process (in.data(), out.data(), 3);
    EXPECT_EQ (out, in);
    EXPECT_EQ (processor.getLevel(), 0.0f);

    // A step that would pass the target within the block is held at it.
    processor.startRamp (2.0f, 1);
    // One step reaches the target of 2 dB; without the hold, three samples would carry the level
    // to 6.
    processor.process (in.data(), out.data(), 3);
    EXPECT_EQ (processor.getLevel(), 2.0f);

    // Minus infinity is silence.
    processor.reset();
    processor.startRamp (-std::numeric_limits<float>::infinity(), 3);
    processor.process (in.data(), out.data(), 3);
    EXPECT_EQ (out, (std::vector<float> { 0.0f, 0.0f, 0.0f }));
}
} // namespace plugin_ramp_processor_test
