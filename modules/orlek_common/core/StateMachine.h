// An enumeration value guarded by a mutex, whose listeners hear every change as
// the pair (old state, new state). The update checker and the audio file's
// loading and fading states derive from it.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

template <typename State>
class StateMachine
{
public:
    class StateMachineListener
    {
    public:
        virtual ~StateMachineListener() = default;

        // Called on the thread that changed the state, with the state machine's
        // mutex held: a listener must not change the state or the listener list
        // of the same machine from here.
        virtual void stateChanged (State /*oldState*/, State /*newState*/) {}
    };

    StateMachine() = default;
    ~StateMachine() = default;

    StateMachine (const StateMachine&) = delete;
    StateMachine& operator= (const StateMachine&) = delete;

    // Safe from any thread without the mutex.
    State getState() const noexcept { return state.load (std::memory_order_acquire); }

    // Stores a new state and tells every listener in order of adding; an
    // unchanged state tells no one.
    void setState (State newState)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        const State oldState = state.load (std::memory_order_relaxed);

        if (oldState == newState)
            return;

        state.store (newState, std::memory_order_release);

        for (auto* listener : listeners)
            listener->stateChanged (oldState, newState);
    }

    // No duplicate check: a listener added twice is told twice.
    void addListener (StateMachineListener* listener)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        listeners.push_back (listener);
    }

    // Removes every entry of the listener.
    void removeListener (StateMachineListener* listener)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

private:
    std::mutex mutex;
    std::atomic<State> state { State {} };
    std::vector<StateMachineListener*> listeners;
};
