#include "look/PluginUiScale.h"
#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

TEST (PluginUiScale, ScaleFactorOfATextAndTheStoredPercentage)
{
    struct Case
    {
        const char* text;
        float factor;
        const char* stored;
    };
    const Case cases[] = {
        { "70%", 0.7f, "70%" },    { "150 %", 1.5f, "150%" }, { "69%", 1.0f, "100%" }, { "151%", 1.0f, "100%" },
        { "120", 1.2f, "120%" },   { "", 1.0f, "100%" },      { "abc", 1.0f, "100%" }, { "nan%", 1.0f, "100%" },
        { "125 %", 1.25f, "125%" }, { "112.6%", 1.126f, "113%" },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (PluginUiScale::getScaleFactor (c.text), c.factor) << c.text;
        PluginUiScale::setScaleFactorText (c.text);
        EXPECT_EQ (PluginUiScale::getScaleFactorText(), c.stored) << c.text;
    }

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, SettingsKeyRoundTrip)
{
    juce::PropertySet file (false);
    EXPECT_FALSE (file.containsKey ("scaleFactor"));
    PluginUiScale::setScaleFactorText ("140%");
    PluginUiScale::loadSettings (file); // a missing key means 100%
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "100%");

    file.setValue ("scaleFactor", "90 %");
    PluginUiScale::loadSettings (file);
    juce::PropertySet saved (false);
    PluginUiScale::saveSettings (saved);
    EXPECT_EQ (saved.getValue ("scaleFactor"), "90%");

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, ComboBoxItemsAndChoices)
{
    juce::ComboBox box;
    box.addItem ("stale", 42);
    PluginUiScale::populateComboBox (box, "UI Scaling");

    ASSERT_EQ (box.getNumItems(), PluginUiScale::numItems);
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), juce::String (70 + 10 * i) + "% UI Scaling");
    }

    const std::pair<const char*, int> items[] = { { "70%", 1 }, { "100%", 4 }, { "150 %", 9 }, { "125 %", 4 },
                                                  { "69%", 4 }, { "130", 7 },   { "", 4 } };
    for (const auto& [text, id] : items)
        EXPECT_EQ (PluginUiScale::getItemIdForText (text), id) << text;

    int calls = 0;
    PluginUiScale::bindComboBox (box, [&calls] { ++calls; });
    box.setSelectedId (7, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "130%");
    EXPECT_EQ (calls, 1);

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, ApplyToEditorSizesTheEditorInItsWindow)
{
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
    };

    PluginAudioProcessor processor;
    Editor editor (processor);
    juce::ResizableWindow window ("scale", false);
    window.setContentNonOwned (&editor, true);
    window.setBounds (100, 100, 300, 200);

    const float scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    PluginUiScale::applyToEditor (editor, scale, 420, 260);

    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
    EXPECT_EQ (editor.getWidth(), 420);
    EXPECT_EQ (editor.getHeight(), 260);
    window.clearContentComponent();
}
