// The model behind the Update page's table: one row per product of the update
// feed, its name, the version installed here (the product's own row only),
// the latest version and the download link, painted in the theme's colours;
// columns sort in natural order, ignoring case.
#include "pages/LoudnessGuiTab.h"

#include "look/PluginLookAndFeelManager.h"
#include "ui/PluginLink.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cellFontSize = 13.0f;

juce::Font cellFont (PluginLookAndFeelManager* manager)
{
    return manager != nullptr ? manager->getFont (cellFontSize) : PluginLookAndFeelManager::getFontNoCache (cellFontSize);
}
} // namespace

juce::String LoudnessGuiTab::getTableColumnText (const PluginUpdateProject& project, UpdateColumn column) const
{
    switch (column)
    {
        case UPDATE_COLUMN_PRODUCT:
            return project.name;
        case UPDATE_COLUMN_CURRENT_VERSION:
            return project.name == "Gainwright" ? "6.1.6" : "-";
        case UPDATE_COLUMN_LATEST_VERSION:
            return project.version;
        case UPDATE_COLUMN_DOWNLOAD:
            return project.download;
        default:
            return {};
    }
}

int LoudnessGuiTab::getNumRows()
{
    return (int) updateProjects.size();
}

void LoudnessGuiTab::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    if (selected)
        g.fillAll (output);
    else if (row % 2 == 1)
        g.fillAll (normal.interpolatedWith (output, 0.1f));
}

void LoudnessGuiTab::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr || row < 0 || row >= (int) updateProjects.size())
        return;

    const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    const auto tint = normal.interpolatedWith (output, 0.1f);

    g.setFont (cellFont (manager));
    const auto text = getTableColumnText (updateProjects[(size_t) row], (UpdateColumn) columnId);
    // A download address that is a link is drawn by its link component.
    const bool linked = columnId == UPDATE_COLUMN_DOWNLOAD && PluginLink::isLaunchable (text);
    if (text.isNotEmpty() && ! linked)
    {
        g.setColour (selected ? normal : output);
        g.drawText (text, 2, 1, width - 4, height, juce::Justification::centredLeft, true);
    }

    g.setColour (selected ? output : tint);
    g.fillRect (width - 1, 0, 1, height);
}

int LoudnessGuiTab::getColumnAutoSizeWidth (int columnId)
{
    const auto font = cellFont (getInterfaces().lookAndFeelManager);
    int widest = 50;
    for (const auto& project : updateProjects)
    {
        const auto text = getTableColumnText (project, (UpdateColumn) columnId);
        if (text.isNotEmpty())
            widest = std::max (widest, (int) std::ceil (font.getStringWidthFloat (text)));
    }
    return widest + 8;
}

void LoudnessGuiTab::sortOrderChanged (int columnId, bool forwards)
{
    if (columnId == 0)
        return;

    const auto column = (UpdateColumn) columnId;
    std::sort (updateProjects.begin(), updateProjects.end(), [this, column, forwards] (const auto& a, const auto& b)
    {
        const int order = getTableColumnText (a, column).compareNatural (getTableColumnText (b, column), false);
        return forwards ? order < 0 : order > 0;
    });
    if (updateTable != nullptr)
        updateTable->updateContent();
}

juce::Component* LoudnessGuiTab::refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing)
{
    if (columnId != UPDATE_COLUMN_DOWNLOAD)
        return nullptr;

    if (row < 0 || row >= (int) updateProjects.size())
        return nullptr;
    const auto& address = updateProjects[(size_t) row].download;

    // The feed's text reaches no shell: only a plain https address becomes a
    // link (opened with an argument vector); anything else stays text.
    if (! PluginLink::isLaunchable (address))
        return nullptr;

    auto* link = dynamic_cast<PluginLinkButton*> (existing);
    if (link == nullptr)
    {
        link = new PluginLinkButton (address, juce::URL (address));
        link->setLink (address, address); // the address as given, not as the framework's URL rewrites it
        link->setFont (cellFont (getInterfaces().lookAndFeelManager).withStyle (juce::Font::underlined), false,
                       juce::Justification::centredLeft);
    }
    else if (link->getLink() != address)
    {
        // A reused cell (after sorting) links to the product its row now shows.
        link->setLink (address, address);
    }

    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        const int slot = selected ? MEASUREMENT_TYPE_NORMAL : MEASUREMENT_TYPE_OUTPUT;
        PluginLookAndFeelManager::applySlot (link, manager, slot);
    }
    return link;
}
