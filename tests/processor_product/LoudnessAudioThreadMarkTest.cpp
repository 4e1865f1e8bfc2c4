// A thread counts as an audio thread only while it is inside a block call: a
// host's worker pool, an offline render or a test's worker that once processed
// a block makes its later changes as any other thread does, reacting there and
// then instead of through the reaction worker.
#include "ProcessorProductTestSupport.h"

#include "engine/LoudnessAudioThreadScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loudness_audio_thread_mark_test
{
namespace
{
// Where the latency reaction ran.
struct LatencyProbe : LoudnessListener
{
    void latencyChanged (int, int, double, bool) override
    {
        thread.store (std::this_thread::get_id());
        ++calls;
    }

    std::atomic<std::thread::id> thread {};
    std::atomic<int> calls { 0 };
};
} // namespace

TEST (LoudnessAudioThreadMark, ChangesAfterABlockCallReactOnTheirOwnThread)
{
    LoudnessAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    LatencyProbe probe;
    processor.engine.loudnessListeners.attach (&probe);

    std::thread::id changingThread;
    bool markedInside = false;
    bool markedAfter = true;
    int callsBeforeReturn = 0;
    std::thread worker ([&]
    {
        changingThread = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        // A scope of its own, as the block call opens one.
        {
            const LoudnessAudioThreadScope scope;
            markedInside = Loudness::isAudioThread();
        }
        markedAfter = Loudness::isAudioThread();

        const int before = probe.calls.load();
        processor.engine.setFloat (FloatParam::blockSize, 256.0f);
        callsBeforeReturn = probe.calls.load() - before;
    });
    worker.join();
    processor.engine.waitForPendingReconfiguration();
    processor.engine.loudnessListeners.detach (&probe);

    EXPECT_TRUE (markedInside);
    EXPECT_FALSE (markedAfter) << "the block call left its thread marked";
    EXPECT_EQ (callsBeforeReturn, 1) << "the change was handed to the reaction worker";
    EXPECT_EQ (probe.thread.load(), changingThread);
}
} // namespace loudness_audio_thread_mark_test
