// The two pages without a visualisation. Update: the logo, the "Check for
// updates .." button, the table of the maker's products (rebuilt on every
// build, its rows kept) and the link row; the check itself is whatever
// launcher the interface was given, and only its outcome reaches the rows.
// About: the program's name and version above the logo (and, in the
// application, its badge).
#include "pages/LoudnessGuiTab.h"
#include "update/LoudnessUpdateChecker.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <array>

namespace
{
constexpr float documentsGap = 8.0f;
constexpr float logoRowHeight = 125.0f;
constexpr float checkRowHeight = 26.0f;
constexpr float checkButtonWidth = 180.0f;
constexpr float descriptionWidth = 400.0f;
constexpr float pictureRowHeight = 200.0f;
constexpr float badgeGap = 10.0f;

// One column of the update table, in the argument terms of the table header: the id that stands
// for the column, the caption and the starting width.
struct Column
{
    int id;
    const char* title;
    int width;
};

// The order here is the order in which the header receives its columns, so it sets them from left
// to right. The widths add up to 240 + 215 + 215 + 290 = 960. Each id has to stay unique and
// non-zero, as the table header requires.
constexpr std::array<Column, 4> updateColumns { {
    { LoudnessGuiTab::UPDATE_COLUMN_PRODUCT, "Product", 240 },
    { LoudnessGuiTab::UPDATE_COLUMN_CURRENT_VERSION, "Current Version", 215 },
    { LoudnessGuiTab::UPDATE_COLUMN_LATEST_VERSION, "Latest Version", 215 },
    { LoudnessGuiTab::UPDATE_COLUMN_DOWNLOAD, "Download", 290 },
} };
} // namespace

// Both document pages end their build with this. It empties the meter slots and the drawing area,
// then publishes an empty rectangle, which happens even when there is no visualisation component.
void LoudnessGuiTab::clearVisualization()
{
    const auto widgets = getMainPageWidgets();
    if (auto* visualization = widgets.visualization)
    {
        visualization->setMeterSlots ({}, false, {}, false);
        // Bounds that are already empty are left alone, so building the page again does not set
        // them a second time.
        if (! visualization->getVizBounds().isEmpty())
            visualization->setVizBounds ({});
    }
    publishVisualizationRect ({});
}

//==============================================================================
void LoudnessGuiTab::updatePageUpdate()
{
    // Without an engine the page is not built at all, and the current page id keeps its old value.
    if (getInterfaces().loudness == nullptr)
        return;

    setCurrentPageId (PAGE_UPDATE);
    updateOrlek();
    const auto& margin = getMargin (0);

    auto& root = startPageLayout (false);
    root.items.add (juce::FlexItem (getGroup ("Update")).withFlex (1.0f, 1.0f).withMargin (margin));
    // This pass gives the "Update" group its bounds. It has to run before getGroupContentBounds
    // reads them for the second pass at the end.
    root.performLayout (getLocalBounds().toFloat());

    // A new table every build; the one it replaces leaves the interface now
    // and is deleted at the next build (this layout pass still lists it).
    retiredUpdateTable.reset();
    // Over three builds with tables A, B and C, building B retires A, and building C deletes A and
    // retires B. At most one retired table is therefore alive besides the current one.
    if (updateTable != nullptr)
    {
        removeChildComponent (updateTable.get());
        retiredUpdateTable = std::move (updateTable);
    }
    updateTable = std::make_unique<UpdateTable> (juce::String(), nullptr);
    // The tab itself is the model, so a new table needs no rows copied over from the one it
    // replaces.
    updateTable->setModel (this);
    updateTable->setOutlineThickness (1);
    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
        const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
        updateTable->setColour (juce::ListBox::outlineColourId, output);
        updateTable->setColour (juce::ListBox::textColourId, output);
        // The cast picks the overload that takes alpha as 0 to 255; 0x99 is 153, or 60 percent
        // opaque.
        updateTable->setColour (juce::ListBox::backgroundColourId, normal.withAlpha ((juce::uint8) 0x99));
    }
    addAndMakeVisible (*updateTable);
    for (const auto& column : updateColumns)
        updateTable->getHeader().addColumn (column.title, column.id, column.width);

    // Flex items refer to nested boxes by pointer. The rows below are therefore taken from the
    // same pool as this box instead of being locals of a smaller scope, and must stay valid until
    // performLayout has run.
    auto& content = *flexBoxes.take();
    content.flexDirection = juce::FlexBox::Direction::column;
    content.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    content.alignItems = juce::FlexBox::AlignItems::stretch;
    const auto spacer = [&margin] (float height) { return juce::FlexItem().withHeight (height).withMargin (margin); };
    const auto growingSpacer = [] (float height) { return juce::FlexItem().withFlex (1.0f).withHeight (height); };

    content.items.add (spacer (documentsGap));
    auto& logoRow = *flexBoxes.take();
    // Equal growing spacers on both sides centre the fixed item between them. In a row 725 wide,
    // each gets (725 - 125) / 2 = 300. Without a logo the row keeps its height, so nothing below
    // it moves.
    logoRow.items.add (growingSpacer (logoRowHeight));
    if (auto* logoImage = getLogo())
        logoRow.items.add (juce::FlexItem (*logoImage).withWidth (logoRowHeight).withHeight (logoRowHeight));
    logoRow.items.add (growingSpacer (logoRowHeight));
    content.items.add (juce::FlexItem (logoRow).withHeight (logoRowHeight).withMargin (margin));

    content.items.add (spacer (documentsGap));
    auto& checkRow = *flexBoxes.take();
    auto& check = getButton ("Check for updates ..");
    check.onClick = [this] { runUpdateCheck(); };
    checkRow.items.add (growingSpacer (checkRowHeight));
    checkRow.items.add (juce::FlexItem (check).withWidth (checkButtonWidth).withHeight (checkRowHeight));
    checkRow.items.add (growingSpacer (checkRowHeight));
    content.items.add (juce::FlexItem (checkRow).withHeight (checkRowHeight).withMargin (margin));

    content.items.add (spacer (documentsGap));
    // The table is the only item in this column that grows. It takes what is left after five gaps
    // of 8, the logo row of 125, the button row of 26, the link row and the margins.
    content.items.add (juce::FlexItem (*updateTable).withFlex (1.0f).withMargin (margin));
    content.items.add (spacer (documentsGap));
    content.items.add (juce::FlexItem (getRowHyperlinks()).withHeight (rowHeight).withMargin (margin));
    content.items.add (spacer (documentsGap));

    content.performLayout (getGroupContentBounds ("Update", GROUP_LAYOUT_PRESET_DOCUMENT));
    clearVisualization();
}

