// The control tab's popup menus: the visualizer menu by raster type and
// edition, the snapshots and dynamics menus, and the popups that lend a label
// and a slider, which come back to the standard interface when they close.
#include "StandardPagesFixture.h"

#include "engine/Loudness.h"

#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"

namespace loudness_gui_tab_menus_test
{
namespace
{
using Menus = StandardPages;

// One menu item, copied for comparing, plus a pointer to the original for calling its action or
// reaching its submenu. The pointer leads into the menu it was read from, so an entry must not be
// used after that menu is destroyed or reassigned.
struct Entry
{
    juce::String text;
    bool enabled, ticked;
    const juce::PopupMenu::Item* item;
};

// The top-level items of a menu.
std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
{
    // The iterator stays on the level it is given, so a submenu needs a call of its own.
    // Separators are dropped, so the indices the tests use count real items and do not shift when
    // a separator moves.
    std::vector<Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator)
            entries.push_back ({ item.text, item.isEnabled, item.isTicked, &item });
    }
    return entries;
}

juce::StringArray textsOf (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (const auto& entry : entriesOf (menu))
        texts.add (entry.text);
    return texts;
}

// Returns the first item on this level with exactly this text, or null when there is none. The
// result points into the menu and shares its lifetime.
const juce::PopupMenu::Item* find (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}
// The file browser inside a chooser's dialog.
juce::FileBrowserComponent* findBrowser (juce::Component& parent)
{
    // Searches depth first: each child is tested before its own children, and the first browser
    // found ends the search. The component passed in is not tested itself.
    for (auto* child : parent.getChildren())
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (child))
            return browser;
        if (auto* browser = findBrowser (*child))
            return browser;
    }
    return nullptr;
}
} // namespace

