// The Update and About pages: their geometry, the emptied visualisation, the
// table rebuilt on every build with its rows kept, what a finished check puts
// into the rows through the launcher (or without one), and the About page's
// description and pictures in both editions.
#include "DisplayRequired.h"
#include "StandardPagesFixture.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "engine/Loudness.h"
#include "update/LoudnessUpdateChecker.h"

#include <atomic>

namespace loudness_gui_tab_documents_test
{
namespace
{
using UpdatePage = StandardPages;
using AboutPage = StandardPages;

// These are tab positions for showPage(), not LoudnessGuiTab page ids; the geometry test maps one
// to the other itself.
constexpr int updatePage = 6;
constexpr int aboutPage = 7;

// The button found without fetching it from the registry.
juce::Button* childButton (juce::Component& parent, const juce::String& name)
{
    // Only direct children are searched and the first match wins. The cast passes over labels and
    // tables that carry the same name.
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
            return button;
    // An unmatched name gives null, so callers assert on the result before they use it. The
    // pointer is not owned and dies with the button.
    return nullptr;
}

// Builds the status of a finished check. The list comes by value, so a caller can pass the same
// vector several times while each copy is moved into its status.
PluginUpdateStatus done (std::vector<PluginUpdateProject> projects)
{
    PluginUpdateStatus status;
    status.state = PluginUpdateStatus::STATE_DONE;
    status.projects = std::move (projects);
    return status;
}
} // namespace

TEST_F (UpdatePage, GeometryAndNoVisualization)
{
    auto& s = standard();
    showPage (0);
    // The rectangle has to be filled first; otherwise the zero checks below would pass even if no
    // page ever emptied it.
    ASSERT_GT (editor->vizRect[2], 0.0f);

    for (const int page : { updatePage, aboutPage })
    {
        SCOPED_TRACE (page);
        // Going back to page 0 fills the visualisation again, so that About has to empty it itself
        // and does not inherit the state Update left.
        showPage (0);
        showPage (page);
        EXPECT_EQ (s.getCurrentPageId(), page == updatePage ? LoudnessGuiTab::PAGE_UPDATE : LoudnessGuiTab::PAGE_ABOUT);
        EXPECT_TRUE (s.m_visualization->getVizBounds().isEmpty());
        // A value-initialised array is all zeros. The outer parentheses keep the comma in the
        // template arguments from splitting the macro's arguments.
        EXPECT_EQ (editor->vizRect, (std::array<float, 4> {}));
        EXPECT_EQ (editor->vizCentre, (std::array<float, 2> {}));
        EXPECT_FALSE (placed (&group ("Visualization")));

        const auto frame = boundsOf (group (page == updatePage ? "Update" : "About"));
        // 27 px of tabs, an 8 px gap and a 2 px margin on every side. With a tab 600 px high the
        // frame starts at 37 and is 561 high, so it ends at 598, 2 px above the edge.
        EXPECT_EQ (frame, juce::Rectangle<int> (2, 27 + 8 + 2, s.getWidth() - 4, s.getHeight() - 27 - 8 - 4));
    }

    // Update: the logo 125 px square in the middle, the check button 180 x 26 under it,
    // the table, then the link row 8 px above the content's bottom.
    showPage (updatePage);
    // The content rectangle is in floats while components sit on whole pixels, so it is rounded
    // before the comparisons.
    const auto content = s.getGroupContentBounds ("Update", LoudnessGuiTab::GROUP_LAYOUT_PRESET_DOCUMENT).toNearestInt();
    auto* logo = s.getLogo();
    ASSERT_TRUE (placed (logo));
    const auto logoBounds = boundsOf (*logo);
    EXPECT_EQ (logoBounds.getWidth(), 125);
    EXPECT_EQ (logoBounds.getHeight(), 125);
    EXPECT_NEAR (logoBounds.getCentreX(), content.getCentreX(), 1);
    auto* check = childButton (s, "Check for updates ..");
    ASSERT_TRUE (placed (check));
    const auto checkBounds = boundsOf (*check);
    EXPECT_EQ (checkBounds.getWidth(), 180);
    EXPECT_EQ (checkBounds.getHeight(), 26);
    // 16 px in all: the logo's lower margin, a spacer of 8 with its own 2 px margins, and the
    // button's upper margin. A logo ending at 200 puts the button at 216.
    EXPECT_EQ (checkBounds.getY(), logoBounds.getBottom() + 2 + (2 + 8 + 2) + 2);
    auto& table = *s.getUpdateTable();
    const auto tableBounds = boundsOf (table);
    EXPECT_EQ (tableBounds.getY(), checkBounds.getBottom() + 2 + (2 + 8 + 2) + 2);
    EXPECT_EQ (tableBounds.getX(), content.getX() + 2);
    EXPECT_EQ (tableBounds.getWidth(), content.getWidth() - 4);
    auto& home = s.getHyperlinkButton (LoudnessGuiTab::homePageAddress, LoudnessGuiTab::homePageAddress);
    // 18 px here, 2 more than the gaps above, because the link has a margin of its own inside a
    // row that has one too.
    EXPECT_EQ (boundsOf (home).getY(), tableBounds.getBottom() + 2 + (2 + 8 + 2) + 2 + 2);
    // The link keeps its margin inside the 22 px row, so it ends 2 px below the row.
    EXPECT_EQ (boundsOf (home).getBottom() - 2 + 2 + (2 + 8 + 2), content.getBottom());

    // The table's columns and colours.
    auto& header = table.getHeader();
    // The ids start at 1 because JUCE's table header keeps 0 for "no column"; the cell texts are
    // asked for by these same ids.
    const struct
    {
        int id;
        const char* title;
        int width;
    } columns[] { { 1, "Product", 240 }, { 2, "Current Version", 215 }, { 3, "Latest Version", 215 }, { 4, "Download", 290 } };
    ASSERT_EQ (header.getNumColumns (true), 4);
    for (int i = 0; i < 4; ++i)
    {
        // A position goes in and an id comes out, whereas name and width are looked up by id:
        // position 0 holds id 1.
        EXPECT_EQ (header.getColumnIdOfIndex (i, true), columns[i].id);
        EXPECT_EQ (header.getColumnName (columns[i].id), columns[i].title);
        EXPECT_EQ (header.getColumnWidth (columns[i].id), columns[i].width);
    }
    EXPECT_EQ (table.getOutlineThickness(), 1);
    // The tab is its own table's model, which is why rows put into getUpdateProjects() show up in
    // whichever table is current.
    EXPECT_EQ (table.getModel(), &s);
    auto* manager = s.getInterfaces().lookAndFeelManager;
    // 0x99 is 153 of 255, an opacity of 60 %. The cast picks the overload that takes a byte; a
    // plain int would be ambiguous between byte and float.
    EXPECT_EQ (table.findColour (juce::ListBox::backgroundColourId),
               manager->getActiveColour (MEASUREMENT_TYPE_NORMAL).withAlpha ((juce::uint8) 0x99));
    EXPECT_EQ (table.findColour (juce::ListBox::outlineColourId), manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT));
}

