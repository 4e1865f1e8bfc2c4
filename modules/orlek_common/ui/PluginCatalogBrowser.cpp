/*
 * Filters a list of items by category and search text, lets the user pick one and passes its id to
 * callbacks that last until the browser is hidden. Data flows one way: items gives the categories,
 * applyFilter turns items, selectedCategory and the search text into filteredRows, and the item
 * list shows those rows. filteredRows holds positions in items, so a row reaches its item through
 * it, and applyFilter must run after items is replaced. A change of selection or hover ends in
 * updateControls, which asks getActions again and lays the panel out anew when the buttons change.
 * Activating an item or action copies what it needs, hides the browser if asked to, and calls out
 * last.
 */
#include "ui/PluginCatalogBrowser.h"

#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginStyleProperties.h"

#include <algorithm>

namespace
{
// Plain keys only: Shift+Up or Ctrl+Down in the search field, for example, goes on to the text
// editor instead of moving the row selection.
bool withoutModifier (const juce::KeyPress& key)
{
    return ! key.getModifiers().isAnyModifierKeyDown();
}

// alpha runs from 0 to 255, so 148 is about 58 percent opaque. The cast picks the byte overload;
// the float overload expects 0 to 1.
juce::Colour withAlpha (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) alpha);
}

juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}
} // namespace

//==============================================================================
PluginCatalogBrowser::SearchEditor::SearchEditor (PluginCatalogBrowser& owner) : browser (owner)
{
}

// Takes Escape, Up and Down before the text editor sees them, so the focus can stay in the search
// field while the item selection moves. Up and Down count as handled even when no row is shown,
// because the result of moveSelection is not used.
bool PluginCatalogBrowser::SearchEditor::keyPressed (const juce::KeyPress& key)
{
    if (withoutModifier (key))
    {
        if (key.isKeyCode (juce::KeyPress::escapeKey))
        {
            browser.hideBrowser();
            return true;
        }
        if (key.isKeyCode (juce::KeyPress::upKey))
        {
            browser.moveSelection (-1);
            return true;
        }
        if (key.isKeyCode (juce::KeyPress::downKey))
        {
            browser.moveSelection (1);
            return true;
        }
    }
    return PluginPlainTextEditor::keyPressed (key);
}

//==============================================================================
int PluginCatalogBrowser::CategoryListModel::getNumRows()
{
    return (int) browser.categories.size();
}

void PluginCatalogBrowser::CategoryListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                               bool selected)
{
    // A ListBox may ask for a row past the end of its model, so the index is checked before it is
    // used.
    if (! juce::isPositiveAndBelow (row, (int) browser.categories.size()))
        return;

    const auto colour = browser.findRowColour();
    if (selected)
    {
        g.setColour (withAlpha (colour, 46));
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f), 4.0f);
        g.setColour (colour);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
    }
    else
    {
        g.setColour (withAlpha (colour, 209));
        g.setFont (plainFont (13.0f));
    }
    g.drawText (browser.categories[(size_t) row].name, juce::Rectangle<int> (8, 0, width - 12, height),
                juce::Justification::centredLeft, true);
}

// Reads the row from the list and ignores the argument. Losing the selection (-1) leaves the last
// category in force. A row equal to selectedCategory is ignored too, which keeps rebuildCategories
// from starting a filter run when it selects the row it has already stored.
void PluginCatalogBrowser::CategoryListModel::selectedRowsChanged (int)
{
    const int row = browser.categoryList.getSelectedRow();
    if (row >= 0 && row != browser.selectedCategory)
    {
        browser.selectedCategory = row;
        browser.applyFilter();
    }
}

//==============================================================================
int PluginCatalogBrowser::ItemListModel::getNumRows()
{
    return (int) browser.filteredRows.size();
}

