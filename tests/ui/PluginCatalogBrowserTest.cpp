// The catalogue browser: its categories, the search, the arrow keys, closing by
// a click outside the panel and the footer action beside the "Manage..." menu.
#include "ui/PluginCatalogBrowser.h"

#include <gtest/gtest.h>

namespace plugin_catalog_browser_test
{
namespace
{
using Item = PluginCatalogBrowser::Item;

// An empty group leaves the category as the heading, while a non-empty one replaces it: category
// "Leveling" with group "User" is listed under "User". Even a group of spaces replaces the
// category, so "" and "  " are different inputs.
Item makeItem (const char* id, const char* title, const char* category, const char* group, int order,
               const char* tags = "", const char* description = "")
{
    Item item;
    item.id = id;
    item.title = title;
    item.category = category;
    item.group = group;
    item.order = order;
    item.tags = tags;
    item.description = description;
    return item;
}

// Keeps the browser's own order and includes the leading "All", so a comparison checks sorting as
// well as naming.
juce::StringArray categoryNames (const PluginCatalogBrowser& browser)
{
    juce::StringArray names;
    for (const auto& category : browser.getCategories())
        names.add (category.name);
    return names;
}

// The filtered rows are indices into the full item list, not items, so each one is looked up
// there. The result follows display order.
juce::StringArray shownTitles (const PluginCatalogBrowser& browser)
{
    juce::StringArray titles;
    for (int row : browser.getFilteredRows())
        titles.add (browser.getItems()[(size_t) row].title);
    return titles;
}

// Builds a single click without a real pointer: no modifiers, no drag, and the press and event
// share one time and place. The position is relative to the component passed in, which is both
// target and originator.
juce::MouseEvent mouseDownAt (juce::Component& component, juce::Point<int> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), juce::ModifierKeys(), 0.0f, 0.0f,
             0.0f, 0.0f, 0.0f, &component, &component, now, position.toFloat(), now, 1, false };
}

// Several tests depend on this order. The rows are 0 to 3 and differ from the ids, so id "10" sits
// in row 3. The categories sort to All, Utility (0), Purpose (100), Leveling (400), which makes
// category row 1 "Utility" and row 2 "Purpose". Adding or moving an item shifts those numbers.
std::vector<Item> catalogue()
{
    return { makeItem ("1", "Loud Speech", "Purpose", "", 100, "voice, talk", "Dialogue at -23"),
             makeItem ("2", "Quiet Music", "Leveling", "", 400, "music", "Gentle ride"),
             makeItem ("3", "Meter", "Utility", "", 0),
             makeItem ("10", "Broadcast", "Purpose", "", 100, "", "EBU loudness") };
}
} // namespace

TEST (PluginCatalogBrowser, CategoriesAreOrderedAndNamed)
{
    struct Case
    {
        const char* description;
        std::vector<Item> items;
        juce::StringArray expected;
    };
    // A heading sorts by the lowest order among its items: Purpose has 500 and 200, so it counts
    // as 200 and precedes Utility at 300. Ties fall back to the name without regard to case, which
    // puts "beta" before "Gamma".
    const Case cases[] = {
        { "three groups by order", { makeItem ("1", "a", "Purpose", "", 100), makeItem ("2", "b", "Leveling", "", 400),
                                     makeItem ("3", "c", "Utility", "", 0) },
          { "All", "Utility", "Purpose", "Leveling" } },
        { "a user group right after All", { makeItem ("1", "a", "Purpose", "", 100), makeItem ("2", "b", "Utility", "", 0),
                                            makeItem ("3", "c", "Leveling", "User", -1000) },
          { "All", "User", "Utility", "Purpose" } },
        { "the smallest order of a group wins", { makeItem ("1", "a", "Purpose", "", 500), makeItem ("2", "b", "Utility", "", 300),
                                                  makeItem ("3", "c", "Purpose", "", 200) },
          { "All", "Purpose", "Utility" } },
        { "equal orders ignore case", { makeItem ("1", "a", "Gamma", "", 7), makeItem ("2", "b", "beta", "", 7) },
          { "All", "beta", "Gamma" } },
        { "spaces are uncategorized", { makeItem ("1", "a", "   ", "", 1), makeItem ("2", "b", "Purpose", "  ", 2) },
          { "All", "Uncategorized" } },
    };

    for (const auto& c : cases)
    {
        PluginCatalogBrowser browser;
        // Setting the items is enough to build the categories; the browser need not be opened
        // first.
        browser.setItems (c.items, {});
        EXPECT_EQ (categoryNames (browser).joinIntoString ("|"), c.expected.joinIntoString ("|")) << c.description;
        // "All" has a fixed order of its own, whatever the items carry, so even a group at -1000
        // comes after it.
        EXPECT_EQ (browser.getCategories().front().order, PluginCatalogBrowser::allCategoryOrder);
    }
}

