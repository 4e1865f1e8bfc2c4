/*
 * Fills a searchable catalog with the engine's presets and loads the picked one through the owning
 * editor. The editor's preset combo box is the source of the current selection: its item id, a
 * 1-based list position, becomes the text id of a catalog item and is parsed back to a number when
 * an item is picked. Opening the browser rebuilds the items and rereads the three load toggles
 * from the shared settings, while a click on a toggle goes the other way, into the settings and
 * then out through the engine. Without an engine the list is empty, and a missing combo box counts
 * as no selection.
 */
#include "editor/LoudnessPresetBrowser.h"

#include "editor/LoudnessGuiStandard.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginStyleProperties.h"
#include "settings/LoudnessSettingsStore.h"

#include <cmath>

namespace
{
// Where a preset's category sorts when it names no order.
constexpr int unorderedCategory = 100000;
constexpr int userOrder = -1000;

int categoryOrderOf (const juce::var& value)
{
    // Fractions are cut off, so 2.7 sorts as 2. A bool or a missing value matches neither test and
    // ends up as unordered.
    if (value.isInt() || value.isInt64() || value.isDouble())
        return (int) value;
    if (value.isString())
    {
        // Only empty text counts as unordered; text without leading digits gives 0.
        const auto text = value.toString();
        // The integer the leading digits spell, after spaces and a sign.
        return text.isNotEmpty() ? text.getIntValue() : unorderedCategory;
    }
    return unorderedCategory;
}

juce::String tagsOf (const juce::var& value)
{
    // Anything but an array, a single string included, gives no tags.
    const auto* tags = value.getArray();
    if (tags == nullptr)
        return {};

    juce::StringArray kept;
    for (const auto& tag : *tags)
    {
        const auto text = tag.toString().trim();
        // Compared after trimming and with case: " Rock", "Rock", "rock" and "" become "Rock,
        // rock".
        if (text.isNotEmpty() && ! kept.contains (text))
            kept.add (text);
    }
    return kept.joinIntoString (", ");
}
} // namespace

LoudnessPresetBrowser::LoudnessPresetBrowser (LoudnessGuiStandard& owner) : gui (owner)
{
    const auto setupIcon = [this] (juce::TextButton& button, const char* icon, const char* tooltip)
    {
        button.setButtonText (getMaterialIcon (icon));
        button.getProperties().set (PluginStyleProperties::themed, true);
        button.getProperties().set (PluginStyleProperties::symbolic, true);
        button.setTooltip (tooltip);
        addAndMakeVisible (button);
    };
    setupIcon (previousButton, "<expand_less>", "Load previous preset");
    setupIcon (nextButton, "<expand_more>", "Load next preset");
    setupIcon (fullResetButton, "<reset>", "Load Full Reset");
    previousButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };
    fullResetButton.onClick = [this] { fullReset(); };

    resetOnPresetLoadToggle.setTooltip ("Reset parameters before loading ordinary presets, saved with user scope");
    loadPresetVisualsToggle.setTooltip (
        "Load associated theme and visualization settings when loading a preset, saved with user scope");
    loadPresetRangesToggle.setTooltip ("Load associated target loudness and tolerance when loading a preset, saved "
                                       "with user scope. Factory Purpose presets always load their required ranges");
    for (auto* toggle : { &resetOnPresetLoadToggle, &loadPresetVisualsToggle, &loadPresetRangesToggle })
    {
        addAndMakeVisible (*toggle);
        // The pointer is captured because storeToggle tells the toggles apart by address.
        toggle->onClick = [this, toggle] { storeToggle (*toggle); };
    }
    readToggles();
}

LoudnessPresetBrowser::~LoudnessPresetBrowser() = default;

void LoudnessPresetBrowser::readToggles()
{
    // One lock spans the three reads, so they belong to the same state of the settings. The
    // toggles change without notification because a click message would run storeToggle, which
    // takes this lock again and writes the values back.
    const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
    resetOnPresetLoadToggle.setToggleState (settings->resetOnPresetLoad, juce::dontSendNotification);
    loadPresetVisualsToggle.setToggleState (settings->loadPresetVisuals, juce::dontSendNotification);
    loadPresetRangesToggle.setToggleState (settings->loadPresetRanges, juce::dontSendNotification);
}

void LoudnessPresetBrowser::storeToggle (const juce::ToggleButton& toggle)
{
    {
        // The inner block ends the lock before syncGlobals is called below.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        const bool state = toggle.getToggleState();
        // The last branch takes whatever toggle is left, so a further toggle needs a test of its
        // own ahead of it.
        if (&toggle == &resetOnPresetLoadToggle)
            settings->resetOnPresetLoad = state;
        else if (&toggle == &loadPresetVisualsToggle)
            settings->loadPresetVisuals = state;
        else
            settings->loadPresetRanges = state;
    }

    // Every instance of both deliverables shares the file: write it now.
    if (auto* engine = gui.getInterfaces().loudness)
        engine->syncGlobals (PluginGlobals::SYNC_WRITE);
}