void PluginCatalogBrowser::ItemListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                           bool selected)
{
    if (! juce::isPositiveAndBelow (row, (int) browser.filteredRows.size()))
        return;

    const auto& item = browser.items[(size_t) browser.filteredRows[(size_t) row]];
    const auto colour = browser.findRowColour();
    const bool hovered = browser.configuration.trackHover && browser.hoveredRow == row;

    if (selected || item.isCurrent || hovered)
    {
        // The strongest state wins: selected 51, then hovered 36, then merely current 28.
        g.setColour (withAlpha (colour, selected ? 51 : (hovered ? 36 : 28)));
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f), 4.0f);
    }

    // Two text rows inside margins of 8 at the sides and 3 above and below. A row 36 high leaves
    // th = 30: the title takes 17 from y = 3 and the second text gets the other 13 from y = 20.
    // Lower rows shrink the second text first.
    const int tw = std::max (width - 16, 0);
    const int th = std::max (height - 6, 0);
    const int t1 = std::min (th, 17);

    g.setFont (juce::Font (13.5f, item.isCurrent ? juce::Font::bold : juce::Font::plain));
    g.setColour (item.isCurrent ? colour : withAlpha (colour, 235));
    g.drawText (item.title, juce::Rectangle<int> (8, 3, tw, t1), juce::Justification::centredLeft, true);

    g.setFont (plainFont (11.0f));
    g.setColour (withAlpha (colour, 148));
    g.drawText (describeCategory (item), juce::Rectangle<int> (8, 3 + t1, tw, th - t1),
                juce::Justification::centredLeft, true);
}

void PluginCatalogBrowser::ItemListModel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, (int) browser.filteredRows.size()))
        return;

    // activateSelection works from the list's selection, not from a row number, so the clicked row
    // has to be selected before it runs.
    if (browser.itemList.getSelectedRow() != row)
        browser.itemList.selectRow (row);
    if (browser.configuration.activateOnSingleClick)
        browser.activateSelection (true);
}

// With activateOnSingleClick the first click has already hidden the browser and dropped
// onItemSelected, so this second activation returns early unless a callback has reopened the
// browser.
void PluginCatalogBrowser::ItemListModel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    browser.activateSelection (true);
}

void PluginCatalogBrowser::ItemListModel::selectedRowsChanged (int)
{
    browser.updateControls();
}

void PluginCatalogBrowser::ItemListModel::returnKeyPressed (int)
{
    browser.activateSelection (true);
}

//==============================================================================
void PluginCatalogBrowser::ItemHoverTracker::mouseMove (const juce::MouseEvent& event)
{
    auto& list = browser.itemList;
    // The events come from the row components, so their positions are relative to a row and must
    // be converted before the list can tell which row lies there.
    const auto position = event.getEventRelativeTo (&list).getPosition();
    int row = browser.configuration.trackHover ? list.getRowContainingPosition (position.x, position.y) : -1;
    if (row >= (int) browser.filteredRows.size())
        row = -1;

    // Acting only on a change matters: mouseMove arrives continuously, and updateControls calls
    // the opener's getActions each time.
    if (row != browser.hoveredRow)
    {
        browser.hoveredRow = row;
        browser.updateControls();
        list.repaint();
    }
}

void PluginCatalogBrowser::ItemHoverTracker::mouseExit (const juce::MouseEvent& event)
{
    auto& list = browser.itemList;
    const auto position = event.getEventRelativeTo (&list).getPosition();
    // Moving from one row to the next also sends an exit event from the row left behind. The hover
    // is dropped only when the pointer is outside the list itself.
    if (! list.getLocalBounds().contains (position) && browser.hoveredRow != -1)
    {
        browser.hoveredRow = -1;
        browser.updateControls();
        list.repaint();
    }
}

//==============================================================================
PluginCatalogBrowser::PluginCatalogBrowser()
{
    // Clicks beside the panel must land on this component, since mouseDown hides the browser on
    // them. The keyboard focus lets keyPressed work when the search field does not have it.
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setVisible (false);

    searchEditor.setMultiLine (false);
    searchEditor.setReturnKeyStartsNewLine (false);
    searchEditor.setSelectAllWhenFocused (true);
    searchEditor.onTextChange = [this] { applyFilter(); };
    searchEditor.onReturnKey = [this] { activateSelection (true); };
    searchEditor.onEscapeKey = [this] { hideBrowser(); };

    for (auto* list : { &categoryList, &itemList })
    {
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setMultipleSelectionEnabled (false);
    }
    categoryList.setRowHeight (24);
    itemList.setRowHeight (36);

    footerActionButton.setComponentID ("footer-action");
    closeButton.setButtonText (getMaterialIcon ("<close>"));
    closeButton.getProperties().set (PluginStyleProperties::themed, true);
    closeButton.getProperties().set (PluginStyleProperties::symbolic, true);
    closeButton.setTooltip ("Close browser");

    actionButton.onClick = [this] { activateSelection (true); };
    footerActionButton.onClick = [this] { footerActionClicked(); };
    manageButton.onClick = [this] { showActionsMenu(); };
    closeButton.onClick = [this] { hideBrowser(); };

    for (juce::Component* child : std::initializer_list<juce::Component*> { &searchEditor, &categoryList, &itemList,
                                                                           &actionButton, &manageButton, &closeButton })
        addAndMakeVisible (child);
    // Stays hidden until updateControls finds an action whose id is footerActionId.
    addChildComponent (footerActionButton);

    // The hover follows the mouse over the rows, which are the list's children.
    itemList.addMouseListener (&hoverTracker, true);
}

