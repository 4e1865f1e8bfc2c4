// The Theme page and its colour pickers: group heights, the scheme row and
// the four colour rows in order, the texture rows from the user's settings
// and what Browse (with an injected chooser) and Close write there, and the
// pickers' selector in light mode and the dark-mode question's two answers.
#include "DisplayRequired.h"
#include "StandardPagesFixture.h"

#include "editor/LoudnessColourSwatch.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "settings/LoudnessSettingsStore.h"

namespace loudness_gui_tab_theme_test
{
namespace
{
// Exercises the Theme page from three sides: the geometry of its groups and rows, the flow of
// texture paths between the settings store and the rows, and the way the colour pickers write the
// twelve colour parameters. Layout reads the stored settings, so a test stores first and shows the
// page afterwards. Pickers, alerts and call-out boxes work through messages, which the helpers
// pump before looking for a window. The page is requested by the number 4, and the first test
// confirms that this is PAGE_THEME.
constexpr int themePage = 4;

// Adds window lookup and cleanup to the standard page fixture, and keeps a copy of the settings so
// that texture paths written by a test do not reach the next one.
class ThemePage : public StandardPages
{
protected:
    void SetUp() override
    {
        StandardPages::SetUp();
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        savedSettings = *settings;
    }

    // The order matters: closing boxes pumps messages and may still run handlers, so the settings
    // are restored after that, and the base fixture is taken down last.
    void TearDown() override
    {
        closeCallOutBoxes();
        {
            // The scope releases the lock before the base teardown runs.
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            *settings = savedSettings;
        }
        StandardPages::TearDown();
    }

    // Call-out boxes are looked up among the desktop's top-level windows, so one is found even
    // after the editor that opened it is gone. Returns null when none is open.
    static juce::CallOutBox* findCallOutBox()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                return box;
        return nullptr;
    }

    // The box belongs to its modal callback, which goes when the box is dismissed.
    static void closeCallOutBoxes()
    {
        // The limit of ten rounds turns a box that refuses to close into a test failure instead of
        // an endless loop.
        for (int round = 0; round < 10; ++round)
        {
            auto* box = findCallOutBox();
            if (box == nullptr)
                return;
            // JUCE dismisses a call-out box through a posted message, so it only disappears during
            // the pump that follows.
            box->dismiss();
            pumpMessages();
        }
        ADD_FAILURE() << "a call-out box stays open";
    }

