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

class Machine : public StateMachine<FadeState>
{
};

class Recorder : public Machine::StateMachineListener
{
public:
    void stateChanged (FadeState oldState, FadeState newState) override { changes.emplace_back (oldState, newState); }
    std::vector<std::pair<FadeState, FadeState>> changes;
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

    machine.removeListener (&a);
    machine.setState (FADE_IDLE);
    EXPECT_EQ (a.changes.size(), 2u);
}
} // namespace state_machine_test