PluginCatalogBrowser::~PluginCatalogBrowser()
{
    // hoverTracker is declared before itemList and so is destroyed after it; the listener is still
    // taken off here, while both exist.
    itemList.removeMouseListener (&hoverTracker);
}

//==============================================================================
void PluginCatalogBrowser::openBrowser (Configuration newConfiguration, std::vector<Item> newItems,
                                        juce::String currentId, ItemSelectedCallback itemSelected,
                                        ActionsCallback actions, ActionCallback action, ClosedCallback closed)
{
    // The configuration and callbacks go in first because setItems below ends in updateControls,
    // which reads them and calls getActions. Opening again while visible replaces the old onClosed
    // without calling it.
    configuration = std::move (newConfiguration);
    onItemSelected = std::move (itemSelected);
    getActions = std::move (actions);
    onAction = std::move (action);
    onClosed = std::move (closed);

    setName (configuration.title.isNotEmpty() ? configuration.title : juce::String ("Catalog browser"));
    searchEditor.setTextToShowWhenEmpty (configuration.searchPlaceholder,
                                         withAlpha (findColour (juce::TextEditor::textColourId), 140));
    if (actionButton.getButtonText() != configuration.actionButtonText)
    {
        actionButton.setButtonText (configuration.actionButtonText);
        actionButton.repaint();
    }

    actionButton.setVisible (onItemSelected != nullptr && ! configuration.activateOnSingleClick);
    // Only a first setting: updateControls, run through setItems, hides the button again when the
    // footer action is the sole action.
    manageButton.setVisible (getActions != nullptr);

    categoryList.setRowHeight (std::max (1, configuration.categoryRowHeight));
    itemList.setRowHeight (std::max (1, configuration.itemRowHeight));
    categoryList.updateContent();
    itemList.updateContent();

    searchEditor.clear(); // with its undo history

    // Back to "All" before setItems, which would otherwise carry over the category chosen at the
    // last opening. The search text is cleared before it for the same reason, so the first filter
    // run shows the full list.
    selectedCategory = 0;
    hoveredRow = -1;

    setItems (std::move (newItems), std::move (currentId));

    setVisible (true);
    toFront (false);
    // Called directly because the component's size may not have changed since the last opening
    // while the configuration, and with it the layout, has. The focus is taken after setVisible,
    // as a hidden component cannot receive it.
    resized();
    searchEditor.grabKeyboardFocus();
    searchEditor.selectAll();
    repaint();
}

// The members are emptied before closed runs, so that callback may call openBrowser and its new
// callbacks are not wiped afterwards. A second call finds the browser hidden and nothing stored,
// and does nothing more. Items, filter and selection stay as they are.
void PluginCatalogBrowser::hideBrowser()
{
    const bool wasVisible = isVisible();
    auto closed = std::move (onClosed);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
    onClosed = nullptr;

    setVisible (false);
    onItemSelected = nullptr;
    getActions = nullptr;
    onAction = nullptr;

    if (wasVisible && closed)
        closed();
}

// The list can briefly hold a selection beyond filteredRows, for instance when its updateContent
// reports a change after a filter has shortened the rows. Such a row counts as none, which keeps
// getSelectedItem within bounds.
int PluginCatalogBrowser::getSelectedRow() const
{
    const int row = itemList.getSelectedRow();
    return juce::isPositiveAndBelow (row, (int) filteredRows.size()) ? row : -1;
}