// Builds the menu for each of the 2 x 7 pairs of edition and raster type and compares the whole
// list, so a missing, extra or misplaced item fails. The rest then runs item actions and reads the
// result back from the engine.
TEST_F (Menus, VisualizerItemsByRasterTypeAndEdition)
{
    auto& s = standard();
    // The five items that open the menu in both editions. StringArray comparison respects order,
    // so the additions below must follow the menu's order.
    const juce::StringArray head { "Source panel", "Target panel", "Output panel", "Raster type", "Show thresholds" };

    for (const auto edition : { PluginEdition::application, PluginEdition::plugin })
        for (int raster = 0; raster <= 6; ++raster)
        {
            SCOPED_TRACE (juce::String (edition == PluginEdition::plugin ? "plug-in" : "application") + " raster " + juce::String (raster));
            PluginEdition::set (edition);
            engine().setInt (IntParam::rasterType, raster, false);
            auto expected = head;
            if (edition == PluginEdition::application)
                expected.add ("Show detector EQ");
            expected.addArray ({ "Show peak meter", "Show axis labels", "Show axis lines" });
            // Raster types 3 to 6 have the two history peak items. In the application, type 2
            // gives 5 + 1 + 3 + 1 = 10 items and type 3 gives 12.
            if (raster >= 3)
                expected.addArray ({ "Show history peak", "Reset history peak" });
            if (edition == PluginEdition::plugin)
                expected.add ("Show companion");
            expected.add ("Show param context");
            EXPECT_EQ (textsOf (s.buildVisualizerPopupMenu()), expected);
        }
    // The edition is not tied to the fixture's tab object, so the value the loop left, the
    // plug-in, is set back before the remaining checks.
    PluginEdition::set (PluginEdition::application);

    // The panel and raster submenus tick the current choice; a choice sets it.
    engine().setInt (IntParam::layoutTargetMode, 3, false);
    engine().setInt (IntParam::rasterType, 4, false);
    auto menu = s.buildVisualizerPopupMenu();
    const auto* target = find (menu, "Target panel");
    ASSERT_NE (target, nullptr);
    ASSERT_NE (target->subMenu, nullptr);
    const auto layouts = entriesOf (*target->subMenu);
    // Stops the test here if the count is wrong, since the lines below index up to entry 4.
    ASSERT_EQ (layouts.size(), 5u);
    EXPECT_EQ ((juce::StringArray { layouts[0].text, layouts[2].text, layouts[3].text, layouts[4].text }),
               (juce::StringArray { "None", "Target only", "Target over Source", "Target over Output" }));
    // An entry's index equals the mode it stands for: with mode 3 set above, entry 3 is ticked and
    // the other four are not.
    for (size_t k = 0; k < layouts.size(); ++k)
        EXPECT_EQ (layouts[k].ticked, k == 3) << k;
    layouts[1].item->action();
    EXPECT_EQ (engine().intValues[IntParam::layoutTargetMode], 1);

    // Read from the menu built before the layout choice. Its ticks were fixed at building time,
    // when the raster type was 4.
    const auto rasters = entriesOf (*find (menu, "Raster type")->subMenu);
    ASSERT_EQ (rasters.size(), 7u);
    EXPECT_EQ (rasters[6].text, "Combined: delta");
    EXPECT_TRUE (rasters[4].ticked);
    rasters[1].item->action();
    EXPECT_EQ (engine().intValues[IntParam::rasterType], 1);

    // A switch is ticked by its value and negates the value it finds.
    engine().setShowThresholds (false);
    // Ticks are computed while building, so the new value needs a new menu. The assignment also
    // destroys the old items, which leaves the pointers in target, layouts and rasters unusable
    // from here on.
    menu = s.buildVisualizerPopupMenu();
    const auto* thresholds = find (menu, "Show thresholds");
    EXPECT_FALSE (thresholds->isTicked);
    thresholds->action();
    EXPECT_TRUE (engine().getShowThresholds());
    // The same item is run twice, false to true and back to false. An action that stored the
    // opposite of the tick it was built with would set true both times and fail here.
    thresholds->action();
    EXPECT_FALSE (engine().getShowThresholds());

    // The history peak: reset is offered only while the peak is shown.
    engine().setInt (IntParam::rasterType, 3, false);
    for (const bool peak : { false, true })
    {
        engine().setShowHistoryPeak (peak);
        auto history = s.buildVisualizerPopupMenu();
        EXPECT_EQ (find (history, "Show history peak")->isTicked, peak);
        EXPECT_EQ (find (history, "Reset history peak")->isEnabled, peak);
        EXPECT_FALSE (find (history, "Reset history peak")->isTicked);
        find (history, "Show history peak")->action();
        EXPECT_EQ (engine().getShowHistoryPeak(), ! peak);
    }
}

// Covers how the first two items depend on the state at building time: an enabled snapshot offers
// "Clear" where a disabled one offers "Save", and the fill item carries a tick. The actions are
// run afterwards, partly against an engine that has changed since.
TEST_F (Menus, SnapshotsMenuActsOnTheStatesItShowed)
{
    auto& s = standard();
    // Both states must be set before the menu is built: target enabled gives "Clear snapshot",
    // source filled gives the ticked fill item.
    engine().setSnapshotEnable (MEASUREMENT_TYPE_TARGET, true);
    engine().setSnapshotFill (MEASUREMENT_TYPE_SOURCE, true);
    auto menu = s.buildSnapshotsPopupMenu();
    EXPECT_EQ (textsOf (menu), (juce::StringArray { "Snapshot: Source", "Snapshot: Target", "Snapshot: Output" }));

    const auto source = entriesOf (*find (menu, "Snapshot: Source")->subMenu);
    EXPECT_EQ (textsOf (*find (menu, "Snapshot: Source")->subMenu),
               (juce::StringArray { "Save snapshot", "Fill snapshot", "Show snapshot", "Copy snapshot to target",
                                    "Copy snapshot to output", "Import snapshot ...", "Export snapshot ..." }));
    EXPECT_TRUE (source[1].ticked);
    const auto target = entriesOf (*find (menu, "Snapshot: Target")->subMenu);
    EXPECT_EQ (target[0].text, "Clear snapshot");
    // Items 3 and 4 copy to the two other types, in the order source, target, output. For target,
    // item 3 is therefore source; for output, item 4 is target.
    EXPECT_EQ (target[3].text, "Copy snapshot to source");
    EXPECT_EQ (textsOf (*find (menu, "Snapshot: Output")->subMenu)[4], "Copy snapshot to target");

    // "Clear" disables the snapshot even though it was disabled meanwhile... and stays so.
    engine().setSnapshotEnable (MEASUREMENT_TYPE_TARGET, false);
    // This item was built while the snapshot was enabled. A plain toggle would find it disabled
    // now and switch it back on.
    target[0].item->action();
    EXPECT_FALSE (engine().getSnapshotEnable (MEASUREMENT_TYPE_TARGET));
    source[0].item->action();
    EXPECT_TRUE (engine().getSnapshotEnable (MEASUREMENT_TYPE_SOURCE));
    source[1].item->action();
    EXPECT_FALSE (engine().getSnapshotFill (MEASUREMENT_TYPE_SOURCE));
}

