// Optimising a loaded file returns only once the engine's run has ended, the
// telling of its final state included: the caller (capture mode, the editor)
// may take the processor, one of the listeners, apart right after.
#include "FileTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace loudness_audio_file_optimize_test
{
namespace
{
// Lingers in the news of the finished run, as a listener with work to do may.
struct SlowFinishListener : LoudnessListener
{
    void optimizationStateChanged (OptimizationState, OptimizationState newState) override
    {
        if (newState != OPTIMIZATION_STATE_FINISHED)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        told = true;
    }

    std::atomic<bool> told { false };
};

// Takes the run's state away as the run starts, as a clearing of the
// optimisation elsewhere would: the run then ends without finishing.
struct ClearingListener : LoudnessListener
{
    explicit ClearingListener (Loudness& e) : engine (e) {}

    void optimizationStateChanged (OptimizationState, OptimizationState newState) override
    {
        if (newState == OPTIMIZATION_STATE_OPTIMIZING)
            engine.exchangeOptimizationState (OPTIMIZATION_STATE_ANALYZED);
    }

    Loudness& engine;
};

struct OptimizeFixture : filetests::ProcessorFixture
{
};
} // namespace

TEST_F (OptimizeFixture, OptimizeReturnsAfterTheRunHasToldItsListeners)
{
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 997.0, 0.25f, 48000), 48000.0));
    ASSERT_TRUE (load (file));

    SlowFinishListener listener;
    processor.engine.loudnessListeners.attach (&listener);
    const bool optimised = audioFile.optimize (playback);
    const bool toldBeforeReturn = listener.told.load();
    processor.engine.loudnessListeners.detach (&listener);

    EXPECT_TRUE (optimised);
    EXPECT_EQ (processor.engine.getOptimizationState(), OPTIMIZATION_STATE_FINISHED);
    EXPECT_TRUE (toldBeforeReturn);
}

TEST_F (OptimizeFixture, ARunThatEndsUnfinishedIsNoSuccess)
{
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 997.0, 0.25f, 48000), 48000.0));
    ASSERT_TRUE (load (file));

    ClearingListener listener (processor.engine);
    processor.engine.loudnessListeners.attach (&listener);
    const bool optimised = audioFile.optimize (playback);
    processor.engine.loudnessListeners.detach (&listener);

    EXPECT_FALSE (optimised);
    EXPECT_EQ (processor.engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);

    // Without the clearing, the same file optimises.
    EXPECT_TRUE (audioFile.optimize (playback));
}
} // namespace loudness_audio_file_optimize_test
