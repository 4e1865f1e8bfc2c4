/*
 * Keeps the zoom as one lock-guarded percentage text and converts it to a factor or a combo-box
 * id. Text from the settings file and from the combo box both enter through setScaleFactorText,
 * which normalises it by way of getScaleFactor before storing. applyToEditor works only from its
 * arguments, so storing a new zoom does not by itself resize anything.
 */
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
    // Text without a leading number parses as 0 and so fails the lower limit below.
    const auto number = text.upToFirstOccurrenceOf ("%", false, false).trim().getFloatValue();

    // The text comes from the settings file or a combo box; anything that is not a
    // finite percentage in range means the normal size.
    if (! std::isfinite (number) || number > maxPercent || number < minPercent)
        return 1.0f;

    return number / 100.0f;
}

void PluginUiScale::setScaleFactorText (const juce::String& text)
{
    // Rounding matters: 70 / 100 as a float is slightly under 0.7, and truncating its product with
    // 100 would store "69%".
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
    // A missing key takes the default; a stored value is checked like any other text.
    setScaleFactorText (properties.getValue (scaleFactorKey, "100%"));
}

int PluginUiScale::getItemIdForText (const juce::String& text)
{
    const auto percent = std::lround (static_cast<double> (getScaleFactor (text)) * 100.0);

    // 110 gives (110 - 70) / 10 + 1 = 5, while 85 leaves a remainder of 5 and falls through to the
    // 100% item.
    if (percent >= 70 && percent <= 150 && (percent - 70) % 10 == 0)
        return static_cast<int> ((percent - 70) / 10 + 1);

    return 4;
}

juce::String PluginUiScale::getTextForItemId (int itemId)
{
    return itemId >= 1 && itemId <= numItems ? juce::String (60 + 10 * itemId) + "%" : juce::String ("100%");
}

void PluginUiScale::populateComboBox (juce::ComboBox& comboBox, const juce::String& suffix)
{
    comboBox.clear (juce::dontSendNotification);

    for (int id = 1; id <= numItems; ++id)
        comboBox.addItem (juce::String (60 + 10 * id) + "% " + suffix, id);
}

void PluginUiScale::bindComboBox (juce::ComboBox& comboBox, std::function<void()> onChange)
{
    comboBox.onChange = [&comboBox, onChange = std::move (onChange)]
    {
        // Stored before the callback runs, so onChange already reads the new percentage.
        setScaleFactorText (getTextForItemId (comboBox.getSelectedId()));

        if (onChange)
            onChange();
    };
}

void PluginUiScale::applyToEditor (juce::AudioProcessorEditor& editor, float scale, int width, int height)
{
    const auto position = editor.getPosition();

    juce::Desktop::getInstance().setGlobalScaleFactor (scale);

    if (auto* window = editor.findParentComponentOfClass<juce::ResizableWindow>())
    {
        const auto bounds = window->getBounds();
        // Setting unchanged bounds would trigger no layout, so the window grows by 50 on each side
        // and then returns to its old bounds.
        window->setBounds (bounds.getX() - 50, bounds.getY() - 50, juce::jmax (0, bounds.getWidth() + 100),
                           juce::jmax (0, bounds.getHeight() + 100));
        window->setBounds (bounds);
    }

    editor.setBounds (position.x, position.y, width, height);
}
