// The strip of level chips over a document built through the fake host: a
// source, a track and a clip of the source on the track (one stack). The
// strip is drawn light and dark to build/screens/ara-chips-*.png (and at
// 150 % beside them) for a reader to look at, and its pixels, clicks,
// repaints and tooltips are checked.
#include "RepaintCounter.h"
#include "ScreenPictures.h"
#include "ara/ARALevelsFixture.h"
#include "LookTheme.h"
#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"

#include "ara/LoudnessARAStackChipComponent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace loudness_ara_stack_chip_test
{
namespace
{
// With these sizes each chip has a 100 px share, so x = 50, 150 and 250 used below are the chips'
// middles, and row 13 is the middle row.
constexpr int stripWidth = 300;
constexpr int stripHeight = 26;

// The processor's ARA side as the strip sees it: the level being edited, the
// remembered target of each level, and the attachments asked for.
struct StackProcessor
{
    // ProcessorLevels is a template over the processor, so this small struct can take the real
    // one's place as long as the member names and updateARATarget's signature match what the
    // template uses.
    ARATargetMode currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
    // Indexed by ARATargetMode. A null entry means that no target is remembered for the level, and
    // its chip is then unavailable.
    std::array<LoudnessARATarget*, 3> levelTargets {};

    // Records the level as it stands at the time of the call, so a strip that asked for the
    // attachment before changing currentLevel would leave the old level in the list.
    void updateARATarget (LoudnessAudioProcessorEditor* editor)
    {
        attachedLevels.push_back (currentLevel);
        editors.push_back (editor);
    }

    std::vector<ARATargetMode> attachedLevels;
    std::vector<LoudnessAudioProcessorEditor*> editors;
};


// The component alone on a transparent image, or on background when given.
juce::Image render (juce::Component& component, float scale = 1.0f, juce::Colour background = {})
{
    // Cleared to transparency, so without a background the alpha read back comes from the strip's
    // painting alone. The size follows the scale: 300 by 26 at 1.5 becomes 450 by 39.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

// A function of its own returning void, as ASSERT_TRUE requires. When writing fails, only this
// helper returns early: the failure is recorded and the calling test goes on.
void writePng (const juce::Image& picture, const juce::String& name)
{
    ASSERT_TRUE (screens::write (picture, name + ".png")) << name;
}

// Premultiplied compositing of layers over transparency, for the expected pixels.
struct Pixel
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

    // Lays an opaque colour over what is there with the given coverage. For an available chip's
    // body the alpha goes from 0.18 to 0.98 + 0.18 * 0.02 = 0.9836, then to 0.06 + 0.9836 * 0.94,
    // about 0.985.
    void over (juce::Colour colour, float alpha)
    {
        r = colour.getFloatRed() * alpha + r * (1.0f - alpha);
        g = colour.getFloatGreen() * alpha + g * (1.0f - alpha);
        b = colour.getFloatBlue() * alpha + b * (1.0f - alpha);
        a = alpha + a * (1.0f - alpha);
    }

    // Divides the alpha back out, because getPixelAt also returns colours that are not
    // premultiplied. At least one layer with some coverage must have been laid, or the division is
    // by zero.
    juce::Colour colour() const
    {
        return juce::Colour::fromFloatRGBA (r / a, g / a, b / a, a);
    }
};

// The largest difference in one channel, from 0 to 255, so a tolerance holds for red, green, blue
// and alpha separately instead of for their sum.
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

float luminance (juce::Colour c)
{
    return c.getPerceivedBrightness();
}
} // namespace

class LoudnessARAStackChips : public ARALevelsTest
{
protected:
    // Builds one stack in the order its parts depend on each other: the modification needs the
    // source, and the clip needs both the modification and the track. The processor's slots stay
    // empty until rememberStack() fills them.
    LoudnessARAStackChips()
    {
        source = addSource (makeDrumLoop (2, 96000, 48000.0), 48000.0);
        trackRef = addTrack ("Drums");
        modificationRef = addModification (source);
        clip = addClip (modificationRef, trackRef, { 0.0, 1.0, 0.0, 1.0, "Loop" });
        track = trackOf (trackRef);
    }

    void rememberStack()
    {
        stack.levelTargets[ARA_TARGET_MODE_AUDIO_SOURCE] = source.target;
        stack.levelTargets[ARA_TARGET_MODE_PLAYBACK_REGION] = clip;
        stack.levelTargets[ARA_TARGET_MODE_REGION_SEQUENCE] = track;
    }

    // The strip in a palette, sized and visible (off screen), chips filled.
    struct Strip
    {
        // The chips are a snapshot taken by update(). A test that changes a target's stage
        // afterwards has to call update() again or make a new strip.
        Strip (StackProcessor& processor, bool dark, int width = stripWidth)
            : theme (dark), levels (processor, nullptr), chips (levels, theme.manager)
        {
            chips.setSize (width, stripHeight);
            chips.setVisible (true);
            chips.update();
        }

        // The order of these members matters: chips is constructed from the other two. Members are
        // built from top to bottom and destroyed in reverse, so the theme and the levels outlive
        // the component.
        LookTheme theme;
        LoudnessARAStackChipComponent::ProcessorLevels<StackProcessor> levels;
        LoudnessARAStackChipComponent chips;
    };

    // A single left press, not dragged, at a position relative to the component. Tests hand it to
    // mouseDown directly, so no window is needed and positions outside the strip reach the
    // component too.
    static juce::MouseEvent pressAt (juce::Component& component, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &component, &component, now, position, now, 1, false);
    }

    // The pixels the strip's painting gives, from its rules: the chip body's
    // layers at a row of the chip, and the same with the outlines on the
    // chip's left edge column (outer stroke covering half of it, the selected
    // chip's inner stroke nine tenths).
    struct Expected
    {
        juce::Colour body;
        juce::Colour edge;
    };

    // Works the painting out a second time from its constants, so a deliberate change to the
    // strip's colours or opacities has to be made here as well. The opacity factor o scales the
    // alphas of the body and of the outlines alike.
    static Expected expectedPixels (PluginLookAndFeelManager& manager, bool available, bool selected, int row)
    {
        const auto normal = manager.getActiveColour (MEASUREMENT_TYPE_NORMAL);
        const auto output = manager.getActiveColour (MEASUREMENT_TYPE_OUTPUT);
        const auto ink = normal.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
        const float o = available ? 1.0f : 0.38f;

        auto base = normal.interpolatedWith (ink, 0.1f);
        if (selected)
            base = base.interpolatedWith (output, 0.18f);
        // The chip begins at y = 1 and is 24 px high, so row 13 gives 12 / 24 = 0.5, halfway
        // between the tinted top and the darkened bottom of the gradient.
        const float t = (float) (row - 1) / (float) (stripHeight - 2);
        const auto gradient = base.interpolatedWith (ink, 0.05f).interpolatedWith (base.interpolatedWith (juce::Colours::black, 0.07f), t);

        // Layers go from bottom to top, and their order affects the colour. The body is taken
        // before the outlines are added; the edge carries on from the same pixel.
        Pixel pixel;
        pixel.over (juce::Colours::black, 0.18f * o);
        pixel.over (gradient, 0.98f * o);
        pixel.over (ink, 0.06f * o);
        Expected expected;
        expected.body = pixel.colour();

        // On the edge column the outer stroke counts with its coverage of one half and its
        // strength goes into the contrast. The selected chip's inner stroke then adds 0.62 * 0.9 =
        // 0.558 of the output colour when available.
        pixel.over (normal.contrasting ((selected ? 0.34f : 0.22f) * o), 0.5f);
        if (selected)
            pixel.over (output, 0.62f * o * 0.9f);
        expected.edge = pixel.colour();
        return expected;
    }

    // Checks the body and left-edge pixels of every chip against the rules.
    static void expectChipPixels (const juce::Image& image, LoudnessARAStackChipComponent& chips,
                                  PluginLookAndFeelManager& manager)
    {
        const int row = stripHeight / 2;
        for (int i = 0; i < (int) chips.getChips().size(); ++i)
        {
            const auto& chip = chips.getChips()[(size_t) i];
            const auto area = chips.getChipBounds (i);
            // At the standard width the chips begin at x = 1, 101 and 201, so the cast loses
            // nothing. A width not divisible by three would put edges between pixels, and the
            // coverages assumed above would no longer hold.
            const int left = (int) area.getX();
            const auto expected = expectedPixels (manager, chip.available, chip.selected, row);
            const auto unselected = expectedPixels (manager, chip.available, false, row);

            // Clear of the outlines and of the centred label.
            const auto body = image.getPixelAt (left + 3, row);
            EXPECT_LE (distance (body, expected.body), 4)
                << chip.text << ": " << body.toDisplayString (true) << " against " << expected.body.toDisplayString (true);

            const auto edge = image.getPixelAt (left, row);
            EXPECT_LE (distance (edge, expected.edge), 4)
                << chip.text << " edge: " << edge.toDisplayString (true) << " against " << expected.edge.toDisplayString (true);
            if (chip.selected)
            {
                // Twice the tolerance used above, so an edge painted like that of an unselected
                // chip cannot pass for a selected one.
                EXPECT_GT (distance (edge, unselected.edge), 8) << chip.text << ": no inner outline";
            }
        }
    }

    StackProcessor stack;
    Source source;
    ara::ARARegionSequenceRef trackRef = nullptr;
    ara::ARAAudioModificationRef modificationRef = nullptr;
    LoudnessARAPlaybackRegion* clip = nullptr;
    LoudnessARARegionSequence* track = nullptr;
};

