#include "app/PluginDisplayCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

juce::String PluginDisplayCheck::describeMissing()
{
    // Asked first: without DISPLAY the framework would try the server at ":0"
    // and open the window on whatever display answers there.
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return "DISPLAY is not set";

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return {};

    return "no X server answers at DISPLAY " + juce::String (display);
}
