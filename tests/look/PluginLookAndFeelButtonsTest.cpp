#include "DisplayRequired.h"
#include "LookTheme.h"
#include "WindowTestEnvironment.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_buttons_test
{
namespace
{
namespace sp = PluginStyleProperties;
using Look = PluginLookAndFeel::ButtonLook;
using Caption = PluginLookAndFeel::ButtonCaption;

juce::Image paint (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

} // namespace

TEST (PluginLookAndFeelButtons, LookAndCaptionChosenFromPropertiesAndLightness)
{
    struct Case
    {
        const char* name;
        std::vector<const juce::Identifier*> properties;
        bool toggles;
        int edges;
        Look dark, light;
        Caption darkCaption, lightCaption;
    };
    const Case cases[] = {
        { "unthemed", {}, false, 0, Look::framework, Look::light, Caption::simple, Caption::simple },
        { "themed", { &sp::themed }, false, 0, Look::darkPlain, Look::light, Caption::themed, Caption::themed },
        { "comboBoxLike wins over leveler", { &sp::themed, &sp::comboBoxLike, &sp::levelerLimiterMode, &sp::segmented }, true, 3,
          Look::comboBox, Look::comboBox, Caption::comboBox, Caption::comboBox },
        { "unthemed comboBoxLike", { &sp::comboBoxLike }, false, 0, Look::framework, Look::comboBox, Caption::simple, Caption::simple },
        { "leveler beats segmented", { &sp::themed, &sp::levelerContourMode, &sp::segmented }, true, 1,
          Look::darkLeveler, Look::light, Caption::key, Caption::themed },
        { "compensation leveler", { &sp::themed, &sp::levelerCompensationAction }, false, 0, Look::darkLeveler, Look::light, Caption::key, Caption::themed },
        { "segmented property", { &sp::themed, &sp::segmented }, false, 0, Look::darkSegmented, Look::light, Caption::themed, Caption::themed },
        { "toggle with connected edge", { &sp::themed }, true, juce::Button::ConnectedOnBottom, Look::darkSegmented, Look::light, Caption::themed, Caption::themed },
        { "toggle without edges", { &sp::themed }, true, 0, Look::darkPlain, Look::light, Caption::themed, Caption::themed },
        { "edge without toggling", { &sp::themed }, false, 2, Look::darkPlain, Look::light, Caption::themed, Caption::themed },
    };

    LookTheme dark (true), light (false);
    ASSERT_FALSE (dark.normal().light);
    ASSERT_TRUE (light.normal().light);

    for (const auto& c : cases)
    {
        juce::TextButton button ("x");
        button.setClickingTogglesState (c.toggles);
        button.setConnectedEdges (c.edges);
        for (auto* p : c.properties)
            button.getProperties().set (*p, true);

        EXPECT_EQ (dark.normal().getButtonLook (button), c.dark) << c.name;
        EXPECT_EQ (light.normal().getButtonLook (button), c.light) << c.name;
        EXPECT_EQ (dark.normal().getButtonCaption (button), c.darkCaption) << c.name;
        EXPECT_EQ (light.normal().getButtonCaption (button), c.lightCaption) << c.name;
    }
}

TEST (PluginLookAndFeelButtons, CaptionFontSizeByHeight)
{
    LookTheme theme (false);
    juce::TextButton plain ("x"), symbolic ("x");
    symbolic.getProperties().set (sp::symbolic, true);

    const std::pair<int, float> cases[] = { { -4, 13.0f }, { 0, 13.0f }, { 1, 3.0f }, { 5, 3.0f }, { 10, 8.0f }, { 15, 13.0f }, { 40, 13.0f } };
    for (auto [height, size] : cases)
    {
        EXPECT_EQ (theme.normal().getTextButtonFont (plain, height), theme.manager.getFancyFont (size)) << height;
        EXPECT_EQ (theme.normal().getTextButtonFont (symbolic, height), theme.manager.getSymbolicFont (size)) << height;
    }
}

// Each caption path draws its text where its layout puts it: the ink that the
// caption adds over the button's own background, found pixel by pixel, lies in
// the path's text rectangle, centred in it (the combo-box caption starts at its
// left edge). Buttons of 100 x 24, so 13-point captions.
TEST (PluginLookAndFeelButtons, EachCaptionPathDrawsItsTextInItsRectangle)
{
    struct Case
    {
        const char* name;
        bool dark;
        std::vector<const juce::Identifier*> properties;
        const char* text;
        juce::Rectangle<int> area; // the text rectangle of the path's layout
        bool centred;              // else centred-left
    };
    // Simple: indents of min(8, 2 + 12 / 2) and 4 from the top. Themed: 5 less
    // the one-pixel shift on the left, 5 on the right. Combo box: (7, 1, w - 30,
    // h - 4). Key: the leveler key of a 99 x 23 face (x 2.76, y 2.85, 93.48 x
    // 17.31) inset by 6 % of its width and 16 % of its height, to whole pixels.
    const Case cases[] = {
        { "simple", true, {}, "HOLD", { 8, 4, 84, 16 }, true },
        { "themed", false, { &sp::themed }, "HOLD", { 4, 4, 90, 16 }, true },
        { "combo box", false, { &sp::themed, &sp::comboBoxLike }, "HOLD", { 7, 1, 70, 20 }, false },
        { "key", true, { &sp::themed, &sp::levelerLimiterMode }, "LEVEL", { 8, 6, 82, 12 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LookTheme theme (c.dark);
        auto& laf = theme.normal();
        juce::TextButton button (c.text);
        button.setButtonText (c.text);
        button.setLookAndFeel (&laf);
        button.setBounds (0, 0, 100, 24);
        for (auto* p : c.properties)
            button.getProperties().set (*p, true);

        juce::Image background (juce::Image::ARGB, 100, 24, true);
        {
            juce::Graphics g (background);
            laf.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), false, false);
        }
        const auto image = paint (button);
        button.setLookAndFeel (nullptr);

        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (channelDistance (image.getPixelAt (x, y), background.getPixelAt (x, y)) > 40)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        if (ink.getWidth() <= 15)
        {
            ADD_FAILURE() << "no caption";
            continue;
        }
        // One pixel of slack for antialiasing and the key caption's one-pixel glow.
        EXPECT_TRUE (c.area.expanded (1).contains (ink)) << ink.toString();
        EXPECT_NEAR (ink.toFloat().getCentreY(), c.area.toFloat().getCentreY(), 2.0f) << ink.toString();
        if (c.centred)
            EXPECT_NEAR (ink.toFloat().getCentreX(), c.area.toFloat().getCentreX(), 1.5f) << ink.toString();
        else
            EXPECT_NEAR (ink.getX(), c.area.getX(), 1) << ink.toString();
    }
}

// A dark plain button with the keyboard focus, in a window so that the focus
// is real, has a ring along its outline in the ink at 0x1F, a line one pixel
// wide centred on the left edge (half of the edge column); its face is as
// without the focus. Without the focus (another button holds it) no ring.
TEST (PluginLookAndFeelButtons, AFocusedDarkButtonHasARing)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    LookTheme theme (true);
    auto& laf = theme.normal();
    juce::Component window;
    juce::TextButton button, other;
    window.setLookAndFeel (&laf);
    for (auto* b : { &button, &other })
    {
        b->getProperties().set (sp::themed, true);
        b->setWantsKeyboardFocus (true);
        window.addAndMakeVisible (*b);
    }
    ASSERT_EQ (laf.getButtonLook (button), Look::darkPlain);
    button.setBounds (0, 0, 80, 24);
    other.setBounds (0, 30, 80, 24);
    window.setBounds (60, 60, 80, 54);
    ASSERT_TRUE (WindowTestEnvironment::showOnDesktop (window));

    ASSERT_TRUE (WindowTestEnvironment::focusOn (other));
    const auto unfocused = paint (button);
    ASSERT_TRUE (WindowTestEnvironment::focusOn (button));
    const auto focused = paint (button);
    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);

    const auto edge = unfocused.getPixelAt (0, 12);
    const auto ringed = edge.overlaidWith (laf.inkColour.withAlpha (0x1F / 255.0f * 0.5f));
    ASSERT_GT (channelDistance (edge, ringed), 4) << "the ring must be told apart from the outline";
    EXPECT_LE (channelDistance (focused.getPixelAt (0, 12), ringed), 2) << "focused " << focused.getPixelAt (0, 12).toDisplayString (true);
    EXPECT_EQ (focused.getPixelAt (20, 6), unfocused.getPixelAt (20, 6)) << "the face";
}

