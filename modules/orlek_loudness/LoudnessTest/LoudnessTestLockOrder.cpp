// The case "Tolerance: analysis learns in processing's lock order": the offline
// analysis, which also learns the tolerance windows, takes the processing
// context before the timeline, as block processing does, so a thread holding
// the context never finds the timeline taken by a waiting analysis.
#include "LoudnessTest/LoudnessTest.h"

#include <atomic>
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

    // While analyses run, this thread takes the locks as processing does, the context
    // first and then the timeline, and holds the context most of the time. An analysis
    // step that takes the context while it holds the timeline would keep the timeline
    // from this thread for as long as it holds the context: a deadlock if this thread
    // blocked. It tries instead and, after a wait no step of an analysis comes near,
    // gives the context up and fails.
    bool orderKept = true;
    for (int run = 0; run < 4 && orderKept; ++run)
    {
        std::atomic<bool> done { false };
        bool runAnalyzed = false;
        std::thread analysis ([this, &buffer, &done, &runAnalyzed]
                              {
                                  runAnalyzed = fastAnalyze (buffer);
                                  done.store (true);
                              });

        while (! done.load() && orderKept)
        {
            {
                // The context for 2 ms, and on past that until the timeline was seen free.
                Context::Lock contextLock (context);
                const auto start = std::chrono::steady_clock::now();
                bool timelineSeen = false;

                while (! done.load())
                {
                    timelineSeen = TimelineProtector::Lock (timeline, std::try_to_lock).ownsLock() || timelineSeen;
                    const auto held = std::chrono::steady_clock::now() - start;
                    if (timelineSeen && held >= std::chrono::milliseconds (2))
                        break;

                    if (! timelineSeen && held > std::chrono::seconds (20))
                    {
                        orderKept = false;
                        break;
                    }
                }
            }

            // The analysis's own turns at the context.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        analysis.join();
        analyzed = analyzed && runAnalyzed;
    }

    LOUDNESS_TEST_EXPECT_REPOSITORY (orderKept, "orderKept", "runToleranceAnalysisLockOrderTest");
    LOUDNESS_TEST_EXPECT_REPOSITORY (analyzed, "analyzed", "runToleranceAnalysisLockOrderTest");
}
