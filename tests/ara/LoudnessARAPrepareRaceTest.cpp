// A host thread that prepares a processor again and again while the message
// thread attaches a target's engine to it and takes its own back: the engine
// and audio file a preparation works on change only under the processor's
// prepare lock, so neither side sees half a change (the sanitiser step checks
// the accesses) and the shown engine ends prepared.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
        while (running.load())
            processor.prepareToPlay (rate, 1024);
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
