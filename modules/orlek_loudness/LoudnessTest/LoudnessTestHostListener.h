// A case's listener on a processor, as a host holds one: attached on the
// message thread and detached there again when this goes. A processor tells
// its host of changes (a program match among them) on that thread, and the
// framework reads its listener list there without the list's lock, so a case
// that plays host from its worker thread attaches through this.
#pragma once

#include "PluginTests/PluginTests.h"

#include <juce_audio_processors/juce_audio_processors.h>

class LoudnessTestHostListener
{
public:
    LoudnessTestHostListener (juce::AudioProcessor& p, juce::AudioProcessorListener& l) : processor (p), listener (l)
    {
        PluginTests::callSync ([this] { processor.addListener (&listener); });
    }

    ~LoudnessTestHostListener()
    {
        PluginTests::callSync ([this] { processor.removeListener (&listener); });
    }

    LoudnessTestHostListener (const LoudnessTestHostListener&) = delete;
    LoudnessTestHostListener& operator= (const LoudnessTestHostListener&) = delete;

private:
    juce::AudioProcessor& processor;
    juce::AudioProcessorListener& listener;
};