TEST (PluginCatalogBrowser, QueriesMatchOneContiguousTextNeverTheId)
{
    PluginCatalogBrowser browser;
    browser.setSize (1024, 576);
    // One open browser serves all the queries, so each filter run must start again from the full
    // catalogue and not narrow the previous result.
    browser.openBrowser ({}, catalogue(), {}, nullptr, nullptr, nullptr, nullptr);

    struct Case
    {
        const char* query;
        juce::StringArray expected;
    };
    // Title, category, tags and description act as one text joined by single spaces, and the query
    // must occur in it as a whole. Outer spaces are trimmed but inner ones count, so "loud
    // speech" with two spaces finds nothing. The "10" case also shows that the order is not
    // searched, since two items have order 100.
    const Case cases[] = {
        { "", { "Loud Speech", "Quiet Music", "Meter", "Broadcast" } },
        { "speech", { "Loud Speech" } },
        { "SpEeCh", { "Loud Speech" } },
        { "  speech  ", { "Loud Speech" } },
        { "purpose", { "Loud Speech", "Broadcast" } },
        { "loud speech", { "Loud Speech" } },
        { "speech loud", {} },
        { "loud  speech", {} },
        { "speech purpose", { "Loud Speech" } },  // title into category
        { "music gentle", { "Quiet Music" } },    // tags into description
        { "10", {} },                             // the id is never searched
    };

    for (const auto& c : cases)
    {
        // The field's own change message comes asynchronously; the filter is what it runs.
        browser.getSearchEditor().setText (c.query, false);
        browser.applyFilter();
        EXPECT_EQ (shownTitles (browser).joinIntoString ("|"), c.expected.joinIntoString ("|")) << "query \"" << c.query << "\"";
    }

    // The category filter and the query together.
    browser.getSearchEditor().setText ("o", false);
    // Selecting a category refilters at once with the text already in the field. The last query
    // above left no rows, so the two titles can only come from this selection.
    browser.getCategoryList().selectRow (2); // "Purpose"
    EXPECT_EQ (shownTitles (browser), juce::StringArray ({ "Loud Speech", "Broadcast" }));
}

