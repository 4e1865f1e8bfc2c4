// One of each widget the interface uses, in the style the look-and-feel gives
// it: buttons of every look, toggles, combo box, labels, text editors, linear,
// two-value, vertical and rotary sliders, tabs, a table header, groups and a
// divider, and painted samples of a popup menu, a tooltip and a window title
// bar. The look tests render it light and dark to build/gallery/, sample its
// pixels, and the look benchmark times its painting.
#pragma once

#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginStyleProperties.h"

#include <initializer_list>

class WidgetGallery : public juce::Component
{
public:
    explicit WidgetGallery (PluginLookAndFeel& galleryLookAndFeel) : laf (galleryLookAndFeel)
    {
        namespace sp = PluginStyleProperties;

        for (auto* c : std::initializer_list<juce::Component*> { &plain, &segmentedOn, &segmentedOff, &leveler, &symbolic, &comboLike, &label,
                                                                 &group, &divider })
            c->getProperties().set (sp::themed, true);

        for (auto* b : { &segmentedOn, &segmentedOff })
        {
            b->getProperties().set (sp::segmented, true);
            b->setClickingTogglesState (true);
        }
        segmentedOn.setToggleState (true, juce::dontSendNotification);
        segmentedOn.setConnectedEdges (juce::Button::ConnectedOnRight);
        segmentedOff.setConnectedEdges (juce::Button::ConnectedOnLeft);
        leveler.getProperties().set (sp::levelerLimiterMode, true);
        symbolic.getProperties().set (sp::symbolic, true);
        symbolic.setButtonText (getMaterialIcon ("<settings>"));
        comboLike.getProperties().set (sp::comboBoxLike, true);
        divider.getProperties().set (sp::groupDivider, true);

        toggle.setToggleState (true, juce::dontSendNotification);
        combo.addItem ("A rather long item name", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        linear.setRange (-12.0, 12.0);
        linear.setValue (6.0, juce::dontSendNotification);
        range.setRange (0.0, 100.0);
        range.setMinAndMaxValues (20.0, 70.0, juce::dontSendNotification);
        vertical.setRange (0.0, 1.0);
        vertical.setValue (0.4, juce::dontSendNotification);
        rotary.setRange (-24.0, 24.0);
        rotary.setValue (12.0, juce::dontSendNotification);
        rotary.setNumDecimalPlacesToDisplay (1);
        rotary.setTextValueSuffix (" dB");
        rotary.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);

        for (const auto* name : { "Leveling", "Loudness", "Limiter" })
            tabs.addTab (name, juce::Colours::transparentBlack, -1);
        tabs.setCurrentTabIndex (1, false);
        header.addColumn ("Name", 1, 120);
        header.addColumn ("Loudness", 2, 110);
        header.addColumn ("Peak", 3, 80);
        header.setSortColumnId (2, true);

        for (auto* c : std::initializer_list<juce::Component*> { &plain, &segmentedOn, &segmentedOff, &leveler, &symbolic, &comboLike, &toggle,
                                                                 &combo, &label, &editor, &focused, &linear, &range, &vertical, &rotary,
                                                                 &tabs, &header, &group, &divider, &menu, &tooltip, &titleBar })
            addAndMakeVisible (c);

        // Given once the children exist, so every one of them hears of it (the
        // slider rebuilds its text box); text editors colour their text as it goes
        // in, so it goes in afterwards.
        setLookAndFeel (&laf);
        editor.setText ("text", false);
        focused.setText ("focused", false);
        titleBar.window.setLookAndFeel (&laf);

        plain.setBounds (10, 10, 90, 26);
        segmentedOn.setBounds (110, 10, 60, 26);
        segmentedOff.setBounds (170, 10, 60, 26);
        leveler.setBounds (240, 8, 90, 32);
        symbolic.setBounds (340, 10, 30, 26);
        comboLike.setBounds (380, 10, 120, 26);
        toggle.setBounds (10, 50, 140, 26);
        combo.setBounds (160, 50, 170, 26);
        label.setBounds (10, 90, 140, 24);
        editor.setBounds (160, 90, 170, 24);
        focused.setBounds (340, 90, 160, 24);
        linear.setBounds (10, 130, 240, 30);
        range.setBounds (10, 166, 240, 30);
        vertical.setBounds (260, 124, 30, 110);
        rotary.setBounds (300, 124, 90, 110);
        tabs.setBounds (10, 240, 330, 30);
        header.setBounds (10, 280, 310, 24);
        group.setBounds (400, 124, 120, 60);
        divider.setBounds (400, 190, 120, 44);
        menu.setBounds (530, 10, 170, 96);
        tooltip.setBounds (530, 116, 170, 40);
        titleBar.setBounds (350, 280, 350, 28);
        setSize (710, 316);
    }

    ~WidgetGallery() override
    {
        titleBar.window.setLookAndFeel (nullptr);
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (laf.chassisColour); }

    // A popup menu's panel with a plain, a highlighted and a ticked item, as the menu window paints them.
    struct MenuSample : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            auto& lf = getLookAndFeel();
            lf.drawPopupMenuBackground (g, getWidth(), getHeight());
            const char* items[] = { "Plain item", "Highlighted", "Ticked item" };
            for (int i = 0; i < 3; ++i)
                lf.drawPopupMenuItem (g, { 2, 4 + 29 * i, getWidth() - 4, 26 }, false, true, i == 1, i == 2, false, items[i], {}, nullptr, nullptr);
        }
    };

    struct TooltipSample : juce::Component
    {
        void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, "A tooltip beside the mouse", getWidth(), getHeight()); }
    };

    struct TitleBarSample : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            getLookAndFeel().drawDocumentWindowTitleBar (window, g, getWidth(), getHeight(), 0, getWidth(), nullptr, false);
        }

        juce::DocumentWindow window { "Gainwright", juce::Colours::black, 0, false };
    };

    PluginLookAndFeel& laf;
    juce::TextButton plain { "Plain" }, segmentedOn { "On" }, segmentedOff { "Off" }, leveler { "Soft" }, symbolic, comboLike { "Choose" };
    juce::ToggleButton toggle { "Tick box" };
    juce::ComboBox combo;
    juce::Label label { {}, "Label" };
    juce::TextEditor editor, focused;
    juce::Slider linear { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider range { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::Slider vertical { juce::Slider::LinearVertical, juce::Slider::NoTextBox };
    juce::Slider rotary { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::TabbedButtonBar tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::TableHeaderComponent header;
    juce::GroupComponent group { {}, "Group" }, divider;
    MenuSample menu;
    TooltipSample tooltip;
    TitleBarSample titleBar;
};
