#include "app/PluginDisplayCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <optional>
#include <string>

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

void PluginDisplayCheck::makeDesktopWithoutDisplay()
{
    // A display name without a colon names no server: the X library refuses
    // it before it opens any socket, and the framework then carries on without
    // X, as it does where no server answers.
    std::optional<std::string> saved;
    if (const char* display = std::getenv ("DISPLAY"))
        saved = display;
    ::setenv ("DISPLAY", "none", 1);
    juce::Desktop::getInstance();
    if (saved)
        ::setenv ("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv ("DISPLAY");
}

void PluginDisplayCheck::keepOffAnyServerWithoutDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        makeDesktopWithoutDisplay();
}
