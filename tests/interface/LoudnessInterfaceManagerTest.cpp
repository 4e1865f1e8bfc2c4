/*
 * Checks how a manager hands its set of eight pointers to its observers, and in which order both
 * sides are told. Recording subclasses of the manager and the observer append to one shared event
 * list, so a test can compare the whole sequence of calls across both with an expected list. The
 * list is cleared between steps to keep each comparison to one step. It is declared first in each
 * test because the recorders hold references to it.
 */
#include "interface/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace loudness_interface_manager_test
{
namespace
{
using Events = std::vector<std::string>;

// Stand-ins for the collaborators: only their addresses matter here.
char collaborators[8];

template <typename T>
T* fake (int i)
{
    // No T lives at this address, so the pointer may be compared but not dereferenced. A different
    // index (0 to 7) gives a different address, so two swapped members would compare unequal.
    return reinterpret_cast<T*> (&collaborators[i]);
}

LoudnessInterfaceSet processorSet()
{
    LoudnessInterfaceSet set;
    set.loudness = fake<Loudness> (0);
    set.lookAndFeelManager = fake<PluginLookAndFeelManager> (1);
    set.processor = fake<LoudnessAudioProcessor> (2);
    set.audioFile = fake<LoudnessAudioFile> (3);
    return set;
}

LoudnessInterfaceSet editorSet()
{
    // Both sets share the first four pointers, so only the four assigned below tell them apart.
    auto set = processorSet();
    set.editor = fake<LoudnessAudioProcessorEditor> (4);
    set.guiStandard = fake<LoudnessGuiStandard> (5);
    set.guiComponents = fake<LoudnessGuiComponents> (6);
    set.guiRanges = fake<LoudnessGuiRanges> (7);
    return set;
}

bool sameSet (const LoudnessInterfaceSet& a, const LoudnessInterfaceSet& b)
{
    // A member added to the set must be compared here too, or a failure to copy it would go
    // unnoticed.
    return a.loudness == b.loudness && a.lookAndFeelManager == b.lookAndFeelManager && a.processor == b.processor
           && a.audioFile == b.audioFile && a.editor == b.editor && a.guiStandard == b.guiStandard
           && a.guiComponents == b.guiComponents && a.guiRanges == b.guiRanges;
}

class RecordingManager : public LoudnessInterfaceManager
{
public:
    explicit RecordingManager (Events& e) : events (e) {}

    void observerAttached (LoudnessInterfaceObserver*) override { events.emplace_back ("manager.observerAttached"); }
    void observerDetaching (LoudnessInterfaceObserver*) override { events.emplace_back ("manager.observerDetaching"); }

    Events& events;
};

class RecordingObserver : public LoudnessInterfaceObserver
{
public:
    // The manager must be the one the observer is attached to, since its set is what the
    // observer's own copy is checked against.
    RecordingObserver (std::string n, Events& e, const LoudnessInterfaceManager* m) : name (std::move (n)), events (e), manager (m) {}

    void interfacesChanging() override { events.push_back (name + ".changing"); }

    void interfacesChanged() override
    {
        // Records whether the copy had been made when it is announced.
        events.push_back (name + (sameSet (getInterfaces(), manager->getInterfaces()) ? ".changed" : ".changed(stale)"));
    }

    void managerAttached (LoudnessInterfaceManager*) override { events.push_back (name + ".managerAttached"); }
    void managerDetaching (LoudnessInterfaceManager*) override { events.push_back (name + ".managerDetaching"); }

    std::string name;
    Events& events;
    const LoudnessInterfaceManager* manager;
};

// An observer that owns another one and attaches it along with itself.
class OwningObserver : public RecordingObserver
{
public:
    OwningObserver (Events& e, const LoudnessInterfaceManager* m) : RecordingObserver ("owner", e, m), inner ("inner", e, m) {}

    // Runs inside the manager's attachObserver for the owner, so the observer list grows while
    // that call is still in progress.
    void managerAttached (LoudnessInterfaceManager* m) override
    {
        RecordingObserver::managerAttached (m);
        m->attachObserver (&inner);
    }

    void managerDetaching (LoudnessInterfaceManager* m) override
    {
        // The inner observer goes before the owner's own event is recorded, which puts
        // inner.managerDetaching ahead of owner.managerDetaching.
        m->detachObserver (&inner);
        RecordingObserver::managerDetaching (m);
    }

    RecordingObserver inner;
};
} // namespace

TEST (LoudnessInterfaceManager, AttachCopiesTheSetBeforeAnnouncingIt)
{
    for (const auto& set : { processorSet(), editorSet() })
    {
        Events events;
        RecordingManager manager (events);
        // Set before the observer exists, so attaching is the only way the observer can receive
        // it.
        manager.setInterfaces (set);
        RecordingObserver observer ("a", events, &manager);

        manager.attachObserver (&observer);

        EXPECT_EQ (events, (Events { "a.changing", "a.changed", "a.managerAttached", "manager.observerAttached" }));
        EXPECT_TRUE (sameSet (observer.getInterfaces(), set));
        EXPECT_EQ (manager.getNumObservers(), 1);
        manager.detachObserver (&observer);
    }
}

TEST (LoudnessInterfaceManager, PushReachesObserversInAttachOrderAndDetachStopsIt)
{
    Events events;
    RecordingManager manager (events);
    manager.setInterfaces (processorSet());
    RecordingObserver a ("a", events, &manager), b ("b", events, &manager);
    manager.attachObserver (&a);
    manager.attachObserver (&b);
    events.clear();

    manager.setInterfaces (editorSet());
    manager.interfacesChanged();
    // One pair per observer for the two calls above: setInterfaces alone announces nothing, and
    // interfacesChanged finishes with a before it starts on b.
    EXPECT_EQ (events, (Events { "a.changing", "a.changed", "b.changing", "b.changed" }));
    EXPECT_TRUE (sameSet (b.getInterfaces(), editorSet()));

    events.clear();
    manager.detachObserver (&a);
    // The manager's hook comes first here, whereas on attaching it comes last. No changing or
    // changed event is sent.
    EXPECT_EQ (events, (Events { "manager.observerDetaching", "a.managerDetaching" }));

    events.clear();
    manager.setInterfaces (processorSet());
    manager.interfacesChanged();
    EXPECT_EQ (events, (Events { "b.changing", "b.changed" }));
    EXPECT_TRUE (sameSet (a.getInterfaces(), editorSet())); // keeps the last set it was given
    manager.detachObserver (&b);
}

TEST (LoudnessInterfaceManager, DuplicateAndUnknownObservers)
{
    Events events;
    RecordingManager manager (events);
    RecordingObserver a ("a", events, &manager), stranger ("s", events, &manager);

    manager.attachObserver (&a);
    // A second attach adds a second entry, so one push reaches the observer twice.
    manager.attachObserver (&a);
    events.clear();
    manager.interfacesChanged();
    EXPECT_EQ (events, (Events { "a.changing", "a.changed", "a.changing", "a.changed" }));

    // One detach removes both entries, taking the count from 2 to 0.
    manager.detachObserver (&a);
    EXPECT_EQ (manager.getNumObservers(), 0);

    events.clear();
    manager.detachObserver (&stranger);
    // Both hooks run even for an observer that was not attached.
    EXPECT_EQ (events, (Events { "manager.observerDetaching", "s.managerDetaching" }));
    EXPECT_EQ (manager.getNumObservers(), 0);
}

TEST (LoudnessInterfaceManager, AnObserverMayAttachItsOwnObserversWhenAttached)
{
    Events events;
    RecordingManager manager (events);
    manager.setInterfaces (editorSet());
    OwningObserver owner (events, &manager);

    manager.attachObserver (&owner);
    EXPECT_EQ (manager.getNumObservers(), 2);
    EXPECT_TRUE (sameSet (owner.inner.getInterfaces(), editorSet()));

    events.clear();
    manager.detachObserver (&owner);
    EXPECT_EQ (manager.getNumObservers(), 0);
    // The calls nest: the first manager event is for the owner, whose managerDetaching then
    // detaches inner, giving the second manager event and inner's own, before the owner records
    // its event.
    EXPECT_EQ (events, (Events { "manager.observerDetaching", "manager.observerDetaching", "inner.managerDetaching",
                                 "owner.managerDetaching" }));
}
} // namespace loudness_interface_manager_test
