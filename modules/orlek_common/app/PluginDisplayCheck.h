// Whether there is a screen to put windows on. Without a display the framework
// finds no screen and then uses one anyway (centring a window, choosing an
// OpenGL visual), and the process dies of a segmentation fault; the
// application, capture's video and the window tests ask here first and say
// what is missing instead.
#pragma once

#include <juce_core/juce_core.h>

class PluginDisplayCheck
{
public:
    // Empty when the framework has a screen, else what is missing:
    // "DISPLAY is not set", or "no X server answers at DISPLAY <name>".
    static juce::String describeMissing();

    // Makes the framework's desktop without a display, so that nothing after
    // it opens a connection to any X server. The framework connects when its
    // desktop is first made (a window, the default look-and-feel set or reset
    // at the end), and without DISPLAY it tries ":0", so the program would
    // otherwise join whatever server listens there. DISPLAY is as it was
    // afterwards (programs started later see it so). A desktop made before
    // stays as it is.
    static void makeDesktopWithoutDisplay();

    // The same, only where DISPLAY is not set (or empty): called first thing
    // at the start, before anything makes the desktop.
    static void keepOffAnyServerWithoutDisplay();
};