const PluginCatalogBrowser::Item* PluginCatalogBrowser::getSelectedItem() const
{
    const int row = getSelectedRow();
    return row >= 0 ? &items[(size_t) filteredRows[(size_t) row]] : nullptr;
}

void PluginCatalogBrowser::activateSelection (bool closeBrowser)
{
    const auto* item = getSelectedItem();
    // The id is copied because onClosed, called from hideBrowser, may replace items and leave the
    // pointer dangling. An empty id is treated like no selection.
    const auto id = item != nullptr ? item->id : juce::String();
    if (id.isEmpty() || ! onItemSelected)
        return;

    // A copy: hiding drops the member, and the callback may reopen the browser.
    auto selected = onItemSelected;
    if (closeBrowser)
        hideBrowser();
    // Runs after onClosed and uses only locals, so it does not depend on what the callbacks did to
    // the browser.
    selected (id);
}

void PluginCatalogBrowser::performAction (const Action& action)
{
    const auto* item = getSelectedItem();
    if (! action.enabled || (action.requiresSelection && item == nullptr) || ! onAction)
        return;

    // Id, callback and action are copied before hiding: hideBrowser empties onAction, and its
    // onClosed may change the items or the list that the action reference points into.
    const auto id = item != nullptr ? item->id : juce::String();
    auto perform = onAction;
    const auto chosen = action;
    hideBrowser();
    perform (chosen, id);
}

//==============================================================================
juce::String PluginCatalogBrowser::getItemCategoryGroup (const Item& item) const
{
    // Trimming puts " Bass " and "Bass" in one category; case still separates "bass" from "Bass".
    // An item with no group and category "Lead" goes under "Lead", and one with neither under
    // "Uncategorized".
    const auto group = (item.group.isNotEmpty() ? item.group : item.category).trim();
    return group.isNotEmpty() ? group : juce::String ("Uncategorized");
}

