// "RampProcessor": the engine's ramp processors by themselves, on synthetic
// blocks of one block size: no ramp passes the block through, and each of six
// slopes ends the block exactly on its target and gives each sample the gain of
// its level, in decibels and in loudness units.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/LoudnessContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>


void LoudnessTest::startRampProcessorTests (PluginTests* tests)
{
    for (const int blockSize : { 44, 32, 16384 })
        tests->queueTest ("RampProcessor", "RampProcessorTest (blockSize: " + std::to_string (blockSize) + ")", [blockSize]
        {
            LoudnessTest fixture (GROUP_RAMP_PROCESSOR);
            fixture.runRampProcessorTest (blockSize);
        });
}

void LoudnessTest::runRampProcessorTest (int blockSize)
{
    const int n = blockSize;
    const float s1 = -1.0f / (float) n;
    const float steps[] = { 0.0f, s1, s1 * 0.5f, s1 * 0.25f, s1 * 2.0f, s1 * 4.0f };

    for (int pass = 0; pass < 100; ++pass)
    {
        const std::vector<float> src ((std::size_t) n, 1.0f);
        std::vector<float> rmp ((std::size_t) n, -std::numeric_limits<float>::infinity());

        PluginRampProcessor decibels;
        LoudnessRampProcessor loudness;
        PluginRampProcessor* const processors[] = { &decibels, &loudness };

        for (PluginRampProcessor* processor : processors)
        {
            processor->process (src.data(), rmp.data(), n);

            for (std::size_t i = 0; i < (std::size_t) n; ++i)
                PluginTest::expect (src[i] == rmp[i], "src[i] == rmp[i]", sourceName, __LINE__, "runRampProcessorTest");
        }

        for (PluginRampProcessor* processor : processors)
        {
            const bool inLoudness = processor == &loudness;
            for (const float step : steps)
            {
                processor->reset();
                const float unity = processor->getUnityLevel();
                const float targetLoud = step * (float) n + unity;
                processor->startRamp (step, n);
                processor->process (src.data(), rmp.data(), n);
                const float rmpOutLoudness = processor->getLevel();

                PluginTest::expect (rmpOutLoudness == targetLoud, "rmpOutLoudness == targetLoud", sourceName, __LINE__,
                                    "runRampProcessorTest");

                // What the ramp did to the block: sample i carries i + 1 steps, and its gain
                // is that level's by the processor's law.
                for (std::size_t i = 0; i < (std::size_t) n; ++i)
                {
                    const double rampLevel = std::max ((double) step * (double) (i + 1), (double) step * n) + unity;
                    const double rampGain = inLoudness ? std::sqrt (std::pow (10.0, (rampLevel + 0.691) / 10.0))
                                                       : std::pow (10.0, rampLevel / 20.0);
                    PluginTest::expect (std::abs (rmp[i] - rampGain) <= 0.0001 * rampGain, "std::abs(rmp[i] - rampGain) <= 0.0001 * rampGain",
                                        sourceName, __LINE__, "runRampProcessorTest");
                }
            }
        }
    }
}
