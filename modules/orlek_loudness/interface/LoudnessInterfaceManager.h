// Owner of an interface set that it hands to its attached observers: the audio
// processor (engine, look-and-feel manager, processor, audio file) and the
// editor (all eight) are managers. All calls are made on the message thread.
#pragma once

#include "interface/LoudnessInterfaceObserver.h"
#include "interface/LoudnessInterfaces.h"
#include "params/PluginSubject.h"

class LoudnessInterfaceManager : public LoudnessInterfaces<true, true, true, false>
{
public:
    LoudnessInterfaceManager() = default;
    ~LoudnessInterfaceManager() override = default; // observers must have been detached

    LoudnessInterfaceManager (const LoudnessInterfaceManager&) = delete;
    LoudnessInterfaceManager& operator= (const LoudnessInterfaceManager&) = delete;

    // Pushes the current set to every attached observer in attach order
    // (interfacesChanging, copy, interfacesChanged each). Observers are called under
    // the list's shared lock, so they must not attach or detach from in there.
    void interfacesChanged() override;

    // Hooks for a derived manager; empty here.
    virtual void observerAttached (LoudnessInterfaceObserver* /*observer*/) {}
    virtual void observerDetaching (LoudnessInterfaceObserver* /*observer*/) {}

    // The observer's interfacesChanging, the copy of the set, its
    // interfacesChanged, the append to the list, its managerAttached and then
    // observerAttached. Attaching twice puts it twice in the list.
    void attachObserver (LoudnessInterfaceObserver* observer);

    // observerDetaching, the observer's managerDetaching, then every entry of the
    // observer leaves the list. The observer keeps the last set it was given.
    void detachObserver (LoudnessInterfaceObserver* observer);

    int getNumObservers() const { return observers.size(); }

protected:
    PluginSubject<LoudnessInterfaceObserver> observers;
};