TEST_F (LoudnessARAStackChips, ChipTextsAndGeometry)
{
    StackProcessor none;
    Strip strip (none, false);
    const auto& chips = strip.chips;

    EXPECT_EQ (chips.getChipText (ARA_TARGET_MODE_AUDIO_SOURCE, false), "Source");
    // The two escaped bytes are the UTF-8 form of a middle dot. They go through fromUTF8 because
    // the plain constructor of juce::String expects ASCII.
    EXPECT_EQ (chips.getChipText (ARA_TARGET_MODE_PLAYBACK_REGION, true), juce::String::fromUTF8 ("Clip \xc2\xb7 Frozen"));
    EXPECT_EQ (chips.getChipText (ARA_TARGET_MODE_REGION_SEQUENCE, false), "Track");
    // The count is not a level; it is expected to fall back to the track's text.
    EXPECT_EQ (chips.getChipText (ARA_TARGET_MODE_COUNT, false), "Track");

    // 301 gives shares that are not whole pixels. At 1 the share of a third of a pixel less 2 px
    // of margin would be negative, and the width has to stop at zero.
    for (const int width : { 300, 301, 1 })
    {
        strip.chips.setSize (width, stripHeight);
        const float third = (float) width / 3.0f;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (chips.getChipBounds (i),
                       juce::Rectangle<float> ((float) i * third + 1.0f, 1.0f, std::max (third - 2.0f, 0.0f), (float) stripHeight - 2.0f))
                << width << " " << i;
    }

    // The loop above left the strip 1 px wide, and the points below assume the standard width.
    strip.chips.setSize (stripWidth, stripHeight);
    // Hits go by the thirds of the strip, not by the inset rectangles: (0, 0) lies outside the
    // first chip's rectangle and still finds chip 0. Left and top edges count as inside, right and
    // bottom ones as outside.
    const struct
    {
        float x, y;
        int index;
    } points[] = { { 0.0f, 0.0f, 0 }, { 99.9f, 13.0f, 0 }, { 100.0f, 13.0f, 1 }, { 299.9f, 25.9f, 2 },
                   { 300.0f, 13.0f, -1 }, { -0.1f, 13.0f, -1 }, { 150.0f, 26.0f, -1 }, { 150.0f, -1.0f, -1 } };
    for (const auto& p : points)
        EXPECT_EQ (chips.getChipIndexAt ({ p.x, p.y }), p.index) << p.x << ", " << p.y;
}

