/*
 * Checks how a state change travels from setState() to the registered listeners. One listener
 * records the old and new state of each call, the other writes its number into a shared log, so
 * the tests can compare both content and order. Registration works as a list, not a set:
 * duplicates count, and order is kept.
 */
#include "core/StateMachine.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace state_machine_test
{
namespace
{
enum FadeState : int
{
    FADE_IDLE = 0,
    FADE_READY = 1,
    FADE_OUT = 2
};

// Fixes the state type, so the listeners below can name their base through it.
class Machine : public StateMachine<FadeState>
{
};

class Recorder : public Machine::StateMachineListener
{
public:
    void stateChanged (FadeState oldState, FadeState newState) override { changes.emplace_back (oldState, newState); }
    std::vector<std::pair<FadeState, FadeState>> changes;
};

// Writes its own number into a log shared with the other listeners, so the log
// shows the order in which one change reached them.
class Caller : public Machine::StateMachineListener
{
public:
    Caller (int numberToUse, std::vector<int>& logToUse) : number (numberToUse), log (logToUse) {}
    void stateChanged (FadeState, FadeState) override { log.push_back (number); }

private:
    int number;
    // Only a reference, so the log must outlive every Caller that writes to it.
    std::vector<int>& log;
};
} // namespace

TEST (StateMachine, EachRealChangeIsHeardOnceWithOldAndNew)
{
    Machine machine;
    Recorder a, b;
    machine.addListener (&a);
    machine.addListener (&b);
    EXPECT_EQ (machine.getState(), FADE_IDLE);

    machine.setState (FADE_IDLE); // unchanged: nobody hears
    machine.setState (FADE_OUT);
    machine.setState (FADE_READY);

    // The old state of the second change is the new state of the first; the call that set
    // FADE_IDLE again leaves no entry.
    const std::vector<std::pair<FadeState, FadeState>> expected { { FADE_IDLE, FADE_OUT }, { FADE_OUT, FADE_READY } };
    EXPECT_EQ (a.changes, expected);
    EXPECT_EQ (b.changes, expected);
    EXPECT_EQ (machine.getState(), FADE_READY);
}

TEST (StateMachine, ListenerAddedTwiceHearsTwiceAndOneRemoveTakesBoth)
{
    Machine machine;
    Recorder a;
    machine.addListener (&a);
    machine.addListener (&a);
    machine.setState (FADE_OUT);
    EXPECT_EQ (a.changes.size(), 2u);

    // Had one registration survived, the next change would bring the count to 3.
    machine.removeListener (&a);
    machine.setState (FADE_IDLE);
    EXPECT_EQ (a.changes.size(), 2u);
}
TEST (StateMachine, ListenersAreToldInTheOrderTheyWereAdded)
{
    Machine machine;
    std::vector<int> log;
    Caller first (1, log), second (2, log), third (3, log);
    // Added in an order unlike the numbers, with one listener twice, so neither sorting nor
    // merging duplicates could give 2, 1, 3, 2.
    machine.addListener (&second);
    machine.addListener (&first);
    machine.addListener (&third);
    machine.addListener (&second);

    machine.setState (FADE_OUT);
    EXPECT_EQ (log, (std::vector<int> { 2, 1, 3, 2 }));

    // Taking out a listener from the middle must leave the others in their order.
    machine.removeListener (&first);
    log.clear();
    machine.setState (FADE_READY);
    EXPECT_EQ (log, (std::vector<int> { 2, 3, 2 }));
}
} // namespace state_machine_test
