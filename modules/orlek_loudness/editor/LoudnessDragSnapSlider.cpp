#include "editor/LoudnessDragSnapSlider.h"

#include <cmath>

double LoudnessDragSnapSlider::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    if (dragMode == juce::Slider::notDragging)
        return attemptedValue;

    const auto suffix = getTextValueSuffix();
    if (! suffix.containsIgnoreCase ("dB") && ! suffix.containsIgnoreCase ("LU"))
        return attemptedValue;

    // The step is the single-precision tenth, so a dragged -23 dB reads back as
    // the same float the parameter stores; std::round rounds halves away from zero.
    const double step = (double) 0.1f;
    return std::round (attemptedValue / step) * step;
}
