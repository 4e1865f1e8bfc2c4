// A searchable catalogue of items grouped into categories, drawn as one panel
// over the whole area of the component that owns it: a header row (search
// field, an area a subclass may fill, close button), the category list beside
// the item list, an information text about the selected or hovered item, a row
// of buttons (action, footer action, "Manage...") and an area at the bottom a
// subclass may fill. Choosing an item hands its id to the opener's callback;
// the browser never reads ids. A click outside the panel, Escape or the close
// button hides it. The preset browser is built on it. Message thread only.
#pragma once

#include "ui/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <vector>

class PluginCatalogBrowser : public juce::Component
{
public:
    struct Item
    {
        juce::String id;          // handed to onItemSelected; compared exactly
        juce::String title;       // first line of the row
        juce::String category;    // second line and information text
        juce::String group;       // key of the category list; category when empty
        juce::String tags;        // shown after the category
        juce::String description; // information text
        int order = 0;            // sort key of the item's category row (smallest wins)
        bool isCurrent = false;   // highlighted and bold
    };

    struct Category
    {
        juce::String name;
        int order = 0;
    };

    struct Action
    {
        juce::String id;
        juce::String label;
        bool enabled = true;
        bool requiresSelection = false;
        bool separatorBefore = false;
        juce::String tooltip; // of the footer-action button
    };

    struct Configuration
    {
        juce::String title;                                // the component's name; "Catalog browser" when empty
        juce::String searchPlaceholder { "Search" };
        juce::String actionButtonText { "Open" };
        juce::String emptyText { "No matching items" };
        bool activateOnSingleClick = false;                // the action button is then hidden
        bool wrapNavigation = false;
        bool dimBackground = true;
        bool trackHover = false;
        int categoryRowHeight = 24;
        int itemRowHeight = 36;
        int categoryListWidth = 154;                       // 0 or less: automatic
        int infoHeight = 56;
        int headerAccessoryWidth = 0;                      // 0 or less: none
        int footerAccessoryHeight = 0;                     // 0 or less: none
        juce::String footerActionId;                       // action with its own button
    };

    using ItemSelectedCallback = std::function<void (const juce::String& itemId)>;
    using ActionsCallback = std::function<std::vector<Action> (const juce::String& selectedId)>;
    using ActionCallback = std::function<void (const Action& action, const juce::String& selectedId)>;
    using ClosedCallback = std::function<void()>;

    static constexpr int allCategoryOrder = std::numeric_limits<int>::min();

    PluginCatalogBrowser();
    ~PluginCatalogBrowser() override;

    // Fills, shows and lays out the browser; the search field takes the focus.
    // Empty callbacks clear the stored ones.
    void openBrowser (Configuration newConfiguration, std::vector<Item> newItems, juce::String currentId,
                      ItemSelectedCallback itemSelected, ActionsCallback actions, ActionCallback action,
                      ClosedCallback closed);

    // Hides the browser, drops every callback and then calls the old onClosed
    // when the browser had been visible. Safe when hidden.
    void hideBrowser();

    // The selected item to onItemSelected (a copy of it, taken before a close).
    void activateSelection (bool closeBrowser);
    void performAction (const Action& action);
    void applyFilter();
    void updateControls();
    juce::String getItemCategoryGroup (const Item& item) const;
    void rebuildCategories (const juce::String& categoryToKeep);

    // Replace the items while open or hidden; the selected category stays by name.
    void setItems (std::vector<Item> newItems, juce::String currentId);
    void setCurrentItem (const juce::String& itemId);

    // What getActions gives for the selected item (none without it).
    std::vector<Action> fetchActions() const;
    // The "Manage..." menu of these actions (menu id = position + 1, the footer
    // action left out) and what a chosen menu id does with the same list.
    juce::PopupMenu createActionsMenu (const std::vector<Action>& actions) const;
    void handleActionsMenuResult (const std::vector<Action>& actions, int menuId);

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // What the tests and the subclass read.
    const Configuration& getConfiguration() const noexcept { return configuration; }
    const std::vector<Item>& getItems() const noexcept { return items; }
    const std::vector<Category>& getCategories() const noexcept { return categories; }
    const std::vector<int>& getFilteredRows() const noexcept { return filteredRows; }
    const juce::String& getCurrentItemId() const noexcept { return currentItemId; }
    int getSelectedCategory() const noexcept { return selectedCategory; }
    int getHoveredRow() const noexcept { return hoveredRow; }
    // Index into filteredRows of the selected row, -1 when none.
    int getSelectedRow() const;
    juce::TextEditor& getSearchEditor() noexcept { return searchEditor; }
    juce::ListBox& getCategoryList() noexcept { return categoryList; }
    juce::ListBox& getItemList() noexcept { return itemList; }
    juce::TextButton& getActionButton() noexcept { return actionButton; }
    juce::TextButton& getFooterActionButton() noexcept { return footerActionButton; }
    juce::TextButton& getManageButton() noexcept { return manageButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    juce::Rectangle<int> getInfoBounds() const noexcept { return infoBounds; }

    // Set by the owner, which then calls resized and repaint.
    juce::Rectangle<int> requestedPanelBounds;

protected:
    // Up (-1) or Down (+1) from the selected row within the shown rows, wrapping
    // with wrapNavigation; selects the row and scrolls it into view. False when
    // no row is shown.
    bool moveSelection (int delta);

    juce::Rectangle<int> headerAccessoryBounds;
    juce::Rectangle<int> footerAccessoryBounds;

private:
    class SearchEditor : public PluginPlainTextEditor
    {
    public:
        explicit SearchEditor (PluginCatalogBrowser& owner);
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class CategoryListModel : public juce::ListBoxModel
    {
    public:
        explicit CategoryListModel (PluginCatalogBrowser& owner) : browser (owner) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemListModel : public juce::ListBoxModel
    {
    public:
        explicit ItemListModel (PluginCatalogBrowser& owner) : browser (owner) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& event) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
        void selectedRowsChanged (int lastRowSelected) override;
        void returnKeyPressed (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemHoverTracker : public juce::MouseListener
    {
    public:
        explicit ItemHoverTracker (PluginCatalogBrowser& owner) : browser (owner) {}
        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;

    private:
        PluginCatalogBrowser& browser;
    };

    // The item of the selected row, null when none.
    const Item* getSelectedItem() const;
    void footerActionClicked();
    void showActionsMenu();
    // Line one of the information text and of a row's second line.
    static juce::String describeCategory (const Item& item);
    juce::Colour findRowColour() const;

    Configuration configuration;
    std::vector<Item> items;
    std::vector<Category> categories;
    std::vector<int> filteredRows;
    juce::String currentItemId;

    ItemSelectedCallback onItemSelected;
    ActionsCallback getActions;
    ActionCallback onAction;
    ClosedCallback onClosed;

    SearchEditor searchEditor { *this };
    CategoryListModel categoryListModel { *this };
    ItemListModel itemListModel { *this };
    ItemHoverTracker hoverTracker { *this };
    juce::ListBox categoryList { "Catalog categories", &categoryListModel };
    juce::ListBox itemList { "Catalog items", &itemListModel };
    juce::TextButton actionButton { "Open" };
    juce::TextButton footerActionButton;
    juce::TextButton manageButton { "Manage..." };
    juce::TextButton closeButton;

    juce::Rectangle<int> panelBounds;
    juce::Rectangle<int> infoBounds;

    int selectedCategory = 0;
    int hoveredRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCatalogBrowser)
};
