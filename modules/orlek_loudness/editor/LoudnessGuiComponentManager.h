// The product's widget registry: the base of the control tab and of the preset
// manager's content. Its widgets take the display font of the current interface
// set's look-and-feel manager and are styled once, by role, when created:
// group boxes in the normal look, hyperlinks in the output look, list boxes in
// the output look with the theme's output colour as outline and text and the
// normal colour at alpha 0x99 behind them.
#pragma once

#include "interface/LoudnessInterfaceObserver.h"
#include "ui/GuiComponentManager.h"

class LoudnessGuiComponentManager : public LoudnessInterfaceObserver,
                                    public GuiComponentManager
{
public:
    juce::Font getComponentFont() override;
    void applyComponentStyle (juce::Component& component, ComponentRole role) override;

protected:
    // The look-and-feel of the slot on the component (key and change counter with it).
    void applySlot (juce::Component& component, int slot);
};
