// The engine's own thread for the parameter reactions that cannot run on the
// audio thread: rebuilding the processing context, resizing or rebuilding the
// histories, the companion history and the snapshots allocate, free or wait
// for locks the render thread and the optimiser hold. When a host changes such
// a parameter from its audio thread, the engine records the reaction here (an
// atomic bit set) and wakes this thread, which carries the reactions out with
// the engine's usual locks, exactly as the message thread would have.
// Reactions recorded again before they ran are carried out once.
//
// Threads: post() may be called from any thread, the audio thread included:
// it neither allocates nor locks. The owner starts the worker off the audio
// thread and destroys it before anything the reactions use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

class LoudnessReactionWorker
{
public:
    // run is called on the worker's thread with the bits recorded since its last call.
    explicit LoudnessReactionWorker (std::function<void (std::uint32_t)> run);

    // Finishes the reactions under way and ends the thread; recorded ones that
    // have not started are dropped.
    ~LoudnessReactionWorker();

    LoudnessReactionWorker (const LoudnessReactionWorker&) = delete;
    LoudnessReactionWorker& operator= (const LoudnessReactionWorker&) = delete;

    // Records reactions and wakes the worker. Any thread; real-time safe.
    void post (std::uint32_t reactions) noexcept;

    // Waits until every reaction posted before the call has been carried out.
    // Never on the worker's own thread.
    void waitUntilIdle();

private:
    void loop();

    std::function<void (std::uint32_t)> run;

    std::atomic<std::uint32_t> pending { 0 };
    std::atomic<std::uint64_t> posted { 0 };  // posts so far
    std::atomic<bool> woken { false };        // a wake-up is on its way
    std::atomic<bool> stopping { false };
    std::counting_semaphore<> wake { 0 };

    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::uint64_t done = 0; // posts whose reactions have run; under doneMutex

    std::thread thread; // last: starts once everything above exists
};
