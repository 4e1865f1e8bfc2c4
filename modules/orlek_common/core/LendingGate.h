// A gate shared by a set of mutexes (the engine's timeline and history
// mutexes) that lets one thread hold all of them at once and lend them to one
// other thread. The offline analysis's writer holds them lent for stretches of
// writing; block processing that finds them lent borrows them instead of
// waiting, and leaves alone what the writer writes.
//
// Taking and giving back the lent hold are single atomic steps on the gate's
// state, as is borrowing: there is no moment at which the writer holds the
// mutexes without their being lent, so a preempted writer never keeps a block
// waiting. Every other holder of a gated mutex takes the mutex and then passes
// the gate; it waits (without the mutex) while the mutexes are lent, and the
// writer does not take them lent again before such a waiter has passed.
#pragma once

#include "core/LockWaitStats.h"

#include <atomic>
#include <cstdint>

class LendingGate
{
public:
    // A holder of a gated mutex passes the gate (false while lent). Holders
    // that have passed keep the mutexes from being lent, so a thread that
    // holds one of them passes again for the next.
    bool tryEnter (bool wasWaiting) noexcept
    {
        auto s = state.load (std::memory_order_relaxed);
        while ((s & lentBit) == 0)
        {
            const auto next = s + holderUnit - (wasWaiting ? waiterUnit : 0u);
            if (state.compare_exchange_weak (s, next, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    void leave() noexcept { state.fetch_sub (holderUnit, std::memory_order_acq_rel); }

    // A holder that found the mutexes lent: marks it as waiting (once), then
    // waits until they are given back.
    void waitWhileLent (bool alreadyWaiting) noexcept
    {
        if (! alreadyWaiting)
            state.fetch_add (waiterUnit, std::memory_order_acq_rel);

        auto s = state.load (std::memory_order_acquire);
        if ((s & lentBit) != 0)
            LockWaitStats::noteWait ((LockWaitStats::Role) lenderRole.load (std::memory_order_relaxed));

        for (; (s & lentBit) != 0; s = state.load (std::memory_order_acquire))
            state.wait (s, std::memory_order_acquire);
    }

    // Takes every gated mutex lent, in one step: only when no holder has
    // passed the gate and none waits for it.
    bool tryLend() noexcept
    {
        std::uint32_t free = 0;
        if (! state.compare_exchange_strong (free, lentBit, std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;

        if constexpr (LockWaitStats::counted)
            lenderRole.store ((int) LockWaitStats::threadRole, std::memory_order_relaxed);
        return true;
    }

    // Gives them back, in one step: only while nobody borrows them.
    bool tryEndLend() noexcept
    {
        auto s = state.load (std::memory_order_relaxed);
        do
        {
            if ((s & borrowedBit) != 0)
                return false;
        } while (! state.compare_exchange_weak (s, s & ~lentBit, std::memory_order_acq_rel, std::memory_order_relaxed));

        if ((s & waiterMask) != 0)
            state.notify_all();
        return true;
    }

    // The one borrower: uses what the lender left it while the mutexes are lent.
    bool tryBorrow() noexcept
    {
        auto s = state.load (std::memory_order_relaxed);
        do
        {
            if ((s & lentBit) == 0 || (s & borrowedBit) != 0)
                return false;
        } while (! state.compare_exchange_weak (s, s | borrowedBit, std::memory_order_acq_rel, std::memory_order_relaxed));
        return true;
    }

    void endBorrow() noexcept { state.fetch_and (~borrowedBit, std::memory_order_acq_rel); }

private:
    // Holders that passed in the low bits, waiters above them, then the
    // borrowed and lent flags.
    static constexpr std::uint32_t holderUnit = 1u;
    static constexpr std::uint32_t waiterUnit = 1u << 15;
    static constexpr std::uint32_t waiterMask = ((1u << 15) - 1u) << 15;
    static constexpr std::uint32_t borrowedBit = 1u << 30;
    static constexpr std::uint32_t lentBit = 1u << 31;

    std::atomic<std::uint32_t> state { 0 };
    std::atomic<int> lenderRole { 0 }; // written only where waits are counted
};

// A mutex behind a LendingGate: Lockable like the mutex it wraps. Until a gate
// is attached it is that mutex alone.
template <typename Mutex>
class GatedMutex
{
public:
    GatedMutex() = default;
    GatedMutex (const GatedMutex&) = delete;
    GatedMutex& operator= (const GatedMutex&) = delete;

    void attach (LendingGate& newGate) noexcept { gate = &newGate; }

    void lock()
    {
        // The mutex is never held while the gate is waited for: the lender
        // takes no gated mutex, and holders of the mutex are not kept waiting
        // behind one that waits for the lender.
        for (bool waiting = false;; waiting = true)
        {
            mutex.lock();
            if (gate == nullptr || gate->tryEnter (waiting))
                return;
            mutex.unlock();
            gate->waitWhileLent (waiting);
        }
    }

    bool try_lock()
    {
        if (! mutex.try_lock())
            return false;
        if (gate == nullptr || gate->tryEnter (false))
            return true;
        mutex.unlock();
        return false;
    }

    void unlock()
    {
        if (gate != nullptr)
            gate->leave();
        mutex.unlock();
    }

private:
    Mutex mutex;
    LendingGate* gate = nullptr;
};
