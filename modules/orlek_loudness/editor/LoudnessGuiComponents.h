// The parameter-bound widgets of the standard interface: one slider per float
// (a LoudnessDragSnapSlider), one combo box per int and one toggle button per
// bool parameter, children of the standard interface component and bound to the
// processor's host parameters. The settings that only take effect when applied
// (block size, look-ahead budget, delay compensation) are configured but never
// bound, so their widgets hold staged values until Apply. The standard
// interface styles the widgets and pushes engine values into them; the page
// layouts place them. Message thread, except the parameter notifications.
#pragma once

#include "interface/LoudnessInterfaceObserver.h"
#include "params/PluginParamsListener.h"
#include "ui/PluginGuiParameterComponents.h"

class Loudness;
class LoudnessAudioProcessor;
class PluginAudioParameterState;

class LoudnessGuiComponents : public LoudnessInterfaceObserver,
                              public PluginGuiParameterComponents,
                              public PluginParamsListener
{
public:
    LoudnessGuiComponents() = default;
    ~LoudnessGuiComponents() override;

    // Every widget, replacing earlier ones: the toggles, the sliders and the
    // combo boxes (items from the host parameters where an int has no texts),
    // each made visible as a child of the standard interface component.
    void createWidgets (juce::Component& standardInterface, const PluginAudioParameterState& host);

    // The sliders alone, each by its group's style and text box; with a null
    // standard interface they are not added anywhere. Holds the product settings
    // lock throughout, so every knob reads one "velocitySensitiveKnobs".
    void setupLoudnessSliders (juce::Component* standardInterface);

    // Binds the widgets to the processor's host parameters; the latency-deferred
    // settings are configured (floats) or left unattached (ints, bools).
    void updateParameterAttachments (LoudnessAudioProcessor& processor, Loudness& engine);

    // The parameter-listener part follows the interface set's engine.
    void interfacesChanging() override;
    void interfacesChanged() override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

    // After a preset load the look-ahead slider's double-click (and alt-click)
    // returns to the loaded value.
    void presetLoaded() override;

    // The slider style and text box of a float; what setupLoudnessSliders uses.
    struct SliderStyle
    {
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition textBox;
        int textBoxWidth;
        int textBoxHeight;
        bool textboxOnly;
    };
    static SliderStyle getSliderStyle (int floatIndex) noexcept;

private:
    void applyLoadedLookahead();

    // Carries a preset load announced on another thread to the message thread.
    struct PresetReload : juce::AsyncUpdater
    {
        explicit PresetReload (LoudnessGuiComponents& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.applyLoadedLookahead(); }
        LoudnessGuiComponents& owner;
    };
    PresetReload presetReload { *this };
};
