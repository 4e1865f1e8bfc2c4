// The visualisation rectangle: header row per raster type, range row, meter
// slots and the hand-over to the visualisation and the editor's shader values.
#include "PagesTestSupport.h"

#include "look/PluginMaterialIcons.h"

namespace loudness_gui_tab_viz_rect_test
{
namespace
{
// A meter that only records where the layout put it.
struct SlotMeter : LoudnessVisualizationComponent::Meter
{
    // Display state is dropped here, because the tests read nothing from a meter but its bounds
    // and its visibility.
    void applyPendingDisplayState() override {}
};

// The base constructor builds a new processor, editor and tab for each test, so engine settings
// made in one test do not reach the next through these members. The tests set their parameters on
// the engine first, then call layOut and read positions back, since the widgets move only in a
// layout pass.
class VizRect : public ControlTabFixture
{
protected:
    void SetUp() override
    {
        tab->attach (*editor);
        tab->addVisualization();
        button ("<layers>");
        button ("<settings>");
        group().setBounds (groupBounds);
        group().setVisible (true);
    }

    juce::GroupComponent& group() { return tab->getGroup ("Visualization"); }

    // A layout pass as refreshLayout runs it: everything parked, then the page's last step.
    void layOut (int pageId = LoudnessGuiTab::PAGE_LEVELING)
    {
        // Parking comes first, so whatever setupVizRect does not place in this pass stays parked
        // and placed() reports it as hidden. The group gets its bounds back and the page is set
        // before setupVizRect, which works from both.
        tab->parkEverything();
        group().setBounds (groupBounds);
        tab->setCurrentPageId (pageId);
        tab->setupVizRect();
    }

    // A parked component lies thousands of pixels above the tab, so -5000 separates it from any y
    // used here, even those slightly above the group. Only y is looked at: a component with no
    // size still counts as placed, and null does not.
    static bool placed (const juce::Component* component) { return component != nullptr && component->getY() > -5000; }

    juce::Component* toggle (int index) { return tab->toggles[(size_t) index].get(); }
    juce::TextButton* button (const char* icon) { return &tab->getButton (icon, "viz"); }
    juce::Rectangle<float> viz() { return tab->visualization->getVizBounds(); }

    // Inset 12, 25, 12, 5.
    juce::Rectangle<float> content() const { return { 22.0f, 85.0f, 976.0f, 470.0f }; }

