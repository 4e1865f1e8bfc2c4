/*
 * Turns the manager's active colours into one slot's palette. The constructor only stores its
 * arguments, so refresh() has to run before anything paints. It first settles the slot, source and
 * chassis colours, then picks the light or dark recipe from the chassis brightness and fills the
 * member colours. Last it hands the result to JUCE, first as a colour scheme and then as single
 * colour ids, an order that must stay.
 */
#include "look/PluginLookAndFeel.h"

#include "look/PluginLookAndFeelManager.h"
#include "look/PluginPaint.h"

using namespace PluginPaint;

// Keeps a plain pointer to the manager, which must outlive this object because refresh() reads
// through it. Until the first refresh() the colour members are JUCE's default transparent black
// and light is false.
PluginLookAndFeel::PluginLookAndFeel (PluginLookAndFeelManager& owner, int slotIndex)
    : manager (&owner), slot (slotIndex)
{
}

float PluginLookAndFeel::getBrightness (juce::Colour colour) noexcept
{
    // The strongest channel decides, not perceived luminance: pure blue (0, 0, 255) gives 1.0 and
    // counts as light.
    return static_cast<float> (std::max ({ colour.getRed(), colour.getGreen(), colour.getBlue() })) / 255.0f;
}

juce::Colour PluginLookAndFeel::toChassis (juce::Colour normal) noexcept
{
    // brighter (1.0f) halves each channel's distance to 255, so 200 becomes 227. The threshold
    // falls between 127 (0.498, returned unchanged) and 128 (0.502, brightened).
    return getBrightness (normal) >= 0.5f ? normal.brighter (1.0f) : normal;
}

