// The Theme page: the visualisation above "Colors" (the colour scheme with its
// manager button, and the four theme colours channel by channel) and
// "Textures" (the image files of the panel, the meters, the sliders and the
// background). Texture choices are the user's: they live in the process-wide
// settings store, read and written under its lock; a row is rebuilt from the
// store on every layout.
#include "pages/LoudnessGuiTab.h"

#include "engine/Loudness.h"
#include "settings/LoudnessSettingsStore.h"

#include <array>

namespace
{
constexpr float colorsMinHeight = 169.0f;
constexpr float texturesMinHeight = 130.0f;
constexpr float editButtonWidth = 60.0f;
constexpr float schemeGap = 4.0f;
constexpr float swatchWidth = 24.0f;
constexpr float channelLabelWidth = 75.0f;
constexpr float textureTitleWidth = 130.0f;
constexpr float textureButtonWidth = 160.0f;

// The short names of the twelve theme channels, the captions of the colour rows.
constexpr std::array<const char*, 12> channelNames { "Source R", "Source G", "Source B", "Normal R", "Normal G", "Normal B",
                                                     "Target R", "Target G", "Target B", "Output R", "Output G", "Output B" };

// Turns a parameter index into its caption by its distance from sourceR, so the twelve channel
// parameters must be consecutive and in the order of channelNames. For example, sourceR + 4 gives
// "Normal G"; an index outside the twelve gives an empty caption.
const char* channelName (int floatIndex) noexcept
{
    const int i = floatIndex - FloatParam::sourceR;
    return i >= 0 && i < (int) channelNames.size() ? channelNames[(size_t) i] : "";
}

// A texture slot's widgets (registry keys) and its fields in the settings store.
struct TextureRow
{
    const char* title;
    const char* fileLabel;
    const char* browse;
    const char* close;
    const char* word; // in the tooltips
    // Pointers to members let the same code serve all four slots: applied to the locked settings,
    // they select that slot's own path and flag.
    juce::String LoudnessSettingsStore::Settings::*path;
    // Decides which button the row shows: Close when true, Browse when false.
    bool LoudnessSettingsStore::Settings::*external;
};

// Indexed by TextureSlot, so the order here must match that enum, from TEXTURE_PANEL to
// TEXTURE_BACKGROUND.
const std::array<TextureRow, 4> textureRows { {
    { "Panel texture", "panelTexture", "browsePanelFilename", "closePanelTexture", "panel",
      &LoudnessSettingsStore::Settings::panelFilename, &LoudnessSettingsStore::Settings::panelExternal },
    { "Meter texture", "meterTexture", "browseMeterFilename", "closeMeterTexture", "meter",
      &LoudnessSettingsStore::Settings::meterFilename, &LoudnessSettingsStore::Settings::meterExternal },
    { "Slider texture", "sliderTexture", "browseSliderFilename", "closeSliderTexture", "slider",
      &LoudnessSettingsStore::Settings::sliderFilename, &LoudnessSettingsStore::Settings::sliderExternal },
    { "Background texture", "backgroundTexture", "browseBackgroundFilename", "closeBackgroundTexture", "background",
      &LoudnessSettingsStore::Settings::backgroundFilename, &LoudnessSettingsStore::Settings::backgroundExternal },
} };

// Runs for every texture button on each layout, so it compares first and repaints only when the
// text has really changed.
void setCaption (juce::Button& button, const juce::String& text, const juce::String& tooltip)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
    if (button.getTooltip() != tooltip)
        button.setTooltip (tooltip);
}
} // namespace

