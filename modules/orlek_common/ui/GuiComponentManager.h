// The widget registry of the interface's pages: a component that creates each
// label, group box, button, hyperlink and list box the first time it is asked
// for one under a key (text followed by a suffix), keeps it as its own child for
// the rest of its life and hands back the same widget on every later request.
// Page layouts run on every layout change, so they name their widgets instead of
// keeping them in members and nothing is created or destroyed on the way.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/PluginLink.h"

#include <map>
#include <string>

class GuiComponentManager : public juce::Component
{
public:
    // The role a widget is created with; a derived registry styles it by role.
    enum ComponentRole : int
    {
        ROLE_GROUP = 0,
        ROLE_PLAIN = 1,
        ROLE_HYPERLINK = 2,
        ROLE_LIST = 3
    };

    GuiComponentManager() = default;
    ~GuiComponentManager() override;

    // The font of labels and hyperlinks: the display font at 13.
    virtual juce::Font getComponentFont();

    // Gives a new widget its look; nothing here.
    virtual void applyComponentStyle (juce::Component& component, ComponentRole role);

    // Created with the key as name and the text, left-justified, not editable,
    // "themed"; an existing label is returned unchanged (its text too).
    juce::Label* getLabel (const char* text, const char* suffix = "");

    // The label sized to width (0: its text's width plus 4; negative: 0), as a
    // flex item of that width that does not grow and may shrink.
    juce::FlexItem getFlexLabel (const char* text, float width = 0.0f, const char* suffix = "");

    // A group box with its title centred.
    juce::GroupComponent& getGroup (const std::string& title, const std::string& suffix = {});

    // A text beginning with "<" is an icon tag: the caption is its Material Icons
    // glyph and the button is "symbolic". The tooltip is the key.
    juce::TextButton& getButton (const char* text, const char* suffix = "");
    juce::TextButton& getMaterialButton (const char* text, const char* iconTag, const char* suffix = "");

    // A click opens the address through PluginLink (no shell; https only).
    juce::HyperlinkButton& getHyperlinkButton (const char* text, const char* address);

    // A list box keeps the model it was created with.
    juce::ListBox& getListBox (const char* name, juce::ListBoxModel* model);

private:
    // Every call sets the caption when it differs and keeps the button visible here.
    juce::TextButton& getButtonImpl (const juce::String& key, const juce::String& caption, bool symbolic);

    std::map<std::string, juce::Label> labels;
    std::map<std::string, juce::GroupComponent> groups;
    std::map<std::string, juce::TextButton> buttons;
    std::map<std::string, PluginLinkButton> hyperlinkButtons;
    std::map<std::string, juce::ListBox> listBoxes;
};
