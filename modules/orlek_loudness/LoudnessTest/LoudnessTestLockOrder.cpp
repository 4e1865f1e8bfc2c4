// The case "Tolerance: analysis learns in processing's lock order": the offline
// analysis, which also learns the tolerance windows, takes the processing
// context before the timeline, as block processing does, so a thread holding
// the context never finds the timeline taken by a waiting analysis.
#include "LoudnessTest/LoudnessTest.h"

#include <chrono>
#include <cmath>
#include <thread>

void LoudnessTest::runToleranceAnalysisLockOrderTest()
{
    constexpr double sampleRate = 48000.0;

    setCurrentSampleRate ((float) sampleRate);
    setInt (IntParam::blockSizeUnits, TIME_UNITS_MS, false);
    setFloat (FloatParam::blockSizeMs, 10.0f, false);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, false);

    updatePlayback (sampleRate, 480, 1, 1);
    setLatencyBpm (getRealtimeBpm());
    {
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 1, 1, sampleRate, true);
    }

    // Four seconds of a 997 Hz sine at -20 dBFS peak.
    juce::AudioBuffer<float> buffer (1, 192000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.1f * std::sin ((float) i * 6264.3359375f / 48000.0f));

    bool analyzed = false;
    bool timelineFree = false;
    {
        Context::Lock contextLock (context);
        std::thread analysis ([this, &buffer, &analyzed] { analyzed = fastAnalyze (buffer); });

        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        {
            TimelineProtector::Lock timelineLock (timeline, std::try_to_lock);
            timelineFree = timelineLock.ownsLock();
        }

        contextLock.unlock();
        analysis.join();
    }

    LOUDNESS_TEST_EXPECT_REPOSITORY (timelineFree, "timelineFree", "runToleranceAnalysisLockOrderTest");
    LOUDNESS_TEST_EXPECT_REPOSITORY (analyzed, "analyzed", "runToleranceAnalysisLockOrderTest");
}