// The menu's import and export open the file chooser under their own titles,
// listing the XML files that an export writes (and no others).
TEST_F (Menus, SnapshotChoosersListTheXmlFilesExportsWrite)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // A native dialog runs outside the component tree, so there would be no box to find and the
    // wait below would run out.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog program is installed; this case reads the framework's own dialog";

    // Null both when nothing is modal and when the modal component is of another type, so one
    // lambda serves the wait for opening and the wait for closing.
    const auto modalChooser = []
    {
        return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    };

    // Snapshot files hold the snapshot's XML.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Names are enough, as the browser's filter judges a file by its name; neither file has to
    // exist.
    const auto xml = home.getChildFile ("snapshot.xml"), json = home.getChildFile ("snapshot.json");

    auto menu = standard().buildSnapshotsPopupMenu();
    // A plain pointer to a submenu that the menu owns, so menu has to outlive the loop.
    const auto* items = find (menu, "Snapshot: Target")->subMenu.get();
    for (const char* action : { "Import snapshot ...", "Export snapshot ..." })
    {
        SCOPED_TRACE (action);
        find (*items, action)->action();
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return modalChooser() != nullptr; }));

        auto* box = modalChooser();
        // The dialog's title is the item text without the space before the dots: "Import snapshot
        // ..." becomes "Import snapshot...".
        EXPECT_EQ (box->getName(), juce::String (action).replace (" ...", "..."));
        auto* browser = findBrowser (*box);
        ASSERT_NE (browser, nullptr);
        EXPECT_TRUE (browser->isFileSuitable (xml));
        EXPECT_FALSE (browser->isFileSuitable (json));

        // Cancelled: nothing is read or written.
        box->exitModalState (0);
        // Waits until the dialog is gone. Otherwise the export round could pick up the import
        // dialog that is still modal. After this, box must not be used.
        ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return modalChooser() == nullptr; }));
    }
}

