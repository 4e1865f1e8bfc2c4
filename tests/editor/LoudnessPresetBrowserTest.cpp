// The preset browser of the standard interface: its layout, the items it makes
// of the presets list, stepping, the full reset and its three toggles.
#include "DisplayRequired.h"
#include "PresetSettingsFixture.h"

#include "editor/LoudnessPresetBrowser.h"

namespace loudness_preset_browser_test
{
namespace
{
// The presets differ only in name and deltaX, which is the position plus 0.5, so reading deltaX
// back tells which preset was really loaded.
constexpr const char* threePresets = R"([
    {"name": "P1", "category": "Utility", "parametersFloat": {"deltaX": 1.5}},
    {"name": "P2", "category": "Utility", "parametersFloat": {"deltaX": 2.5}},
    {"name": "P3", "category": "Utility", "parametersFloat": {"deltaX": 3.5}}])";
} // namespace

class LoudnessPresetBrowserTest : public PresetSettingsFixture
{
protected:
    // The order matters: the base fixture builds the interface, the list must be in place before
    // the selector is filled from it, and the browser then gets the size that the layout numbers
    // below are worked out for.
    void SetUp() override
    {
        PresetSettingsFixture::SetUp();
        setPresets (threePresets);
        standard().reloadPresetsCombobox();
        browser().setBounds (0, 0, 1024, 576);
    }

    LoudnessPresetBrowser& browser() { return *standard().m_presetBrowser; }
    int selectedId() { return standard().m_presetComboBox->getSelectedId(); }
    // Read from the engine and not from the selector, so that a changed selection and a loaded
    // preset are checked separately.
    float deltaX() { return engine().floatValues[FloatParam::deltaX]; }
};

TEST_F (LoudnessPresetBrowserTest, LayoutAt1024x576WithoutARequestedPanel)
{
    auto& b = browser();
    b.showBrowser();
    // With an empty request resized() centres a panel of 620 by 390: (1024 - 620) / 2 = 202 and
    // (576 - 390) / 2 = 93.
    b.requestedPanelBounds = {};
    b.resized();

    using R = juce::Rectangle<int>;
    // An inset of 8 gives the content the left edge 210, the top 101 and the right edge 814, where
    // the close button (786 + 28) and the item list (372 + 442) both end. Downwards, the lists end
    // at 381, the info area runs from 387 to 443, and the toggles run from 449 to 475, which is 8
    // above the panel's bottom at 483.
    EXPECT_EQ (b.getPanelBounds(), R (202, 93, 620, 390));
    EXPECT_EQ (b.getSearchEditor().getBounds(), R (210, 101, 472, 26));
    EXPECT_EQ (b.getPreviousButton().getBounds(), R (688, 101, 28, 26));
    EXPECT_EQ (b.getNextButton().getBounds(), R (720, 101, 28, 26));
    EXPECT_EQ (b.getFullResetButton().getBounds(), R (752, 101, 28, 26));
    EXPECT_EQ (b.getCloseButton().getBounds(), R (786, 101, 28, 26));
    EXPECT_EQ (b.getCategoryList().getBounds(), R (210, 135, 154, 246));
    EXPECT_EQ (b.getItemList().getBounds(), R (372, 135, 442, 246));
    EXPECT_EQ (b.getInfoBounds(), R (210, 387, 604, 56));

    // The toggles start 4 inside the content edge. Their widths are not fixed here, so each
    // expected x is taken from the right edge of the toggle before it, plus a gap of 4.
    int x = 214;
    for (auto* toggle : { &b.getResetOnPresetLoadToggle(), &b.getLoadPresetVisualsToggle(), &b.getLoadPresetRangesToggle() })
    {
        EXPECT_EQ (toggle->getY(), 449) << toggle->getButtonText();
        EXPECT_EQ (toggle->getHeight(), 26);
        EXPECT_EQ (toggle->getX(), x) << toggle->getButtonText();
        EXPECT_TRUE (toggle->isVisible());
        x = toggle->getRight() + 4;
    }

    // Single click activates: no action, footer or "Manage..." button and no row for them.
    EXPECT_FALSE (b.getActionButton().isVisible());
    EXPECT_FALSE (b.getManageButton().isVisible());
    EXPECT_EQ (b.getName(), "Presets");

    // Placed at the launcher by the interface.
    standard().updatePresetBrowserBounds();
    EXPECT_EQ (b.getPanelBounds(), LoudnessGuiStandard::getPresetBrowserPanelBounds (
                                       standard().getWidth(), standard().getHeight(),
                                       standard().m_presetBrowserButton->getBounds()));
}