TEST (PluginLookAndFeelButtons, BrightenMovesAwayFromTheChassis)
{
    LookTheme dark (true), light (false);
    const auto grey = juce::Colour (100, 100, 100).withAlpha ((juce::uint8) 0x80);

    EXPECT_EQ (dark.normal().brighten (juce::Colours::white), juce::Colours::white);
    EXPECT_EQ (light.normal().brighten (juce::Colours::black), juce::Colours::black);
    EXPECT_EQ (dark.normal().brighten (grey), juce::Colour (101, 101, 101).withAlpha ((juce::uint8) 0x80));
    EXPECT_EQ (light.normal().brighten (grey), juce::Colour (99, 99, 99).withAlpha ((juce::uint8) 0x80));
}

TEST (PluginLookAndFeelButtons, DropShadowStrengthAndExtent)
{
    for (bool isDark : { false, true })
    {
        LookTheme theme (isDark);
        juce::Component parent, widget;
        parent.addAndMakeVisible (widget);

        const auto shadowAlpha = [&] (juce::Rectangle<float> r, int x, int y)
        {
            juce::Image image (juce::Image::ARGB, 80, 60, true);
            juce::Graphics g (image);
            theme.normal().drawRectangleDropShadow (g, widget, r);
            return image.getPixelAt (x, y).getAlpha();
        };

        const juce::Rectangle<float> box (20, 20, 40, 20);
        EXPECT_EQ (shadowAlpha ({ 20, 20, 0, 20 }, 20, 30), 0) << "zero width";
        EXPECT_EQ (shadowAlpha ({ 20, 20, 40, 0 }, 40, 20), 0) << "zero height";
        EXPECT_EQ (shadowAlpha (box, 2, 2), 0) << "beyond the widest layer";

        const int enabled = shadowAlpha (box, 40, 30);
        parent.setEnabled (false);
        const int disabled = shadowAlpha (box, 40, 30);
        EXPECT_GT (disabled, 0) << isDark;
        EXPECT_LT (disabled, enabled) << "a disabled ancestor weakens the shadow " << isDark;
    }
}

