// The theme colour pickers: a click opens a colour selector beside the button
// whose changes come back through changeListenerCallback as the slot's three
// colour parameters. Custom colours are light-mode colours, so in dark mode the
// user is asked first; OK makes the dark colours on screen the theme (the
// interface looks the same) and leaves dark mode. This build runs no modal
// loops: the question and the call-out box are asynchronous.
#include "editor/LoudnessGuiStandard.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

namespace
{
constexpr int selectorWidth = 300;
constexpr int selectorHeight = 400;
constexpr int selectorEdgeGap = 4;
constexpr int selectorColourSpaceGap = 7;
} // namespace

void LoudnessGuiStandard::showColourPicker (juce::Button& button, MeasurementType type, const char* selectorName)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr)
        return;

    if (! engine->getPreferDark())
    {
        openColourSelectorFor (button, type, selectorName);
        return;
    }

    // The answer may come after this interface has gone.
    juce::Component::SafePointer<LoudnessGuiStandard> safe (this);
    juce::Component::SafePointer<juce::Button> safeButton (&button);
    manager->showOkCancelBoxAsync (
        type, juce::MessageBoxIconType::WarningIcon, TRANS ("Dark mode warning"),
        TRANS ("Dark mode must be disabled in order to create custom themes. Press OK to disable dark mode (while "
               "retaining the current dark colors), or press Cancel to keep dark mode enabled."),
        TRANS ("OK"), TRANS ("Cancel"), nullptr,
        [safe, safeButton, type, selectorName]
        {
            if (safe == nullptr || safeButton == nullptr)
                return;
            auto* e = safe->getInterfaces().loudness;
            auto* m = safe->getInterfaces().lookAndFeelManager;
            if (e == nullptr || m == nullptr)
                return;

            // The colours on screen become the theme, channel by channel.
            m->configuredColours = m->activeColours;
            for (int slot = 0; slot < PluginLookAndFeelManager::numSlots; ++slot)
                if (auto* look = m->getType (slot))
                    look->refresh();
            const auto active = m->activeColours;
            for (int slot = 0; slot < PluginLookAndFeelManager::numSlots; ++slot)
            {
                const auto colour = active[(size_t) slot];
                const int first = FloatParam::sourceR + 3 * slot;
                e->setFloat (first, (float) colour.getRed(), false);
                e->setFloat (first + 1, (float) colour.getGreen(), false);
                e->setFloat (first + 2, (float) colour.getBlue(), false);
            }
            e->setPreferDark (false);

            safe->openColourSelectorFor (*safeButton, type, selectorName);
        });
}

void LoudnessGuiStandard::openColourSelectorFor (juce::Button& button, MeasurementType type, const char* selectorName)
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop
                                                                | juce::ColourSelector::editableColour
                                                                | juce::ColourSelector::showSliders
                                                                | juce::ColourSelector::showColourspace,
                                                            selectorEdgeGap, selectorColourSpaceGap);
    selector->setName (selectorName);
    // Without an alpha channel the selector keeps every colour opaque.
    selector->setCurrentColour (manager->getConfiguredColour (type).withAlpha ((juce::uint8) 0xff), juce::sendNotificationAsync);
    selector->addChangeListener (this);
    selector->setColour (juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    selector->setSize (selectorWidth, selectorHeight);

    openColourSelector = selector.get();
    // The call-out box owns the selector and deletes it when dismissed.
    juce::CallOutBox::launchAsynchronously (std::move (selector), button.getScreenBounds(), nullptr);
}