void LoudnessGuiTab::runUpdateCheck()
{
    if (! updateCheckLauncher)
    {
        // Nothing here can fetch the feed: the check fails as a check would.
        applyUpdateStatus ({});
        return;
    }

    // The launcher may report back after the tab has been deleted. The safe pointer turns null in
    // that case and the result is dropped, where a captured this would dangle.
    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    updateCheckLauncher (this, [safe] (const PluginUpdateStatus& status)
    {
        if (safe != nullptr)
            safe->applyUpdateStatus (status);
    });
}

// Replaces the rows as a whole. Any state other than done puts the failure rows in place, so rows
// from an earlier successful check do not survive a failed one.
void LoudnessGuiTab::applyUpdateStatus (const PluginUpdateStatus& status)
{
    if (status.state == PluginUpdateStatus::STATE_DONE)
        updateProjects = status.projects;
    else
        updateProjects = LoudnessUpdateChecker::failureRows();

    // There may be no table yet. The rows are stored first either way, so a table built later
    // finds them through its model.
    if (updateTable != nullptr)
        updateTable->updateContent();
}

//==============================================================================
void LoudnessGuiTab::updatePageAbout()
{
    // As on the Update page, a missing engine leaves the page id and the layout untouched.
    if (getInterfaces().loudness == nullptr)
        return;

    setCurrentPageId (PAGE_ABOUT);
    updateOrlek();

    auto& root = startPageLayout (false);
    root.items.add (juce::FlexItem (getGroup ("About")).withFlex (1.0f, 1.0f).withMargin (getMargin (0)));
    root.performLayout (getLocalBounds().toFloat());

    // The root pass above has to come first, because the content rectangle is taken from the
    // bounds it gave the group.
    getGroupAbout().performLayout (getGroupContentBounds ("About", GROUP_LAYOUT_PRESET_DOCUMENT));
    clearVisualization();
}

// Builds the page's column and returns it without laying it out; the caller supplies the
// rectangle. The growing items before and after the picture row share the spare height equally and
// so centre that row below the description.
juce::FlexBox& LoudnessGuiTab::getGroupAbout()
{
    const auto& margin = getMargin (0);
    const auto growing = [&margin] { return juce::FlexItem().withFlex (1.0f).withMargin (margin); };

    auto& column = *flexBoxes.take();
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem().withHeight (documentsGap).withMargin (margin));

    auto& description = *flexBoxes.take();
    auto* label = getLabel ("About:Description");
    const juce::String text (getAboutDesc());
    if (label->getText() != text)
        label->setText (text, juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centred);
    description.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));
    description.items.add (juce::FlexItem (*label).withWidth (descriptionWidth).withHeight (rowHeight));
    description.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem (description).withHeight (rowHeight).withMargin (margin));

    column.items.add (growing());

    // The badge belongs to the application; the plug-in shows the logo alone.
    auto& pictures = *flexBoxes.take();
    // A null component gives an empty cell that grows like a picture. Margins aside, the logo
    // alone in a row 600 wide sits in the middle one of three cells of 200. With the badge, a row
    // 610 wide splits into four cells of 150 plus the gap of 10.
    const auto picture = [&margin] (juce::Component* component)
    {
        return (component != nullptr ? juce::FlexItem (*component) : juce::FlexItem()).withFlex (1.0f).withHeight (pictureRowHeight).withMargin (margin);
    };
    pictures.items.add (picture (nullptr));
    if (auto* logoImage = getLogo())
        pictures.items.add (picture (logoImage));
    if (PluginEdition::isApplication() && getBadge() != nullptr)
    {
        pictures.items.add (juce::FlexItem().withWidth (badgeGap).withHeight (pictureRowHeight).withMargin (margin));
        pictures.items.add (picture (getBadge()));
    }
    pictures.items.add (picture (nullptr));
    column.items.add (juce::FlexItem (pictures).withHeight (pictureRowHeight).withMargin (margin));

    column.items.add (growing());
    return column;
}