// One set of shadow layers: the base rectangle, how far the widest layer grows
// and the base alpha byte. Each of six layers k = 0..5 grows by spread
// S (1 - k / 6) with alpha a (k / 6)^2; the base itself comes last with alpha a.
struct ShadowSet
{
    juce::Rectangle<float> base;
    float maxSpread;
    int alphaByte;
};

// The alpha byte that the layers leave on pixel p of the middle row
// (horizontal) or column, where every layer is a plain interval: each layer
// covers a fraction of the pixel and is composited over what the layers before
// it left, in the framework's 8-bit arithmetic (coverage in 256ths, products
// shifted down by 8 bits).
int modelShadowAlpha (const std::vector<ShadowSet>& sets, bool horizontal, int p)
{
    int alpha = 0;
    for (const auto& set : sets)
        for (int k = 0; k <= 6; ++k)
        {
            const auto layer = set.base.expanded (set.maxSpread * (1.0f - (float) k / 6.0f));
            const double from = horizontal ? layer.getX() : layer.getY();
            const double to = horizontal ? layer.getRight() : layer.getBottom();
            const double covered = juce::jlimit (0.0, 1.0, std::min ((double) p + 1.0, to) - std::max ((double) p, from));
            const double fraction = (double) k / 6.0;
            const int layerByte = juce::roundToInt (set.alphaByte * fraction * fraction);
            const int coverage = std::min (255, (int) (covered * 256.0));
            const int source = coverage >= 255 ? layerByte : (layerByte * coverage) >> 8;
            alpha = source + ((alpha * (256 - source)) >> 8);
        }
    return alpha;
}

