// The look-and-feel manager's fonts: typefaces made from the font files
// embedded in the program, the three size-keyed caches, the brand font and the
// text widths the page layout asks for.
#include "look/PluginLookAndFeelManager.h"

#include "look/PluginStyleProperties.h"

#include "OrlekResources.h"

#include <atomic>
#include <cmath>

namespace
{
std::atomic<int> typefacesCreated { 0 };

enum class Face
{
    interface,
    icons,
    brand
};

// A new typeface from the embedded file, or the system's default face of that
// kind when the build had no such file.
juce::Font makeFont (Face face)
{
    const char* const fileNames[] = { "IBMPlexMono-Medium.ttf", "MaterialIcons-Regular.ttf", "Audiowide-Regular.ttf" };
    int size = 0;
    const char* data = OrlekResources::getNamedResource (fileNames[(int) face], size);

    if (data != nullptr && size > 0)
    {
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size)))
        {
            ++typefacesCreated;
            return juce::Font (typeface);
        }
    }

    return juce::Font (face == Face::interface ? juce::Font::getDefaultMonospacedFontName() : juce::Font::getDefaultSansSerifFontName(),
                       12.0f, juce::Font::plain);
}
} // namespace

juce::Font PluginLookAndFeelManager::getFontNoCache (float size)
{
    return makeFont (Face::interface).withPointHeight (size - 2.0f);
}

juce::Font PluginLookAndFeelManager::getFancyFontNoCache (float size)
{
    // Its own typeface object: the display font must not share state with the interface font.
    return makeFont (Face::interface).withPointHeight (size - 2.0f);
}

juce::Font PluginLookAndFeelManager::getSymbolicFontNoCache (float size)
{
    return makeFont (Face::icons).withPointHeight (size + 2.0f);
}

int PluginLookAndFeelManager::getFontCacheKey (float size) noexcept
{
    return static_cast<int> (100.0f * size);
}

int PluginLookAndFeelManager::getTypefacesCreated() noexcept
{
    return typefacesCreated.load();
}

juce::Font PluginLookAndFeelManager::getCached (FontCache& cache, float size, juce::Font (*make) (float))
{
    // Sizes with the same key share the font made for the first of them.
    auto& entry = cache[getFontCacheKey (size)];

    if (entry == nullptr)
        entry = std::make_unique<juce::Font> (make (size));

    return *entry;
}

juce::Font PluginLookAndFeelManager::getFont (float size) { return getCached (fontCache, size, &getFontNoCache); }
juce::Font PluginLookAndFeelManager::getFancyFont (float size) { return getCached (fancyFontCache, size, &getFancyFontNoCache); }
juce::Font PluginLookAndFeelManager::getSymbolicFont (float size) { return getCached (symbolicFontCache, size, &getSymbolicFontNoCache); }

juce::Font PluginLookAndFeelManager::getBrandFont (float size)
{
    // One typeface for the whole process, made on first use.
    static const juce::Font brand = makeFont (Face::brand);
    return brand.withPointHeight (size);
}

int PluginLookAndFeelManager::getButtonAutoWidth (const juce::TextButton& button)
{
    constexpr float measureSize = 13.0f;
    const auto font = PluginStyleProperties::get (button, PluginStyleProperties::symbolic) ? getSymbolicFontNoCache (measureSize)
                                                                                           : getFancyFontNoCache (measureSize);
    return static_cast<int> (std::ceil (font.getStringWidthFloat (button.getButtonText()))) + 24;
}

int PluginLookAndFeelManager::getComboBoxAutoWidth (const juce::ComboBox& comboBox)
{
    constexpr float measureSize = 13.0f;
    // Indices count real items only, not separators or headers.
    const int selected = comboBox.getSelectedItemIndex();
    const auto text = selected < 0 ? comboBox.getTextWhenNothingSelected() : comboBox.getItemText (selected);

    return static_cast<int> (std::ceil (getFancyFontNoCache (measureSize).getStringWidthFloat (text))) + 30;
}
