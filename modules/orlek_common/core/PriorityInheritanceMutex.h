// A mutex whose waiters lend their scheduling priority to its holder. The
// engine's context and timeline are guarded by it: when the audio thread (run
// at real-time priority by the device) waits for a lock that a normal-priority
// thread holds, the holder runs at the audio thread's priority until it
// releases the lock, instead of waiting behind every other busy thread of the
// machine while the audio thread waits for it. Without the attribute (a system
// that lacks it) it is a plain mutex. Meets the standard Lockable
// requirements, so std::unique_lock and std::lock_guard take it. Where lock
// waits are counted (LockWaitStats), it remembers the role of its holder and
// reports every acquisition that had to wait.
#pragma once

#include <pthread.h>

#include "core/LockWaitStats.h"

#include <atomic>
#include <system_error>

class PriorityInheritanceMutex
{
public:
    PriorityInheritanceMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
        const int error = pthread_mutex_init (&mutex, &attributes);
        pthread_mutexattr_destroy (&attributes);
        if (error != 0)
            throw std::system_error (error, std::system_category(), "mutex");
    }

    ~PriorityInheritanceMutex() { pthread_mutex_destroy (&mutex); }

    PriorityInheritanceMutex (const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator= (const PriorityInheritanceMutex&) = delete;

    void lock()
    {
        if constexpr (LockWaitStats::counted)
        {
            if (try_lock())
                return;
            LockWaitStats::noteWait ((LockWaitStats::Role) holderRole.load (std::memory_order_relaxed));
        }

        if (const int error = pthread_mutex_lock (&mutex); error != 0)
            throw std::system_error (error, std::system_category(), "mutex lock");

        if constexpr (LockWaitStats::counted)
            holderRole.store ((int) LockWaitStats::threadRole, std::memory_order_relaxed);
    }

    bool try_lock() noexcept
    {
        if (pthread_mutex_trylock (&mutex) != 0)
            return false;

        if constexpr (LockWaitStats::counted)
            holderRole.store ((int) LockWaitStats::threadRole, std::memory_order_relaxed);
        return true;
    }

    void unlock() noexcept { pthread_mutex_unlock (&mutex); }

private:
    pthread_mutex_t mutex;
    std::atomic<int> holderRole { 0 }; // written only where waits are counted
};
