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

    // A block that has begun holds the context and wants the timeline next. This thread
    // stands in for it: it holds the context, answers the analysis's request for a copy of
    // the context as blocks do, and then stops, so that the analysis restarts its learn
    // window itself. Doing so, the analysis must give the timeline back without the
    // context: one that waited for the context while holding the timeline would hold it
    // for as long as this thread holds the context (a deadlock if this thread waited for
    // the timeline as a block does; it tries instead, for far longer than a restart takes).
    bool orderKept = true;
    {
        using Clock = std::chrono::steady_clock;
        const auto blockEndsNow = [this]
        { lastBlockEnd.store ((std::int64_t) Clock::now().time_since_epoch().count(), std::memory_order_release); };

        Context::Lock contextLock (context);
        blockEndsNow();

        std::atomic<bool> done { false };
        bool runAnalyzed = false;
        std::thread analysis ([this, &buffer, &done, &runAnalyzed]
                              {
                                  runAnalyzed = fastAnalyze (buffer);
                                  done.store (true);
                              });

        const auto giveUp = Clock::now() + std::chrono::seconds (20);
        while (! done.load() && contextCopyState.load() != 1 && Clock::now() < giveUp)
        {
            blockEndsNow();
            std::this_thread::yield();
        }

        if (contextCopyState.load() == 1)
        {
            analysisContextCopy.inputChannelCount = contextLock->inputChannelCount;
            analysisContextCopy.processingDelaySamples = contextLock->processingDelaySamples;
            analysisContextCopy.detectorEQParams = getMeterDetectorEQParams (*contextLock);
            contextCopyState.store (2);
        }

        while (! done.load() && learnRestartState.load() != learnRestartAsked && Clock::now() < giveUp)
            std::this_thread::yield();

        const auto waitUntil = Clock::now() + std::chrono::seconds (20);
        bool timelineKept = true;
        while (timelineKept && Clock::now() < waitUntil)
        {
            timelineKept = ! done.load()
                        && ! (learnRestartState.load() == learnRestartIdle
                              && TimelineProtector::Lock (timeline, std::try_to_lock).ownsLock());
            std::this_thread::yield();
        }
        orderKept = ! timelineKept;

        contextLock.unlock();
        analysis.join();
        analyzed = analyzed && runAnalyzed;
    }

    LOUDNESS_TEST_EXPECT_REPOSITORY (orderKept, "orderKept", "runToleranceAnalysisLockOrderTest");
    LOUDNESS_TEST_EXPECT_REPOSITORY (analyzed, "analyzed", "runToleranceAnalysisLockOrderTest");
}
