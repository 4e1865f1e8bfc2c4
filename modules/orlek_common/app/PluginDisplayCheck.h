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
};
