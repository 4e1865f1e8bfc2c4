// Base of every interface object that needs the collaborators of a
// LoudnessInterfaceManager (pages, meters, visualisation, preset manager, the
// product settings). Attaching copies the manager's set into the observer;
// managerAttached and managerDetaching bracket the attachment and are where an
// observer subscribes to and unsubscribes from the engine's listener lists.
#pragma once

#include "interface/LoudnessInterfaces.h"

class LoudnessInterfaceManager;

class LoudnessInterfaceObserver : public LoudnessInterfaces<true, true, true, false>
{
public:
    LoudnessInterfaceObserver() = default;
    ~LoudnessInterfaceObserver() override = default;

    // Both are called on the message thread with no lock held, so an observer that
    // contains other observers may attach or detach them here.
    virtual void managerAttached (LoudnessInterfaceManager* /*manager*/) {}
    virtual void managerDetaching (LoudnessInterfaceManager* /*manager*/) {}
};
