#include "app/PluginDisplayCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

juce::String PluginDisplayCheck::describeMissing()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return {};

    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0 ? "no X server answers at DISPLAY " + juce::String (display)
                                               : juce::String ("DISPLAY is not set");
}