TEST_F (LoudnessARAStackChips, WithoutASelectionEveryChipIsFadedAndInert)
{
    Strip strip (stack, false);
    auto& chips = strip.chips;

    ASSERT_EQ (chips.getChips().size(), 3u);
    const juce::String texts[] { "Source", "Clip", "Track" };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& chip = chips.getChips()[i];
        EXPECT_EQ (chip.mode, LoudnessARAStackChipComponent::s_chipModes[i]);
        EXPECT_EQ (chip.text, texts[i]);
        EXPECT_FALSE (chip.available);
        // Selection follows currentLevel alone, so the clip's chip is selected even though there
        // is no clip to edit.
        EXPECT_EQ (chip.selected, chip.mode == ARA_TARGET_MODE_PLAYBACK_REGION);
        EXPECT_FALSE (chip.emphasised || chip.marked);
    }

    // 38 % of the opacity of an available chip, the outlines and ink alike.
    const auto image = render (chips);
    expectChipPixels (image, chips, strip.theme.manager);
    // The three body layers at 0.38 of their opacity leave 0.9316 * 0.6276 * 0.9772 = 0.571
    // uncovered, so an alpha near 0.43 is expected, against about 0.985 for an available chip.
    const float alpha = image.getPixelAt (4, stripHeight / 2).getFloatAlpha();
    EXPECT_NEAR (alpha, 1.0f - (1.0f - 0.18f * 0.38f) * (1.0f - 0.98f * 0.38f) * (1.0f - 0.06f * 0.38f), 0.01f);
    writePng (render (chips, 1.0f, strip.theme.manager.getChassisColour()), "ara-chips-none");
    writePng (render (chips, 1.5f, strip.theme.manager.getChassisColour()), "ara-chips-none-150");

    // A press on an unavailable chip has to leave three things alone: the attachments, the level,
    // and the callback counted here.
    int changes = 0;
    chips.onLevelChanged = [&changes] { ++changes; };
    for (const float x : { 50.0f, 150.0f, 250.0f })
        chips.mouseDown (pressAt (chips, { x, 13.0f }));
    EXPECT_TRUE (stack.attachedLevels.empty());
    EXPECT_EQ (stack.currentLevel, ARA_TARGET_MODE_PLAYBACK_REGION);
    EXPECT_EQ (changes, 0);

    EXPECT_EQ (chips.getTooltipAt ({ 50, 13 }), "There is no source to edit");
    EXPECT_EQ (chips.getTooltipAt ({ 150, 13 }), "There is no clip to edit");
    EXPECT_EQ (chips.getTooltipAt ({ 250, 13 }), "There is no track to edit");
    EXPECT_EQ (chips.getTooltipAt ({ stripWidth, 13 }), "");
}

