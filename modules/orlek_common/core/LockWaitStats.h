// Which kind of thread holds or waits for an engine lock, and, in builds that
// count them (ORLEK_LOCK_WAIT_STATS, set where the tests are built), how often
// the audio thread had to wait for a lock: a try that failed before the
// blocking acquisition. The counts tell a wait for the offline analysis apart
// from a wait for any other holder, so a test can require that block
// processing never waited for the analysis, whatever the machine's speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#ifndef ORLEK_LOCK_WAIT_STATS
 #define ORLEK_LOCK_WAIT_STATS 0
#endif

namespace LockWaitStats
{
enum class Role : int
{
    other = 0,
    audio = 1,    // a thread that processes blocks at a device's pace
    analysis = 2, // the offline analysis: its writer and its workers
};

inline thread_local Role threadRole = Role::other;

// Sets the calling thread's role for a scope.
class ScopedRole
{
public:
    explicit ScopedRole (Role role) noexcept : previous (threadRole) { threadRole = role; }
    ~ScopedRole() { threadRole = previous; }

    ScopedRole (const ScopedRole&) = delete;
    ScopedRole& operator= (const ScopedRole&) = delete;

private:
    Role previous;
};

constexpr bool counted = ORLEK_LOCK_WAIT_STATS != 0;

struct Counts
{
    std::atomic<std::uint64_t> audioWaits { 0 };            // every wait of an audio thread
    std::atomic<std::uint64_t> audioWaitsForAnalysis { 0 }; // those whose lock the analysis held
};

inline Counts& counts() noexcept
{
    static Counts instance;
    return instance;
}

// Called by a lock whose try failed, before it blocks.
inline void noteWait (Role holder) noexcept
{
    if constexpr (counted)
    {
        if (threadRole != Role::audio)
            return;
        counts().audioWaits.fetch_add (1, std::memory_order_relaxed);
        if (holder == Role::analysis)
            counts().audioWaitsForAnalysis.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        (void) holder;
    }
}

// Where waits are counted: a pause, in microseconds (0 for none), that the
// offline analysis's writer makes just after it takes the engine locks and
// just before it gives them back. A test sets it to stand for a writer that
// the system preempts at those moments.
inline std::atomic<int> writerLockPauseMicroseconds { 0 };

inline void writerLockPause() noexcept
{
    if constexpr (counted)
        if (const int pause = writerLockPauseMicroseconds.load (std::memory_order_relaxed); pause > 0)
            std::this_thread::sleep_for (std::chrono::microseconds (pause));
}
} // namespace LockWaitStats
