#include "engine/LoudnessReactionWorker.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <exception>

LoudnessReactionWorker::LoudnessReactionWorker (std::function<void (std::uint32_t)> reactions)
    : run (std::move (reactions)), thread ([this] { loop(); })
{
}

LoudnessReactionWorker::~LoudnessReactionWorker()
{
    stopping.store (true);
    wake.release();
    thread.join();
}

void LoudnessReactionWorker::post (std::uint32_t reactions) noexcept
{
    pending.fetch_or (reactions);
    posted.fetch_add (1);

    // One wake-up in flight is enough: the worker takes every bit set before it looks.
    if (! woken.exchange (true))
        wake.release();
}

void LoudnessReactionWorker::waitUntilIdle()
{
    const auto target = posted.load();
    std::unique_lock<std::mutex> lock (doneMutex);
    doneChanged.wait (lock, [this, target] { return done >= target || stopping.load(); });
}

void LoudnessReactionWorker::loop()
{
    juce::Thread::setCurrentThreadName ("Loudness reactions");

    for (;;)
    {
        wake.acquire();
        if (stopping.load())
            break;

        // Cleared before the bits are taken: a post after this wakes the worker again.
        woken.store (false);
        const auto seen = posted.load();

        if (const auto reactions = pending.exchange (0); reactions != 0)
        {
            // A reaction that fails (out of memory) fails as it would on the
            // message thread, but must not end the process from here.
            try
            {
                run (reactions);
            }
            catch (const std::exception&)
            {
            }
        }

        {
            const std::lock_guard<std::mutex> lock (doneMutex);
            done = std::max (done, seen);
        }
        doneChanged.notify_all();
    }

    {
        const std::lock_guard<std::mutex> lock (doneMutex);
        done = posted.load();
    }
    doneChanged.notify_all();
}