TEST (PluginCatalogBrowser, UpAndDownFromTheEdgesWithAndWithoutWrap)
{
    enum Start { startFirst, startLast, startNone };
    struct Case
    {
        bool wrap;
        Start start;
        int key;
        int expected;
    };
    // With no selection the keys act as if row 0 were selected: down gives 1, and up gives -1,
    // which becomes 0 without wrap and 3 with it. From the last row, down gives 4, which becomes 3
    // or wraps to 0.
    const Case cases[] = {
        { false, startFirst, juce::KeyPress::upKey, 0 },   { false, startFirst, juce::KeyPress::downKey, 1 },
        { false, startLast, juce::KeyPress::upKey, 2 },    { false, startLast, juce::KeyPress::downKey, 3 },
        { false, startNone, juce::KeyPress::upKey, 0 },    { false, startNone, juce::KeyPress::downKey, 1 },
        { true, startFirst, juce::KeyPress::upKey, 3 },    { true, startFirst, juce::KeyPress::downKey, 1 },
        { true, startLast, juce::KeyPress::upKey, 2 },     { true, startLast, juce::KeyPress::downKey, 0 },
        { true, startNone, juce::KeyPress::upKey, 3 },     { true, startNone, juce::KeyPress::downKey, 1 },
    };

    for (const auto& c : cases)
    {
        PluginCatalogBrowser browser;
        browser.setSize (1024, 576);
        PluginCatalogBrowser::Configuration setup;
        setup.wrapNavigation = c.wrap;
        browser.openBrowser (setup, catalogue(), {}, nullptr, nullptr, nullptr, nullptr);

        // Opening has already selected a row, so the case without a selection must clear it
        // explicitly.
        if (c.start == startNone)
            browser.getItemList().deselectAllRows();
        else
            browser.getItemList().selectRow (c.start == startFirst ? 0 : 3);

        // The key goes to the search field, not the list, so a user can move through the results
        // while typing. A true result means the field consumed the key.
        EXPECT_TRUE (browser.getSearchEditor().keyPressed (juce::KeyPress (c.key)));
        EXPECT_EQ (browser.getSelectedRow(), c.expected)
            << "wrap " << c.wrap << " start " << (int) c.start << " key " << (c.key == juce::KeyPress::upKey ? "up" : "down");
    }
}