    // Pumps first, because the click that raises the question is itself still a pending message.
    // Gives null when nothing is modal or the modal component is not an alert.
    static juce::AlertWindow* findAlert()
    {
        pumpMessages();
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // Looks at direct children only and matches the visible caption, such as OK or Cancel.
    static juce::Button* findButton (juce::Component& parent, const juce::String& text)
    {
        for (auto* child : parent.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    // A registry button found without fetching it (a fetch sets its caption back to its key).
    juce::Button& registryButton (const char* key)
    {
        // The name holds the registry key, while the caption is what the page has set, so matching
        // by name leaves the caption untouched.
        for (auto* child : standard().getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == key)
                return *button;
        // A reference has to be returned even when nothing matches, so the failure is recorded and
        // the registry's own button is handed back.
        ADD_FAILURE() << key;
        return standard().getButton (key);
    }

    // The array order, source, normal, target, output, is the colour type index used by the loops
    // below.
    std::array<juce::TextButton*, 4> pickers()
    {
        auto& s = standard();
        return { s.m_sourceColorPicker.get(), s.m_normalColorPicker.get(), s.m_targetColorPicker.get(), s.m_outputColorPicker.get() };
    }

    // Relies on the twelve parameters lying in a row from sourceR, three channels per colour.
    // Target green, for instance, is at 2 * 3 + 1 = 7.
    std::array<float, 12> colourParameters()
    {
        std::array<float, 12> values {};
        for (int i = 0; i < 12; ++i)
            values[(size_t) i] = engine().floatValues[(size_t) (FloatParam::sourceR + i)];
        return values;
    }

    LoudnessSettingsStore::Settings savedSettings;
};

// Describes one texture row. The member pointers let one test body read and write the settings of
// any of the four rows.
struct Slot
{
    const char* title;
    const char* fileLabel;
    const char* browse;
    const char* close;
    juce::String LoudnessSettingsStore::Settings::*path;
    bool LoudnessSettingsStore::Settings::*external;
};

// The tests pick rows by position: 0 is panel, 1 meter, 2 slider and 3 background, so a new order
// here would change their meaning.
const Slot slots[] {
    { "Panel texture", "panelTexture", "browsePanelFilename", "closePanelTexture",
      &LoudnessSettingsStore::Settings::panelFilename, &LoudnessSettingsStore::Settings::panelExternal },
    { "Meter texture", "meterTexture", "browseMeterFilename", "closeMeterTexture",
      &LoudnessSettingsStore::Settings::meterFilename, &LoudnessSettingsStore::Settings::meterExternal },
    { "Slider texture", "sliderTexture", "browseSliderFilename", "closeSliderTexture",
      &LoudnessSettingsStore::Settings::sliderFilename, &LoudnessSettingsStore::Settings::sliderExternal },
    { "Background texture", "backgroundTexture", "browseBackgroundFilename", "closeBackgroundTexture",
      &LoudnessSettingsStore::Settings::backgroundFilename, &LoudnessSettingsStore::Settings::backgroundExternal },
};

// Writes flag and path under a single lock, so no reader can see one without the other.
void store (const Slot& slot, bool external, const juce::String& path)
{
    LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
    (*settings).*slot.external = external;
    (*settings).*slot.path = path;
}

// The pair is copied out while the lock is held, so the caller can compare it freely afterwards.
std::pair<bool, juce::String> stored (const Slot& slot)
{
    LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
    return { (*settings).*slot.external, (*settings).*slot.path };
}
} // namespace

TEST_F (ThemePage, GroupsSchemeRowAndColourRows)
{
    auto& s = standard();
    bool managerOpened = false;
    auto& edit = s.getButton ("<edit>", "theme");
    // Replaces the click handler with a marker. If the layout bound the button again, the click
    // further down would not set the flag.
    edit.onClick = [&managerOpened] { managerOpened = true; };

    // Both the taller and the shorter page must respect the minimum heights. The loop ends at 560,
    // so the positions checked after it are measured at that height.
    for (const int height : { 700, 560 })
    {
        SCOPED_TRACE (height);
        s.setSize (1024, height);
        showPage (themePage);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_THEME);

        const auto colors = boundsOf (group ("Colors"));
        const auto textures = boundsOf (group ("Textures"));
        EXPECT_GE (colors.getHeight(), 169);
        EXPECT_GE (textures.getHeight(), 130);
        // The textures group stays 2 px above the page's lower edge at both heights, so the space
        // is shared out among the groups and not left at the bottom.
        EXPECT_EQ (textures.getBottom(), s.getHeight() - 2);
        EXPECT_EQ (boundsOf (group ("Visualization")).getBottom() + 4, colors.getY());
    }

    // The scheme box grows beside the 60 px edit button, at the content's top.
    const auto colors = boundsOf (group ("Colors"));
    const auto scheme = boundsOf (*s.m_themeComboBox);
    const auto editBounds = boundsOf (edit);
    EXPECT_EQ (scheme.getY(), colors.getY() + 16 + 2 + 2);
    EXPECT_EQ (scheme.getX(), colors.getX() + 8 + 2 + 2);
    EXPECT_EQ (editBounds.getWidth(), 60);
    EXPECT_EQ (editBounds.getRight(), colors.getRight() - 8 - 2 - 2);
    // The box takes whatever width the fixed button leaves, less a gap of 4 px.
    EXPECT_EQ (scheme.getRight() + 4, editBounds.getX());

    // The click the main page set binds survives the layout.
    edit.triggerClick();
    pumpMessages();
    EXPECT_TRUE (managerOpened);

    // Colour rows source, normal, target, output, 4 px (and margins) under the scheme row,
    // each a 24 px swatch then label and slider per channel.
    const char* names[] { "Source", "Normal", "Target", "Output" };
    const auto swatches = pickers();
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE (names[type]);
        const auto swatch = boundsOf (*swatches[(size_t) type]);
        EXPECT_EQ (swatch.getWidth(), 24);
        EXPECT_EQ (swatch.getHeight(), 22);
        EXPECT_EQ (swatch.getX(), scheme.getX());
        // Rows are 26 px apart, the 22 px swatch plus 4: the source row starts 34 px below the
        // scheme box, normal 60, target 86 and output 112.
        EXPECT_EQ (swatch.getY(), scheme.getY() + 34 + 26 * type);
        // Each swatch shows the colour it edits.
        auto* face = dynamic_cast<LoudnessColourSwatch*> (swatches[(size_t) type]);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getSwatchColour(), s.getInterfaces().lookAndFeelManager->getActiveColour (type));

