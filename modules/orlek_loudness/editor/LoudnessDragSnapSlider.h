// The slider of every float parameter: while it is dragged, a value shown in
// decibels or loudness units (a text suffix containing "dB" or "LU", letter
// case aside) lands on tenths; typed and programmatic values are kept as they
// are. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessDragSnapSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;
};