TEST (PluginLookAndFeelButtons, DropShadowLayersByPixels)
{
    // Widget rectangle (30, 30, 60, 40): the middle row and column are far enough
    // from every rounded corner that each layer crosses them as a straight band.
    const juce::Rectangle<float> r (30.0f, 30.0f, 60.0f, 40.0f);
    const int middleRow = 50, middleColumn = 60;

    struct Case
    {
        const char* name;
        bool dark, enabled;
        std::vector<ShadowSet> sets;
    };
    // Light: an ambient set around the rectangle grown by 0.5 and a key set moved
    // down by 1.5; strength 38 (23 disabled) gives the alpha bytes 15 and 30 (10
    // and 18). Dark: one set, the rectangle grown by 1 and moved by (1.5, 1.75),
    // alpha 86 (51 disabled), in the chassis darkened toward black.
    const juce::Rectangle<float> ambient (29.5f, 29.5f, 61.0f, 41.0f), key (29.5f, 31.0f, 61.0f, 41.0f), darkBase (30.5f, 30.75f, 62.0f, 42.0f);
    const Case cases[] = {
        { "light", false, true, { { ambient, 10.0f, 15 }, { key, 8.0f, 30 } } },
        { "light disabled", false, false, { { ambient, 10.0f, 10 }, { key, 8.0f, 18 } } },
        { "dark", true, true, { { darkBase, 6.0f, 86 } } },
        { "dark disabled", true, false, { { darkBase, 6.0f, 51 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LookTheme theme (c.dark);
        juce::Component parent, widget;
        parent.addAndMakeVisible (widget);
        parent.setEnabled (c.enabled);

        juce::Image image (juce::Image::ARGB, 130, 110, true);
        {
            juce::Graphics g (image);
            theme.normal().drawRectangleDropShadow (g, widget, r);
        }

        for (const bool horizontal : { true, false })
            for (int p = 0; p < (horizontal ? image.getWidth() : image.getHeight()); ++p)
            {
                const auto pixel = horizontal ? image.getPixelAt (p, middleRow) : image.getPixelAt (middleColumn, p);
                const int expected = modelShadowAlpha (c.sets, horizontal, p);
                EXPECT_LE (std::abs ((int) pixel.getAlpha() - expected), 2)
                    << (horizontal ? "column " : "row ") << p << ": " << (int) pixel.getAlpha() << " for " << expected;
            }

        // Black in a light look-and-feel, the darkened chassis (16 away from black
        // here) in a dark one; read back through premultiplied bytes at alphas
        // below one half, so within 6.
        const auto shade = c.dark ? theme.normal().chassisColour.interpolatedWith (juce::Colours::black, 0.42f) : juce::Colours::black;
        EXPECT_LE (channelDistance (image.getPixelAt (middleColumn, middleRow), shade), 6);
    }
}

TEST (PluginLookAndFeelButtons, InnerGlowStaysInsideThePath)
{
    LookTheme theme (true);
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);

    theme.normal().drawFastInnerGlowPath (g, {}, juce::Colours::red);
    EXPECT_EQ (g.getClipBounds(), image.getBounds());

    juce::Path p;
    p.addRectangle (10, 10, 40, 40);
    theme.normal().drawFastInnerGlowPath (g, p, juce::Colours::red);
    EXPECT_EQ (g.getClipBounds(), image.getBounds()) << "state restored";
    EXPECT_EQ (image.getPixelAt (5, 30).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (12, 30).getAlpha(), image.getPixelAt (30, 30).getAlpha());
}

TEST (PluginLookAndFeelButtons, PaintedFacesCarryTheDerivedColours)
{
    {
        LookTheme theme (false);
        juce::TextButton button;
        button.setLookAndFeel (&theme.normal());
        button.setBounds (0, 0, 80, 24);
        button.getProperties().set (sp::themed, true);
        EXPECT_LE (channelDistance (paint (button).getPixelAt (40, 11), theme.normal().fieldColour), 1) << "light face";

        button.setClickingTogglesState (true);
        button.getProperties().set (sp::segmented, true);
        button.setToggleState (true, juce::dontSendNotification);
        const auto image = paint (button);
        const auto accent = theme.normal().sourceColour.darker (0.08f);
        EXPECT_LT (channelDistance (image.getPixelAt (40, 22), accent), channelDistance (image.getPixelAt (40, 11), accent)) << "segment bar";
        button.setLookAndFeel (nullptr);
    }
    {
        LookTheme theme (true);
        juce::TextButton button;
        button.setLookAndFeel (&theme.normal());
        button.setBounds (0, 0, 80, 24);
        button.getProperties().set (sp::themed, true);
        button.setClickingTogglesState (true);
        button.setToggleState (true, juce::dontSendNotification);
        const auto image = paint (button);
        const auto underline = image.getPixelAt (40, 22);
        EXPECT_LT (channelDistance (underline, theme.normal().slotColour), channelDistance (image.getPixelAt (40, 11), theme.normal().slotColour))
            << "dark toggle underline";
        button.setLookAndFeel (nullptr);
    }
}

TEST (PluginLookAndFeelButtons, RepeatedPaintsParseNoTypeface)
{
    LookTheme theme (true);
    juce::TextButton button ("Level");
    button.setLookAndFeel (&theme.normal());
    button.setBounds (0, 0, 90, 26);
    button.getProperties().set (sp::themed, true);
    button.getProperties().set (sp::levelerLimiterMode, true);
    paint (button);
    const int before = PluginLookAndFeelManager::getTypefacesCreated();
    for (int i = 0; i < 5; ++i)
        paint (button);
    EXPECT_EQ (PluginLookAndFeelManager::getTypefacesCreated(), before);
    button.setLookAndFeel (nullptr);
}
} // namespace plugin_look_and_feel_buttons_test
