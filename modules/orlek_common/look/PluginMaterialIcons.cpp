/*
 * Builds a hash map from the icon table on the first call and answers each tag lookup from it.
 */
#include "look/PluginMaterialIcons.h"

#include <string>
#include <unordered_map>

juce::String getMaterialIcon (const juce::String& text)
{
    // Built once, then only read: any thread may look up.
    static const std::unordered_map<std::string, juce::juce_wchar> icons = []
    {
        std::unordered_map<std::string, juce::juce_wchar> map;
        for (const auto& icon : PluginMaterialIcons::table)
            map.emplace (icon.tag, icon.codePoint);
        return map;
    }();

    // Ordinary captions return here, before the std::string conversion that the lookup needs.
    if (! text.startsWithChar ('<'))
        return text;

    const auto found = icons.find (text.toStdString());
    return found != icons.end() ? juce::String::charToString (found->second) : text;
}
