// A value kept together with the mutex that guards it, reachable only through an
// RAII lock: Lock (exclusive) or, over a std::shared_mutex, SharedLock (shared).
// The engine's context and timeline, every listener list (PluginSubject) and the
// settings stores are held this way.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <utility>

template <typename T, bool Enabled = true, typename Mutex = std::mutex>
class PluginProtector
{
    // Every protector of the system guards its value; a switched-off protector is
    // never needed, so it is not offered.
    static_assert (Enabled, "PluginProtector is only defined for Enabled == true");

public:
    using ValueType = T;
    using MutexType = Mutex;
    static constexpr bool isShared = std::is_same_v<Mutex, std::shared_mutex>;

    template <typename... Args>
    explicit PluginProtector (Args&&... args) : value (std::forward<Args> (args)...)
    {
    }

    PluginProtector (const PluginProtector&) = delete;
    PluginProtector& operator= (const PluginProtector&) = delete;
    PluginProtector (PluginProtector&&) = delete;
    PluginProtector& operator= (PluginProtector&&) = delete;

    // Exclusive access for reading and writing; blocks until the mutex is held.
    // unlock() and lock() let an operation that was handed the lock release it
    // and take it again; the destructor releases only what it still holds.
    class Lock
    {
    public:
        explicit Lock (PluginProtector& p) : protector (p), guard (p.mutex) {}
        // Takes the mutex only when it is free at once; ownsLock() tells whether it did.
        Lock (PluginProtector& p, std::try_to_lock_t) : protector (p), guard (p.mutex, std::try_to_lock) {}
        // Takes nothing: for a holder whose exclusion comes from elsewhere (the
        // lent hold of a gated mutex's gate, core/LendingGate.h).
        Lock (PluginProtector& p, std::defer_lock_t) : protector (p), guard (p.mutex, std::defer_lock) {}

        Lock (const Lock&) = delete;
        Lock& operator= (const Lock&) = delete;

        // Hands the hold (or its absence) over, so that an operation can try a
        // lock and return it either way.
        Lock (Lock&& other) noexcept : protector (other.protector), guard (std::move (other.guard)) {}

        void unlock() { guard.unlock(); }
        void lock() { guard.lock(); }
        bool ownsLock() const noexcept { return guard.owns_lock(); }

        T* operator->() noexcept { return &protector.value; }
        const T* operator->() const noexcept { return &protector.value; }
        T& operator*() noexcept { return protector.value; }
        const T& operator*() const noexcept { return protector.value; }

    private:
        PluginProtector& protector;
        std::unique_lock<Mutex> guard;
    };

    // Shared, read-only access; only a protector over a shared mutex can make one.
    // A reader never queues: it takes the mutex as soon as no exclusive holder
    // has it, waiting neither for other readers nor for an exclusive locker that
    // waits (the system's reader-preferring lock, relied on rather than queued
    // in). So a thread that holds other locks while it reads can close no wait
    // cycle through this mutex; only exclusive lockers wait for readers, and
    // they hold it only to change the value. The thread sanitiser, which sees
    // a tried lock, checks lock order on that footing.
    class SharedLock
    {
    public:
        explicit SharedLock (const PluginProtector& p)
            requires isShared
            : protector (p), guard (p.mutex, std::defer_lock)
        {
            while (! guard.try_lock())
                std::this_thread::yield();
        }

        SharedLock (const SharedLock&) = delete;
        SharedLock& operator= (const SharedLock&) = delete;

        bool ownsLock() const noexcept { return guard.owns_lock(); }

        const T* operator->() const noexcept { return &protector.value; }
        const T& operator*() const noexcept { return protector.value; }

    private:
        const PluginProtector& protector;
        std::shared_lock<Mutex> guard;
    };

    // The mutex itself, for setting it up (attaching a gated mutex to its gate).
    Mutex& getMutex() noexcept { return mutex; }

private:
    // Declared first so that it outlives the value.
    mutable Mutex mutex;
    T value;
};