void PluginLookAndFeel::refresh()
{
    const auto& active = manager->activeColours;
    const auto white = juce::Colours::white;
    const auto black = juce::Colours::black;

    // Slot 1 and any unexpected index fall back to the normal colour, so a bad slot number is
    // never used to index the array.
    slotColour = slot == sourceSlot || slot == 2 || slot == outputSlot ? active[(size_t) slot] : active[normalSlot];
    sourceColour = active[sourceSlot];
    chassisColour = toChassis (active[normalSlot]);
    // Testing the moved colour gives the same answer as testing the original, because toChassis
    // only ever raises channels of a colour that is already light.
    light = getBrightness (chassisColour) >= 0.5f;

    const auto output = active[outputSlot];
    const auto chassis = chassisColour;

    if (light)
    {
        // Forced opaque so that the translucent inks and edges made from it don't depend on the
        // output colour's own alpha.
        const auto x = output.interpolatedWith (black, 0.045f).withMultipliedSaturation (1.04f).withAlpha ((juce::uint8) 0xFF);

        inkColour = alpha (x, 0xFA);
        // The fills step towards white. Leaving out the slight source tint, this one goes 55% of
        // the way, raisedColour 42% of the remaining 45% (about 74% in total) and fieldColour 82%.
        // Later lines reuse softFillColour, inkColour and focusColour, so each must be assigned
        // before its use.
        softFillColour = chassis.interpolatedWith (white, 0.55f).interpolatedWith (sourceColour, 0.01f);
        raisedColour = softFillColour.interpolatedWith (white, 0.42f);
        fieldColour = chassis.interpolatedWith (white, 0.82f).interpolatedWith (sourceColour, 0.004f);
        recessColour = chassis.interpolatedWith (inkColour, 0.1f).interpolatedWith (sourceColour, 0.008f);
        focusColour = sourceColour.darker (0.08f);
        fieldOnColour = fieldColour.interpolatedWith (focusColour, 0.16f);
        edgeColour = alpha (x, 0x38);
        listEdgeColour = alpha (x, 0x2E);
        headerHighlightColour = alpha (sourceColour, 0x21);
        popupEdgeColour = alpha (x, 0x4C);
    }
    else
    {
        // In dark themes ink and fieldOnColour are both the output colour, so text on a
        // switched-on field has to use the chassis colour to stay readable; textColourOnId below
        // does that.
        inkColour = output;
        softFillColour = alpha (chassis, 0xE8);
        raisedColour = chassis.brighter (0.08f);
        fieldColour = chassis;
        recessColour = chassis;
        focusColour = slotColour;
        fieldOnColour = output;
        edgeColour = chassis;
        listEdgeColour = alpha (output, 0x33);
        headerHighlightColour = alpha (sourceColour, 0x2E);
        popupEdgeColour = output;
    }

    headerInkColour = alpha (inkColour, 0xD6);

    // Paired with the highlighted text colour: white on the darkened focus colour in light themes,
    // chassis on output in dark ones. Change both together.
    const auto highlightedFill = light ? focusColour.darker (0.12f) : output;

    // The nine colours are positional, in the order of JUCE's ColourScheme::UIColour. The call
    // also resets the framework's colour ids from the scheme, so it must come before the loop
    // below, or it would overwrite those entries.
    setColourScheme ({ chassis,
                       alpha (chassis, 0),
                       light ? fieldColour : softFillColour,
                       alpha (inkColour, light ? 0x38 : 0x1A),
                       inkColour,
                       light ? fieldColour : inkColour,
                       light ? white : chassis,
                       highlightedFill,
                       inkColour });

    // Later settings win over the scheme's own choices.
    const std::pair<int, juce::Colour> colourIds[] = {
        { juce::BooleanPropertyComponent::backgroundColourId, chassis },
        { juce::ResizableWindow::backgroundColourId, chassis },
        { juce::TabbedButtonBar::tabOutlineColourId, chassis.interpolatedWith (inkColour, light ? 0.14f : 0.2f) },
        { juce::TooltipWindow::backgroundColourId, fieldColour },
        { juce::ProgressBar::backgroundColourId, recessColour },
        { juce::AlertWindow::backgroundColourId, chassis },
        { juce::TextEditor::backgroundColourId, fieldColour },
        { juce::ComboBox::backgroundColourId, fieldColour },
        { juce::ComboBox::outlineColourId, edgeColour },
        { juce::ListBox::backgroundColourId, fieldColour },
        { juce::ListBox::outlineColourId, listEdgeColour },
        { juce::TableHeaderComponent::backgroundColourId, raisedColour },
        { juce::TableHeaderComponent::outlineColourId, listEdgeColour },
        { juce::TableHeaderComponent::highlightColourId, headerHighlightColour },
        { juce::Slider::backgroundColourId, fieldColour },
        { juce::Slider::textBoxBackgroundColourId, fieldColour },
        { juce::Slider::textBoxOutlineColourId, edgeColour },
        { juce::Slider::textBoxHighlightColourId, highlightedFill },
        { juce::TextButton::buttonColourId, fieldColour },
        { juce::TextButton::buttonOnColourId, fieldOnColour },
        { juce::TabbedButtonBar::tabTextColourId, inkColour },
        { juce::TabbedButtonBar::frontOutlineColourId, alpha (inkColour, 0x99) },
        { juce::TabbedButtonBar::frontTextColourId, inkColour },
        { juce::ScrollBar::thumbColourId, light ? alpha (inkColour, 0x75) : inkColour },
        { juce::TooltipWindow::textColourId, inkColour },
        { juce::TooltipWindow::outlineColourId, popupEdgeColour },
        { juce::ToggleButton::textColourId, inkColour },
        { juce::ProgressBar::foregroundColourId, light ? focusColour : inkColour },
        { juce::AlertWindow::textColourId, inkColour },
        { juce::AlertWindow::outlineColourId, popupEdgeColour },
        { juce::CaretComponent::caretColourId, inkColour },
        { juce::TextEditor::outlineColourId, alpha (inkColour, light ? 0x38 : 0x99) },
        { juce::TextEditor::focusedOutlineColourId, light ? alpha (focusColour, 0x8C) : alpha (inkColour, 0x99) },
        { juce::TextEditor::highlightColourId, highlightedFill },
        { juce::TextEditor::highlightedTextColourId, light ? white : chassis },
        { juce::ComboBox::arrowColourId, inkColour },
        { juce::ComboBox::textColourId, inkColour },
        { juce::Label::textColourId, inkColour },
        { juce::ListBox::textColourId, inkColour },
        { juce::TableHeaderComponent::textColourId, headerInkColour },
        { juce::TextEditor::textColourId, inkColour },
        { juce::TextButton::textColourOffId, inkColour },
        { juce::TextButton::textColourOnId, light ? inkColour : chassis },
        { juce::HyperlinkButton::textColourId, inkColour },
        { juce::Slider::thumbColourId, slotColour },
    };

    for (const auto& [id, colour] : colourIds)
        setColour (id, colour);

    // Counted last, when members, scheme and ids all agree, so a changed count stands for a
    // complete palette.
    ++changeCounter;
}