// Builds one category per distinct group, with the smallest order among its items. Items Bass 5,
// Lead 2 and Bass 1 give Bass 1 and Lead 2, so the rows become All, Bass, Lead.
void PluginCatalogBrowser::rebuildCategories (const juce::String& categoryToKeep)
{
    categories.clear();
    categories.push_back ({ "All", allCategoryOrder });

    for (const auto& item : items)
    {
        const auto group = getItemCategoryGroup (item);
        const auto found = std::find_if (categories.begin() + 1, categories.end(),
                                         [&group] (const Category& c) { return c.name == group; });
        if (found != categories.end())
            found->order = std::min (found->order, item.order);
        else
            categories.push_back ({ group, item.order });
    }

    // Sorting starts after the first entry, so "All" stays at row 0, which applyFilter takes to
    // mean no category filter. Equal orders go by name ignoring case; names differing only in case
    // keep the order in which the items brought them.
    std::stable_sort (categories.begin() + 1, categories.end(), [] (const Category& a, const Category& b)
    {
        if (a.order != b.order)
            return a.order < b.order;
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    // Falls back to "All" when no category has the kept name any more.
    selectedCategory = 0;
    for (size_t i = 0; i < categories.size(); ++i)
        if (categories[i].name == categoryToKeep)
        {
            selectedCategory = (int) i;
            break;
        }

    // The list must learn its new row count before a row is selected. selectedCategory is already
    // set, so the resulting change callback finds nothing to do.
    categoryList.updateContent();
    categoryList.selectRow (selectedCategory);
}

void PluginCatalogBrowser::setItems (std::vector<Item> newItems, juce::String currentId)
{
    const auto kept = juce::isPositiveAndBelow (selectedCategory, (int) categories.size())
                          ? categories[(size_t) selectedCategory].name
                          : juce::String();
    // From here until applyFilter has run, filteredRows still holds positions in the old items: a
    // stored 4 would point past the end of a new list of three. Nothing that looks up a row may
    // come in between.
    items = std::move (newItems);
    currentItemId = std::move (currentId);
    rebuildCategories (kept);
    applyFilter();
}

void PluginCatalogBrowser::applyFilter()
{
    const bool byCategory = selectedCategory >= 1 && selectedCategory < (int) categories.size();
    const auto category = byCategory ? categories[(size_t) selectedCategory].name : juce::String();
    // Trimmed and in lower case, so surrounding spaces and case do not matter. The query is
    // matched as a whole, not word by word: with title "Warm Pad", category "Synth" and the other
    // fields empty, "pad synth" matches and "synth pad" does not.
    const auto query = searchEditor.getText().trim().toLowerCase();

    filteredRows.clear();
    hoveredRow = -1;

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (byCategory && getItemCategoryGroup (item) != category)
            continue;
        if (query.isNotEmpty())
        {
            // One contiguous text: a query may run across the end of one field
            // into the next. The id is never searched.
            const auto text = (item.title + " " + item.category + " " + item.group + " " + item.tags + " "
                               + item.description).toLowerCase();
            if (! text.contains (query))
                continue;
        }
        // Stores the position in items, so the rows keep the order in which the opener supplied
        // them.
        filteredRows.push_back ((int) i);
    }

    itemList.updateContent();

    // The selection returns to the current item after each filter run. With filteredRows 2, 5, 7
    // and the current item at position 5, row 1 is selected; if that item is filtered out, row 0
    // is; with no rows, nothing is.
    int current = -1;
    for (size_t row = 0; row < filteredRows.size(); ++row)
        if (items[(size_t) filteredRows[row]].id == currentItemId)
        {
            current = (int) row;
            break;
        }

    if (current >= 0)
        itemList.selectRow (current);
    else
        itemList.deselectAllRows();

    if (getSelectedRow() < 0 && ! filteredRows.empty())
        itemList.selectRow (0);

    // The same row number may now stand for another item. The list then sees no change of
    // selection and sends no callback, so both the rows and the controls are refreshed here.
    itemList.repaint();
    updateControls();
}

// Moves the current mark without refiltering. Unlike applyFilter it does not fall back to the
// first row: an id that is unknown or filtered out leaves nothing selected. The stored id is used
// again by the next filter run.
void PluginCatalogBrowser::setCurrentItem (const juce::String& itemId)
{
    currentItemId = itemId;
    for (auto& item : items)
        item.isCurrent = item.id == itemId;

    int current = -1;
    for (size_t row = 0; row < filteredRows.size(); ++row)
        if (items[(size_t) filteredRows[row]].id == itemId)
        {
            current = (int) row;
            break;
        }

    if (current >= 0)
        itemList.selectRow (current);
    else
        itemList.deselectAllRows();

    updateControls();
    itemList.repaint();
}

bool PluginCatalogBrowser::moveSelection (int delta)
{
    const int n = (int) filteredRows.size();
    if (n == 0)
        return false;

    // No selection counts as row 0. With five rows, Up from row 0 gives t = -1: wrapping turns it
    // into 4, as (-1 % 5) + 5 is 4, while without wrapping it is clamped to 0. The added n is
    // needed because % keeps the negative sign in C++.
    const int t = std::max (getSelectedRow(), 0) + delta;
    const int row = configuration.wrapNavigation ? ((t % n) + n) % n : std::max (0, std::min (n - 1, t));
    itemList.selectRow (row);
    itemList.scrollToEnsureRowIsOnscreen (row);
    return true;
}

//==============================================================================
std::vector<PluginCatalogBrowser::Action> PluginCatalogBrowser::fetchActions() const
{
    if (! getActions)
        return {};
    const auto* item = getSelectedItem();
    return getActions (item != nullptr ? item->id : juce::String());
}

// Brings the buttons in line with the selection and the opener's actions. It calls getActions once
// per run, on every change of selection, hover or filter, so that callback should be quick and
// must cope with an empty id.
void PluginCatalogBrowser::updateControls()
{
    const auto actions = fetchActions();
    const bool hasSelection = getSelectedItem() != nullptr;
    const auto& footerId = configuration.footerActionId;

    // Points into the local actions vector, which stays unchanged until this method returns.
    const Action* footer = nullptr;
    if (footerId.isNotEmpty())
        for (const auto& action : actions)
            if (action.id == footerId)
            {
                footer = &action;
                break;
            }

    // Without a footer action id the button shows whenever there is a getActions callback, even
    // for an empty list, and is merely disabled. With one, it shows only if some other action is
    // left for the menu.
    bool manageVisible = false;
    if (footerId.isEmpty())
        manageVisible = getActions != nullptr;
    else
        manageVisible = std::any_of (actions.begin(), actions.end(), [&footerId] (const Action& a) { return a.id != footerId; });

    const auto footerText = footer != nullptr ? footer->label : juce::String();
    // Must be worked out before the setters below, as it compares the old state of the buttons
    // with the new one. The text counts because the button's width is derived from it.
    const bool relayout = footerActionButton.isVisible() != (footer != nullptr)
                          || footerActionButton.getButtonText() != footerText
                          || manageButton.isVisible() != manageVisible;

    actionButton.setEnabled (hasSelection && onItemSelected != nullptr);

    footerActionButton.setVisible (footer != nullptr);
    if (footerActionButton.getButtonText() != footerText)
        footerActionButton.setButtonText (footerText);
    footerActionButton.setTooltip (footer != nullptr ? footer->tooltip : juce::String());
    footerActionButton.setEnabled (footer != nullptr && footer->enabled && (hasSelection || ! footer->requiresSelection)
                                   && onAction != nullptr);

    manageButton.setVisible (manageVisible);
    // Enabled when at least one action of the menu could be chosen now; the condition matches the
    // one createActionsMenu uses for its entries.
    manageButton.setEnabled (std::any_of (actions.begin(), actions.end(), [&] (const Action& a)
    {
        if (footerId.isNotEmpty() && a.id == footerId)
            return false;
        return a.enabled && (hasSelection || ! a.requiresSelection);
    }));

    if (relayout)
        resized();
    repaint (infoBounds.getIntersection (getLocalBounds()));
}

juce::PopupMenu PluginCatalogBrowser::createActionsMenu (const std::vector<Action>& actions) const
{
    const bool hasSelection = getSelectedItem() != nullptr;
    const auto& footerId = configuration.footerActionId;

    juce::PopupMenu menu;
    for (size_t i = 0; i < actions.size(); ++i)
    {
        const auto& action = actions[i];
        if (footerId.isNotEmpty() && action.id == footerId)
            continue;
        if (action.separatorBefore)
            menu.addSeparator();
        // The id counts positions in the full list, with the skipped footer action included: if
        // that is first of three, the other two get 2 and 3. Starting at 1 leaves 0 free, which
        // PopupMenu returns when the menu is dismissed.
        menu.addItem ((int) i + 1, action.label, action.enabled && (hasSelection || ! action.requiresSelection), false);
    }
    return menu;
}

void PluginCatalogBrowser::handleActionsMenuResult (const std::vector<Action>& actions, int menuId)
{
    if (menuId >= 1 && menuId <= (int) actions.size())
        performAction (actions[(size_t) menuId - 1]);
}

void PluginCatalogBrowser::showActionsMenu()
{
    // Asynchronous: a plug-in must not run a modal loop inside its host.
    auto actions = fetchActions();
    // The menu is built before the list is moved into the callback. The callback keeps that same
    // list, so the ids still fit even if getActions would answer differently by then.
    auto menu = createActionsMenu (actions);
    // The browser may be deleted while the menu is open, and the pointer is then null. If it was
    // merely hidden, onAction is empty and performAction returns.
    juce::Component::SafePointer<PluginCatalogBrowser> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&manageButton),
                        [safe, actions = std::move (actions)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleActionsMenuResult (actions, result);
                        });
}

