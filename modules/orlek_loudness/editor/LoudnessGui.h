// The product interface: what the editor shows as its content, in the
// standalone application and in the plug-in. It holds the standard interface
// filling its whole area and, over it at the top right, the strip of global
// controls: the light/dark toggle, the state-slot buttons "A", "B" and "C", the
// copy button and the "Source", "Target" and "Output" colour labels. It switches
// the processor between its three parameter states and relays the editor's
// refresh commands to the standard interface. Message thread only.
#pragma once

#include "editor/LoudnessGuiStandard.h"
#include "ui/PluginGuiAnchor.h"

#include <array>
#include <atomic>
#include <memory>

class LoudnessGui : public LoudnessInterfaceObserver,
                    public juce::Component,
                    public juce::Button::Listener
{
public:
    // The size the interface is built at before the editor gives it its own.
    static constexpr int initialWidth = 800;
    static constexpr int initialHeight = 420;

    explicit LoudnessGui (LoudnessAudioProcessor& processor);
    ~LoudnessGui() override;

    // Builds the strip (when the set has a look-and-feel manager).
    void interfacesChanged() override;
    // Attaches the standard interface to the same manager, which builds it.
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

    // 1 a layout refresh, 0 a parameter refresh of the standard interface.
    void handleCommandMessage (int command) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    // A slot button switched on: the processor changes to that slot.
    void buttonStateChanged (juce::Button* button) override;

    // The copy button's text and enablement from the active slot.
    void updateAtoBState();

    // Shows the active slot on the slot buttons without notification.
    void showActiveSlot();

    LoudnessGuiStandard& getStandard() noexcept { return standard; }

    // How often the window's component layer was painted (any region of it
    // reaches this component); what the tests count repaints by.
    int getPaintCount() const noexcept { return paints.load (std::memory_order_relaxed); }
    juce::Label* getLabel (int measurementType) const;
    juce::Button* getSlotButton (int slot) const { return slotButtons[(size_t) slot]; }
    juce::Button* getCopyButton() const { return copyButton; }
    juce::Button* getLightDarkButton() const { return lightDarkButton; }

private:
    void layoutStrip();
    void updateStripVisibility();
    void colourLabels();
    void copySlot();

    LoudnessAudioProcessor& audioProcessor;
    LoudnessGuiStandard standard;
    std::unique_ptr<juce::Label> outputLabel, sourceLabel, targetLabel;
    std::unique_ptr<PluginGuiAnchor> anchor;
    juce::Button* lightDarkButton = nullptr;
    juce::Button* copyButton = nullptr;
    std::array<juce::Button*, 3> slotButtons {};
    std::atomic<int> paints { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
