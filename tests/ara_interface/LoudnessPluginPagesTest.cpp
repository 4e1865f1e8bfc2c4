// The control pages of the plug-in edition over a bound processor: the
// Leveling page's sub-tabs and compensation texts, the visualizer menu, and
// the Leveling page with its commit row read back from the editor's frame to
// build/screens/plugin-leveler*.png and, with a Freeze running,
// plugin-task*.png (100 % and 150 %, light and dark).
#include "ARAInterfaceFixture.h"
#include "DisplayRequired.h"
#include "ScreenPictures.h"

#include "engine/Loudness.h"

#include <cmath>
#include <limits>

namespace loudness_plugin_pages_test
{
namespace
{
// Adds the extension itself, so callers give the bare name. The assertion leaves only this helper,
// and the calling test goes on after a failed write.
void writePng (const juce::Image& picture, const juce::String& name)
{
    ASSERT_TRUE (screens::write (picture, name + ".png")) << name;
}

// How many pixels of area differ clearly from the area's first pixel: the ink of a text.
int inkIn (const juce::Image& picture, juce::Rectangle<int> area)
{
    // Cutting the area to the picture avoids reads outside it. If nothing is left the result is 0,
    // which fails the callers' "more than 20" instead of passing unnoticed.
    area = area.getIntersection (picture.getBounds());
    if (area.isEmpty())
        return 0;
    // The top left pixel stands for the background, so it must not lie on a border or on text.
    // Callers shrink the area by 3 or 4 px for that reason.
    const auto base = picture.getPixelAt (area.getX(), area.getY());
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            // The differences of the three channels are added: 31 in each makes 93 and counts, 30
            // in each makes 90 and does not.
            if (std::abs (c.getRed() - base.getRed()) + std::abs (c.getGreen() - base.getGreen())
                    + std::abs (c.getBlue() - base.getBlue()) > 90)
                ++ink;
        }
    return ink;
}
} // namespace

// Gives both tests the same bound document, while each test opens the window it needs. build comes
// before open, so the editor starts with an ARA document to show.
class PluginPages : public ARAInterfaceTest
{
protected:
    void build()
    {
        kick = addSource (makeDrumLoop (2, 48000, 48000.0), 48000.0, true, "Kick");
        prepare (*kick.target);
        const auto band = addTrack ("Band");
        addClip (addModification (kick), band, { 0.0, 1.0, 0.0, 1.0, "Verse" });
        bind();
    }

    // The engine behind this reference changes with the shown target, so it is fetched for each
    // use instead of being kept.
    Loudness& shown() { return *tab().getInterfaces().loudness; }

    Source kick;
};

TEST_F (PluginPages, LevelingSubTabsCompensationTextsAndMenu)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    ASSERT_TRUE (open()) << "no OpenGL context";
    auto& t = tab();

    // No sidechain sub-page: the fourth sub-tab is the low-level one.
    EXPECT_EQ (t.m_levelerTabs->getTabNames(), (juce::StringArray { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "LOW-LEVEL" }));
    // The index counts from 0, so 3 is the fourth tab.
    EXPECT_EQ (LoudnessGuiTabLevelerFeature::getLevelerKind (t.getLevelerTabPages(), 3),
               LoudnessGuiTabLevelerFeature::LEVELER_KIND_LOW_LEVEL);

    // The compensation texts speak of Freeze.
    EXPECT_EQ (t.getFloatSlider (FloatParam::compensationGainDeltaDb)->getTooltip(),
               "Compensation gain correction. Applies an additive gain delta on top of the Leveler's normal rolling "
               "gain result. With Learn, Freeze measures it from the selected compensation mode output.");
    struct Case
    {
        bool learning;
        float stored;
        const char* text;
        const char* tooltip;
    };
    // Learning decides first, even with 0 stored. Otherwise the stored value does: 0.005 still
    // counts as nothing stored and offers Learn, while -0.01 is enough for Reset. NaN must offer
    // Reset too, so that the user can get rid of it.
    const Case cases[] {
        { true, 0.0f, "Lock", "Lock and store the compensation the last Freeze measured" },
        { false, 0.005f, "Learn", "Measure compensation from the selected output when Freeze renders" },
        { false, -0.01f, "Reset", "Reset stored compensation to 0.00 dB" },
        { false, std::numeric_limits<float>::quiet_NaN(), "Reset", "Reset stored compensation to 0.00 dB" },
    };
    auto& button = *t.getCompensationActionButton();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        shown().setCompensationLearn (c.learning);
        // Written straight into the engine's values, so even NaN arrives as it is. The button is
        // then synchronised by hand.
        shown().floatValues[FloatParam::compensationGainDeltaDb] = c.stored;
        t.syncCompensationActionButton (button);
        EXPECT_EQ (button.getButtonText(), c.text);
        EXPECT_EQ (button.getTooltip(), c.tooltip);
    }
    shown().setCompensationLearn (false);

    // Eight items after the submenus, "Show companion" the seventh.
    shown().setInt (IntParam::rasterType, 3, false);
    juce::StringArray items;
    const auto menu = t.buildVisualizerPopupMenu();
    // Submenus and separators are passed over, so only plain items are compared, in menu order.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu == nullptr && ! it.getItem().isSeparator)
            items.add (it.getItem().text);
    EXPECT_EQ (items, (juce::StringArray { "Show thresholds", "Show peak meter", "Show axis labels", "Show axis lines",
                                           "Show history peak", "Reset history peak", "Show companion",
                                           "Show param context" }));
}