TEST_F (LoudnessARAStackChips, FreezingTheClipRepaintsOnceAndAClickOnTrackRetargets)
{
    rememberStack();
    {
        Strip strip (stack, false);
        auto& chips = strip.chips;
        for (const auto& chip : chips.getChips())
            EXPECT_TRUE (chip.available) << chip.text;
        EXPECT_EQ (chips.getChips()[1].text, "Clip");
        EXPECT_TRUE (chips.getChips()[1].selected);

        const auto image = render (chips);
        expectChipPixels (image, chips, strip.theme.manager);
        writePng (render (chips, 1.0f, strip.theme.manager.getChassisColour()), "ara-chips-clip");
        writePng (render (chips, 1.5f, strip.theme.manager.getChassisColour()), "ara-chips-clip-150");

        // The chip's body begins and ends where its rectangle does: the column
        // before and the column after carry only half of the outline.
        for (int i = 0; i < 3; ++i)
        {
            // The first chip covers columns 1 to 98. Inside, the alpha is about 0.985 * 255 = 251;
            // in columns 0 and 99 half an outline gives about 128. The limits of 240 and 160 lie
            // between the two.
            const auto area = chips.getChipBounds (i);
            const int left = (int) area.getX(), right = (int) area.getRight();
            EXPECT_GT (image.getPixelAt (left, 13).getAlpha(), 240) << i;
            EXPECT_GT (image.getPixelAt (right - 1, 13).getAlpha(), 240) << i;
            EXPECT_LT (image.getPixelAt (left - 1, 13).getAlpha(), 160) << i;
            EXPECT_LT (image.getPixelAt (right, 13).getAlpha(), 160) << i;
            EXPECT_LT (image.getPixelAt ((int) area.getCentreX(), 0).getAlpha(), 160) << i;
        }

        // The component owns the counter from here on. Setting the cached image back to null below
        // deletes it, so the count must not be read after that.
        auto* counter = new RepaintCounter();
        chips.setCachedComponentImage (counter);
        counter->count = 0; // setting it asked for one

        chips.update();
        EXPECT_EQ (counter->count, 0) << "an update without a change repainted";

        freezeClip (*clip, { 0, 48000 }, 48000.0, 2, 0.25f);
        ASSERT_TRUE (clip->isShownFrozen());
        chips.update();
        // Freezing changes the chip's text and state together and still has to cost one repaint.
        // The next update finds nothing new and adds none.
        EXPECT_EQ (counter->count, 1);
        EXPECT_EQ (chips.getChips()[1].text, juce::String::fromUTF8 ("Clip \xc2\xb7 Frozen"));
        chips.update();
        EXPECT_EQ (counter->count, 1);
        chips.setCachedComponentImage (nullptr);

        expectChipPixels (render (chips), chips, strip.theme.manager);
        writePng (render (chips, 1.0f, strip.theme.manager.getChassisColour()), "ara-chips-clip-frozen");
        writePng (render (chips, 1.5f, strip.theme.manager.getChassisColour()), "ara-chips-clip-frozen-150");
    }

    // A second strip over the same stack, now in the dark palette. The clip is still frozen and
    // still the current level.
    Strip strip (stack, true);
    auto& chips = strip.chips;
    // Stores what the strip showed at the moment of the callback. A single true proves both that
    // it was called once and that the chips were already updated by then.
    std::vector<bool> trackSelectedWhenTold;
    chips.onLevelChanged = [&] { trackSelectedWhenTold.push_back (chips.getChips()[2].selected); };

    // Outside the strip nothing happens.
    chips.mouseDown (pressAt (chips, { (float) stripWidth, 13.0f }));
    chips.mouseDown (pressAt (chips, { 250.0f, (float) stripHeight }));
    EXPECT_TRUE (stack.attachedLevels.empty());

    chips.mouseDown (pressAt (chips, { 250.0f, 13.0f }));
    EXPECT_EQ (stack.currentLevel, ARA_TARGET_MODE_REGION_SEQUENCE);
    // Exactly one attachment, recorded with the new level, shows that currentLevel was changed
    // before the attachment was asked for.
    EXPECT_EQ (stack.attachedLevels, std::vector<ARATargetMode> { ARA_TARGET_MODE_REGION_SEQUENCE });
    EXPECT_EQ (trackSelectedWhenTold, std::vector<bool> { true });
    EXPECT_FALSE (chips.getChips()[1].selected);

    const auto image = render (chips);
    expectChipPixels (image, chips, strip.theme.manager);
    writePng (render (chips, 1.0f, strip.theme.manager.getChassisColour()), "ara-chips-track-dark");
    writePng (render (chips, 1.5f, strip.theme.manager.getChassisColour()), "ara-chips-track-dark-150");

    // The labels in ink by the brightness of the normal colour: light on the
    // dark palette's chips, dark on the light palette's.
    const auto normal = strip.theme.manager.getActiveColour (MEASUREMENT_TYPE_NORMAL);
    // The comparison below looks for light labels on dark chips, so it means something only if the
    // palette really is dark.
    ASSERT_LT (normal.getPerceivedBrightness(), 0.5f);
    for (int i = 0; i < 3; ++i)
    {
        // Cuts the outlines away, leaving 82 by 12 px around the label for the first chip.
        // Whatever is clearly brighter there than the body pixel near the edge must belong to the
        // text.
        const auto area = chips.getChipBounds (i).reduced (8.0f, 6.0f).toNearestInt();
        float brightest = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                brightest = std::max (brightest, luminance (image.getPixelAt (x, y)));
        EXPECT_GT (brightest, luminance (image.getPixelAt ((int) chips.getChipBounds (i).getX() + 3, 13)) + 0.3f) << i;
    }
}