void PluginCatalogBrowser::footerActionClicked()
{
    if (! getActions)
        return;
    // Fetches the actions afresh instead of relying on the state the button was drawn with;
    // performAction then checks that the action is still enabled.
    for (const auto& action : fetchActions())
        if (action.id == configuration.footerActionId)
        {
            performAction (action);
            return;
        }
}

//==============================================================================
void PluginCatalogBrowser::mouseDown (const juce::MouseEvent& event)
{
    // Clicks in the gaps between the controls also arrive here, but lie inside panelBounds and
    // leave the browser open.
    if (event.eventComponent == this && ! panelBounds.contains (event.getPosition()))
        hideBrowser();
}

bool PluginCatalogBrowser::keyPressed (const juce::KeyPress& key)
{
    // Keys come here when the focused child has not used them. Returning false passes them on to
    // the parent component.
    if (! withoutModifier (key))
        return false;
    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        activateSelection (true);
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        hideBrowser();
        return true;
    }
    return false;
}

// Category "Bass" with tags "warm" gives "Bass  |  warm"; if one is empty the other stands alone,
// without the separator.
juce::String PluginCatalogBrowser::describeCategory (const Item& item)
{
    if (item.tags.isEmpty())
        return item.category;
    return item.category.isNotEmpty() ? item.category + "  |  " + item.tags : item.tags;
}

