/*
 * Creates each widget on first request and returns the same one afterwards, so layout code can ask
 * for it by text on every pass. The map entry owns the widget and this component is its parent.
 * Labels, groups and buttons are keyed by text plus suffix, which lets equal captions exist side
 * by side. Most settings are made only at creation; a button's caption and visibility are renewed
 * on each request.
 */
#include "ui/GuiComponentManager.h"

#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"

GuiComponentManager::~GuiComponentManager()
{
    // The maps go in reverse order of declaration; each widget leaves first.
    removeAllChildren();
}

juce::Font GuiComponentManager::getComponentFont()
{
    return PluginLookAndFeelManager::getFancyFontNoCache (13.0f);
}

// Does nothing here. The group, hyperlink and list getters call it once per widget, at creation.
void GuiComponentManager::applyComponentStyle (juce::Component&, ComponentRole)
{
}

juce::Label* GuiComponentManager::getLabel (const char* text, const char* suffix)
{
    // The key is a plain concatenation, so "ab" with "c" and "a" with "bc" name the same label.
    // The suffix goes into the component's name but is not displayed: "Gain" with "2" shows
    // "Gain".
    const std::string key = std::string (text) + suffix;
    auto [entry, created] = labels.try_emplace (key, juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (text));
    auto& label = entry->second;

    if (created)
    {
        addAndMakeVisible (label);
        const auto font = getComponentFont();
        if (label.getFont() != font)
            label.setFont (font);
        label.setJustificationType (juce::Justification::left);
        label.setEditable (false, false);
        label.getProperties().set ("themed", true);
    }

    return &label;
}

juce::FlexItem GuiComponentManager::getFlexLabel (const char* text, float width, const char* suffix)
{
    auto* label = getLabel (text, suffix);

    // A width of exactly 0 asks for the measured text width plus 4; a negative one ends as 0. For
    // text 41.7 wide the item gets 45.7 and the label's own size is cut to 45.
    if (width == 0.0f)
        width = label->getFont().getStringWidthFloat (label->getText()) + 4.0f;
    width = std::max (0.0f, width);

    label->setSize ((int) width, label->getHeight());
    // The item never grows beyond its width but may shrink when the row is short of space.
    return juce::FlexItem (*label).withWidth (width).withFlex (0.0f, 1.0f);
}

juce::GroupComponent& GuiComponentManager::getGroup (const std::string& title, const std::string& suffix)
{
    const std::string key = title + suffix;
    auto [entry, created] = groups.try_emplace (key, juce::String::fromUTF8 (key.c_str()),
                                                juce::String::fromUTF8 (title.c_str()));
    auto& group = entry->second;

    if (created)
    {
        applyComponentStyle (group, ROLE_GROUP);
        group.setTextLabelPosition (juce::Justification::centred);
        addAndMakeVisible (group);
    }

    return group;
}

juce::TextButton& GuiComponentManager::getButton (const char* text, const char* suffix)
{
    const std::string key = std::string (text) + suffix;
    // A leading "<" marks the text as an icon tag. The key keeps the tag itself, so only the
    // caption is translated.
    const bool symbolic = text[0] == '<';
    const auto caption = symbolic ? getMaterialIcon (juce::String::fromUTF8 (text)) : juce::String::fromUTF8 (text);
    return getButtonImpl (juce::String::fromUTF8 (key.c_str()), caption, symbolic);
}

// Shares its map with getButton, and the icon is not part of the key: asking again with another
// icon changes the caption of the existing button.
juce::TextButton& GuiComponentManager::getMaterialButton (const char* text, const char* iconTag, const char* suffix)
{
    const std::string key = std::string (text) + suffix;
    return getButtonImpl (juce::String::fromUTF8 (key.c_str()), getMaterialIcon (juce::String::fromUTF8 (iconTag)),
                          true);
}

juce::TextButton& GuiComponentManager::getButtonImpl (const juce::String& key, const juce::String& caption,
                                                      bool symbolic)
{
    auto [entry, created] = buttons.try_emplace (key.toStdString(), caption, key);
    auto& button = entry->second;

    if (created)
    {
        button.getProperties().set ("themed", true);
        // Decided by the call that creates the button; later calls leave it as it is.
        if (symbolic)
            button.getProperties().set ("symbolic", true);
    }

    if (button.getButtonText() != caption)
        button.setButtonText (caption);
    // Runs on every request, so a button hidden in the meantime is shown again.
    addAndMakeVisible (button);
    return button;
}

juce::HyperlinkButton& GuiComponentManager::getHyperlinkButton (const char* text, const char* address)
{
    // The text alone is the key, so the address counts only on the first call for that text.
    auto [entry, created] = hyperlinkButtons.try_emplace (text, juce::String::fromUTF8 (text),
                                                          juce::URL (juce::String::fromUTF8 (address)));
    auto& link = entry->second;

    if (created)
    {
        addAndMakeVisible (link);
        applyComponentStyle (link, ROLE_HYPERLINK);
        link.setFont (getComponentFont().withStyle (juce::Font::underlined), false, juce::Justification::centred);
    }

    return link;
}

juce::ListBox& GuiComponentManager::getListBox (const char* name, juce::ListBoxModel* model)
{
    // The model is likewise taken only at creation. The list does not own it, so it must outlive
    // its use by the list.
    auto [entry, created] = listBoxes.try_emplace (name, juce::String::fromUTF8 (name), model);
    auto& list = entry->second;

    if (created)
    {
        addAndMakeVisible (list);
        applyComponentStyle (list, ROLE_LIST);
    }

    return list;
}