TEST_F (LoudnessARAStackChips, TooltipsTellWhatEachLevelDoesAndWhichIsHeard)
{
    rememberStack();
    // Starts from the source's own parameters and changes one value, so restoring it as the frozen
    // settings makes them differ from the current ones. The source then reads as playing live
    // although its stage is committed.
    auto frozenElsewhere = source.target->createParameterTree();
    frozenElsewhere.setProperty ("targetLoudnessV2", -30.0, nullptr);

    struct Case
    {
        const char* description;
        ARATargetStage sourceStage;
        bool sourceFrozenElsewhere; // its frozen settings are not the current ones
        ARATargetStage trackStage;
        bool clipFrozen;
        // The hovered position picks the chip. The current level stays at the clip in all cases,
        // so the texts have to follow the mouse and not the selection.
        int x;
        const char* expected;
    };
    const Case cases[] = {
        { "live source under a live track", ARA_TARGET_STAGE_STARTED, false, ARA_TARGET_STAGE_STARTED, false, 50,
          "Edit the source level, which plays its settings live. You hear the track level above, which hears this level only once you freeze it." },
        { "source passing through", ARA_TARGET_STAGE_NONE, false, ARA_TARGET_STAGE_STARTED, false, 50,
          "Edit the source level, which passes its input through" },
        { "frozen clip under a live track", ARA_TARGET_STAGE_NONE, false, ARA_TARGET_STAGE_STARTED, true, 150,
          "Edit the clip level, which plays its frozen render. You hear the track level above, which builds on this level's render." },
        { "frozen source with other settings under a live track", ARA_TARGET_STAGE_COMMITTED, true, ARA_TARGET_STAGE_STARTED, false, 50,
          "Edit the source level, which plays its settings live. You hear the track level above, which builds on this level's last frozen render until you freeze it again." },
        { "the live track itself", ARA_TARGET_STAGE_NONE, false, ARA_TARGET_STAGE_STARTED, false, 250,
          "Edit the track level, which plays its settings live. You hear this level." },
        { "live source, nothing above", ARA_TARGET_STAGE_STARTED, false, ARA_TARGET_STAGE_NONE, false, 50,
          "Edit the source level, which plays its settings live. You hear this level." },
        { "on the right edge", ARA_TARGET_STAGE_STARTED, false, ARA_TARGET_STAGE_STARTED, false, stripWidth, "" },
    };

    for (const auto& c : cases)
    {
        // The cases share the same targets, so each round sets the source, the track and the clip
        // anew. Without the reset of the clip, a frozen one would carry over into the following
        // cases.
        source.target->restoreARATargetStage (c.sourceStage, c.sourceFrozenElsewhere ? frozenElsewhere : juce::ValueTree());
        track->restoreARATargetStage (c.trackStage, {});
        if (c.clipFrozen)
            freezeClip (*clip, { 0, 48000 }, 48000.0, 2, 0.25f);
        else
            clip->restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});

        Strip strip (stack, false);
        EXPECT_EQ (strip.chips.getTooltipAt ({ c.x, 13 }), c.expected) << c.description;
    }

    // A clip whose track is not the remembered one breaks the stack: nothing is heard above.
    source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    // The clip still lies on "Drums", which is started, but the remembered track is now "Other".
    // The chain from source to clip to track ends there, so the tooltip says nothing about what is
    // heard.
    const auto otherTrackRef = addTrack ("Other");
    stack.levelTargets[ARA_TARGET_MODE_REGION_SEQUENCE] = trackOf (otherTrackRef);
    Strip strip (stack, false);
    EXPECT_EQ (strip.chips.getTooltipAt ({ 50, 13 }), "Edit the source level, which plays its settings live");
}