void LoudnessGuiTab::updatePageTheme()
{
    // The engine is only tested for presence here; without it the page id and layout stay as they
    // were.
    if (getInterfaces().loudness == nullptr)
        return;

    setCurrentPageId (PAGE_THEME);
    const auto widgets = getMainPageWidgets();
    const auto& margin = getMargin (0);

    auto& root = startPageLayout (false);
    root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Colors")).withFlex (0.0f, 1.0f).withMinHeight (colorsMinHeight).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Textures")).withFlex (0.0f, 1.0f).withMinHeight (texturesMinHeight).withMargin (margin));
    // Gives the groups their bounds, which the two inner columns need further down.
    root.performLayout (getLocalBounds().toFloat());

    auto& colors = *flexBoxes.take();
    colors.flexDirection = juce::FlexBox::Direction::column;

    // The scheme and the manager's button; the button's click belongs to the
    // main page set, which opens the theme manager with it.
    auto& scheme = *flexBoxes.take();
    if (widgets.themes != nullptr)
        scheme.items.add (juce::FlexItem (*widgets.themes).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    scheme.items.add (juce::FlexItem (getButton ("<edit>", "theme")).withWidth (editButtonWidth).withHeight (rowHeight).withMargin (margin));
    colors.items.add (juce::FlexItem (scheme).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    colors.items.add (juce::FlexItem().withHeight (schemeGap).withMargin (margin));

    // The position in this list is also the index into widgets.colourPickers, so both must keep
    // the order source, normal, target, output.
    static constexpr std::array<int, 4> firstChannels { FloatParam::sourceR, FloatParam::normalR, FloatParam::targetR,
                                                        FloatParam::outputR };
    // A missing swatch drops its whole row, including the three channel sliders.
    for (size_t type = 0; type < firstChannels.size(); ++type)
        if (auto* swatch = widgets.colourPickers[type])
        {
            const int red = firstChannels[type];
            // Green and blue are taken as the two parameters right after red, which holds only
            // while each colour's channels are numbered consecutively.
            auto& row = getRowColorChannels (*swatch, red, red + 1, red + 2);
            colors.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
        }

    // Comes back filled but not yet laid out; that happens below, with the bounds of its group.
    auto& textures = getGroupTextures();

    colors.performLayout (getGroupContentBounds ("Colors", GROUP_LAYOUT_PRESET_ROWS));
    textures.performLayout (getGroupContentBounds ("Textures", GROUP_LAYOUT_PRESET_ROWS));

    setupVizRect();
}

// Builds one colour row: the swatch, then a caption and slider for each channel. The swatch and
// captions have fixed widths, 24 + 3 * 75 = 249 before margins, and the sliders share the rest.
// The row is returned without a layout; the column it is added to performs it.
juce::FlexBox& LoudnessGuiTab::getRowColorChannels (juce::Component& swatch, int red, int green, int blue)
{
    const auto& margin = getMargin (0);
    const auto& controlMargin = getMargin (2);

    auto& row = *flexBoxes.take();
    row.items.add (juce::FlexItem (swatch).withWidth (swatchWidth).withHeight (rowHeight).withMargin (margin));
    for (const int channel : { red, green, blue })
    {
        row.items.add (getFlexLabel (channelName (channel), channelLabelWidth).withHeight (rowHeight).withMargin (margin));
        // Without a slider the caption still stands, so the row keeps its three names.
        if (auto* slider = getFloatSlider (channel))
            row.items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (controlMargin));
    }
    return row;
}