// A fully transparent list text colour would make the rows invisible, so the combo box text colour
// takes its place.
juce::Colour PluginCatalogBrowser::findRowColour() const
{
    const auto colour = findColour (juce::ListBox::textColourId);
    return colour.isTransparent() ? findColour (juce::ComboBox::textColourId) : colour;
}

//==============================================================================
void PluginCatalogBrowser::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    // The owner's rectangle is used as given, without margins or limits. Otherwise the panel is
    // centred with at least 24 around it where there is room: a component of 1000 by 600 gives 620
    // by 390 at x = 190, y = 105.
    if (requestedPanelBounds.getWidth() > 0 && requestedPanelBounds.getHeight() > 0)
        panelBounds = requestedPanelBounds;
    else
    {
        const int aw = std::max (W - 48, 0);
        const int ah = std::max (H - 48, 0);
        const int pw = std::min (aw, 620);
        const int ph = std::min (ah, 390);
        panelBounds = { aw / 2 - pw / 2 + 24, ah / 2 - ph / 2 + 24, pw, ph };
    }

    const int x0 = panelBounds.getX() + 8;
    const int iw = std::max (panelBounds.getWidth() - 16, 0);
    const int ih = std::max (panelBounds.getHeight() - 16, 0);
    const int y0 = panelBounds.getY() + 8;
    const int hh = std::min (ih, 26);

    // Header: close button at the right, the accessory before it, the search field.
    const int cw = std::min (iw, 28);
    closeButton.setBounds (x0 + iw - cw, y0, cw, hh);
    // Gaps are taken as min(rest, gap) throughout, so in a small panel they shrink to 0 and no
    // width or height turns negative. At an inner width of 604, the button takes 28 and the gap 6,
    // leaving 570 for the search field.
    int sw = (iw - cw) - std::min (iw - cw, 6);

    if (configuration.headerAccessoryWidth >= 1)
    {
        const int a = std::min (sw, configuration.headerAccessoryWidth);
        headerAccessoryBounds = { x0 + sw - a, y0, a, hh };
        sw = (sw - a) - std::min (sw - a, 6);
    }
    else
        headerAccessoryBounds = {};

    searchEditor.setBounds (x0, y0, sw, hh);

    // r is the height still free below yb. Footer area, buttons and information text are cut from
    // its bottom in that order, and the lists get the rest. With an inner height of 374 and
    // default settings r goes 348, 340 after the gap, 308 after the button row, 252 after the text
    // and 246 for the lists.
    int r = ih - hh;
    const int g = std::min (r, 8);
    const int yb = y0 + hh + g;
    r -= g;

    if (configuration.footerAccessoryHeight >= 1)
    {
        const int f = std::min (r, configuration.footerAccessoryHeight);
        r -= f;
        footerAccessoryBounds = { x0, yb + r, iw, f };
        r -= std::min (r, 6);
    }
    else
        footerAccessoryBounds = {};

    // The button row, from the right: action, footer action, "Manage...".
    if (actionButton.isVisible() || footerActionButton.isVisible() || manageButton.isVisible())
    {
        const int bh = std::min (r, 26);
        const int yr = yb + (r - bh);
        r = (r - bh) - std::min (r - bh, 6);

        int space = iw;
        int index = 0;
        for (auto* button : { &actionButton, &footerActionButton, &manageButton })
        {
            if (! button->isVisible())
                button->setBounds ({});
            else
            {
                // Each button gets its automatic width while space lasts, and a later one may
                // shrink to 0. A hidden button uses no space and leaves no gap.
                const int w = std::min (PluginLookAndFeelManager::getButtonAutoWidth (*button), space);
                button->setBounds (x0 + space - w, yr, w, bh);
                if (index < 2)
                    space = (space - w) - std::min (space - w, 8);
            }
            ++index;
        }
    }
    else
    {
        actionButton.setBounds ({});
        footerActionButton.setBounds ({});
        manageButton.setBounds ({});
    }

    const int i = std::min (r, configuration.infoHeight);
    r -= i;
    infoBounds = { x0, yb + r, iw, i };

    // Automatic width: a panel of 620 has 604 inside, a quarter of which is 151; the limit of 170
    // is reached at 680. Panels narrower than 500 use 120, capped at the inner width.
    int c = configuration.categoryListWidth;
    if (c < 1)
        c = panelBounds.getWidth() >= 500 ? std::min (iw / 4, 170) : 120;
    c = std::min (c, iw);

    r -= std::min (r, 6);
    categoryList.setBounds (x0, yb, c, r);
    const int g2 = std::min (iw - c, 8);
    itemList.setBounds (x0 + c + g2, yb, iw - c - g2, r);
}

