/*
 * Wraps the standard interface in a component of the same size and lays a row of shared controls
 * over its top right corner. The constructor has the parameter widgets created first;
 * interfacesChanged() then borrows buttons from the standard interface, makes its own labels and
 * lists them all in the anchor, and layoutStrip() places whatever the anchor lists. Which
 * parameter state is active is known only by the processor: slot clicks and copies are passed to
 * it, and the copy button is refreshed from its answer afterwards.
 */
#include "editor/LoudnessGui.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

namespace
{
constexpr int stripTop = 5;
constexpr int stripGap = 4;
} // namespace

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& owner)
    : audioProcessor (owner),
      standard (owner)
{
    // The range sliders were made with the standard interface's members.
    standard.m_components.createWidgets (standard, owner);

    standard.setSize (initialWidth, initialHeight);
    addAndMakeVisible (standard);
    standard.setBounds (getLocalBounds());
    // This component has no size until here, so the setBounds call above works with an empty area.
    // The size change runs resized(), which gives the standard interface the full 800 by 420.
    setSize (initialWidth, initialHeight);
}

LoudnessGui::~LoudnessGui()
{
    // The slot buttons come from the standard interface, a member that outlives this body, so the
    // pointers can still be used. The entries are null when no strip was built.
    for (auto* button : slotButtons)
        if (button != nullptr)
            button->removeListener (this);
    // The anchor's list points at the labels, so it goes before them.
    anchor.reset();
    outputLabel.reset();
    sourceLabel.reset();
    targetLabel.reset();
}

void LoudnessGui::managerAttached (LoudnessInterfaceManager* manager)
{
    if (manager != nullptr)
        manager->attachObserver (&standard);
}

void LoudnessGui::managerDetaching (LoudnessInterfaceManager* manager)
{
    if (manager != nullptr)
        manager->detachObserver (&standard);
}

juce::Label* LoudnessGui::getLabel (int measurementType) const
{
    switch (measurementType)
    {
        case MEASUREMENT_TYPE_SOURCE: return sourceLabel.get();
        case MEASUREMENT_TYPE_TARGET: return targetLabel.get();
        case MEASUREMENT_TYPE_OUTPUT: return outputLabel.get();
        default: return nullptr;
    }
}

void LoudnessGui::colourLabels()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    for (const int type : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
        if (auto* label = getLabel (type))
            label->setColour (juce::Label::textColourId, manager->getActiveColour (type));
}

void LoudnessGui::interfacesChanged()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    // On a rebuild the new label takes over the position of the old one; the first build starts at
    // the origin and waits for layoutStrip(). The assignment deletes the old label, which takes it
    // out of its parent.
    const auto makeLabel = [this, manager] (std::unique_ptr<juce::Label>& label, const char* name, const char* text)
    {
        const auto position = label != nullptr ? label->getPosition() : juce::Point<int>();
        label = std::make_unique<juce::Label> (name, TRANS (text));
        label->setFont (manager->getFancyFont (13.0f));
        label->setJustificationType (juce::Justification::centred);
        label->setBounds (position.x, position.y, 50, 18);
    };
    makeLabel (sourceLabel, "Source label", "Source");
    makeLabel (targetLabel, "Target label", "Target");
    makeLabel (outputLabel, "Output label", "Output");
    colourLabels();

    // Made anew on each pass, because the previous list refers to the labels that were just
    // replaced.
    anchor = std::make_unique<PluginGuiAnchor>();
    anchor->parent = this;
    lightDarkButton = standard.m_components.buttons[BoolParam::preferDark].get();

    for (auto* button : slotButtons)
        if (button != nullptr)
            button->removeListener (this);
    slotButtons = { &standard.getButton ("A", ""), &standard.getButton ("B", ""), &standard.getButton ("C", "") };
    copyButton = &standard.getButton (juce::CharPointer_UTF8 ("A \xe2\x80\xba B").getAddress(), "");

    for (auto* button : slotButtons)
    {
        // JUCE applies a radio group among siblings, so the exclusive choice depends on the three
        // buttons becoming children of this component further down.
        button->setRadioGroupId (1);
        button->setClickingTogglesState (true);
        button->setTooltip ({});
        button->setSize (25, 18);
        button->addListener (this);
    }
    showActiveSlot();

    copyButton->setTooltip ({});
    copyButton->setSize (50, 18);
    const juce::String copyText (juce::CharPointer_UTF8 ("A \xe2\x80\xba B"));
    if (copyButton->getButtonText() != copyText)
        copyButton->setButtonText (copyText);
    copyButton->onClick = [this] { copySlot(); };
    updateAtoBState();

    if (lightDarkButton != nullptr)
    {
        lightDarkButton->setTooltip (TRANS ("switch between light/dark mode"));
        lightDarkButton->setSize (100, 18);
    }

    // The order here is the order on screen, left to right. A null entry stands for extra space,
    // as does a missing light/dark button.
    anchor->components = { lightDarkButton, nullptr, slotButtons[0], slotButtons[1], slotButtons[2], copyButton,
                           nullptr, sourceLabel.get(), targetLabel.get(), outputLabel.get() };
    for (auto* component : anchor->components)
        if (component != nullptr)
            addAndMakeVisible (component);

    layoutStrip();

    standard.setVisible (true);
    updateStripVisibility();

    PluginLookAndFeelManager::applySlot (this, manager, MEASUREMENT_TYPE_NORMAL);
}

