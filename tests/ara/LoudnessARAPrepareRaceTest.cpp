// A host thread that prepares a processor again and again while the message
// thread attaches a target's engine to it and takes its own back: the engine
// and audio file a preparation works on change only under the processor's
// prepare lock, so neither side sees half a change (the sanitiser step checks
// the accesses) and the shown engine ends prepared. A host thread that
// automates a parameter meanwhile reaches whichever engine is shown, read
// through the pointer the processor publishes for other threads. A target
// whose load configures its engine on the loading thread keeps the load's
// configuration until the load ends.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace loudness_ara_prepare_race_test
{
TEST (LoudnessARAPrepareRace, AttachAndDetachWhileAHostThreadPrepares)
{
    constexpr double rate = 48000.0;
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (rate, 1024);
    RecordingTarget target;
    target.prepareToPlay (&processor, rate, nullptr);

    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        // A host prepares now and then, never back to back: a thread that took
        // the lock again at once would starve the message thread, which no
        // lock can promise to wake first.
        while (running.load())
        {
            processor.prepareToPlay (rate, 1024);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int pass = 0; pass < 200; ++pass)
    {
        target.attach (&processor, nullptr);
        EXPECT_FALSE (processor.showsOwnEngine());
        processor.showOwnInterfaces (nullptr);
        EXPECT_TRUE (processor.showsOwnEngine());
    }

    running = false;
    host.join();
    target.releaseProcessor (&processor);

    processor.prepareToPlay (rate, 1024);
    Loudness::Context::Lock lock (processor.engine.context);
    EXPECT_EQ (processor.engine.hostBlockSize, 1024);
}

TEST (LoudnessARAPrepareRace, HostAutomationWhileTheShownEngineChanges)
{
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (48000.0, 1024);
    RecordingTarget target;
    target.prepareToPlay (&processor, 48000.0, nullptr);

    const int index = FloatParam::targetLoudnessV2;
    auto* parameter = processor.getFloatParameter (index);
    ASSERT_NE (parameter, nullptr);
    const float values[] { -20.0f, -18.0f };

    std::atomic<bool> running { true };
    std::atomic<int> changes { 0 };
    std::thread host ([&]
    {
        for (int n = 0; running.load(); ++n)
        {
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[n % 2]));
            ++changes;
        }
    });

    // Until the host thread has surely overlapped some passes, however late a
    // loaded machine starts it.
    for (int pass = 0; pass < 200 || changes.load() < 20; ++pass)
    {
        target.attach (&processor, nullptr);
        EXPECT_EQ (processor.getShownEngine(), &target.engine);
        processor.showOwnInterfaces (nullptr);
        EXPECT_EQ (processor.getShownEngine(), &processor.engine);
    }

    running = false;
    host.join();
    EXPECT_GT (changes.load(), 0);

    // With the own engine shown, automation lands there and not in the target's.
    const float before = target.engine.floatValues[index];
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (-23.0f));
    EXPECT_NEAR (processor.engine.floatValues[index], -23.0f, 1.0e-3f);
    EXPECT_EQ (target.engine.floatValues[index], before);
    target.releaseProcessor (&processor);
}

TEST (LoudnessARAPrepareRace, ALoadingTargetsEngineIsLeftToTheLoad)
{
    constexpr double rate = 48000.0;
    constexpr int loadBlockSize = 333;
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (rate, 1024);
    processor.prepareToPlay (rate, 1024);
    RecordingTarget target;
    target.prepareToPlay (&processor, rate, nullptr);

    const auto blockSizeOf = [] (Loudness& engine)
    {
        Loudness::Context::Lock lock (engine.context);
        return engine.hostBlockSize;
    };

    // A load that configures the engine its own way before the audio file
    // leaves "none", then holds until released.
    std::promise<void> configured;
    std::promise<void> release;
    auto released = release.get_future().share();
    {
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        target.startLoadingThread (lock, &processor, {}, [&, released]
        {
            target.engine.updatePlayback (rate, loadBlockSize, 2, 2);
            configured.set_value();
            released.wait();
            return false;
        });
    }
    configured.get_future().wait();
    ASSERT_TRUE (target.holdsNoAudio());

    // Shown meanwhile, and prepared again by the host: the engine stays the load's.
    target.attach (&processor, nullptr);
    ASSERT_EQ (processor.getShownEngine(), &target.engine);
    processor.prepareToPlay (rate, 1024);
    EXPECT_EQ (blockSizeOf (target.engine), loadBlockSize);

    // Once the load has ended with nothing loaded, preparations reach the engine again.
    release.set_value();
    target.stopLoadingThread();
    processor.prepareToPlay (rate, 1024);
    EXPECT_EQ (blockSizeOf (target.engine), 1024);

    processor.showOwnInterfaces (nullptr);
    target.releaseProcessor (&processor);
}
} // namespace loudness_ara_prepare_race_test
