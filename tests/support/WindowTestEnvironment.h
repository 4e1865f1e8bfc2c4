// For test binaries that open real windows on the X server: a bare server
// without a window manager lacks the window-manager atoms the framework looks
// up without creating them, so they are created here before the framework
// opens its display, on a connection kept open for the whole run (the server
// forgets its atoms when its last client leaves). Also a message pump for
// tests that wait for asynchronous window callbacks.
#pragma once

#include "JuceTestEnvironment.h"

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
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS" })
                XInternAtom (display, name, False);
            XSync (display, False);
        }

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