void LoudnessGui::layoutStrip()
{
    if (anchor == nullptr)
        return;

    // Each entry, null or not, counts one gap. With all controls present the widths are 100 + 3 *
    // 25 + 50 + 3 * 50 = 375 and the ten gaps add 40, so at a width of 800 the strip starts at 385
    // and its last label ends at 796.
    int total = 0;
    for (auto* component : anchor->components)
        total += (component != nullptr ? component->getWidth() : 0) + stripGap;

    int x = getWidth() - total;
    for (auto* component : anchor->components)
    {
        if (component == nullptr)
        {
            x += stripGap;
            continue;
        }
        component->setBounds (x, stripTop, component->getWidth(), component->getHeight());
        // The standard interface covers the same area, so the strip must be raised above it; false
        // leaves the keyboard focus where it is.
        component->toFront (false);
        x += component->getWidth() + stripGap;
    }
}

void LoudnessGui::updateStripVisibility()
{
    // The frozen view of the plug-in shows the visualisation and its commit row alone.
    const bool show = ! standard.m_visualizationOnly && ! standard.shownFrozenAtLayout;
    for (auto* label : { sourceLabel.get(), targetLabel.get(), outputLabel.get() })
        if (label != nullptr && label->isVisible() != show)
            label->setVisible (show);
    if (anchor != nullptr)
        anchor->setVisible (show);
}

void LoudnessGui::resized()
{
    standard.setBounds (getLocalBounds());
    standard.setVisible (true);
    updateStripVisibility();
    // Before the strip is built there is no anchor and this returns at once, as it does for the
    // resize in the constructor.
    layoutStrip();
}

void LoudnessGui::paint (juce::Graphics&)
{
    // Nothing of its own: the standard interface and the strip paint themselves.
    paints.fetch_add (1, std::memory_order_relaxed);
}

void LoudnessGui::handleCommandMessage (int command)
{
    colourLabels();
    standard.setVisible (true);
    updateStripVisibility();

    // Other command numbers stop at the colour and visibility update above.
    if (command == 1)
        standard.refreshLayout();
    else if (command == 0)
        standard.refreshParameters();
}

// The listener interface demands this override; slot changes are handled in buttonStateChanged().
void LoudnessGui::buttonClicked (juce::Button*)
{
}

// JUCE also reports hovering and pressing here, so the method looks at which slot button is on
// instead of trusting the call to mean a change.
void LoudnessGui::buttonStateChanged (juce::Button* button)
{
    if (std::find (slotButtons.begin(), slotButtons.end(), button) == slotButtons.end())
        return;

    int first = -1;
    for (int slot = 0; slot < (int) slotButtons.size(); ++slot)
        if (slotButtons[(size_t) slot] != nullptr && slotButtons[(size_t) slot]->getToggleState())
        {
            first = slot;
            break;
        }

    // During a click the old button can go off before the new one comes on; then first is still -1
    // and nothing happens. Comparing with the active slot keeps mere hovering from loading a state
    // again.
    if (first < 0 || first == audioProcessor.getActiveState())
        return;

    // Saves the active slot, loads the other when it holds a state (an empty
    // slot keeps the current values, which become its own when it is left)
    // and resets the pending gain-change write after a load.
    audioProcessor.switchStateSlot ((StateSlot) first);
    updateAtoBState();
}

void LoudnessGui::copySlot()
{
    const int active = audioProcessor.getActiveState();
    if (active != SLOT_A && active != SLOT_B)
        return;

    // Saves the active slot, copies it over the other and switches to it.
    audioProcessor.copyStateSlot();
    showActiveSlot();
    updateAtoBState();
}

void LoudnessGui::showActiveSlot()
{
    const int active = audioProcessor.getActiveState();
    // An index outside 0 to 2 is clamped, so 3 would light the third button. Staying silent keeps
    // buttonStateChanged() from hearing a change that the processor already made.
    if (auto* button = slotButtons[(size_t) juce::jlimit (0, 2, active)])
        button->setToggleState (true, juce::dontSendNotification);
}

void LoudnessGui::updateAtoBState()
{
    if (copyButton == nullptr)
        return;

    const int active = audioProcessor.getActiveState();
    // The arrow points from the active slot to the one a copy would overwrite. With C active the
    // last text stays and the button is disabled below, matching the early return in copySlot().
    const juce::String text = active == SLOT_A   ? juce::String (juce::CharPointer_UTF8 ("A \xe2\x80\xba B"))
                              : active == SLOT_B ? juce::String (juce::CharPointer_UTF8 ("A \xe2\x80\xb9 B"))
                                                 : copyButton->getButtonText();
    if (copyButton->getButtonText() != text)
        copyButton->setButtonText (text);
    copyButton->setEnabled (active != SLOT_C);
}
