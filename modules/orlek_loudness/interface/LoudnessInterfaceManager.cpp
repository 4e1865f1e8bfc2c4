/*
 * Hands the manager's interface set to its observers, once to each as it attaches and again to the
 * whole list on interfacesChanged, with a callback on either side of each copy.
 */
#include "interface/LoudnessInterfaceManager.h"

void LoudnessInterfaceManager::interfacesChanged()
{
    const auto& set = getInterfaces();

    observers.notify ([&set] (LoudnessInterfaceObserver& observer)
    {
        observer.interfacesChanging();
        observer.setInterfaces (set);
        observer.interfacesChanged();
    });
}

void LoudnessInterfaceManager::attachObserver (LoudnessInterfaceObserver* observer)
{
    if (observer == nullptr)
        return;

    observer->interfacesChanging();
    observer->setInterfaces (getInterfaces());
    observer->interfacesChanged();

    // Joins the list only now, when it already holds the set.
    observers.attach (observer);

    observer->managerAttached (this);
    observerAttached (observer);
}

void LoudnessInterfaceManager::detachObserver (LoudnessInterfaceObserver* observer)
{
    if (observer == nullptr)
        return;

    observerDetaching (observer);
    observer->managerDetaching (this);
    observers.detach (observer);
}