TEST_F (LoudnessPresetBrowserTest, CreateItemsFromThePresetsList)
{
    // Each entry covers one way a field can be absent, badly typed or untidy. Names are unique, so
    // a failing row can be told from its trace.
    const auto list = juce::JSON::parse (R"([
        {"name": "Full Reset", "category": "Utility", "categoryOrder": 0},
        {"name": "A", "categoryOrder": "250"},
        {"name": "B", "categoryOrder": " -7x"},
        {"name": "C", "categoryOrder": "abc"},
        {"name": "D", "categoryOrder": ""},
        {"name": "E", "categoryOrder": true},
        {"categoryOrder": 12.9},
        {"name": "G"},
        {"name": "H", "tags": [" a", "a", "", "B", "b"], "description": "  Loud and clear  "},
        {"name": "I", "tags": "a, b"},
        {"name": "U", "user": true, "category": " Leveling ", "categoryOrder": 5},
        {"name": "V", "user": true},
        {"name": "W", "category": "   "}])");

    // The second argument is the one-based id of the current preset, so only the third item, "B",
    // is marked.
    const auto items = LoudnessPresetBrowser::createItems (list, 3);
    ASSERT_EQ (items.size(), 13u);

    struct Expected
    {
        const char* id;
        const char* title;
        const char* category;
        const char* group;
        int order;
        const char* tags;
        bool current;
    };
    // Numeric text is read up to the first character that does not fit (" -7x" gives -7, "abc"
    // gives 0) and 12.9 is cut to 12, while an empty, boolean or absent order becomes 100000. Tags
    // are trimmed, and blanks and exact repeats dropped, with case kept apart; tags that are not
    // an array give none. A user preset has the group "User" and the order -1000 even when it
    // states 5, but keeps a category of its own.
    const Expected expected[] = {
        { "1", "Full Reset", "Utility", "Utility", 0, "", false },
        { "2", "A", "Uncategorized", "Uncategorized", 250, "", false },
        { "3", "B", "Uncategorized", "Uncategorized", -7, "", true },
        { "4", "C", "Uncategorized", "Uncategorized", 0, "", false },
        { "5", "D", "Uncategorized", "Uncategorized", 100000, "", false },
        { "6", "E", "Uncategorized", "Uncategorized", 100000, "", false },
        { "7", "Preset 7", "Uncategorized", "Uncategorized", 12, "", false },
        { "8", "G", "Uncategorized", "Uncategorized", 100000, "", false },
        { "9", "H", "Uncategorized", "Uncategorized", 100000, "a, B, b", false },
        { "10", "I", "Uncategorized", "Uncategorized", 100000, "", false },
        { "11", "U", "Leveling", "User", -1000, "", false },
        { "12", "V", "User", "User", -1000, "", false },
        { "13", "W", "Uncategorized", "Uncategorized", 100000, "", false },
    };

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.title);
        EXPECT_EQ (item.id, e.id);
        EXPECT_EQ (item.title, e.title);
        EXPECT_EQ (item.category, e.category);
        EXPECT_EQ (item.group, e.group);
        EXPECT_EQ (item.order, e.order);
        EXPECT_EQ (item.tags, e.tags);
        EXPECT_EQ (item.isCurrent, e.current);
    }
    EXPECT_EQ (items[8].description, "Loud and clear");

    // The catalogue of such items: "User" right after "All".
    browser().setItems (items, "3");
    EXPECT_EQ (browser().getCategories()[1].name, "User");
}

TEST_F (LoudnessPresetBrowserTest, StepsWrapWithinTheShownRowsAndStayOpen)
{
    auto& b = browser();
    b.showBrowser();
    ASSERT_EQ (b.getFilteredRows().size(), 3u);

    // Next on the last shown preset loads the first.
    b.getItemList().selectRow (2);
    // Selecting a row loads nothing by itself; the step starts from the selected row, so row 2 of
    // three wraps to row 0, which is id 1.
    b.getNextButton().onClick();
    EXPECT_EQ (selectedId(), 1);
    EXPECT_FLOAT_EQ (deltaX(), 1.5f);
    EXPECT_TRUE (b.isVisible());
    EXPECT_EQ (b.getCurrentItemId(), "1");
    EXPECT_TRUE (b.getItems()[0].isCurrent);

    // Previous from the first wraps to the last.
    b.getPreviousButton().onClick();
    EXPECT_EQ (selectedId(), 3);
    EXPECT_FLOAT_EQ (deltaX(), 3.5f);

    // Next with no selected row loads the second shown.
    b.getItemList().deselectAllRows();
    // The preset loaded last, 3, does not count as the starting point: a step from it would have
    // wrapped to 1.
    b.getNextButton().onClick();
    EXPECT_EQ (selectedId(), 2);
    EXPECT_FLOAT_EQ (deltaX(), 2.5f);

    // A search down to one preset: next reloads it.
    b.getSearchEditor().setText ("p3", false);
    // The text was set without a change message, so the filter has to be applied by hand.
    b.applyFilter();
    // No preset holds 9.0, so finding 3.5 afterwards proves that a load took place.
    engine().setFloat (FloatParam::deltaX, 9.0f);
    b.getNextButton().onClick();
    EXPECT_EQ (selectedId(), 3);
    EXPECT_FLOAT_EQ (deltaX(), 3.5f);
}

