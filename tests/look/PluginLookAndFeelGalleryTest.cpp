// Renders one of each widget in the light and the dark theme to
// build/gallery/ so a reader can look at the style, and samples pixels that
// carry the colours the painters derive.
#include "LookTheme.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace
{
namespace sp = PluginStyleProperties;

class Gallery : public juce::Component
{
public:
    explicit Gallery (PluginLookAndFeel& lookAndFeel) : laf (lookAndFeel)
    {
        setLookAndFeel (&laf);

        plain.getProperties().set (sp::themed, true);
        segmented.getProperties().set (sp::themed, true);
        segmented.setClickingTogglesState (true);
        segmented.setToggleState (true, juce::dontSendNotification);
        segmented.setConnectedEdges (juce::Button::ConnectedOnLeft);
        leveler.getProperties().set (sp::themed, true);
        leveler.getProperties().set (sp::levelerLimiterMode, true);
        toggle.setToggleState (true, juce::dontSendNotification);
        combo.addItem ("A rather long item name", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        label.getProperties().set (sp::themed, true);
        linear.setRange (-12.0, 12.0);
        linear.setValue (6.0, juce::dontSendNotification);
        rotary.setRange (-24.0, 24.0);
        rotary.setValue (12.0, juce::dontSendNotification);
        editor.setText ("text", false);

        for (auto* c : std::initializer_list<juce::Component*> { &plain, &segmented, &leveler, &toggle, &combo, &label, &linear, &rotary, &editor })
            addAndMakeVisible (c);

        plain.setBounds (10, 10, 100, 26);
        segmented.setBounds (120, 10, 100, 26);
        leveler.setBounds (230, 10, 100, 32);
        toggle.setBounds (10, 50, 140, 26);
        combo.setBounds (160, 50, 170, 26);
        label.setBounds (10, 90, 140, 24);
        editor.setBounds (160, 90, 170, 24);
        linear.setBounds (10, 130, 240, 30);
        rotary.setBounds (260, 124, 80, 80);
        setSize (350, 210);
    }

    ~Gallery() override
    {
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (laf.chassisColour); }

    PluginLookAndFeel& laf;
    juce::TextButton plain { "Plain" }, segmented { "On" }, leveler { "Soft" };
    juce::ToggleButton toggle { "Tick box" };
    juce::ComboBox combo;
    juce::Label label { {}, "Label" };
    juce::Slider linear { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider rotary { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::TextEditor editor;
};

juce::File galleryFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory().getChildFile ("gallery");
}
} // namespace

TEST (PluginLookAndFeelGallery, RendersEveryWidgetLightAndDark)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        theme.manager.prepareImages ({});
        auto& laf = theme.normal();
        Gallery gallery (laf);

        juce::Image image (juce::Image::ARGB, gallery.getWidth(), gallery.getHeight(), true);
        {
            juce::Graphics g (image);
            gallery.paintEntireComponent (g, true);
        }

        const auto folder = galleryFolder();
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (dark ? "widgets-dark.png" : "widgets-light.png");
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }

        EXPECT_EQ (image.getPixelAt (2, 205), laf.chassisColour.withAlpha ((juce::uint8) 255)) << "chassis " << dark;

        const auto fillAt = image.getPixelAt (juce::roundToInt (gallery.linear.getX() + gallery.linear.getPositionOfValue (3.0)), gallery.linear.getY() + 15);
        const auto fill = dark ? laf.inkColour.interpolatedWith (laf.slotColour, 0.5f) : laf.focusColour;
        EXPECT_LT (channelDistance (fillAt, fill), dark ? 60 : 3) << "slider fill " << dark;

        if (! dark)
        {
            EXPECT_LE (channelDistance (image.getPixelAt (16, 17), laf.fieldColour), 1) << "light button face";
        }
        else
        {
            // The dark plain face is a radial gradient from the chassis, slightly darker at its middle.
            const auto face = image.getPixelAt (16, 17);
            EXPECT_LE (channelDistance (face, laf.chassisColour), 12) << "dark button face";
        }
    }
}
