// The display font draws the characters the ARA target selector's entries are
// made of beyond plain letters: the ellipsis of a middle-truncated name and the
// middle dot between a shared clip name and its start. A face without them
// would draw nothing there, and widths measured in it would mean nothing.
#include "look/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_display_glyphs_test
{
TEST (PluginLookAndFeelFonts, DisplayFontDrawsEllipsisAndMiddleDot)
{
    const auto font = PluginLookAndFeelManager::getFancyFontNoCache (13.0f);

    for (const juce::juce_wchar character : { (juce::juce_wchar) 0x2026, (juce::juce_wchar) 0x00B7 })
    {
        const auto text = juce::String::charToString (character);

        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        EXPECT_GT (glyphs.getBoundingBox (0, -1, true).getWidth(), 0.0f) << std::hex << (int) character;

        juce::Array<int> glyphNumbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (text, glyphNumbers, offsets);
        juce::Path outline;
        ASSERT_EQ (glyphNumbers.size(), 1) << std::hex << (int) character;
        EXPECT_TRUE (font.getTypefacePtr()->getOutlineForGlyph (glyphNumbers[0], outline) && ! outline.isEmpty())
            << std::hex << (int) character;
    }
}
} // namespace plugin_look_and_feel_display_glyphs_test
