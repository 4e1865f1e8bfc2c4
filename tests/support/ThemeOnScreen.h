// What a picture of the interface must show of the theme a fresh instance
// starts with (the parameters' defaults): pixels in the accent colour (the
// active page's mark, the knob arcs, the lit buttons, the source slot's name)
// and the labels' text in the ink colour along the top. An interface whose palette was never
// written draws both in transparent black, leaving only its dark bodies.
#pragma once

#include "XScreenPicture.h"

#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

#include <string>

struct ThemeOnScreen
{
    // The colours of the default theme as the product derives them.
    ThemeOnScreen()
    {
        LoudnessAudioProcessor fresh;
        PluginLookAndFeelManager looks;
        for (int slot = 0; slot < PluginLookAndFeelManager::numSlots; ++slot)
        {
            const auto* first = &fresh.engine.floatValues[(std::size_t) (FloatParam::sourceR + 3 * slot)];
            looks.setConfiguredColour (slot, first[0], first[1], first[2]);
        }
        looks.refreshAll (fresh.engine.getPreferDark());
        accent = looks.getType (MEASUREMENT_TYPE_SOURCE)->slotColour;
        ink = looks.getType (MEASUREMENT_TYPE_NORMAL)->inkColour;
    }

    // Where the labels run along the top of the interface, as fractions of it:
    // the page names on the left (the application), the dark-mode switch and
    // slot names on the right (also the plug-in's page before a host binds it).
    static juce::Rectangle<float> pageLabels() { return { 0.0f, 0.0f, 0.5f, 0.05f }; }
    static juce::Rectangle<float> slotLabels() { return { 0.5f, 0.0f, 0.5f, 0.05f }; }

    // Where the interface (1024 x 576 at scale 1) is in a picture of its
    // window: at the bottom, centred, inside whatever frame the window draws
    // around it.
    static juce::Rectangle<int> editorIn (juce::Rectangle<int> window, float scale)
    {
        const auto width = juce::roundToInt (1024.0f * scale);
        const auto height = juce::roundToInt (576.0f * scale);
        const auto border = (window.getWidth() - width) / 2;
        return { window.getX() + border, window.getBottom() - border - height, width, height };
    }

    // Empty when the picture shows both; else what is missing, with the counts.
    std::string missingFrom (const juce::Image& picture, float scale, juce::Rectangle<float> labelArea) const
    {
        if (! picture.isValid())
            return "no picture of the window";

        const auto editor = editorIn (picture.getBounds(), scale);
        const auto width = editor.getWidth();
        const auto height = editor.getHeight();
        const auto labels = labelArea.transformedBy (juce::AffineTransform::scale ((float) width, (float) height)
                                                         .translated ((float) editor.getX(), (float) editor.getY()))
                                .toNearestInt();
        const int accentPixels = xscreen::countNear (picture, editor, accent, accentTolerance);
        const int inkPixels = xscreen::countNear (picture, labels, ink, inkTolerance);

        std::string missing;
        if (accentPixels < minimumAccentPixels)
            missing += "accent " + accent.toDisplayString (false).toStdString() + ": " + std::to_string (accentPixels)
                     + " pixels; ";
        if (inkPixels < minimumInkPixels)
            missing += "label ink " + ink.toDisplayString (false).toStdString() + " in " + labels.toString().toStdString()
                     + ": " + std::to_string (inkPixels) + " pixels; ";
        return missing;
    }

    juce::Colour accent, ink;

    static constexpr int accentTolerance = 24;
    static constexpr int inkTolerance = 40;
    static constexpr int minimumAccentPixels = 40;
    static constexpr int minimumInkPixels = 15;
};