TEST (PluginCatalogBrowser, OpeningSelectsTheCurrentItemOrTheFirstRow)
{
    PluginCatalogBrowser browser;
    browser.setSize (1024, 576);
    browser.openBrowser ({}, catalogue(), "10", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ (browser.getSelectedRow(), 3);

    // An id that no item has falls back to the first row. The browser is still open here, so this
    // also covers reopening without hiding.
    browser.openBrowser ({}, catalogue(), "99", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ (browser.getSelectedRow(), 0);

    // The chosen category stays by name over new items, else "All" comes back.
    browser.getCategoryList().selectRow (1); // "Utility"
    browser.setItems (catalogue(), {});
    EXPECT_EQ (browser.getCategories()[(size_t) browser.getSelectedCategory()].name, "Utility");
    // The new categories are "All" and "Other", so index 1 would still be valid. Ending at 0 shows
    // that the old choice is looked up by name and not kept by position.
    browser.setItems ({ makeItem ("1", "a", "Other", "", 1) }, {});
    EXPECT_EQ (browser.getSelectedCategory(), 0);
}

TEST (PluginCatalogBrowser, AClickOutsideThePanelClosesOnce)
{
    juce::Component owner;
    owner.setSize (1024, 576);
    PluginCatalogBrowser browser;
    owner.addChildComponent (browser);
    // The browser covers its whole owner, so a click beside the panel still lands on the browser.
    browser.setBounds (owner.getLocalBounds());

    int closed = 0;
    juce::StringArray chosen;
    browser.openBrowser ({}, catalogue(), {}, [&] (const juce::String& id) { chosen.add (id); }, nullptr, nullptr,
                         [&] { ++closed; });
    const auto panel = browser.getPanelBounds();
    // The panel is centred: (1024 - 620) / 2 = 202 and (576 - 390) / 2 = 93. The clicks below rely
    // on this, as (10, 10) is outside only while the panel starts further in.
    ASSERT_EQ (panel, juce::Rectangle<int> (202, 93, 620, 390));

    // Inside the panel, between the children: nothing happens.
    browser.mouseDown (mouseDownAt (browser, { panel.getX() + 3, panel.getY() + 3 }));
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (closed, 0);

    browser.mouseDown (mouseDownAt (browser, { 10, 10 }));
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (closed, 1);

    // Hidden: a second hide calls nothing, and the callbacks are gone.
    browser.hideBrowser();
    browser.mouseDown (mouseDownAt (browser, { 10, 10 }));
    EXPECT_EQ (closed, 1);
    // A row was selected on opening, yet activating it now reports no choice, because hiding
    // dropped the callback.
    browser.activateSelection (true);
    EXPECT_TRUE (chosen.isEmpty());
}

TEST (PluginCatalogBrowser, SingleClickClosesFirstThenChooses)
{
    PluginCatalogBrowser browser;
    browser.setSize (1024, 576);
    juce::StringArray order;
    PluginCatalogBrowser::Configuration setup;
    setup.activateOnSingleClick = true;
    // Hiding drops the callbacks, so the browser has to hold on to the choice callback and the id
    // before it closes, or the choice would be lost.
    browser.openBrowser (setup, catalogue(), {}, [&] (const juce::String& id) { order.add ("chosen " + id); }, nullptr,
                         nullptr, [&] { order.add ("closed"); });
    EXPECT_FALSE (browser.getActionButton().isVisible());

    auto* model = browser.getItemList().getModel();
    // The row argument decides what is chosen, not the click position. Row 2 is "Meter", whose id
    // is "3".
    model->listBoxItemClicked (2, mouseDownAt (browser.getItemList(), { 5, 5 }));
    EXPECT_EQ (order, juce::StringArray ({ "closed", "chosen 3" }));
}

TEST (PluginCatalogBrowser, FooterActionAndManageMenu)
{
    PluginCatalogBrowser browser;
    browser.setSize (1024, 576);

    PluginCatalogBrowser::Configuration setup;
    // The action with this id moves out of the menu and becomes the footer button, which takes its
    // label and tooltip.
    setup.footerActionId = "rename";
    std::vector<PluginCatalogBrowser::Action> actions (2);
    actions[0].id = "rename";
    actions[0].label = "Rename";
    actions[0].tooltip = "Rename the item";
    actions[0].requiresSelection = true;
    actions[1].id = "delete";
    actions[1].label = "Delete";

    juce::StringArray performed;
    browser.openBrowser (setup, catalogue(), "2", [] (const juce::String&) {},
                         [&] (const juce::String&) { return actions; },
                         [&] (const PluginCatalogBrowser::Action& action, const juce::String& id)
                         { performed.add (action.id + " " + id); },
                         nullptr);

    auto& footer = browser.getFooterActionButton();
    EXPECT_TRUE (footer.isVisible());
    EXPECT_EQ (footer.getButtonText(), "Rename");
    EXPECT_EQ (footer.getTooltip(), "Rename the item");
    // This action requires a selection, and opening with id "2" has selected that item, so the
    // button is enabled.
    EXPECT_TRUE (footer.isEnabled());
    EXPECT_TRUE (browser.getManageButton().isVisible());
    EXPECT_FALSE (footer.getBounds().isEmpty());

    const auto fetched = browser.fetchActions();
    const auto menu = browser.createActionsMenu (fetched);
    juce::Array<int> ids;
    juce::StringArray texts;
    // The iterator starts before the first entry, so next() must succeed before getItem() is read.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ids.add (it.getItem().itemID);
        texts.add (it.getItem().text);
    }
    // A menu id is the action's position in the fetched list plus one, because JUCE reports 0 for
    // a dismissed menu. "Delete" stays 2 although "Rename" is left out of the menu.
    EXPECT_EQ (ids, juce::Array<int> ({ 2 }));
    EXPECT_EQ (texts, juce::StringArray ({ "Delete" }));

    // The result is turned back into an action by position, so this must be the same list the menu
    // was built from: 2 means fetched[1], "delete". The 2 in "delete 2" is the selected item's id,
    // not the menu result.
    browser.handleActionsMenuResult (fetched, 2);
    EXPECT_EQ (performed, juce::StringArray ({ "delete 2" }));
    EXPECT_FALSE (browser.isVisible());
}
} // namespace plugin_catalog_browser_test