TEST_F (LoudnessPresetBrowserTest, ChoosingClosesThenLoadsAndTheLauncherGetsTheFocus)
{
    // Keyboard focus needs the interface in a focused window.
    ASSERT_TRUE (testsupport::displayAvailable());
    juce::DocumentWindow window ("Presets", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    // The window does not take ownership; the fixture still owns the editor when this window is
    // destroyed at the end of the test.
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    auto* launcher = standard().m_presetBrowserButton;
    // Focus arrives asynchronously from the window system, so the request is repeated while
    // messages are pumped, until the window has the focus and the launcher is on screen.
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto* peer = window.getPeer();
        if (peer != nullptr && ! peer->isFocused())
            peer->grabFocus();
        return peer != nullptr && peer->isFocused() && launcher->isShowing();
    }));

    auto& b = browser();
    b.setBounds (standard().getLocalBounds());
    b.showBrowser();
    // Opening puts the focus in the search field. Without this check, focus on the launcher at the
    // end would not prove that closing had moved it there.
    ASSERT_TRUE (b.getSearchEditor().hasKeyboardFocus (false));
    b.getItemList().selectRow (1);
    b.activateSelection (true);
    EXPECT_FALSE (b.isVisible());
    EXPECT_EQ (selectedId(), 2);
    EXPECT_FLOAT_EQ (deltaX(), 2.5f);
    EXPECT_EQ (launcher->getButtonText(), "P2");
    EXPECT_TRUE (launcher->hasKeyboardFocus (false));

    // An id beyond the selector's items loads nothing.
    b.showBrowser();
    auto items = b.createItems();
    // The selector holds the ids 1 to 3 only, so 9 matches none of them and the selection must
    // stay at 2.
    items[0].id = "9";
    b.setItems (items, {});
    b.getItemList().selectRow (0);
    b.activateSelection (true);
    EXPECT_EQ (selectedId(), 2);
}

// The selector leaves a preset without a name out while the browser lists
// it as "Preset n": every named preset still loads by its own position, the
// nameless one loads nothing and leaves the selection as it was, and the full
// reset loads the first preset only when that one has a name.
TEST_F (LoudnessPresetBrowserTest, ANamelessPresetInAnyPositionBlocksNoOther)
{
    auto& b = browser();
    // Three positions for the nameless preset times four choices give twelve cases, each starting
    // from the same known selection and parameter value.
    for (int nameless = 1; nameless <= 3; ++nameless)
    {
        juce::String json = "[";
        // With nameless = 2 the middle object has no "name" key at all, while its deltaX is still
        // 2.5, so a wrong load would show.
        for (int n = 1; n <= 3; ++n)
            json << (n > 1 ? ", " : "") << "{" << (n == nameless ? "" : "\"name\": \"P" + juce::String (n) + "\", ")
                 << "\"category\": \"Utility\", \"parametersFloat\": {\"deltaX\": " << n << ".5}}";
        json << "]";
        setPresets (json);
        standard().reloadPresetsCombobox();
        const int named = nameless == 1 ? 2 : 1; // the selection before each choice

        // The chosen item, then the full reset (position 0 here).
        for (int chosen = 0; chosen <= 3; ++chosen)
        {
            SCOPED_TRACE ("nameless " + juce::String (nameless) + ", chosen " + juce::String (chosen));
            // Without a notification the selection changes and nothing loads, which also means
            // that the launcher's text has to be refreshed by hand.
            standard().m_presetComboBox->setSelectedId (named, juce::dontSendNotification);
            standard().updatePresetLauncherText();
            // The selection can already equal the choice, as with nameless 2 and chosen 1. Only
            // the move from 9.0 to 1.5 then shows that the preset was loaded.
            engine().setFloat (FloatParam::deltaX, 9.0f);

            b.showBrowser();
            if (chosen == 0)
                b.getFullResetButton().onClick();
            else
            {
                const auto& rows = b.getFilteredRows();
                // Filtered rows hold indexes into getItems(), so the row is looked up by item id
                // instead of assuming that the rows keep the list's order.
                const auto row = std::find_if (rows.begin(), rows.end(), [&] (int i)
                                               { return b.getItems()[(size_t) i].id == juce::String (chosen); });
                ASSERT_NE (row, rows.end());
                EXPECT_EQ (b.getItems()[(size_t) *row].title,
                           (chosen == nameless ? "Preset " : "P") + juce::String (chosen));
                b.getItemList().selectRow ((int) (row - rows.begin()));
                b.activateSelection (true);
            }
            EXPECT_FALSE (b.isVisible());

            // The full reset aims at position 1. With nameless 1 and chosen 0 nothing loads: the
            // id stays 2, deltaX stays 9.0 and the launcher still reads "P2". With nameless 2 and
            // chosen 3 the results are 3, 3.5 and "P3".
            const int position = chosen == 0 ? 1 : chosen;
            const bool loads = position != nameless;
            EXPECT_EQ (selectedId(), loads ? position : named);
            EXPECT_FLOAT_EQ (deltaX(), loads ? (float) position + 0.5f : 9.0f);
            EXPECT_EQ (standard().m_presetBrowserButton->getButtonText(), "P" + juce::String (loads ? position : named));
        }
    }
}

