/*
 * Checks the fonts PluginLookAndFeelManager hands out and the text drawn and measured with them:
 * cache keys and heights, glyph coverage of the embedded faces, auto widths of buttons and combo
 * boxes, and the table that turns icon tags into characters. Interface, display and icon fonts are
 * asked of a manager object, while the brand font, the NoCache variants and the auto widths are
 * static calls. The count of typefaces created is static as well, so the tests compare it before
 * and after a step instead of with a fixed number.
 */
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"

#include "OrlekResources.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_fonts_test
{
namespace
{
bool embedded (const char* fileName)
{
    // A null pointer and a resource of zero bytes both count as not embedded.
    int size = 0;
    return OrlekResources::getNamedResource (fileName, size) != nullptr && size > 0;
}

bool hasGlyph (const juce::Font& font, juce::juce_wchar character)
{
    // The character must map to exactly one glyph, and that glyph must have an outline. A blank
    // glyph such as the space therefore counts as missing.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

    juce::Path outline;
    return glyphs.size() == 1 && font.getTypefacePtr()->getOutlineForGlyph (glyphs[0], outline) && ! outline.isEmpty();
}

// Paints a caption in the interface font and an icon in the icon font, as widgets do.
struct TextPainter : juce::Component
{
    // Keeps only a reference, so the manager must outlive the painter. The size leaves two rows of
    // 20 pixels, the caption above and the icon below.
    explicit TextPainter (PluginLookAndFeelManager& m) : manager (m) { setSize (200, 40); }

    void paint (juce::Graphics& g) override
    {
        g.setFont (manager.getFont (13.0f));
        g.drawText ("Loudness -23.0 LUFS", 0, 0, 200, 20, juce::Justification::left);
        g.setFont (manager.getSymbolicFont (13.0f));
        g.drawText (getMaterialIcon ("<play>"), 0, 20, 20, 20, juce::Justification::centred);
    }

    PluginLookAndFeelManager& manager;
};
} // namespace

TEST (PluginLookAndFeelFonts, CacheKeysAndPointHeights)
{
    // A key is the size in hundredths with the rest cut off, not rounded: 12.999 * 100 = 1299.9
    // gives 1299, where rounding would give 1300.
    const std::pair<float, int> keys[] = { { 13.0f, 1300 }, { 12.999f, 1299 }, { 12.991f, 1299 }, { 0.004f, 0 }, { -1.5f, -150 } };
    for (const auto& [size, key] : keys)
        EXPECT_EQ (PluginLookAndFeelManager::getFontCacheKey (size), key) << size;

    PluginLookAndFeelManager manager;
    // The height in points differs from the size asked for: at 13 the interface and display fonts
    // come out at 11 and the icon font at 15, while the brand font keeps 13.
    EXPECT_FLOAT_EQ (manager.getFont (13.0f).getHeightInPoints(), 11.0f);
    EXPECT_FLOAT_EQ (manager.getFancyFont (13.0f).getHeightInPoints(), 11.0f);
    EXPECT_FLOAT_EQ (manager.getSymbolicFont (13.0f).getHeightInPoints(), 15.0f);
    EXPECT_FLOAT_EQ (PluginLookAndFeelManager::getBrandFont (13.0f).getHeightInPoints(), 13.0f);

    // The first size of a key is what every later size of that key gets.
    const int parsed = PluginLookAndFeelManager::getTypefacesCreated();
    // 13.004 * 100 = 1300.4 falls on key 1300, which the call for 13.0 above has already filled,
    // so no typeface is created here.
    EXPECT_EQ (manager.getFancyFont (13.004f), manager.getFancyFont (13.0f));
    EXPECT_FLOAT_EQ (manager.getFancyFont (13.004f).getHeightInPoints(), 11.0f);
    EXPECT_EQ (PluginLookAndFeelManager::getTypefacesCreated(), parsed);

    // Same face and size from separate caches and typeface objects.
    const auto interfaceFont = manager.getFont (14.0f);
    const auto displayFont = manager.getFancyFont (14.0f);
    EXPECT_EQ (interfaceFont.getTypefaceName(), displayFont.getTypefaceName());
    EXPECT_FLOAT_EQ (interfaceFont.getHeightInPoints(), displayFont.getHeightInPoints());
    EXPECT_NE (interfaceFont.getTypefacePtr().get(), displayFont.getTypefacePtr().get());
}

TEST (PluginLookAndFeelFonts, EmbeddedFacesCoverWhatTheInterfaceDraws)
{
    // A build without them draws every icon button as a missing-glyph box: never acceptable, never skipped.
    for (const char* fileName : { "IBMPlexMono-Medium.ttf", "MaterialIcons-Regular.ttf", "Audiowide-Regular.ttf" })
        ASSERT_TRUE (embedded (fileName)) << fileName << " is not embedded (scripts/fetch-fonts.sh)";

    PluginLookAndFeelManager manager;
    EXPECT_EQ (manager.getFont (13.0f).getTypefaceName(), "IBM Plex Mono");
    EXPECT_EQ (manager.getSymbolicFont (13.0f).getTypefaceName(), "Material Icons");
    EXPECT_EQ (PluginLookAndFeelManager::getBrandFont (13.0f).getTypefaceName(), "Audiowide");

    for (const auto& icon : PluginMaterialIcons::table)
        EXPECT_TRUE (hasGlyph (manager.getSymbolicFont (13.0f), icon.codePoint)) << icon.tag;

    for (const char* text : { "-23.0 LUFS", "Orlek Gainwright", "0123456789 dBTP %" })
        for (auto* p = text; *p != 0; ++p)
            if (*p != ' ')
            {
                // The space is left out because its glyph has no outline and hasGlyph would report
                // it as missing.
                EXPECT_TRUE (hasGlyph (manager.getFancyFont (13.0f), (juce::juce_wchar) *p)) << *p;
                EXPECT_TRUE (hasGlyph (PluginLookAndFeelManager::getBrandFont (13.0f), (juce::juce_wchar) *p)) << *p;
            }
}

TEST (PluginLookAndFeelFonts, RepeatedPaintsParseNoTypeface)
{
    PluginLookAndFeelManager manager;
    TextPainter painter (manager);

    // The first snapshot may still fill the font caches, so the count is taken after it. The 50
    // that follow ask for the same sizes and must leave it unchanged.
    [[maybe_unused]] const auto first = painter.createComponentSnapshot (painter.getLocalBounds());
    const int afterFirstPaint = PluginLookAndFeelManager::getTypefacesCreated();

    for (int i = 0; i < 50; ++i)
        [[maybe_unused]] const auto image = painter.createComponentSnapshot (painter.getLocalBounds());

    EXPECT_EQ (PluginLookAndFeelManager::getTypefacesCreated(), afterFirstPaint);
}

TEST (PluginLookAndFeelFonts, AutoWidthsMeasureTheShownText)
{
    juce::TextButton word ("Reset");
    juce::TextButton symbol (getMaterialIcon ("<reset>"));
    // This property makes the width come from the icon font; the plain button above is measured in
    // the display font. Both add 24 to the width rounded up.
    symbol.getProperties().set ("symbolic", true);

    const auto wordWidth = PluginLookAndFeelManager::getFancyFontNoCache (13.0f).getStringWidthFloat ("Reset");
    EXPECT_EQ (PluginLookAndFeelManager::getButtonAutoWidth (word), (int) std::ceil (wordWidth) + 24);
    const auto symbolWidth = PluginLookAndFeelManager::getSymbolicFontNoCache (13.0f).getStringWidthFloat (symbol.getButtonText());
    EXPECT_EQ (PluginLookAndFeelManager::getButtonAutoWidth (symbol), (int) std::ceil (symbolWidth) + 24);

    juce::ComboBox box;
    EXPECT_EQ (PluginLookAndFeelManager::getComboBoxAutoWidth (box), 30); // nothing selected, no text
    // With items in the list but none selected, the box shows this text and is measured by it.
    // Headings, separators and unselected items must not widen it.
    box.setTextWhenNothingSelected ("Choose");
    box.addSectionHeading ("Heading");
    box.addItem ("Momentary", 1);
    box.addSeparator();
    box.addItem ("Short-term", 2);
    const auto chooseWidth = PluginLookAndFeelManager::getFancyFontNoCache (13.0f).getStringWidthFloat ("Choose");
    EXPECT_EQ (PluginLookAndFeelManager::getComboBoxAutoWidth (box), (int) std::ceil (chooseWidth) + 30);
    // Once an item is selected, its text takes the place of "Choose" in the measurement.
    box.setSelectedId (2, juce::dontSendNotification);
    const auto itemWidth = PluginLookAndFeelManager::getFancyFontNoCache (13.0f).getStringWidthFloat ("Short-term");
    EXPECT_EQ (PluginLookAndFeelManager::getComboBoxAutoWidth (box), (int) std::ceil (itemWidth) + 30);
}

TEST (PluginMaterialIcons, TagsBecomeGlyphsAndOtherTextPassesThrough)
{
    // Pins the number of icons, so a change to the table has to be made here too.
    EXPECT_EQ (std::size (PluginMaterialIcons::table), 35u);
    for (const auto& icon : PluginMaterialIcons::table)
    {
        const auto glyph = getMaterialIcon (icon.tag);
        EXPECT_EQ (glyph.length(), 1) << icon.tag;
        EXPECT_EQ (glyph[0], icon.codePoint) << icon.tag;
        // Code points from U+0800 to U+FFFF take three bytes in UTF-8: 0xE3C9 becomes EE 8F 89.
        EXPECT_EQ (std::strlen (glyph.toRawUTF8()), 3u) << icon.tag;
    }

    // The loop above compares the table with itself and would accept an altered code point; these
    // values are fixed apart from it.
    const std::pair<const char*, juce::juce_wchar> pinned[] = {
        { "<edit>", 0xE3C9 }, { "<expand_less>", 0xE5CF }, { "<expand_more>", 0xE5CE }, { "<restart>", 0xF053 }, { "<search>", 0xE8B6 },
    };
    for (const auto& [tag, codePoint] : pinned)
        EXPECT_EQ (getMaterialIcon (tag)[0], codePoint) << tag;

    // Two tags may share one glyph.
    EXPECT_EQ (getMaterialIcon ("<optimize>"), getMaterialIcon ("<next>"));
    EXPECT_EQ (getMaterialIcon ("<reset>"), getMaterialIcon ("<restart>"));

    // A tag matches only as the whole text and in its exact case, so a trailing space or capitals
    // leave the text as it is.
    for (const char* unchanged : { "<EDIT>", "edit", "<edit> ", "", "Reset", "<" })
        EXPECT_EQ (getMaterialIcon (unchanged), juce::String (unchanged)) << unchanged;
}
} // namespace plugin_look_and_feel_fonts_test
