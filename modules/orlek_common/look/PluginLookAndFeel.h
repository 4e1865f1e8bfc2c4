// The look-and-feel of the whole interface, one per colour slot (0 source,
// 1 normal, 2 target, 3 output) of a PluginLookAndFeelManager. refresh() turns
// the manager's four active colours into the derived colours the widget
// painters use and into the framework's colour scheme and colour ids; the slot
// only decides slotColour and what follows from it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginLookAndFeelManager;

class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Built only by PluginLookAndFeelManager::getType, which then calls refresh().
    PluginLookAndFeel (PluginLookAndFeelManager& manager, int slot);

    // Recomputes every colour from the manager's active colours and increments
    // changeCounter, also when nothing changed.
    void refresh();

    int getChangeCounter() const noexcept { return changeCounter; }

    PluginLookAndFeelManager* const manager;
    const int slot;

    // True when the chassis colour's largest channel is at least half of 255.
    bool light = false;

    juce::Colour slotColour;
    juce::Colour sourceColour;
    juce::Colour chassisColour;
    juce::Colour inkColour;
    juce::Colour softFillColour;
    juce::Colour raisedColour;
    juce::Colour fieldColour;
    juce::Colour recessColour;
    juce::Colour fieldOnColour;
    juce::Colour edgeColour;
    juce::Colour listEdgeColour;
    juce::Colour headerHighlightColour;
    juce::Colour popupEdgeColour;
    juce::Colour focusColour;
    juce::Colour headerInkColour;

    // Largest of R, G and B over 255.
    static float getBrightness (juce::Colour colour) noexcept;

    // A colour moved halfway to white when it is light, as the chassis is drawn.
    static juce::Colour toChassis (juce::Colour normal) noexcept;

private:
    int changeCounter = 0;
};
