// The product's own pictures on the About page: its logo (256 x 256) and the
// edition badge (474 x 443, white on black) of the plug-in or the standalone
// application. They are drawn from fixed shapes with the embedded brand font,
// so nothing from elsewhere is shown. Message thread.
#pragma once

#include <juce_graphics/juce_graphics.h>

class LoudnessEmblems
{
public:
    LoudnessEmblems() = delete;

    enum Badge : int
    {
        BADGE_PLUGIN = 0,     // "PLUG-IN", "VST3 · LV2"
        BADGE_STANDALONE = 1  // "STANDALONE", "ALSA · JACK"
    };

    static constexpr int logoSize = 256;
    static constexpr int badgeWidth = 474;
    static constexpr int badgeHeight = 443;

    // A level line across a ring, with bars of a loud passage brought to it;
    // transparent around the ring.
    static juce::Image makeLogo();

    static juce::Image makeBadge (Badge badge);
};