//==============================================================================
std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::createItems (const juce::var& presets, int selectedId)
{
    std::vector<Item> result;
    const auto* list = presets.getArray();
    if (list == nullptr)
        return result;

    result.reserve ((size_t) list->size());
    for (int i = 0; i < list->size(); ++i)
    {
        const auto& preset = list->getReference (i);
        // Ids start at 1 to match the combo box, where 0 means nothing is selected: index 4 gets
        // id "5". They are positions, so they hold only as long as the list keeps its order.
        const int n = i + 1;
        const bool user = (bool) preset.getProperty ("user", false);

        Item item;
        item.id = juce::String (n);
        item.title = preset.getProperty ("name", {}).toString();
        if (item.title.isEmpty())
            item.title = "Preset " + juce::String (n);
        item.category = preset.getProperty ("category", {}).toString().trim();
        if (item.category.isEmpty())
            item.category = user ? "User" : "Uncategorized";
        // User presets are listed together, their own category still shown.
        item.group = user ? juce::String ("User") : item.category;
        item.tags = tagsOf (preset.getProperty ("tags", {}));
        item.description = preset.getProperty ("description", {}).toString().trim();
        // User presets share one group and therefore one order; a categoryOrder of their own is
        // ignored.
        item.order = user ? userOrder : categoryOrderOf (preset.getProperty ("categoryOrder", {}));
        item.isCurrent = n == selectedId;
        result.push_back (std::move (item));
    }
    return result;
}

std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::createItems() const
{
    auto* engine = gui.getInterfaces().loudness;
    if (engine == nullptr)
        return {};
    const int selected = gui.m_presetComboBox != nullptr ? gui.m_presetComboBox->getSelectedId() : 0;
    return createItems (engine->getPresetsList(), selected);
}

//==============================================================================
void LoudnessPresetBrowser::showBrowser()
{
    Configuration setup;
    setup.title = "Presets";
    setup.searchPlaceholder = "Search presets";
    setup.actionButtonText = "Load Preset";
    setup.emptyText = "No matching presets";
    setup.activateOnSingleClick = true;
    setup.wrapNavigation = true;
    setup.dimBackground = false;
    setup.trackHover = true;
    setup.categoryRowHeight = 24;
    setup.itemRowHeight = 36;
    setup.categoryListWidth = 154;
    setup.infoHeight = 56;
    setup.headerAccessoryWidth = 92; // three 28 px buttons, two 4 px gaps
    setup.footerAccessoryHeight = 26;

    // The settings may have changed since the constructor read them, so the toggles are refreshed
    // on each opening.
    readToggles();
    loadPresetRangesToggle.setVisible (true);

    const int selected = gui.m_presetComboBox != nullptr ? gui.m_presetComboBox->getSelectedId() : 0;
    // With nothing selected the id is empty rather than "0", which no item carries.
    const auto currentId = selected >= 1 ? juce::String (selected) : juce::String();

    openBrowser (setup, createItems(), currentId, [this] (const juce::String& id) { selectPreset (id); },
                 nullptr, nullptr, [this] { focusLauncher(); });
}

void LoudnessPresetBrowser::selectPreset (const juce::String& itemId)
{
    gui.selectPresetId (itemId.getIntValue());
}

void LoudnessPresetBrowser::stepPreset (int delta)
{
    // When the selection cannot move, nothing is loaded and the current mark stays.
    if (! moveSelection (delta))
        return;

    activateSelection (false);
    // The mark is taken from the combo box after the activation, not from the step, so it shows
    // what the editor really has selected.
    const int selected = gui.m_presetComboBox != nullptr ? gui.m_presetComboBox->getSelectedId() : 0;
    setCurrentItem (selected >= 1 ? juce::String (selected) : juce::String());
}

void LoudnessPresetBrowser::fullReset()
{
    // "Full Reset" is the list's first preset.
    gui.selectPresetId (1);
    // Unlike stepping, a full reset closes the browser.
    hideBrowser();
}

void LoudnessPresetBrowser::focusLauncher()
{
    // JUCE expects a component to be showing when it grabs the focus, hence both checks. If the
    // launcher is hidden or absent the editor takes the focus; if neither is showing, it is left
    // alone.
    if (auto* launcher = gui.m_presetBrowserButton; launcher != nullptr && launcher->isShowing())
        launcher->grabKeyboardFocus();
    else if (gui.isShowing())
        gui.grabKeyboardFocus();
}

//==============================================================================
void LoudnessPresetBrowser::resized()
{
    // The base class lays itself out before its accessory bounds are read below.
    PluginCatalogBrowser::resized();

    {
        const auto area = headerAccessoryBounds;
        const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        // Each width and gap is capped by the space left, so none turns negative. At 92 px the
        // buttons start at 0, 32 and 64, each 28 wide; at 50 px they get 28, 18 and 0.
        const int b1 = std::min (w, 28);
        previousButton.setBounds (x, y, b1, h);
        const int r = w - b1;
        const int g = std::min (r, 4);
        const int b2 = std::min (r - g, 28);
        nextButton.setBounds (x + b1 + g, y, b2, h);
        const int r2 = r - g - b2;
        const int g2 = std::min (r2, 4);
        fullResetButton.setBounds (x + b1 + g + b2 + g2, y, std::min (r2 - g2, 28), h);
    }

    const auto area = footerAccessoryBounds;
    int x = area.getX() + std::min (area.getWidth(), 4);
    int space = area.getWidth() - std::min (area.getWidth(), 4);
    const auto font = PluginLookAndFeelManager::getFancyFontNoCache (13.0f);
    for (auto* toggle : { &resetOnPresetLoadToggle, &loadPresetVisualsToggle, &loadPresetRangesToggle })
    {
        // Rounded up so that a fractional text width is not cut short.
        const int textWidth = (int) std::ceil (font.getStringWidthFloat (toggle->getButtonText())) + 36;
        // Space is handed out from left to right, so the last toggles shrink first. With 200 px
        // left, a toggle wanting 137 gets it all, 4 go to the gap, and the next can have at most
        // 59.
        const int w = std::min (textWidth, space);
        toggle->setBounds (x, area.getY(), w, area.getHeight());
        space -= w;
        const int gap = std::min (space, 4);
        space -= gap;
        x += w + gap;
    }
}