void PluginCatalogBrowser::paint (juce::Graphics& g)
{
    auto background = findColour (juce::ComboBox::backgroundColourId);
    if (background.isTransparent())
        background = juce::Colours::black;
    const auto text = findColour (juce::ComboBox::textColourId);
    auto outline = findColour (juce::ComboBox::outlineColourId);
    if (outline.isTransparent())
        outline = text;

    // Covers the whole component, not just the panel, so it darkens what lies behind.
    if (configuration.dimBackground)
        g.fillAll (withAlpha (juce::Colours::black, 148));

    const auto panel = panelBounds.toFloat();
    g.setColour (withAlpha (juce::Colours::black, 82));
    g.fillRoundedRectangle (panel.translated (0.0f, 2.0f), 6.0f);

    g.setColour (withAlpha (background, 250));
    g.fillRoundedRectangle (panel, 6.0f);

    // A stroke is centred on its path, so moving it in by half its thickness keeps it inside the
    // panel. The outer stroke covers 0 to 1.5 from the edge and the inner one, centred at 2,
    // covers 1.5 to 2.5, so they meet without overlapping.
    const auto inset = [] (juce::Rectangle<float> area, float by)
    {
        return juce::Rectangle<float> (area.getX() + by, area.getY() + by, std::max (area.getWidth() - 2.0f * by, 0.0f),
                                       std::max (area.getHeight() - 2.0f * by, 0.0f));
    };
    g.setColour (withAlpha (outline, 245));
    g.drawRoundedRectangle (inset (panel, 0.75f), 6.0f, 1.5f);
    g.setColour (withAlpha (text, 61));
    g.drawRoundedRectangle (inset (panel, 2.0f), 4.0f, 1.0f);

    // The information text about the hovered, else the selected item.
    juce::Graphics::ScopedSaveState state (g);
    // Keeps the text from running into the lists or buttons when the area is small; the saved
    // state restores the clip afterwards.
    g.reduceClipRegion (infoBounds);
    g.setFont (plainFont (13.0f));
    g.setColour (withAlpha (text, 230));
    const juce::Rectangle<int> box (infoBounds.getX() + 8, infoBounds.getY() + 3, std::max (infoBounds.getWidth() - 16, 0),
                                    std::max (infoBounds.getHeight() - 6, 0));

    // A hovered row takes precedence over the selected one, which shows again once the hover ends.
    // The range check below also catches -1, so emptyText appears both for an empty list and when
    // nothing is selected.
    const int row = configuration.trackHover && hoveredRow >= 0 ? hoveredRow : getSelectedRow();
    if (juce::isPositiveAndBelow (row, (int) filteredRows.size()))
    {
        const auto& item = items[(size_t) filteredRows[(size_t) row]];
        // With the default height of 56 the box is 50 high: 14 for the category and 36 for up to
        // three lines of description, or the title if there is none.
        const int lineOne = std::min (box.getHeight(), 14);
        g.drawFittedText (describeCategory (item), box.withHeight (lineOne), juce::Justification::topLeft, 1);
        g.drawFittedText (item.description.isNotEmpty() ? item.description : item.title,
                          box.withTrimmedTop (lineOne), juce::Justification::topLeft, 3);
    }
    else
        g.drawFittedText (configuration.emptyText, box, juce::Justification::centredLeft, 1);
}
