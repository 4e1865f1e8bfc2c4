/*
 * Builds combo boxes for int parameters and ties the widget tables to the host's parameters. Combo
 * items come from the value texts or, failing those, from the host range, with ids from 1 because
 * JUCE keeps 0 for no selection. Rebinding treats the three tables alike: the old attachment goes
 * first, then the widget, the parameter and the mode decide whether a new one is made and kept.
 */
#include "ui/PluginGuiParameterComponents.h"

#include "params/PluginParams.h"
#include "processor/PluginAudioParameterState.h"

std::unique_ptr<juce::ComboBox> PluginGuiParameterComponents::createComboBox (
    int index, const juce::AudioParameterInt* hostParameter) const
{
    auto box = std::make_unique<juce::ComboBox>();
    box->setScrollWheelEnabled (true);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected (TRANS ("default"));
    box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));

    const auto presentation = PluginParams::getIntParamPresentation (index);
    int added = 0;
    for (int k = 0; k < presentation.texts.size(); ++k)
    {
        // An empty text keeps its id to itself, so ids stay value + 1.
        if (presentation.texts[k].isEmpty())
            continue;
        box->addItem (presentation.texts[k], k + 1);
        ++added;
    }

    // A list that holds only empty texts is not itself empty, so it does not fall back to the host
    // range and the box stays without items.
    if (presentation.texts.isEmpty() && hostParameter != nullptr)
    {
        const auto range = hostParameter->getRange();
        for (int value = range.getStart(); value <= range.getEnd(); ++value)
            box->addItem (juce::String (value), value - range.getStart() + 1);
        // The end of the range counts as a value: -2 to 2 has length 4 and gives five items, with
        // ids 1 to 5.
        added = range.getLength() + 1;
    }

    if (added > 0)
        box->addSeparator();

    if (presentation.highlight)
        box->getProperties().set ("highlight", true);

    box->setTooltip (PluginParams::getIntParamDescription (index));
    return box;
}

void PluginGuiParameterComponents::updateParameterAttachments (const PluginAudioParameterState& host,
                                                               const ModeFunction& floatMode,
                                                               const ModeFunction& intMode,
                                                               const ModeFunction& boolMode)
{
    const auto modeOf = [] (const ModeFunction& mode, int index)
    {
        // Calling an empty std::function would throw, so it is tested first.
        return mode ? mode (index) : ATTACHMENT_MODE_BIND;
    };

    for (int i = 0; i < FloatParam::count; ++i)
    {
        auto& attachment = sliderAttachments[(size_t) i];
        // This comes before the early exits, so that a widget whose parameter is gone or whose
        // mode is now none does not stay bound.
        attachment.reset();
        auto* parameter = host.getFloatParameter (i);
        if (sliders[(size_t) i] == nullptr || parameter == nullptr)
            continue;
        const auto mode = modeOf (floatMode, i);
        if (mode == ATTACHMENT_MODE_NONE)
            continue;

        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, *sliders[(size_t) i], nullptr);
        // The constructor has already written range, text conversion and double-click default into
        // the slider. Deleting the attachment ends the listening but leaves those settings in
        // place.
        if (mode == ATTACHMENT_MODE_CONFIGURE)
            attachment.reset();
        else
            attachment->sendInitialUpdate();
    }

    for (int i = 0; i < IntParam::count; ++i)
    {
        auto& attachment = comboBoxAttachments[(size_t) i];
        attachment.reset();
        auto* parameter = host.getIntParameter (i);
        if (comboBoxes[(size_t) i] == nullptr || parameter == nullptr)
            continue;
        const auto mode = modeOf (intMode, i);
        if (mode == ATTACHMENT_MODE_NONE)
            continue;

        // JUCE turns the parameter value into a position among the items present, so the box must
        // be filled before it is attached. The nullptr is the undo manager: changes made here are
        // not recorded for undo.
        attachment = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, *comboBoxes[(size_t) i], nullptr);
        if (mode == ATTACHMENT_MODE_CONFIGURE)
            attachment.reset();
        else
            attachment->sendInitialUpdate();
    }

    for (int i = 0; i < BoolParam::count; ++i)
    {
        auto& attachment = buttonAttachments[(size_t) i];
        attachment.reset();
        auto* parameter = host.getBoolParameter (i);
        if (buttons[(size_t) i] == nullptr || parameter == nullptr)
            continue;
        const auto mode = modeOf (boolMode, i);
        if (mode == ATTACHMENT_MODE_NONE)
            continue;

        // The bool reaches the button as a float, where 0.5 and above means on.
        attachment = std::make_unique<juce::ButtonParameterAttachment> (*parameter, *buttons[(size_t) i], nullptr);
        if (mode == ATTACHMENT_MODE_CONFIGURE)
            attachment.reset();
        else
            attachment->sendInitialUpdate();
    }
}
