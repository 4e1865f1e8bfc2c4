// "Atmos test": an eight-channel 7.1 recording through the whole engine. The
// engine keeps one measurement per channel (one when linked), leaves the
// sounding LFE channel out of the loudness (momentary and short-term) while
// measuring its RMS like any channel's, and with a target window covering
// every level the leveler never acts, so source, target and output measure
// alike.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/LoudnessEnums.h"
#include "measurement/LoudnessTypes.h"

#include <cmath>

namespace
{
constexpr int atmosGroup = 7;
constexpr const char* atmos71_wav = "test/surround-7.1.wav";
constexpr int lfeChannel71 = 3;

} // namespace

void LoudnessTest::startAtmosTests (PluginTests* tests)
{
    for (const int timingMode : { 1, 3, 4 })
        for (const bool channelLink : { true, false })
        {
            const std::string name = std::string ("Atmos (timingMode: ") + EnumTimingModeTexts[(std::size_t) timingMode]
                                   + ", channelLink: " + (channelLink ? "linked" : "unlinked") + ")";
            queueFixtureCase (tests, "Atmos test", name, atmosGroup,
                              [timingMode, channelLink] (LoudnessTest& test) { test.runAtmosTest (timingMode, channelLink); });
        }
}

void LoudnessTest::setLevelerAtRest()
{
    setBool (BoolParam::adaptiveStartup, false, false);
    setBool (BoolParam::adaptiveEdges, false, false);
    setFloat (FloatParam::attack, 0.0f, false);
    setFloat (FloatParam::release, 0.0f, false);
    setInt (IntParam::responseMode, 1, false);     // "Manual"
    setInt (IntParam::sidechainModeV2, 0, false);  // "Disabled"
    setInt (IntParam::lowLevelTypeV3, 0, false);   // "Disabled"
    setInt (IntParam::toleranceMode, 0, false);    // "Dead Zone"
    setFloat (FloatParam::targetLoudnessV2, -40.0f, false);
    setFloat (FloatParam::targetTolerance, 40.0f, false);
}

void LoudnessTest::runAtmosTest (int timingMode, bool channelLink)
{
#define ATMOS_EXPECT(condition, text) LOUDNESS_TEST_EXPECT (condition, text, "runAtmosTest")
    setInt (IntParam::timingModeV3, timingMode, false);
    setBool (BoolParam::channelLink, channelLink, false);
    setLevelerAtRest();

    ATMOS_EXPECT (readFile ({ atmos71_wav, false, 1, 0.0f, 0, true, 0.0f, false, true }), "readFile(atmos71_wav)");

    const auto type = getCurrentLoudnessType();

    TimelineProtector::Lock timelineLock (timeline);

    // The engine measures every channel of the file, linked or not; a linked type reads
    // one measurement of them all.
    const int timelineChannelCount = timelineLock->timeline.getChannelCount();
    ATMOS_EXPECT (timelineChannelCount == 8, "timelineChannelCount == 8");
    ATMOS_EXPECT (isLinkedLoudnessType (type) == channelLink, "isLinkedLoudnessType(type) == channelLink");

    const int channelCount = timelineLock->timeline.getChannelCount (type);
    const int expectedChannelCount = channelLink ? 1 : 8;
    ATMOS_EXPECT (channelCount == expectedChannelCount, "channelCount == expectedChannelCount");

    for (int i = 0; i < channelCount; ++i)
    {
        const float avgSourceMeasurement = averageMeasurements.source[type][i];
        const float avgTargetMeasurement = averageMeasurements.target[type][i];
        const float avgOutputMeasurement = averageMeasurements.output[type][i];

        // The meters give the LFE no loudness, but its RMS is a plain level.
        if (! channelLink && i == lfeChannel71 && loudnessAlgorithmOf (type) != LOUDNESS_ALGORITHM_RMS)
        {
            ATMOS_EXPECT (std::isinf (avgSourceMeasurement), "isinf(avgSourceMeasurement)");
            ATMOS_EXPECT (std::isinf (avgTargetMeasurement), "isinf(avgTargetMeasurement)");
            ATMOS_EXPECT (std::isinf (avgOutputMeasurement), "isinf(avgOutputMeasurement)");
        }
        else
        {
            ATMOS_EXPECT (std::isfinite (avgSourceMeasurement), "std::isfinite(avgSourceMeasurement)");
            ATMOS_EXPECT (std::isfinite (avgTargetMeasurement), "std::isfinite(avgTargetMeasurement)");
            ATMOS_EXPECT (std::isfinite (avgOutputMeasurement), "std::isfinite(avgOutputMeasurement)");
            ATMOS_EXPECT (LoudnessParams::equal (avgSourceMeasurement, avgTargetMeasurement, 1.0f),
                          "LoudnessParams::equal(avgSourceMeasurement, avgTargetMeasurement, 1.0f)");
            ATMOS_EXPECT (LoudnessParams::equal (avgTargetMeasurement, avgOutputMeasurement, 1.0f),
                          "LoudnessParams::equal(avgTargetMeasurement, avgOutputMeasurement, 1.0f)");
        }
    }
#undef ATMOS_EXPECT
}
