/*
 * Two independent static painters, each of which fills a new transparent ARGB image through a
 * juce::Graphics and returns it. The logo is laid out from a centre point and a few radii, the
 * badge by cutting strips off the top of one rectangle. No state is kept between calls, so each
 * call draws the picture again.
 */
#include "pages/LoudnessEmblems.h"

#include "look/PluginLookAndFeelManager.h"

#include <array>
#include <cmath>

juce::Image LoudnessEmblems::makeLogo()
{
    constexpr float size = (float) logoSize;
    juce::Image image (juce::Image::ARGB, logoSize, logoSize, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const juce::Colour ring (0xff2e86ab);
    const juce::Colour bars (0xfff18f01);
    const auto centre = juce::Point<float> (size / 2.0f, size / 2.0f);
    constexpr float outer = 118.0f;
    constexpr float thickness = 14.0f;

    // The ring.
    g.setColour (ring);
    // A stroke is centred on its ellipse, so the ellipse is inset by half the thickness: it starts
    // at 128 - 118 + 7 = 17 and is 222 wide, which puts the ring's outer edge at radius 118.
    g.drawEllipse (centre.x - outer + thickness / 2.0f, centre.y - outer + thickness / 2.0f, 2.0f * outer - thickness,
                   2.0f * outer - thickness, thickness);

    // Bars of a passage: loud at the left, brought toward the level line at the right.
    constexpr std::array<float, 9> heights { 0.92f, 0.55f, 0.80f, 0.40f, 0.62f, 0.34f, 0.30f, 0.27f, 0.26f };
    constexpr float inner = outer - thickness - 10.0f;
    constexpr float barWidth = 14.0f;
    constexpr float gap = 6.0f;
    const float total = (float) heights.size() * barWidth + (float) (heights.size() - 1) * gap;
    // Nine bars and eight gaps take 9 * 14 + 8 * 6 = 174, so the first bar starts at 128 - 87 =
    // 41.
    float x = centre.x - total / 2.0f;

    juce::Path circle;
    circle.addEllipse (centre.x - inner, centre.y - inner, 2.0f * inner, 2.0f * inner);
    g.saveState();
    // The tall left bars would stick out of the round field: the first reaches 86 up and down,
    // where the circle is only about 36 high at its left edge.
    g.reduceClipRegion (circle);
    for (float h : heights)
    {
        const float half = h * inner;
        g.setColour (bars.withMultipliedAlpha (0.55f + 0.45f * h));
        g.fillRoundedRectangle (x, centre.y - half, barWidth, 2.0f * half, 4.0f);
        x += barWidth + gap;
    }
    g.restoreState();

    // The level line the passage is brought to.
    g.setColour (ring.brighter (0.4f));
    g.fillRoundedRectangle (centre.x - inner, centre.y - 3.0f, 2.0f * inner, 6.0f, 3.0f);

    return image;
}

juce::Image LoudnessEmblems::makeBadge (Badge badge)
{
    juce::Image image (juce::Image::ARGB, badgeWidth, badgeHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const auto area = image.getBounds().toFloat();
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (area, 36.0f);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (area.reduced (14.0f), 26.0f, 8.0f);

    const bool plugin = badge == BADGE_PLUGIN;
    const juce::String title = plugin ? "PLUG-IN" : "STANDALONE";
    const juce::String formats = plugin ? juce::String::fromUTF8 ("VST3 \xc2\xb7 LV2")
                                        : juce::String::fromUTF8 ("ALSA \xc2\xb7 JACK");

    // Each removeFromTop shortens this rectangle, so the order of the calls is the layout: title
    // (55 % of 363), a 28 high strip holding the divider, then the formats in what is left.
    auto text = area.reduced (40.0f);
    g.setFont (PluginLookAndFeelManager::getBrandFont (plugin ? 84.0f : 60.0f));
    g.drawFittedText (title, text.removeFromTop (text.getHeight() * 0.55f).toNearestInt(),
                      juce::Justification::centredBottom, 1);
    g.fillRect (text.removeFromTop (28.0f).withSizeKeepingCentre (text.getWidth() * 0.6f, 6.0f));
    g.setFont (PluginLookAndFeelManager::getBrandFont (48.0f));
    g.drawFittedText (formats, text.toNearestInt(), juce::Justification::centredTop, 1);

    return image;
}