TEST_F (UpdatePage, EveryBuildANewTableTheRowsStay)
{
    auto& s = standard();
    // The row is set before the page is first built, so the count below shows that a new table
    // picks up rows already there.
    s.getUpdateProjects() = { { "Gainwright", "6.2.0", "https://orlek.example/gainwright" } };
    showPage (updatePage);
    auto* first = s.getUpdateTable().get();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getNumRows(), 1);

    layOut();
    auto* second = s.getUpdateTable().get();
    EXPECT_NE (second, first);
    EXPECT_EQ (second->getParentComponent(), &s);
    EXPECT_EQ (second->getNumRows(), 1);
    // After the rebuild the old table may be deleted, so first serves only as an address to
    // compare and must not be dereferenced.
    EXPECT_EQ (s.getIndexOfChildComponent (first), -1);

    // Another page, then back: still the rows of the last check.
    showPage (aboutPage);
    showPage (updatePage);
    EXPECT_EQ (s.getUpdateTable()->getNumRows(), 1);
    // The row itself holds 6.2.0, the latest version. 6.1.6 is the version installed here, shown
    // because the row's name is this product's.
    EXPECT_EQ (s.getTableColumnText (s.getUpdateProjects()[0], LoudnessGuiTab::UPDATE_COLUMN_CURRENT_VERSION), "6.1.6");
}

