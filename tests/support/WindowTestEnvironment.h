// For test binaries that open real windows on the X server: the window-manager
// atoms are created before the framework opens its display (WindowManagerAtoms.h).
// Also a message pump for tests that wait for asynchronous window callbacks.
#pragma once

#include "JuceTestEnvironment.h"
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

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
        for (int i = 0; i < 200 && ! done(); ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        return done();
    }

private:
    Display* display = nullptr;
};