        // Follows the row from left to right: after each slider, x moves to its right edge plus 4,
        // where the next channel's label must begin.
        int x = swatch.getRight() + 4;
        for (int channel = 0; channel < 3; ++channel)
        {
            // Indexing the literal picks one letter, so type 2 with channel 1 gives the caption
            // "Target G".
            const auto caption = juce::String (names[type]) + " " + "RGB"[channel];
            auto* label = s.getLabel (caption.toRawUTF8());
            ASSERT_TRUE (placed (label)) << caption;
            EXPECT_EQ (boundsOf (*label).getX(), x);
            EXPECT_EQ (label->getWidth(), 75);
            auto* channelSlider = slider (FloatParam::sourceR + 3 * type + channel);
            EXPECT_EQ (boundsOf (*channelSlider).getX(), boundsOf (*label).getRight() + 4);
            EXPECT_EQ (boundsOf (*channelSlider).getY(), swatch.getY());
            x = boundsOf (*channelSlider).getRight() + 4;
        }
    }
}

// The flag alone decides which button a row offers, and the path alone decides the name shown. An
// unusable path with the flag on therefore gives an empty name next to Close.
TEST_F (ThemePage, TextureRowsFollowTheUsersSettings)
{
    auto& s = standard();
    const struct
    {
        bool external;
        const char* path;
        const char* shown;
    } cases[] {
        { false, "", "" },
        { true, "/home/user/pictures/wood.png", "wood.png" },
        // A stored path with its flag off still names its file; the row offers Browse.
        { false, "/home/user/pictures/old.jpg", "old.jpg" },
        { true, "not a path", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // All four rows are stored before the page is shown, since the rows take their content
        // from the settings during layout.
        for (const auto& slot : slots)
            store (slot, c.external, c.path);
        showPage (themePage);

        // Starts below any valid position, so the first row passes; after that each title must lie
        // lower than the one before.
        int previousY = -1;
        for (const auto& slot : slots)
        {
            SCOPED_TRACE (slot.title);
            auto& browse = registryButton (slot.browse);
            auto& close = registryButton (slot.close);
            auto* title = s.getLabel (slot.title);
            auto* file = s.getLabel (slot.fileLabel);
            EXPECT_EQ (file->getText(), c.shown);
            EXPECT_EQ (browse.getButtonText(), "Browse ...");
            EXPECT_EQ (close.getButtonText(), "Close");
            EXPECT_TRUE (browse.getTooltip().endsWith ("texture file, saved with user scope"));
            EXPECT_EQ (placed (&close), c.external);
            // Together with the line above, this demands exactly one of the two buttons in the
            // row.
            EXPECT_EQ (placed (&browse), ! c.external);

            auto& button = c.external ? close : browse;
            EXPECT_EQ (title->getWidth(), 130);
            EXPECT_EQ (boundsOf (button).getWidth(), 160);
            EXPECT_EQ (boundsOf (*file).getX(), boundsOf (*title).getRight() + 4);
            // Name and button follow the title with 4 px between them, so the file name takes the
            // width the two fixed parts leave.
            EXPECT_EQ (boundsOf (button).getX(), boundsOf (*file).getRight() + 4);
            EXPECT_GT (boundsOf (*title).getY(), previousY);
            previousY = boundsOf (*title).getY();
        }
    }
}

TEST_F (ThemePage, BrowseAndCloseWriteTheSettings)
{
    auto& s = standard();
    juce::Array<juce::File> answer;
    int asked = 0;
    // Stands in for the file dialog and answers at once, inside the Browse click, with whatever
    // the array holds at that moment. An empty array means the user cancelled.
    s.setImageFileRequest ([&] (std::function<void (const juce::Array<juce::File>&)> done)
    {
        ++asked;
        done (answer);
    });
    for (const auto& slot : slots)
        store (slot, false, {});
    showPage (themePage);

    const juce::File picture ("/home/user/pictures/grain.png");
    const struct
    {
        int slot;
        bool cancel;
        bool closeAtOnce; // the row shows Close before the next layout
    } cases[] {
        { 2, true, false },  // cancelled: nothing changes
        { 2, false, true },  // slider: the page lays out again at once
        { 0, false, true },  // panel
        { 3, false, false }, // background: only the next layout shows it
    };
    // The cases build on each other: the slider row is cancelled first, while still empty, and
    // then given a picture.
    for (const auto& c : cases)
    {
        const auto& slot = slots[c.slot];
        SCOPED_TRACE (juce::String (slot.title) + (c.cancel ? " cancelled" : ""));
        answer.clearQuick();
        if (! c.cancel)
            answer.add (picture);
        // The handler is called directly, without posting a click, so the row can be examined
        // before messages or a new layout have any effect.
        registryButton (slot.browse).onClick();

        const auto [external, path] = stored (slot);
        EXPECT_EQ (external, ! c.cancel);
        // A cancelled request must leave the empty path alone, while a chosen file is stored with
        // its full path.
        EXPECT_EQ (path, c.cancel ? juce::String() : picture.getFullPathName());
        // Separates the rows that lay the page out themselves from the background row, which still
        // offers Browse at this point.
        EXPECT_EQ (placed (&registryButton (slot.close)), c.closeAtOnce);
        if (! c.cancel)
        {
            // The explicit layout brings the background row up to date; for the other rows it must
            // change nothing.
            layOut();
            EXPECT_TRUE (placed (&registryButton (slot.close)));
            EXPECT_FALSE (placed (&registryButton (slot.browse)));
            EXPECT_EQ (s.getLabel (slot.fileLabel)->getText(), "grain.png");
        }
    }
    // One request per case, the cancelled one included, so no click asked twice or skipped the
    // chooser.
    EXPECT_EQ (asked, (int) std::size (cases));

    // Close drops flag and path; the background row shows it at the next layout.
    for (const int index : { 2, 3 })
    {
        const auto& slot = slots[index];
        SCOPED_TRACE (slot.title);
        registryButton (slot.close).onClick();
        EXPECT_EQ (stored (slot), std::make_pair (false, juce::String()));
        // The slider row switches back to Browse at once, but the background row, index 3, still
        // shows Close until the layout below.
        EXPECT_EQ (placed (&registryButton (slot.browse)), index != 3);
        layOut();
        EXPECT_TRUE (placed (&registryButton (slot.browse)));
        EXPECT_EQ (s.getLabel (slot.fileLabel)->getText(), "");
    }
    // The panel row was given a picture and not closed, so its flag must survive closing the other
    // two.
    EXPECT_EQ (stored (slots[0]).first, true);
}

// In light mode a picker goes straight to the selector. Each of the four is opened, changed and
// closed in turn, so a selector left over from one would disturb the next.
TEST_F (ThemePage, PickerOpensAnOpaqueSelectorInLightMode)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& s = standard();
    auto* manager = s.getInterfaces().lookAndFeelManager;
    ASSERT_NE (manager, nullptr);
    engine().setPreferDark (false);
    showPage (themePage);

    const char* names[] { "source", "normal", "target", "output" };
    const auto buttons = pickers();
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE (names[type]);
        buttons[(size_t) type]->triggerClick();
        pumpMessages();
        // No question may appear here; this call also pumps messages again before the selector is
        // looked up.
        EXPECT_EQ (findAlert(), nullptr);
        auto* selector = s.getOpenColourSelector();
        ASSERT_NE (selector, nullptr);
        ASSERT_NE (findCallOutBox(), nullptr);
        EXPECT_EQ (selector->getName(), names[type]);
        // The selector starts from the configured colour, not the active one on screen, and is
        // forced to full opacity.
        EXPECT_EQ (selector->getCurrentColour(), manager->getConfiguredColour (type).withAlpha ((juce::uint8) 0xff));
        EXPECT_EQ (selector->getWidth(), 300);
        EXPECT_EQ (selector->getHeight(), 400);

        // A choice arrives opaque in the slot's three parameters.
        selector->setCurrentColour (juce::Colour ((juce::uint8) (40 + type), 150, 220, (juce::uint8) 0x40));
        // The colour was set with alpha 0x40, and reading it back as 0xff shows that the selector
        // drops transparency.
        EXPECT_EQ (selector->getCurrentColour().getAlpha(), 0xff);
        // Change messages from the selector arrive asynchronously, so the parameters are read only
        // after a pump.
        pumpMessages();
        const int first = FloatParam::sourceR + 3 * type;
        // Red differs per slot, 40 for source up to 43 for output, so a write to the wrong slot
        // cannot pass.
        EXPECT_EQ (engine().floatValues[(size_t) first], 40.0f + (float) type);
        EXPECT_EQ (engine().floatValues[(size_t) first + 1], 150.0f);
        EXPECT_EQ (engine().floatValues[(size_t) first + 2], 220.0f);

        closeCallOutBoxes();
        // Once the box is gone the page must no longer report an open selector, or the next picker
        // would be checked against a stale one.
        EXPECT_EQ (s.getOpenColourSelector(), nullptr);
    }
}