TEST_F (UpdatePage, TheCheckFillsTheRows)
{
    auto& s = standard();
    std::function<void (const PluginUpdateStatus&)> finish;
    juce::Component* parent = nullptr;
    // The launcher only stores the callback, so the test decides when the check ends and with
    // what. It captures locals by reference, so they must be alive at every click.
    s.setUpdateCheckLauncher ([&] (juce::Component* p, std::function<void (const PluginUpdateStatus&)> finished)
    {
        parent = p;
        finish = std::move (finished);
    });
    showPage (updatePage);
    auto* check = childButton (s, "Check for updates ..");
    ASSERT_NE (check, nullptr);

    // Only the error text is set and the state keeps its default. The text is not expected in any
    // cell: this status and the checking one lead to the same failure row.
    PluginUpdateStatus failed;
    failed.error = "Could not connect to the Orlek Software update service.";
    PluginUpdateStatus checking;
    checking.state = PluginUpdateStatus::STATE_CHECKING;
    const std::vector<PluginUpdateProject> found { { "Gainwright", "6.1.6", "https://orlek.example/g" },
                                                   { "Meterkit", "2.0", "https://orlek.example/m" } };
    const struct
    {
        const char* name;
        PluginUpdateStatus status;
        // Meterkit's current version is "-" because only this product's own row knows what is
        // installed.
        std::vector<std::array<const char*, 4>> rows; // product, current, latest, download
    } cases[] {
        { "done", done (found), { { "Gainwright", "6.1.6", "6.1.6", "https://orlek.example/g" }, { "Meterkit", "-", "2.0", "https://orlek.example/m" } } },
        { "empty list", done ({}), {} },
        { "failed", failed, { { "update check failed", "-", "-", LoudnessGuiTab::homePageAddress } } },
        { "not finished", checking, { { "update check failed", "-", "-", LoudnessGuiTab::homePageAddress } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared so that a callback left from the previous case cannot satisfy the assert below
        // when the click launches nothing.
        finish = nullptr;
        check->triggerClick();
        // triggerClick() only posts the click; the launcher is not called until the message loop
        // has run.
        pumpMessages();
        ASSERT_TRUE (finish != nullptr);
        EXPECT_EQ (parent, &s);
        finish (c.status);

        // The table is fetched again in each case, since a page build replaces it and an earlier
        // reference would dangle.
        auto& table = *s.getUpdateTable();
        // An assert, because the loop below indexes the projects by the expected row count and
        // must not run past a shorter list.
        ASSERT_EQ (table.getNumRows(), (int) c.rows.size());
        for (size_t row = 0; row < c.rows.size(); ++row)
            for (int column = 1; column <= 4; ++column)
                EXPECT_EQ (s.getTableColumnText (s.getUpdateProjects()[row], (LoudnessGuiTab::UpdateColumn) column),
                           c.rows[row][(size_t) column - 1]) << row << " " << column;
    }

    // Without a launcher nothing can fetch the feed: the check fails.
    s.setUpdateCheckLauncher ({});
    check->triggerClick();
    pumpMessages();
    ASSERT_EQ (s.getUpdateProjects().size(), 1u);
    EXPECT_EQ (s.getUpdateProjects()[0].name, "update check failed");

    // A check that ends after its interface has gone changes nothing.
    s.setUpdateCheckLauncher ([&] (juce::Component*, std::function<void (const PluginUpdateStatus&)> finished)
    { finish = std::move (finished); });
    check->triggerClick();
    pumpMessages();
    // From here on s and check refer to destroyed objects. Only the stored callback is left, and
    // calling it must not reach the tab.
    editor.reset();
    finish (done (found));
}

// The interface's own launcher runs the update check itself, attached to the
// editor's manager: the engine's layout listeners hear its start and end, and
// a feed that cannot be reached ends in the failure row.
TEST_F (UpdatePage, TheInterfacesButtonRunsTheUpdateCheck)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // The count is atomic, so it can be read here whichever thread the notification comes from.
    struct LayoutCounter : LoudnessListener
    {
        void layoutChanged() override { ++count; }
        std::atomic<int> count { 0 };
    } counter;

    auto& s = standard();
    // A row from an earlier check, so that the name compared at the end shows the failure row has
    // replaced it; the size is 1 either way.
    s.getUpdateProjects() = { { "Gainwright", "6.2.0", "https://orlek.example/gainwright" } };
    showPage (updatePage);
    auto* check = childButton (s, "Check for updates ..");
    ASSERT_NE (check, nullptr);

    // Port 9 on the loopback address: nothing listens there, the connection is refused at once.
    LoudnessUpdateChecker::feedOptions().address = "https://127.0.0.1:9/update/latest.json";
    auto& engine = *s.getInterfaces().loudness;
    engine.loudnessListeners.attach (&counter);
    check->triggerClick();
    pumpMessages();
    // Detaching the local listener and restoring the shared feed options come before the
    // assertions: a failed ASSERT returns at once and would skip them.
    engine.loudnessListeners.detach (&counter);
    LoudnessUpdateChecker::feedOptions() = LoudnessUpdateChecker::defaultFeedOptions();

    // At least one call for the start and one for the end; further layout changes in between are
    // allowed.
    EXPECT_GE (counter.count.load(), 2);
    ASSERT_EQ (s.getUpdateProjects().size(), 1u);
    EXPECT_EQ (s.getUpdateProjects()[0].name, "update check failed");
}

TEST_F (AboutPage, DescriptionAndPicturesByEdition)
{
    auto& s = standard();
    const struct
    {
        PluginEdition::Kind edition;
        bool badge;
    } cases[] { { PluginEdition::application, true }, { PluginEdition::plugin, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.badge ? "application" : "plug-in");
        // The edition is set before the builds below, which are the ones that must lay the page
        // out for it.
        PluginEdition::set (c.edition);
        // The second build has to give the same text and geometry as the first, so nothing may
        // pile up or shift when the page is rebuilt.
        for (int build = 0; build < 2; ++build)
        {
            showPage (aboutPage);
            auto* description = s.getLabel ("About:Description");
            EXPECT_EQ (description->getText(), "Orlek Gainwright v6.1.6");
            EXPECT_EQ (description->getJustificationType(), juce::Justification::centred);
            const auto content = s.getGroupContentBounds ("About", LoudnessGuiTab::GROUP_LAYOUT_PRESET_DOCUMENT).toNearestInt();
            const auto text = boundsOf (*description);
            EXPECT_EQ (text.getWidth(), 400);
            EXPECT_NEAR (text.getCentreX(), content.getCentreX(), 1);
            EXPECT_EQ (text.getY(), content.getY() + 2 + 8 + 2 + 2);
        }

        auto* logo = s.getLogo();
        auto* badge = s.getBadge();
        ASSERT_TRUE (placed (logo));
        const auto logoBounds = boundsOf (*logo);
        EXPECT_EQ (logoBounds.getHeight(), 200);
        EXPECT_EQ (placed (badge), c.badge);
        // The pictures' row sits in the middle of the space under the description.
        const auto content = s.getGroupContentBounds ("About", LoudnessGuiTab::GROUP_LAYOUT_PRESET_DOCUMENT).toNearestInt();
        const int above = logoBounds.getY() - boundsOf (*s.getLabel ("About:Description")).getBottom();
        const int below = content.getBottom() - logoBounds.getBottom();
        EXPECT_NEAR (above, below, 6);
        if (c.badge)
        {
            const auto badgeBounds = boundsOf (*badge);
            EXPECT_EQ (badgeBounds.getY(), logoBounds.getY());
            EXPECT_NEAR (badgeBounds.getWidth(), logoBounds.getWidth(), 1);
            // 18 px between the pictures: the logo's margin, a spacer of 10 with its 2 px margins,
            // and the badge's margin. A logo ending at 300 puts the badge at 318.
            EXPECT_NEAR (badgeBounds.getX(), logoBounds.getRight() + 2 + (2 + 10 + 2) + 2, 1);
        }
        else
        {
            // The logo alone between two growing spacers of its own width.
            EXPECT_NEAR (logoBounds.getCentreX(), content.getCentreX(), 1);
            // The logo's 2 px margins count towards its share, one of three equal ones. Content
            // 784 wide leaves 780, a share of 260 and a logo of 256.
            EXPECT_NEAR (logoBounds.getWidth() + 4, (content.getWidth() - 4) / 3, 1);
        }
    }
}

// Each address is followed through the cell's component, the arguments a click would launch, and
// the painted text. Exactly one of link and text may appear, and neither for an empty address.
TEST_F (UpdatePage, DownloadLinksOpenOnlyPlainHttpsAddressesWithoutAShell)
{
    auto& s = standard();
    // The palette the cells are painted with comes from the prepared engine.
    processor.prepareToPlay (48000.0, 512);
    s.getInterfaces().lookAndFeelManager->deliverPendingTheme();
    std::vector<std::vector<std::string>> launched;
    // The stand-by launcher records the arguments and reports success, so no browser is started by
    // the clicks below.
    PluginLink::setLauncher ([&launched] (const std::vector<std::string>& arguments)
    {
        launched.push_back (arguments);
        return true;
    });

    const struct
    {
        const char* address;
        bool link;
    } cases[] {
        { "https://example.org/a", true },
        { "https://orlek.example/gainwright/6.2?os=linux&arch=x64", true },
        { "http://a", false },
        { "file:///etc/passwd", false },
        { "https://x/$(id)", false },
        { "https://x/`id`", false },
        { "https://x/a b", false },
        { "https://x/a\"b", false },
        { "https://x/a'b", false },
        { "https://x/a\nb", false },
        { "https://", false },
        { "javascript:alert(1)", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        s.getUpdateProjects() = { { "Product", "1.0", c.address } };
        launched.clear();
        // The model hands a new cell component to its caller, so the unique_ptr owns it; for a
        // refused address it holds null and the cast below skips the click.
        std::unique_ptr<juce::Component> cell (s.refreshComponentForCell (0, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, false, nullptr));
        EXPECT_EQ (cell != nullptr, c.link);
        if (auto* link = dynamic_cast<juce::Button*> (cell.get()))
        {
            link->triggerClick();
            pumpMessages();
            ASSERT_EQ (launched.size(), 1u);
            // Program and address are separate arguments, so the ? and & of the second address
            // arrive unchanged with no quoting.
            EXPECT_EQ (launched[0], (std::vector<std::string> { "xdg-open", c.address }));
        }

        // An address that is no link is drawn as the cell's text.
        juce::Image image (juce::Image::ARGB, 200, 20, true);
        juce::Graphics g (image);
        s.paintCell (g, 0, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, 200, 20, false);
        bool ink = false;
        // The image starts fully transparent, so one pixel with alpha is enough and ends both
        // loops. Only the left 150 of 200 columns are searched.
        for (int x = 0; x < 150 && ! ink; ++x)
            for (int y = 0; y < 20 && ! ink; ++y)
                ink = image.getPixelAt (x, y).getAlpha() > 0;
        EXPECT_EQ (ink, ! c.link && juce::String (c.address).isNotEmpty());
    }

    // A reused cell whose new row holds no link is given up: the row shows text.
    s.getUpdateProjects() = { { "A", "1", "https://example.org/a" }, { "B", "1", "https://x/$(id)" } };
    auto* link = s.refreshComponentForCell (0, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, false, nullptr);
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (s.refreshComponentForCell (1, LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, false, link), nullptr);
    delete link;
    s.getUpdateProjects().clear();
    // The recording launcher refers to the local launched, so it has to be replaced before that
    // vector goes out of scope.
    PluginLink::setLauncher ({});
}
} // namespace loudness_gui_tab_documents_test