TEST_F (PluginPages, LevelingPageAndRunningTaskScreens)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    build();
    struct Look
    {
        bool dark;
        const char* scale;
        const char* suffix;
    };
    // Dark mode and the larger scale are each changed alone against the first look, so three
    // pictures cover both.
    for (const auto& look : { Look { false, "100%", "" }, Look { true, "100%", "-dark" }, Look { false, "150%", "-150" } })
    {
        SCOPED_TRACE (look.suffix);
        // The previous window is closed before another is opened on the same processor.
        window.reset();
        ASSERT_TRUE (open (look.dark, look.scale)) << "no OpenGL context";
        processor.currentLevel = ARA_TARGET_MODE_PLAYBACK_REGION;
        tab().araTargetsChanged();
        // Dark mode is a parameter of the engine shown, now the clip's.
        processor.shownEngine().setBool (BoolParam::preferDark, look.dark, false);
        // Posted changes are handled first, then the layout is made, then the drawing settles. A
        // frame read earlier could still show the old colours or positions.
        pumpMessages();
        tab().refreshLayout();
        ASSERT_TRUE (window->settle());
        const float scale = PluginUiScale::getScaleFactor (look.scale);
        const auto frameBounds = [&] (juce::Component& c)
        {
            // First into the editor's coordinates, because the controls can be nested, then into
            // frame pixels: at 150 % an area at (100, 20) of 60 by 30 becomes (150, 30) of 90 by
            // 45.
            const auto area = editor().getLocalArea (&c, c.getLocalBounds()).toFloat();
            return (area * scale).toNearestInt();
        };

        auto picture = window->readFrame();
        auto& start = tab().getARAStartButton();
        auto& freeze = tab().getARAFreezeButton();
        // The 4 px taken off each side leave the button's frame out, so the count is of its
        // caption.
        EXPECT_GT (inkIn (picture, frameBounds (start).reduced (4)), 20);
        EXPECT_GT (inkIn (picture, frameBounds (*tab().getTargetSelector (ARA_TARGET_MODE_PLAYBACK_REGION)).reduced (3)), 20);
        EXPECT_GT (inkIn (picture, frameBounds (*tab().getStackChips()).reduced (3)), 20);
        writePng (picture, juce::String ("plugin-leveler") + look.suffix);

        // A Freeze at 13 %: its button shows the progress, the start button waits.
        auto* clip = processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION);
        ASSERT_NE (clip, nullptr);
        {
            // The task lasts as long as this object, so the block sets how long the Freeze appears
            // to run.
            HeldTask task (*clip, processor, ARA_TARGET_TASK_COMMIT);
            ASSERT_TRUE (task.started);
            // 0.125 is 12.5 %, which the button shows rounded up as 13.
            task.report (0.125, "analyzing audio ...");
            // Called by hand so that the caption and the start button follow the report at once,
            // before the frame is drawn.
            tab().updateARAFreezeState();
            ASSERT_TRUE (window->settle());
            EXPECT_EQ (freeze.getButtonText(), "Cancel 13%");
            EXPECT_FALSE (start.isEnabled());
            picture = window->readFrame();
            EXPECT_GT (inkIn (picture, frameBounds (freeze).reduced (4)), 20);
            writePng (picture, juce::String ("plugin-task") + look.suffix);
        }
        // The held task has ended with the block, so this takes the buttons out of their running
        // state before the next look.
        tab().updateARAFreezeState();
    }
}
} // namespace loudness_plugin_pages_test