TEST_F (LoudnessPresetBrowserTest, FullResetClosesEvenWithoutASelector)
{
    auto& b = browser();
    b.showBrowser();
    b.getFullResetButton().onClick();
    EXPECT_FALSE (b.isVisible());
    EXPECT_EQ (selectedId(), 1);
    EXPECT_FLOAT_EQ (deltaX(), 1.5f);

    // Without a preset selector nothing loads, and the browser still closes.
    auto selector = std::move (standard().m_presetComboBox);
    // Opening must cope with the absent selector too; the current id is then empty.
    b.showBrowser();
    EXPECT_EQ (b.getCurrentItemId(), "");
    engine().setFloat (FloatParam::deltaX, 7.0f);
    b.getFullResetButton().onClick();
    EXPECT_FALSE (b.isVisible());
    EXPECT_FLOAT_EQ (deltaX(), 7.0f);
    // The selector was moved out, not destroyed. Handing it back returns ownership to the
    // interface; otherwise the local variable would delete it here.
    standard().m_presetComboBox = std::move (selector);
}

TEST_F (LoudnessPresetBrowserTest, AToggleIsInTheSettingsFileWhenItsClickReturns)
{
    auto& b = browser();
    b.showBrowser();

    // Each call opens the file anew, so the value comes from disk and not from settings held in
    // memory.
    const auto stored = [this] (const char* key)
    {
        juce::PropertiesFile properties (file, PluginGlobalsStorage::makeOptions());
        return properties.getValue (key);
    };

    struct Case
    {
        juce::ToggleButton* toggle;
        const char* key;
    };
    const Case cases[] = { { &b.getResetOnPresetLoadToggle(), "resetOnPresetLoad" },
                           { &b.getLoadPresetVisualsToggle(), "loadPresetVisuals" },
                           { &b.getLoadPresetRangesToggle(), "loadPresetRanges" } };

    // The sequence true, false, true makes each toggle change at least twice whatever its initial
    // state, so a value left over from before cannot satisfy all the checks.
    for (const auto& c : cases)
        for (const bool state : { true, false, true })
        {
            // What a click does: the state flips, then the click handler runs.
            c.toggle->setToggleState (state, juce::dontSendNotification);
            // Setting the state without a notification does not run the handler, so it is called
            // here, exactly once for each state. No messages are pumped before the check: the
            // write must be finished when the handler returns.
            c.toggle->onClick();
            EXPECT_EQ (stored (c.key), state ? "1" : "0") << c.key;
        }

    // Reopening shows what is stored.
    {
        // The loop left this setting true. It is changed behind the toggle's back, so only a fresh
        // read on opening can show false, and the block releases the lock before the browser
        // opens.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->loadPresetRanges = false;
    }
    b.showBrowser();
    EXPECT_FALSE (b.getLoadPresetRangesToggle().getToggleState());
}
} // namespace loudness_preset_browser_test
