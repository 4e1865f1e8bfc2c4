// For test binaries that open real windows on the X server: the window-manager
// atoms are created before the framework opens its display (WindowManagerAtoms.h).
// Also a message pump for tests that wait for asynchronous window callbacks.
#pragma once

#include "JuceTestEnvironment.h"
#include "TestTimeScale.h"
#include "WindowManagerAtoms.h"


namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

class WindowTestEnvironment : public JuceTestEnvironment
{
public:
    void SetUp() override
    {
        display = openDisplayWithWindowManagerAtoms();

        JuceTestEnvironment::SetUp();
    }

    void TearDown() override
    {
        JuceTestEnvironment::TearDown();
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
    }

    // Dispatches messages until done() holds or about a second has passed.
    template <typename Done>
    static bool pumpUntil (Done done)
    {
        // Bounded by time, not by messages: a busy window (frames, timers) can
        // dispatch hundreds of messages before a menu's hover timer fires.
        const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (10000);
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        return done();
    }

private:
    Display* display = nullptr;
};
