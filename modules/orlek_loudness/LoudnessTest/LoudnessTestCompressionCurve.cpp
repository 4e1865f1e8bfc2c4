#include "LoudnessTest/LoudnessTest.h"

void LoudnessTest::startCompressionCurveTests (PluginTests* tests)
{
    const std::string group = "Compression curve test";

    queueFixtureCase (tests, group, "Compression-curve (leveler core)", GROUP_COMPRESSION_CURVE,
                      [] (LoudnessTest& test) { test.runCompressionCurveTest (LOUDNESS_TYPE_MOMENTARY); });

    queueFixtureCase (tests, group, "Tolerance: analysis learns in processing's lock order", GROUP_COMPRESSION_CURVE,
                      [] (LoudnessTest& test) { test.runToleranceAnalysisLockOrderTest(); });
}