TEST_F (Menus, DynamicsMenuTicksOneItemPerSubmenu)
{
    auto& s = standard();
    // The ticked columns hold the index expected to carry the tick, or -1 for none. The last row,
    // 7 and -1, lies outside both lists, so no item may be ticked rather than the nearest one.
    const struct
    {
        int ballistics, limiter;
        int tickedBallistics, tickedLimiter;
    } cases[] { { 0, 0, 0, 0 }, { 3, 2, 3, 2 }, { 2, 1, 2, 1 }, { 7, -1, -1, -1 } };
    for (const auto& c : cases)
    {
        engine().intValues[IntParam::ballisticsType] = c.ballistics; // values outside the lists too
        engine().intValues[IntParam::limiterMode] = c.limiter;
        auto menu = s.buildDynamicsPopupMenu();
        EXPECT_EQ (textsOf (menu), (juce::StringArray { "Ballistics type", "Limiter mode" }));
        const auto ballistics = entriesOf (*find (menu, "Ballistics type")->subMenu);
        const auto limiter = entriesOf (*find (menu, "Limiter mode")->subMenu);
        // Fixes the list lengths before the loops below index into them.
        ASSERT_EQ (ballistics.size(), 4u);
        ASSERT_EQ (limiter.size(), 3u);
        EXPECT_EQ (ballistics[1].text, "Natural: direct");
        EXPECT_EQ (limiter[2].text, "Limiter: Peak");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (ballistics[(size_t) i].ticked, i == c.tickedBallistics) << c.ballistics << " " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (limiter[(size_t) i].ticked, i == c.tickedLimiter) << c.limiter << " " << i;
    }

    // The last row left 7 and -1 behind. Starting from 0 makes both choices below real changes, to
    // 2 and to 1.
    engine().intValues[IntParam::ballisticsType] = 0;
    engine().intValues[IntParam::limiterMode] = 0;
    auto menu = s.buildDynamicsPopupMenu();
    // The vector of entries ends with the statement, but the item it points to belongs to menu,
    // which is still alive.
    entriesOf (*find (menu, "Ballistics type")->subMenu)[2].item->action();
    entriesOf (*find (menu, "Limiter mode")->subMenu)[1].item->action();
    EXPECT_EQ (engine().intValues[IntParam::ballisticsType], 2);
    EXPECT_EQ (engine().intValues[IntParam::limiterMode], 1);
}

TEST_F (Menus, PopupOptionsTargetTheButtonInsideTheControlTab)
{
    auto& s = standard();
    auto& button = s.getButton ("<settings>", "levelerDyn");
    const auto options = s.getPopupMenuOptions (&button);
    EXPECT_EQ (options.getTargetComponent(), &button);
    EXPECT_EQ (options.getParentComponent(), &s);

    // Without a component: at the mouse, inside the tab; a loose component: the tab.
    EXPECT_EQ (s.getPopupMenuOptions (nullptr).getParentComponent(), &s);
    EXPECT_EQ (s.getPopupMenuOptions (nullptr).getTargetComponent(), nullptr);
    // Has no parent, so the tab cannot be found by walking up from it; the options must still name
    // the tab as parent.
    juce::Component loose;
    EXPECT_EQ (s.getPopupMenuOptions (&loose).getParentComponent(), &s);
}

