#include "look/PluginUiScale.h"

#include <cmath>

PluginProtector<PluginUiScale::Settings, true, std::mutex> PluginUiScale::settings;

namespace
{
constexpr float minPercent = 70.0f;
constexpr float maxPercent = 150.0f;
const char* const scaleFactorKey = "scaleFactor";
} // namespace

float PluginUiScale::getScaleFactor (const juce::String& text)
{
    const auto number = text.upToFirstOccurrenceOf ("%", false, false).trim().getFloatValue();

    // The text comes from the settings file or a combo box; anything that is not a
    // finite percentage in range means the normal size.
    if (! std::isfinite (number) || number > maxPercent || number < minPercent)
        return 1.0f;

    return number / 100.0f;
}

void PluginUiScale::setScaleFactorText (const juce::String& text)
{
    const auto percent = std::lround (static_cast<double> (getScaleFactor (text)) * 100.0);
    const auto stored = juce::String (static_cast<int> (percent)) + "%";

    PluginProtector<Settings, true, std::mutex>::Lock lock (settings);
    lock->scaleFactorText = stored;
}

juce::String PluginUiScale::getScaleFactorText()
{
    PluginProtector<Settings, true, std::mutex>::Lock lock (settings);
    return lock->scaleFactorText;
}

void PluginUiScale::saveSettings (juce::PropertySet& properties)
{
    properties.setValue (scaleFactorKey, getScaleFactorText());
}

void PluginUiScale::loadSettings (const juce::PropertySet& properties)
{
    setScaleFactorText (properties.getValue (scaleFactorKey, "100%"));
}
