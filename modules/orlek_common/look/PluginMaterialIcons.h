// The icon set: a button that shows a symbol instead of a word carries an icon
// tag such as "<edit>" as its caption; getMaterialIcon turns the tag into the
// one-character text of the icon font's glyph (Material Icons). Any other text
// passes through unchanged, so callers may hand it every caption. Thread-safe.
#pragma once

#include <juce_core/juce_core.h>

// The glyph of an icon tag (exact, case-sensitive, with the angle brackets), or the text itself.
juce::String getMaterialIcon (const juce::String& text);

namespace PluginMaterialIcons
{
struct Icon
{
    const char* tag;
    juce::juce_wchar codePoint;
};

// The 35 tags. "<next>" and "<optimize>" share a glyph, as do "<reset>" and "<restart>".
inline constexpr Icon table[] = {
    { "<edit>", 0xE3C9 },          { "<settings>", 0xE8B8 },      { "<reset>", 0xF053 },
    { "<open>", 0xEAF3 },          { "<close>", 0xE5CD },         { "<play>", 0xE037 },
    { "<pause>", 0xE034 },         { "<stop>", 0xE047 },          { "<back>", 0xE5C4 },
    { "<next>", 0xE5C8 },          { "<optimize>", 0xE5C8 },      { "<export>", 0xE2C4 },
    { "<link>", 0xE157 },          { "<link_off>", 0xE16F },      { "<sync>", 0xE627 },
    { "<sync_disabled>", 0xE628 }, { "<check_box>", 0xE834 },     { "<check_box_outline_blank>", 0xE835 },
    { "<timer>", 0xE425 },         { "<last_page>", 0xE5DD },     { "<restart>", 0xF053 },
    { "<flash_on>", 0xE3E7 },      { "<flash_off>", 0xE3E6 },     { "<layers>", 0xE53B },
    { "<layers_clear>", 0xE53C },  { "<tune>", 0xE429 },          { "<graphic_eq>", 0xE1B8 },
    { "<fullscreen>", 0xE5D0 },    { "<fullscreen_exit>", 0xE5D1 }, { "<expand_less>", 0xE5CF },
    { "<expand_more>", 0xE5CE },   { "<lock>", 0xE897 },          { "<lock_open>", 0xE898 },
    { "<visibility>", 0xE8F4 },    { "<search>", 0xE8B6 },
};
} // namespace PluginMaterialIcons