// A popup takes over the tab's own slider and label instead of making copies. Each round opens a
// popup, waits until the slider has left the tab, dismisses the menu and checks that what was lent
// is a child of the tab again.
TEST_F (Menus, LentLabelsAndSlidersComeBackWhenAPopupCloses)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& s = standard();
    showPage (0);
    standard().m_levelerTabIndex = 4;
    engine().setInt (IntParam::lowLevelTypeV3, 2, false);
    layOut();
    auto& knee = s.getButton ("<settings>", "levelerLowLevelKnee");
    // Taken once and used throughout: only the parent of these components changes, not the
    // objects.
    auto* kneeSlider = slider (FloatParam::lowLevelKnee);
    auto* kneeLabel = s.getLabel (PluginParams::getFloatParamLabel (FloatParam::lowLevelKnee).toRawUTF8());

    // The knee popup: the leveler's unit on the slider, the host's range.
    engine().setInt (IntParam::timingModeV3, 4, false);
    s.showLoudnessSliderPopup (FloatParam::lowLevelKnee, &knee);
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return kneeSlider->getParentComponent() != &s; }));
    EXPECT_EQ (kneeSlider->getTextValueSuffix(), " dBFS");
    const auto host = processor.getFloatParameter (FloatParam::lowLevelKnee)->getNormalisableRange();
    EXPECT_DOUBLE_EQ (kneeSlider->getMinimum(), host.start);
    EXPECT_DOUBLE_EQ (kneeSlider->getMaximum(), host.end);
    juce::PopupMenu::dismissAllActiveMenus();
    // The return happens while messages are pumped, not within the dismissal call, so it is waited
    // for.
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return kneeSlider->getParentComponent() == &s; }));
    EXPECT_EQ (kneeLabel->getParentComponent(), &s);
    // Back in the tab but without a place on the page: having the parent again and being laid out
    // are separate things.
    EXPECT_FALSE (placed (kneeSlider));

    // The range and guard popups likewise.
    s.showRangePopup (&knee);
    auto* rangeCut = slider (FloatParam::maxRangeNegative);
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return rangeCut->getParentComponent() != &s; }));
    EXPECT_EQ (slider (FloatParam::maxRangePositive)->getTextValueSuffix(), " dBFS");
    juce::PopupMenu::dismissAllActiveMenus();
    WindowTestEnvironment::pumpUntil ([&] { return rangeCut->getParentComponent() == &s; });
    // Four components are lent here, and each one is checked, since the wait above watches the cut
    // slider alone. The casts give sliders and labels one common pointer type, which the braced
    // list needs.
    for (auto* component : { static_cast<juce::Component*> (slider (FloatParam::maxRangeNegative)),
                             static_cast<juce::Component*> (slider (FloatParam::maxRangePositive)),
                             static_cast<juce::Component*> (s.getLabel ("Max Cut", "levelerRange")),
                             static_cast<juce::Component*> (s.getLabel ("Max Boost", "levelerRange")) })
        EXPECT_EQ (component->getParentComponent(), &s);

    engine().setInt (IntParam::guardMode, 3, false);
    s.showGuardSettingsPopup (&knee);
    auto* guardWindow = slider (FloatParam::guardWindowMs);
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return guardWindow->getParentComponent() != &s; }));
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return guardWindow->getParentComponent() == &s; }));
    EXPECT_EQ (s.getLabel ("Tail Suppression")->getParentComponent(), &s);

    // A layout afterwards places what the page shows and leaves the rest parked.
    layOut();
    EXPECT_TRUE (placed (slider (FloatParam::lowLevelThreshold)));
    EXPECT_FALSE (placed (kneeSlider));
}

// A host range whose end lies below its start gives the popup's slider an empty
// range at the start, which it shows and paints.
TEST_F (Menus, ASliderPopupOfAnInvertedHostRangeShowsAnEmptyRangeAtItsStart)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& s = standard();
    auto* host = processor.getFloatParameter (FloatParam::sidechainKnee);
    ASSERT_NE (host, nullptr);
    // The range belongs to the processor's parameter, so it is kept here and put back before the
    // second popup.
    const auto saved = host->range;
    // Written field by field, as the range's constructor asserts that the end lies above the
    // start.
    host->range.start = 6.0f;
    host->range.end = 2.0f;

    auto& button = s.getButton ("<settings>", "levelerSidechainKnee");
    auto& knee = *slider (FloatParam::sidechainKnee);
    s.showLoudnessSliderPopup (FloatParam::sidechainKnee, &button);
    pumpMessages();
    // With start 6 and end 2 the end is raised to the start, so minimum, maximum and value all
    // come out as 6.
    EXPECT_DOUBLE_EQ (knee.getMinimum(), 6.0);
    EXPECT_DOUBLE_EQ (knee.getMaximum(), 6.0);
    EXPECT_DOUBLE_EQ (knee.getValue(), 6.0);
    EXPECT_EQ (knee.getTextFromValue (knee.getValue()), "6.00" + knee.getTextValueSuffix());
    knee.setSize (300, 26);
    // Painting has to cope with a range of length 6 - 6 = 0. The width check merely confirms that
    // a picture of the requested size came out.
    const auto picture = knee.createComponentSnapshot (knee.getLocalBounds());
    EXPECT_EQ (picture.getWidth(), 300);

    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();
    host->range = saved;
    // Opening again must read the host's range afresh; a range kept from the first popup would
    // still end at 6.
    s.showLoudnessSliderPopup (FloatParam::sidechainKnee, &button);
    pumpMessages();
    EXPECT_DOUBLE_EQ (knee.getMaximum(), saved.end);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();
}
} // namespace loudness_gui_tab_menus_test