    // The origin is not zero, which keeps group-relative and tab-relative positions apart: a
    // layout that lost the offset would put the content at x 12 instead of 10 + 12 = 22.
    const juce::Rectangle<int> groupBounds { 10, 60, 1000, 500 };
};
} // namespace

TEST_F (VizRect, HeaderRowFollowsTheRasterTypeAndThePage)
{
    namespace BP = BoolParam;
    // The flags say which optional header items must be placed. The two rows for raster 2 show
    // that the hold toggle depends on the page as well: it is hidden on the visualization page and
    // shown on the loudness page, with all other items equal.
    const struct
    {
        int raster;
        int page;
        bool hold, autoRange, perPanel, visualCombo, snapshots;
    } cases[] {
        { 3, LoudnessGuiTab::PAGE_LEVELING, false, false, false, true, false },
        { 2, LoudnessGuiTab::PAGE_VISUALIZATION, false, true, true, false, true },
        { 2, LoudnessGuiTab::PAGE_LOUDNESS, true, true, true, false, true },
        { 1, LoudnessGuiTab::PAGE_LEVELING, true, false, false, true, true },
        { 5, LoudnessGuiTab::PAGE_VISUALIZATION, false, false, false, true, true },
        { 4, LoudnessGuiTab::PAGE_THEME, false, true, true, false, false },
        { 0, LoudnessGuiTab::PAGE_SETTINGS, false, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        // The checks below compare plain bools, so the trace is what tells which raster and page a
        // failure belongs to.
        SCOPED_TRACE ("raster " + juce::String (c.raster) + " page " + juce::String (c.page));
        engine().setInt (IntParam::rasterType, c.raster, false);
        layOut (c.page);

        EXPECT_EQ (placed (toggle (BP::histogramHold)), c.hold);
        EXPECT_EQ (placed (toggle (BP::rangeAuto)), c.autoRange);
        EXPECT_EQ (placed (toggle (BP::rangePerPanel)), c.perPanel);
        EXPECT_EQ (placed (&tab->visualRanges), c.visualCombo);
        EXPECT_EQ (placed (button ("<layers>")), c.snapshots);
        EXPECT_TRUE (placed (&tab->targetRanges));
        EXPECT_TRUE (placed (button ("<settings>")));

        // On the group's top edge, packed to its right end: the settings button
        // last before an 8 px spacer, each item after its neighbour.
        const auto* settings = button ("<settings>");
        // With the group at y 60 and its right edge at 1010, the button lies at y 54 and spans x
        // 942 to 1002.
        EXPECT_EQ (settings->getY(), groupBounds.getY() - 6);
        EXPECT_EQ (settings->getHeight(), 22);
        EXPECT_EQ (settings->getWidth(), 60);
        EXPECT_EQ (settings->getRight(), groupBounds.getRight() - 8);
        EXPECT_LT (tab->targetRanges.getRight(), settings->getX());
        if (c.snapshots)
        {
            // Here the gap is exact: the snapshot button must end at 934, 8 px before 942. When it
            // is hidden, only the order of the range combo and the settings button is checked.
            EXPECT_EQ (button ("<layers>")->getRight() + 8, settings->getX());
        }
    }
    EXPECT_EQ (button ("<settings>")->getTooltip(), "Visualization settings");
    EXPECT_EQ (button ("<layers>")->getTooltip(), "Snapshot settings");
    // JUCE paints child 0 first, so the group has to stay at the back or it would lie over the
    // header widgets placed on its edge.
    EXPECT_EQ (tab->getChildComponent (0), &group());
}

TEST_F (VizRect, RangeRowShowsWhileTheRangeIsSetByHand)
{
    namespace FP = FloatParam;
    // Rasters 4, 6 and 2 use the delta sliders, 3 and 1 the loudness sliders. With both flags
    // false the delta row shows (raster 4) but the loudness row does not (raster 3), which needs
    // the manual flag. Timing mode 4 changes the unit from LU to dB and from LUFS to dBFS.
    const struct
    {
        int raster;
        bool rangeAuto;
        bool manual;
        int timingMode;
        bool shown;
        const char* suffix;
        int minIndex, maxIndex, row;
    } cases[] {
        { 4, false, false, 0, true, " LU", FP::deltaMin, FP::deltaMax, LoudnessGuiRanges::ROW_DELTA },
        { 4, false, false, 4, true, " dB", FP::deltaMin, FP::deltaMax, LoudnessGuiRanges::ROW_DELTA },
        { 6, true, true, 3, true, " LU", FP::deltaMin, FP::deltaMax, LoudnessGuiRanges::ROW_DELTA },
        { 2, true, false, 0, false, "", FP::deltaMin, FP::deltaMax, LoudnessGuiRanges::ROW_DELTA },
        { 3, false, false, 0, false, "", FP::loudnessMin, FP::loudnessMax, LoudnessGuiRanges::ROW_LOUDNESS },
        { 3, true, true, 0, true, " LUFS", FP::loudnessMin, FP::loudnessMax, LoudnessGuiRanges::ROW_LOUDNESS },
        { 1, false, true, 4, true, " dBFS", FP::loudnessMin, FP::loudnessMax, LoudnessGuiRanges::ROW_LOUDNESS },
    };

    // Both meters are switched off because each would take a strip from the panel's side, and the
    // rectangles below assume the full content width.
    engine().setBool (BoolParam::showPeakMeter, false, false);
    engine().setInt (IntParam::guardMode, 0, false);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("raster " + juce::String (c.raster) + (c.rangeAuto ? " auto" : "") + (c.manual ? " manual" : ""));
        engine().setInt (IntParam::rasterType, c.raster, false);
        engine().setBool (BoolParam::rangeAuto, c.rangeAuto, false);
        engine().setInt (IntParam::timingModeV3, c.timingMode, false);
        // This is a plain member of the engine and not a parameter, so it is written directly, and
        // before layOut, which decides on the row from it.
        engine().customVisualRange = c.manual;
        layOut();

        auto* minSlider = tab->sliders[(size_t) c.minIndex].get();
        auto* maxSlider = tab->sliders[(size_t) c.maxIndex].get();
        auto* range = tab->ranges.getSlider (c.row);
        EXPECT_EQ (placed (minSlider), c.shown);
        EXPECT_EQ (placed (range), c.shown);
        EXPECT_EQ (placed (maxSlider), c.shown);

        const auto area = content();
        if (! c.shown)
        {
            // A hidden row takes no space: the panel gets the whole content rectangle, 470 px
            // high.
            EXPECT_EQ (viz(), area);
            continue;
        }
        EXPECT_EQ (minSlider->getTextValueSuffix(), c.suffix);
        EXPECT_EQ (maxSlider->getTextValueSuffix(), c.suffix);
        // Min slider at the text box's width, the range slider growing between, the max slider at the right.
        EXPECT_EQ (minSlider->getWidth(), minSlider->getTextBoxWidth());
        EXPECT_EQ (minSlider->getX(), (int) area.getX() + 2);
        EXPECT_EQ (maxSlider->getRight(), (int) area.getRight());
        EXPECT_EQ (range->getX(), minSlider->getRight());
        EXPECT_EQ (range->getRight(), maxSlider->getX() - 3);
        // The row starts slightly above the content area: 85 - 6 + 2 gives y 81.
        EXPECT_EQ (minSlider->getY(), (int) area.getY() - 6 + 2);
        // The row costs the panel 26 px at the top, so it runs from y 111 with a height of 444.
        EXPECT_EQ (viz(), area.withTrimmedTop (26.0f));
    }
    engine().customVisualRange = false;
}

TEST_F (VizRect, MeterSlotsTakeTheEdgesAndTheGuardShiftsThePanel)
{
    // The visualization takes ownership of both meters. They must be set before the first layout,
    // since the checks below dereference them.
    tab->visualization->setMeters (std::make_unique<SlotMeter>(), std::make_unique<SlotMeter>());
    engine().setInt (IntParam::rasterType, 3, false);
    engine().customVisualRange = false;
    const auto area = content();

    // The peak slot takes 20 px on the right and the guard slot 40 px on the left, whichever
    // nonzero guard mode is set. With both, the panel starts at x 62 and is 976 - 60 = 916 wide.
    const struct
    {
        bool peak;
        int guard;
        juce::Rectangle<float> panel;
    } cases[] {
        { false, 0, area },
        { true, 0, area.withTrimmedRight (20.0f) },
        { false, 2, area.withTrimmedLeft (40.0f) },
        { true, 1, area.withTrimmedRight (20.0f).withTrimmedLeft (40.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.peak ? "peak " : "") + "guard " + juce::String (c.guard));
        engine().setBool (BoolParam::showPeakMeter, c.peak, false);
        engine().setInt (IntParam::guardMode, c.guard, false);
        layOut();

        auto& v = *tab->visualization;
        EXPECT_EQ (viz(), c.panel);
        EXPECT_EQ (v.isPeakMeterShown(), c.peak);
        EXPECT_EQ (v.isGuardMeterShown(), c.guard != 0);
        EXPECT_EQ (v.getGuardMeter()->isVisible(), c.guard != 0);
        if (c.peak)
        {
            // The slots are a little taller than the panel: they start at y 83, 2 px above the
            // content, and end at 556, 1 px below it.
            EXPECT_EQ (v.getPeakMeter()->getBounds(), juce::Rectangle<int> (998 - 20, 83, 20, 473));
        }
        if (c.guard != 0)
        {
            EXPECT_EQ (v.getGuardMeter()->getBounds(), juce::Rectangle<int> (22, 83, 40, 473));
        }
    }

    // A group narrower than the insets leaves nothing: the panel and both slots are 0 wide.
    engine().setBool (BoolParam::showPeakMeter, true, false);
    // The steps of layOut are written out because layOut would restore the normal group bounds.
    // The guard mode is still 1 from the last case, so both slots are wanted while 20 px minus
    // insets of 24 px leaves no width; the result must stop at 0 and not turn negative.
    tab->parkEverything();
    group().setBounds (10, 60, 20, 500);
    tab->setupVizRect();
    EXPECT_EQ (viz().getWidth(), 0.0f);
    EXPECT_EQ (tab->visualization->getPeakMeterSlot().getWidth(), 0);
    EXPECT_EQ (tab->visualization->getGuardMeterSlot().getWidth(), 0);
}

TEST_F (VizRect, TheEditorGetsTheCentreAlwaysAndTheHudOnlyWhenItChanged)
{
    engine().setInt (IntParam::rasterType, 3, false);
    engine().setBool (BoolParam::showPeakMeter, false, false);
    engine().setInt (IntParam::guardMode, 0, false);

    // No frame was drawn yet: render pixels are component pixels.
    ASSERT_EQ (editor->getRenderSize(), juce::Point<int>());
    layOut();
    const auto area = content();
    // The editor stores x, y, width and height, here 22, 85, 976 and 470, which puts the centre at
    // (510, 320).
    EXPECT_EQ (editor->vizRect, (std::array<float, 4> { area.getX(), area.getY(), area.getWidth(), area.getHeight() }));
    EXPECT_EQ (editor->vizCentre, (std::array<float, 2> { area.getCentreX(), area.getCentreY() }));
    const auto layoutGeneration = tab->visualization->getLayoutGeneration();

    // The same layout again: no new hud.
    const auto version = editor->vizRectVersion.load();
    layOut();
    EXPECT_EQ (editor->vizRectVersion.load(), version);
    // The generation moves on with every layout pass, even one that changes nothing, and the
    // overlay image is invalid afterwards, whereas the hud version stays as it was.
    EXPECT_NE (tab->visualization->getLayoutGeneration(), layoutGeneration);
    EXPECT_FALSE (tab->visualization->isOverlayImageValid());

    // A different one: one new hud.
    engine().setInt (IntParam::guardMode, 1, false);
    layOut();
    // Switching the guard on moves the panel's left edge from 22 to 62. The version must rise by
    // exactly one, so a layout that published the rectangle in two steps would fail.
    EXPECT_EQ (editor->vizRectVersion.load(), version + 1);
    EXPECT_FLOAT_EQ (editor->vizRect[0], area.getX() + 40.0f);
}

TEST_F (VizRect, AnalyseAllGlyphFollowsItsParameter)
{
    auto& analyzeAll = *tab->analyzeAll;
    // Both values are set in turn, so at least one pass has to replace the glyph. The button's
    // text is the glyph itself and is read only after a layout.
    for (const bool on : { true, false })
    {
        engine().setAnalyzeAll (on);
        layOut();
        EXPECT_EQ (analyzeAll.getButtonText(), getMaterialIcon (on ? "<layers>" : "<layers_clear>"));
    }
}
} // namespace loudness_gui_tab_viz_rect_test
