// The default theme for the look-and-feel tests: as configured (light) or as
// its derived dark palette.
#pragma once

#include "look/PluginLookAndFeelManager.h"

#include <cstdlib>

struct LookTheme
{
    explicit LookTheme (bool dark)
    {
        manager.setConfiguredColour (0, 61, 104, 130);
        manager.setConfiguredColour (1, 241, 241, 241);
        manager.setConfiguredColour (2, 114, 137, 151);
        manager.setConfiguredColour (3, 74, 79, 84);
        manager.refreshAll (dark);
    }

    PluginLookAndFeel& normal() { return *manager.getType (1); }

    PluginLookAndFeelManager manager;
};

// The largest difference of R, G and B.
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}
