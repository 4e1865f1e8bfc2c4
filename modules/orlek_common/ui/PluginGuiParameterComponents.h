// The table of parameter widgets of an interface: one slider per float, one
// combo box per int and one toggle button per bool parameter of the store, and
// the host-parameter attachments that bind them. The product's widget set
// (LoudnessGuiComponents) fills and styles it; the page layouts place the
// widgets by index. Message thread only.
#pragma once

#include "params/PluginParamIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class PluginAudioParameterState;

class PluginGuiParameterComponents
{
public:
    // How a widget is bound to its host parameter.
    enum AttachmentMode : int
    {
        ATTACHMENT_MODE_NONE = 0,      // no attachment; the widget keeps what it was built with
        ATTACHMENT_MODE_CONFIGURE = 1, // range, texts and double-click default taken over, not bound
        ATTACHMENT_MODE_BIND = 2       // widget and host parameter follow each other
    };

    // The mode of a store index of one kind; an empty function binds.
    using ModeFunction = std::function<AttachmentMode (int index)>;

    PluginGuiParameterComponents() = default;
    virtual ~PluginGuiParameterComponents() = default;

    PluginGuiParameterComponents (const PluginGuiParameterComponents&) = delete;
    PluginGuiParameterComponents& operator= (const PluginGuiParameterComponents&) = delete;

    // The combo box of an int: items from the int's value texts (position k is
    // item id k + 1; an empty text skips its id) and a separator after them, or,
    // without texts, the whole numbers of the host range. Not editable, wheel on,
    // "default" while nothing is selected, the int's description as tooltip.
    std::unique_ptr<juce::ComboBox> createComboBox (int index, const juce::AudioParameterInt* hostParameter) const;

    // Drops every attachment, then attaches each widget that has a host
    // parameter, floats, ints and bools in index order, by its mode. A
    // configuring attachment is deleted at once; a binding one takes the host's
    // current value.
    void updateParameterAttachments (const PluginAudioParameterState& host, const ModeFunction& floatMode,
                                     const ModeFunction& intMode, const ModeFunction& boolMode);

    // Declared so that destruction runs attachments before widgets, each table
    // from its last entry to its first.
    std::array<std::unique_ptr<juce::Slider>, FloatParam::count> sliders;
    std::array<std::unique_ptr<juce::ComboBox>, IntParam::count> comboBoxes;
    std::array<std::unique_ptr<juce::ToggleButton>, BoolParam::count> buttons;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, FloatParam::count> sliderAttachments;
    std::array<std::unique_ptr<juce::ComboBoxParameterAttachment>, IntParam::count> comboBoxAttachments;
    std::array<std::unique_ptr<juce::ButtonParameterAttachment>, BoolParam::count> buttonAttachments;
};
