// Texts for parameter values that the host's default texts do not cover; the
// settings page shows sample counts with textFromValueSmp.
#pragma once

#include <juce_core/juce_core.h>

class PluginParameterFormatting
{
public:
    // The value truncated toward zero to a whole number of samples, as plain
    // decimal digits with a leading "-" when negative. Values beyond the 32-bit
    // range read as its nearest end; NaN reads as 0.
    static juce::String textFromValueSmp (double value);
};
