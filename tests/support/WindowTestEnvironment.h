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

    // Puts a top-level component on the display and waits until it shows.
    static bool showOnDesktop (juce::Component& window)
    {
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
        return pumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; });
    }

    // Gives a showing component the keyboard focus and waits until it holds it.
    static bool focusOn (juce::Component& c)
    {
        return pumpUntil ([&] {
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        });
    }

private:
    Display* display = nullptr;
};