// In dark mode the screen shows an adapted palette, so a picker asks before it edits the theme.
// Cancel must change nothing; OK adopts the colours shown, leaves dark mode and only then opens
// the selector.
TEST_F (ThemePage, DarkModeQuestionCancelAndOK)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& s = standard();
    auto* manager = s.getInterfaces().lookAndFeelManager;
    ASSERT_NE (manager, nullptr);
    processor.prepareToPlay (48000.0, 512);
    engine().setPreferDark (true);
    // Applies the theme change now, so the active colours copied below are already the dark ones.
    manager->deliverPendingTheme();
    showPage (themePage);

    const auto parametersBefore = colourParameters();
    // A copy is kept because the active colours may be set again during the test, and OK is judged
    // against what was on screen before it.
    const auto shown = manager->activeColours;
    // If both palettes were equal, the test could not tell whether OK had adopted the colours on
    // screen.
    ASSERT_NE (shown, manager->configuredColours) << "the dark palette should differ from the theme";

    // Cancel has to come first: it keeps dark mode on, so the same click raises the question
    // again, whereas OK turns dark mode off.
    for (const char* answer : { "Cancel", "OK" })
    {
        SCOPED_TRACE (answer);
        s.m_targetColorPicker->triggerClick();
        auto* alert = findAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Dark mode warning");
        // The selector must wait for the answer and not open behind the question.
        EXPECT_EQ (s.getOpenColourSelector(), nullptr);
        auto* button = findButton (*alert, answer);
        ASSERT_NE (button, nullptr);
        button->triggerClick();
        pumpMessages();
        manager->deliverPendingTheme();
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent() == alert, false);

        if (juce::String (answer) == "Cancel")
        {
            EXPECT_EQ (s.getOpenColourSelector(), nullptr);
            EXPECT_EQ (colourParameters(), parametersBefore);
            EXPECT_TRUE (engine().getPreferDark());
            continue;
        }

        // OK: the colours on screen are the theme now, dark mode is off, and the selector is open.
        EXPECT_FALSE (engine().getPreferDark());
        // All four colours are adopted although only the target picker was clicked, since the
        // whole screen palette becomes the theme.
        for (int type = 0; type < 4; ++type)
        {
            const int first = FloatParam::sourceR + 3 * type;
            EXPECT_EQ (engine().floatValues[(size_t) first], (float) shown[(size_t) type].getRed()) << type;
            EXPECT_EQ (engine().floatValues[(size_t) first + 1], (float) shown[(size_t) type].getGreen()) << type;
            EXPECT_EQ (engine().floatValues[(size_t) first + 2], (float) shown[(size_t) type].getBlue()) << type;
        }
        // What is on screen stays the same when dark mode goes off, because the theme now holds
        // those very colours.
        EXPECT_EQ (manager->activeColours, shown);
        auto* selector = s.getOpenColourSelector();
        ASSERT_NE (selector, nullptr);
        EXPECT_EQ (selector->getName(), "target");
        EXPECT_EQ (selector->getCurrentColour(), shown[MEASUREMENT_TYPE_TARGET].withAlpha ((juce::uint8) 0xff));
    }
}