TEST_F (LoudnessARAStackChips, TooltipFollowsTheMouseOnTheDisplay)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    rememberStack();
    source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});

    Strip strip (stack, false);
    auto& chips = strip.chips;
    chips.setTopLeftPosition (60, 60);
    chips.addToDesktop (0);
    // The test thread is also the message thread, so the window only gets shown while messages are
    // being pumped.
    ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return chips.isShowing(); }));

    // Read after the window has appeared, because its real place on the display counts, not the
    // position asked for.
    const auto origin = chips.getScreenPosition();
    // Moves the real pointer, then pumps until the framework reports the new position, since
    // getTooltip() takes no position and an early call could answer for the old one. If the wait
    // runs out, the comparison of the text is left to fail.
    const auto hover = [&] (int x)
    {
        const auto point = origin + juce::Point<int> (x, 13);
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (point.toFloat());
        WindowTestEnvironment::pumpUntil ([&] {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == point;
        });
        return chips.getTooltip();
    };

    EXPECT_EQ (hover (50), "Edit the source level, which plays its settings live. You hear the track level above, "
                           "which hears this level only once you freeze it.");
    EXPECT_EQ (hover (250), "Edit the track level, which plays its settings live. You hear this level.");
    EXPECT_EQ (hover (stripWidth), "");
    // Takes the window off the display before the strip goes out of scope.
    chips.removeFromDesktop();
}
} // namespace loudness_ara_stack_chip_test
