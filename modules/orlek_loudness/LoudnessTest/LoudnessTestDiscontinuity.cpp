// The group "Discontinuity": start-up bypass of the engine's own stream.
#include "LoudnessTest/LoudnessTest.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
constexpr const char* sourceName = "orlek_loudness/LoudnessTest/LoudnessTest";
constexpr int bypassBlockSize = 512;

// A -6 dBFS sine of period 48 samples from sample start on, silence before.
float bypassFixtureSample (long long n, long long start)
{
    if (n < start)
        return 0.0f;

    return 0.5011872f * std::sin ((float) (n % 48) * 6.2831855f / 48.0f);
}
} // namespace

void LoudnessTest::startDiscontinuityTests (PluginTests* tests)
{
    for (const bool delayed : { false, true })
        tests->queueTest ("Discontinuity", delayed ? "Startup bypass (delayed signal)" : "Startup bypass", [delayed]
        {
            for (const bool bypass : { false, true })
            {
                LoudnessTest fixture (GROUP_DISCONTINUITY);
                fixture.runStartupBypassTest (bypass, delayed);
            }
        });
}

int LoudnessTest::getContextLatencySamples()
{
    const Context::Lock lock (context);
    return lock->processingDelaySamples + lock->extraLatency;
}

void LoudnessTest::runStartupBypassTest (bool bypass, bool delayed)
{
    const float fs = getCurrentSampleRate();

    // The leveler takes a new gain at once after a reset or a discontinuity.
    jumpFlag = true;

    setFloat (FloatParam::attack, 0.5f * fs, false);
    setFloat (FloatParam::release, 0.5f * fs, false);
    setSidechain (false);
    setInt (IntParam::outputType, bypass ? 1 : 0, false);

    updatePlayback (fs, bypassBlockSize, 2, 2);
    updateChannelSet (juce::AudioChannelSet::stereo());

    const int latency = getContextLatencySamples();
    const long long total = latency + (long long) (3.0f * fs);
    const long long start = delayed ? (long long) fs : 0;

    juce::AudioBuffer<float> block (2, bypassBlockSize);
    juce::AudioBuffer<float> sidechain (2, bypassBlockSize);
    float largestError = 0.0f;

    for (long long b = 0; b < total; b += bypassBlockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < bypassBlockSize; ++j)
            {
                const float x = bypassFixtureSample (b + j, start);
                block.setSample (c, j, x);
                sidechain.setSample (c, j, x);
            }

        processBlockImpl<float> (context, true, 2, 2, block, sidechain, block, b, false);

        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < bypassBlockSize; ++j)
            {
                const long long m = b - latency + j;
                const float expected = m < start ? 0.0f : bypassFixtureSample (m, start);
                largestError = std::max (largestError, std::abs (block.getSample (c, j) - expected));
            }
    }

    char error[64];
    std::snprintf (error, sizeof (error), "%.6f", (double) largestError);
    std::string message = std::string ("Gainwright") + (delayed ? " delayed" : "") + " max null error " + error;

    if (bypass)
    {
        message += "; bypass must pass the input through from the first audible sample";
        PluginTest::expect (largestError <= 1e-6f, message.c_str(), sourceName, __LINE__, "runStartupBypassTest");
    }
    else
    {
        message += "; processing must change the fixture for the bypass check to mean anything";
        PluginTest::expect (largestError > 0.001f, message.c_str(), sourceName, __LINE__, "runStartupBypassTest");
    }
}
