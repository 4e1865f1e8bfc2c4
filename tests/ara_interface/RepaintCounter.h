// Counts the repaints asked of the component it is set on as its cached
// image (the component must be visible for JUCE to ask).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    int count = 0;
};