// Windows opened from the page can remain after the editor is destroyed, so their late answers
// must not reach the engine. The selector is tried first, then the question.
TEST_F (ThemePage, SelectorAndQuestionOutlivingTheirInterface)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // An open selector whose interface goes reports its changes to no one.
    engine().setPreferDark (false);
    showPage (themePage);
    standard().m_sourceColorPicker->triggerClick();
    pumpMessages();
    // A safe pointer turns null if the component is deleted, so it can be held across the loss of
    // the editor.
    juce::Component::SafePointer<juce::ColourSelector> selector (standard().getOpenColourSelector());
    ASSERT_NE (selector, nullptr);
    const auto before = colourParameters();
    // Destroys the interface while the selector is still open; the colour change that follows then
    // has no page to report to.
    editor.reset();
    selector->setCurrentColour (juce::Colours::red);
    pumpMessages();
    EXPECT_EQ (colourParameters(), before);
    // Clears the first box away, so that the search at the end of the test can only find one
    // opened by the question.
    closeCallOutBoxes();

    // The dark-mode question answered after its interface went changes nothing.
    editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    pumpMessages();
    engine().setPreferDark (true);
    showPage (themePage);
    standard().m_normalColorPicker->triggerClick();
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);
    // The editor goes while its question is still unanswered; the alert itself must remain usable
    // for the click on OK.
    editor.reset();
    auto* ok = findButton (*alert, "OK");
    ASSERT_NE (ok, nullptr);
    ok->triggerClick();
    pumpMessages();
    // With the interface present, OK would have switched dark mode off. Here it stays on, the
    // colours keep their values and no selector opens.
    EXPECT_TRUE (engine().getPreferDark());
    EXPECT_EQ (colourParameters(), before);
    EXPECT_EQ (findCallOutBox(), nullptr);
}
} // namespace loudness_gui_tab_theme_test
