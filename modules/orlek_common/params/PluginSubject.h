// A listener list behind a std::shared_mutex: notifications run under the shared
// lock (several threads may notify at once), attach and detach take the exclusive
// lock. The parameter store, the engine and the interface managers keep their
// listeners in one. The list does not own its listeners.
#pragma once

#include "core/PluginProtector.h"

#include <functional>
#include <list>
#include <shared_mutex>

template <typename T>
class PluginSubject : public PluginProtector<std::list<T*>, true, std::shared_mutex>
{
public:
    using Listeners = std::list<T*>;
    using Protector = PluginProtector<Listeners, true, std::shared_mutex>;

    PluginSubject() = default;

    // Appends; a listener attached twice is called twice.
    void attach (T* listener)
    {
        typename Protector::Lock lock (*this);
        lock->push_back (listener);
    }

    // Removes every entry of the listener; an absent listener is no error.
    void detach (T* listener)
    {
        typename Protector::Lock lock (*this);
        lock->remove (listener);
    }

    // Calls op on every listener in order of attachment, under the shared lock.
    // A listener must not attach or detach on the same list from inside op.
    // Takes op by reference and allocates nothing.
    template <typename Op>
    void notify (Op&& op) const
    {
        typename Protector::SharedLock lock (*this);

        for (T* listener : *lock)
            std::invoke (op, *listener);
    }

    int size() const
    {
        typename Protector::SharedLock lock (*this);
        return static_cast<int> (lock->size());
    }
};
