// The control tab's framework: the page skeleton, group content rectangles,
// the link row, the timer, the update table's model, and the pool every page
// build takes its boxes from.
#include "StandardPagesFixture.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

namespace loudness_gui_tab_framework_test
{
namespace
{
using Framework = StandardPages;

// What the slider's text box shows.
juce::String shownText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return {};
}

PluginUpdateProject project (const char* name, const char* version = "1.0", const char* download = "https://x.example/a")
{
    return { name, version, download };
}
} // namespace

TEST_F (Framework, GroupContentBoundsByPreset)
{
    auto& s = standard();
    s.getGroup ("Framework probe").setBounds (10, 20, 100, 50);

    const struct
    {
        LoudnessGuiTab::GroupLayoutPreset preset;
        juce::Rectangle<float> expected;
    } cases[] {
        { LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW, { 18, 36, 84, 42 } },
        { LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS, { 18, 36, 84, 50 } },
        { LoudnessGuiTab::GROUP_LAYOUT_PRESET_SPACED, { 18, 40, 84, 42 } },
        { LoudnessGuiTab::GROUP_LAYOUT_PRESET_DOCUMENT, { 18, 36, 84, 34 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (s.getGroupContentBounds ("Framework probe", c.preset), c.expected) << (int) c.preset;

    // A group never laid out measures as one of zero size; a narrow one gets no width.
    EXPECT_EQ (s.getGroupContentBounds ("Framework never laid out", LoudnessGuiTab::GROUP_LAYOUT_PRESET_SPACED),
               juce::Rectangle<float> (8, 20, 0, 12));
    s.getGroup ("Framework probe").setBounds (10, 20, 12, 10);
    EXPECT_EQ (s.getGroupContentBounds ("Framework probe", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW),
               juce::Rectangle<float> (18, 36, 0, 8));
}

TEST_F (Framework, PageSkeletonTabBarHeaderRowAndLinkRow)
{
    auto& s = standard();
    showPage (0);

    // The page tabs along the top, 27 px; the header groups 8 px below with their margin.
    EXPECT_EQ (boundsOf (*s.m_mainTabs), juce::Rectangle<int> (0, 0, s.getWidth(), 27));
    const auto presets = boundsOf (s.getGroup ("Presets"));
    const auto timing = boundsOf (s.getGroup ("Timing"));
    const auto output = boundsOf (s.getGroup ("Output type"));
    EXPECT_EQ (presets.getY(), 27 + 8 + 2);
    EXPECT_EQ (presets.getHeight(), 52);
    EXPECT_EQ (presets.getX(), 2);
    EXPECT_EQ (timing.getX(), presets.getRight());
    EXPECT_EQ (output.getX(), timing.getRight());
    EXPECT_EQ (output.getRight(), s.getWidth() - 2);
    EXPECT_NEAR (presets.getWidth(), 1.5 * timing.getWidth(), 1.0);
    EXPECT_NEAR (timing.getWidth(), output.getWidth(), 1.0);

    // Other pages have no header row: the visualisation's group starts 8 px under the tabs.
    showPage (2);
    EXPECT_FALSE (placed (&s.getGroup ("Presets")));
    EXPECT_EQ (s.getGroup ("Visualization").getY(), 27 + 8 + 2);

    // The link row: the two addresses between 25 px ends, each on its own half.
    s.getFlexBoxCache().reset();
    auto& row = s.getRowHyperlinks();
    row.performLayout (juce::Rectangle<float> (0, 0, 600, 26));
    auto& home = s.getHyperlinkButton (LoudnessGuiTab::homePageAddress, LoudnessGuiTab::homePageAddress);
    auto& docs = s.getHyperlinkButton (LoudnessGuiTab::documentationAddress, LoudnessGuiTab::documentationAddress);
    EXPECT_EQ (home.getBounds(), juce::Rectangle<int> (31, 2, 267, 22));
    EXPECT_EQ (docs.getBounds(), juce::Rectangle<int> (302, 2, 267, 22));
    EXPECT_EQ (home.getURL().toString (false), LoudnessGuiTab::homePageAddress);
    EXPECT_EQ (docs.getURL().toString (false), LoudnessGuiTab::documentationAddress);
}

// A page this build has no builder for still shows the page tabs, over the
// panel, so that a built page can be chosen again.
TEST_F (Framework, EveryPageKeepsThePageTabs)
{
    // Whatever a page builds, the page tabs stay where a click can take the
    // user back.
    auto& s = standard();
    for (const int page : { 3, 4, 5, 6, 7 })
    {
        SCOPED_TRACE (page);
        showPage (page);
        EXPECT_EQ (boundsOf (*s.m_mainTabs), juce::Rectangle<int> (0, 0, s.getWidth(), 27));
        EXPECT_FALSE (placed (&s.getGroup ("Presets")));

        // A tab click back to the Leveling page builds it.
        showPage (0);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_LEVELING);
        EXPECT_TRUE (placed (&s.getGroup ("Presets")));
    }
}

TEST_F (Framework, EveryPageBuildsFromThePoolAlone)
{
    auto& s = standard();
    auto& pool = s.getFlexBoxCache();
    const struct
    {
        int page;
        int pageId;
    } pages[] { { 0, LoudnessGuiTab::PAGE_LEVELING }, { 1, LoudnessGuiTab::PAGE_LOUDNESS }, { 2, LoudnessGuiTab::PAGE_LIMITER } };

    for (const auto& p : pages)
    {
        SCOPED_TRACE (p.page);
        showPage (p.page);
        EXPECT_EQ (s.getCurrentPageId(), p.pageId);
        const auto used = pool.getUsed();
        EXPECT_GT (used, 3u);
        EXPECT_LT (used, pool.getCapacity());

        // Every box the build nested is one of the pool's.
        int nested = 0;
        for (size_t i = 0; i < used; ++i)
            for (const auto& item : pool.getBox (i)->items)
                if (item.associatedFlexBox != nullptr)
                {
                    ++nested;
                    EXPECT_TRUE (pool.contains (item.associatedFlexBox));
                }
        EXPECT_GT (nested, 2);

        // The same page again takes the same number of boxes.
        layOut();
        EXPECT_EQ (pool.getUsed(), used);
    }
}

TEST_F (Framework, TimerFollowsTheLearnedCompensationOnlyOnTheLevelingPage)
{
    auto& s = standard();
    auto& learn = engine().getProcessStateForUpdate().globalCorrectionLearnState;
    auto& compensation = *slider (FloatParam::compensationGainDeltaDb);
    engine().setCompensationLearn (true);

    // Off the Leveling page a tick changes nothing.
    showPage (1);
    learn.displayGainDeltaDb = -1.25f;
    s.timerCallback();
    EXPECT_NE (shownText (compensation), "-1.25 dB");

    // On it the build and every tick show the learned value and the button follows.
    showPage (0);
    EXPECT_EQ (shownText (compensation), "-1.25 dB");
    learn.displayGainDeltaDb = -2.5f;
    s.timerCallback();
    EXPECT_EQ (shownText (compensation), "-2.50 dB");
    EXPECT_EQ (s.getCompensationActionButton()->getButtonText(), "Lock");

    showPage (2);
    learn.displayGainDeltaDb = -3.0f;
    s.timerCallback();
    EXPECT_EQ (shownText (compensation), "-2.50 dB");
}

TEST_F (Framework, UpdateTableTextsSortingAndWidths)
{
    auto& s = standard();
    auto& rows = s.getUpdateProjects();

    // Nothing yet: every column sizes to 50 + 8.
    EXPECT_EQ (s.getNumRows(), 0);
    for (int column = 1; column <= 4; ++column)
        EXPECT_EQ (s.getColumnAutoSizeWidth (column), 58);

    // The product's own row alone shows the version installed here.
    const struct
    {
        const char* name;
        const char* current;
    } names[] { { "Gainwright", "6.1.6" }, { "gainwright", "-" }, { "Gainwright Pro", "-" }, { "Meter", "-" } };
    for (const auto& n : names)
    {
        const auto p = project (n.name, "7.0", "https://orlek.example/dl");
        EXPECT_EQ (s.getTableColumnText (p, LoudnessGuiTab::UPDATE_COLUMN_PRODUCT), n.name);
        EXPECT_EQ (s.getTableColumnText (p, LoudnessGuiTab::UPDATE_COLUMN_CURRENT_VERSION), n.current) << n.name;
        EXPECT_EQ (s.getTableColumnText (p, LoudnessGuiTab::UPDATE_COLUMN_LATEST_VERSION), "7.0");
        EXPECT_EQ (s.getTableColumnText (p, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD), "https://orlek.example/dl");
        EXPECT_EQ (s.getTableColumnText (p, (LoudnessGuiTab::UpdateColumn) 9), "");
    }

    // Natural order, case ignored; backwards reverses it; column 0 changes nothing.
    rows = { project ("x10"), project ("X2"), project ("a1") };
    EXPECT_EQ (s.getNumRows(), 3);
    s.sortOrderChanged (LoudnessGuiTab::UPDATE_COLUMN_PRODUCT, true);
    EXPECT_EQ ((juce::StringArray { rows[0].name, rows[1].name, rows[2].name }), (juce::StringArray { "a1", "X2", "x10" }));
    s.sortOrderChanged (LoudnessGuiTab::UPDATE_COLUMN_PRODUCT, false);
    EXPECT_EQ ((juce::StringArray { rows[0].name, rows[1].name, rows[2].name }), (juce::StringArray { "x10", "X2", "a1" }));
    s.sortOrderChanged (0, true);
    EXPECT_EQ (rows[0].name, "x10");

    // The widest text of the column, whole pixels, plus 8.
    rows = { project ("A product with a long name") };
    const auto font = engine().lookAndFeelManagerInUse->getFont (13.0f);
    EXPECT_EQ (s.getColumnAutoSizeWidth (LoudnessGuiTab::UPDATE_COLUMN_PRODUCT),
               (int) std::ceil (font.getStringWidthFloat ("A product with a long name")) + 8);
    rows.clear();
}

TEST_F (Framework, UpdateTableRowsAndDownloadLinks)
{
    auto& s = standard();
    auto& manager = *engine().lookAndFeelManagerInUse;
    const auto normal = manager.getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const auto output = manager.getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    s.getUpdateProjects() = { project ("Gainwright", "6.2", "https://a.example/g"), project ("Meter", "1", "https://a.example/m") };

    // Row 0 is not painted, row 1 takes the tint, a selected row the output colour.
    const auto backgroundOf = [&] (int row, bool selected)
    {
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (image);
        s.paintRowBackground (g, row, 4, 4, selected);
        return image.getPixelAt (1, 1);
    };
    EXPECT_EQ (backgroundOf (0, false).getAlpha(), 0);
    EXPECT_EQ (backgroundOf (1, false).getARGB(), normal.interpolatedWith (output, 0.1f).getARGB());
    EXPECT_EQ (backgroundOf (0, true).getARGB(), output.getARGB());

    // Only the download column has a component: a link to the row's address,
    // in the normal look when selected and the output look otherwise.
    EXPECT_EQ (s.refreshComponentForCell (0, LoudnessGuiTab::UPDATE_COLUMN_PRODUCT, false, nullptr), nullptr);
    std::unique_ptr<juce::Component> cell (s.refreshComponentForCell (1, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, false, nullptr));
    auto* link = dynamic_cast<juce::HyperlinkButton*> (cell.get());
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getURL().toString (false), "https://a.example/m");
    EXPECT_EQ ((int) link->getProperties()["lookAndFeelKey"], MEASUREMENT_TYPE_OUTPUT);
    EXPECT_EQ (s.refreshComponentForCell (1, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, true, link), link);
    EXPECT_EQ ((int) link->getProperties()["lookAndFeelKey"], MEASUREMENT_TYPE_NORMAL);

    // A cell reused for another row (after sorting) links to that row's product.
    EXPECT_EQ (s.refreshComponentForCell (0, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, false, link), link);
    EXPECT_EQ (link->getURL().toString (false), "https://a.example/g");
    EXPECT_EQ (link->getButtonText(), "https://a.example/g");

    // The table lets go of its model before it goes.
    auto& table = s.getUpdateTable();
    table = std::make_unique<LoudnessGuiTab::UpdateTable> ("updates", &s);
    EXPECT_EQ (table->getModel(), &s);
    table.reset();
    s.getUpdateProjects().clear();
}
} // namespace loudness_gui_tab_framework_test