// Builds the four texture rows from the settings store and returns their column for the caller to
// lay out. Since the rows hold no state of their own, a changed setting appears once this runs
// again.
juce::FlexBox& LoudnessGuiTab::getGroupTextures()
{
    const auto& margin = getMargin (0);

    auto& group = *flexBoxes.take();
    group.flexDirection = juce::FlexBox::Direction::column;

    for (size_t i = 0; i < textureRows.size(); ++i)
    {
        const auto& slot = textureRows[i];
        auto& row = *flexBoxes.take();

        // Both buttons are set up on every build, although only one of them is placed in the row.
        auto& browse = getButton (slot.browse);
        setCaption (browse, "Browse ...", juce::String ("Browse for ") + slot.word + " texture file, saved with user scope");
        // Assigning replaces the earlier handler, so repeated layouts do not stack up clicks. The
        // index is captured by value because the loop variable is gone when the click comes.
        browse.onClick = [this, i] { browseTexture ((TextureSlot) i); };

        auto& close = getButton (slot.close);
        setCaption (close, "Close", juce::String ("Close ") + slot.word + " texture file, saved with user scope");
        close.onClick = [this, i] { closeTexture ((TextureSlot) i); };

        // Filled under the lock and used after it, so no widget is touched while the store is
        // held.
        juce::String fileName;
        bool external = false;
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            // A reference into the locked settings, valid only inside this block; just the file's
            // name is copied out.
            const auto& path = (*settings).*slot.path;
            // Only an absolute path names a file; anything else shows as no file.
            if (juce::File::isAbsolutePath (path))
                fileName = juce::File (path).getFileName();
            // Read independently of the path: a slot flagged external whose path is not absolute
            // shows no name but still offers Close.
            external = (*settings).*slot.external;
        }
        // Filling the label from the store is not an edit by the user, so its listeners are not
        // told.
        getLabel (slot.fileLabel)->setText (fileName, juce::dontSendNotification);

        row.items.add (getFlexLabel (slot.title, textureTitleWidth).withHeight (rowHeight).withMargin (margin));
        row.items.add (juce::FlexItem (*getLabel (slot.fileLabel)).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
        row.items.add (juce::FlexItem (external ? close : browse).withWidth (textureButtonWidth).withHeight (rowHeight).withMargin (margin));

        group.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    }
    return group;
}

// Starts the choice of an image and returns at once; the store changes later, when the callback
// receives the chosen file.
void LoudnessGuiTab::browseTexture (TextureSlot slot)
{
    // The slot becomes an index into textureRows, so a value outside the enum's range must stop
    // here.
    if (slot < TEXTURE_PANEL || slot > TEXTURE_BACKGROUND)
        return;

    // The tab may be deleted while the chooser is open. The safe pointer then turns null and the
    // late answer is dropped.
    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    auto done = [safe, slot] (const juce::Array<juce::File>& chosen)
    {
        // An empty answer is a cancelled chooser: nothing changes.
        if (safe == nullptr || chosen.isEmpty())
            return;
        const auto& row = textureRows[(size_t) slot];
        {
            // Flag and path change under one lock, so a reader that takes the lock sees both or
            // neither. The block ends before the refresh below, because the rebuilt rows take this
            // lock themselves.
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            (*settings).*row.external = true;
            (*settings).*row.path = chosen.getFirst().getFullPathName();
        }
        // The background row shows the choice at the next layout.
        if (slot != TEXTURE_BACKGROUND)
            safe->refreshLayout();
    };

    // When set, this callback replaces the built-in chooser. It gets the same completion function,
    // so it should answer with the chosen files, or with an empty array for a cancel.
    if (imageFileRequest)
    {
        imageFileRequest (std::move (done));
        return;
    }

    const int chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // The completion function is copied into the callback, since the local one is gone by the time
    // the chooser answers.
    textureChooser.launchAsync ("Select an image file...", juce::File(), "*.jpg;*.jpeg;*.png;*.gif;*.bmp", chooserFlags,
                                [done] (const juce::FileChooser& chooser) { done (chooser.getResults()); });
}

// Clears the slot's flag and path at once, with no chooser involved. The next build of the row
// then shows an empty file name and Browse instead of Close; the image file itself is not touched.
void LoudnessGuiTab::closeTexture (TextureSlot slot)
{
    if (slot < TEXTURE_PANEL || slot > TEXTURE_BACKGROUND)
        return;

    const auto& row = textureRows[(size_t) slot];
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        (*settings).*row.external = false;
        (*settings).*row.path = juce::String();
    }
    // As after browsing, a background change waits for the next layout, while the other slots
    // refresh now, after the lock is released.
    if (slot != TEXTURE_BACKGROUND)
        refreshLayout();
}
