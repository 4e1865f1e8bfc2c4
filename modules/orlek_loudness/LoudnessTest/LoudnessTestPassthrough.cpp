// A leveler whose source and target ranges coincide (ratio 1) must leave the
// measured loudness of the output exactly that of the input.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessTypes.h"

#include <cstring>
#include <iomanip>
#include <sstream>

void LoudnessTest::startPassthroughTests (PluginTests* tests)
{
    for (const float blockSize : { 32.0f, 16384.0f })
        for (const float threshold : { 20.0f, -70.0f })
            for (const float ratio : { 1.0f })
                for (const auto loudnessType : EnumLoudnessTypes)
                {
                    std::ostringstream name;
                    name << std::fixed << std::setprecision (2) << "Pass-through (blockSize: " << blockSize
                         << ", threshold: " << threshold << ", ratio: " << ratio
                         << ", loudnessType: " << (int) loudnessType << ")";

                    queueFixtureCase (tests, "Pass-through", name.str(), GROUP_PASSTHROUGH,
                                      [=] (LoudnessTest& test)
                                      { test.runPassthroughTest (blockSize, threshold, ratio, loudnessType); });
                }
}

void LoudnessTest::setDirectLeveler()
{
    setFloat (FloatParam::lowLevelThreshold, 0.0f, false);
    setInt (IntParam::lowLevelTypeV3, 2, false); // "Bypass"
    setInt (IntParam::ballisticsType, 1, false); // "Natural: direct"
    setInt (IntParam::responseMode, 1, false);   // "Manual"
    setBool (BoolParam::adaptiveStartup, false, false);
    setBool (BoolParam::adaptiveEdges, false, false);
}

void LoudnessTest::readPinkNoiseUnchanged (const char* function)
{
    const bool read = readFile ({ "test/pink-noise-5s-stereo.wav", false, 1, 0.0f, 0, true, 0.0f, false, true, true });
    LOUDNESS_TEST_EXPECT (read, "readFileUnchanged(pink_noise_5s)", function);
    LOUDNESS_TEST_EXPECT (unchanged(), "unchanged()", function);
}

void LoudnessTest::runPassthroughTest (float blockSize, float threshold, float ratio, LoudnessWindowType loudnessType)
{
    setFloat (FloatParam::blockSize, blockSize, false);
    setInt (IntParam::loudnessTypeV2, loudnessType, false);

    // The ranges of the type the leveler follows, which the loudness-type
    // parameter does not decide.
    const auto type = getCurrentLoudnessType();
    setSourceMin (threshold, type);
    setSourceMax (0.0f, type);
    setTargetMin (threshold, type);
    setTargetMax (threshold - threshold / ratio, type);
    setFloat (FloatParam::distributionMin, threshold, false);
    setFloat (FloatParam::distributionMax, threshold, false);
    setDirectLeveler();
    readPinkNoiseUnchanged ("runPassthroughTest");

    // The loudness comparison cannot see a change of a few least significant
    // bits; the audio itself must come out delayed and otherwise untouched.
    const int delay = getLatencySamples();
    const int length = (int) m_reader->lengthInSamples;
    bool identical = outputBuffer.getNumChannels() == inputBuffer.getNumChannels()
                  && outputBuffer.getNumSamples() >= length + delay;
    for (int c = 0; identical && c < inputBuffer.getNumChannels(); ++c)
        identical = std::memcmp (outputBuffer.getReadPointer (c, delay), inputBuffer.getReadPointer (c),
                                 sizeof (float) * (size_t) length) == 0;
    LOUDNESS_TEST_EXPECT (identical, "delayed output == input", "runPassthroughTest");
}
