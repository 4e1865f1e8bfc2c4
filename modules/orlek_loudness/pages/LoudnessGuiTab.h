// The control tab: the base of the main page set (LoudnessGuiStandard) and of
// the preset manager's page. It owns the widget registry (through its
// component-manager base), the pool of flex boxes the page layouts reuse, the
// margins they share, and the few widgets the tab owns itself (logo, badge,
// output-type toggles, the update table). setup() creates and wires the control
// pages' widgets once per attachment of the main page set. The pages are not
// components: each layout pass the builder of the current page takes boxes from
// the pool, fills them with the registry's groups and widgets and lays them out
// on this component; setupVizRect() is the last step of every page that shows
// the visualisation. The files:
//   LoudnessGuiTab.cpp                  construction, shared helpers, setup()
//   LoudnessGuiTabLayout.cpp            page skeleton, group bounds, link row, logo, timer, row handlers
//   LoudnessGuiTabLevelerFeature.cpp    the Leveling page (LoudnessGuiTabLevelerFeature)
//   LoudnessGuiTabLoudness.cpp          the Loudness page
//   LoudnessGuiTabLimiter.cpp           the Limiter page
//   LoudnessGuiTabVisualization.cpp     the Visualization page
//   LoudnessGuiTabTheme.cpp             the Theme page, its colour rows and texture files
//   LoudnessGuiTabSettings.cpp          the Settings page
//   LoudnessGuiTabDocuments.cpp         the Update and About pages (no visualisation)
//   LoudnessGuiTabMenus.cpp             the popup menus and slider popups
//   LoudnessGuiTabUpdateTable.cpp       the update table's model
//   LoudnessGuiTabVizRect.cpp           the visualisation rectangle
//   LoudnessARATargetSelectors.cpp      the plug-in's ARA side: strip, selectors, periodic sync
//   LoudnessARACommitRow.cpp            the Leveling page's ARA commit row
//
// In the plug-in edition, while the processor is bound to ARA, the tab also
// follows the processor's ARA document (its target lists) and the host's view
// selection, owns the stack chip strip and one target selector per level, and
// its timer polls the attached target's freeze and task state.
//
// The widgets the main page set owns (parameter widgets, combo boxes, tab bars,
// the velocity toggle, the visualisation) reach the tab through the virtual
// accessors below, which the main page set overrides; another page set leaves
// them empty and the builders skip what they cannot reach.
//
// Message thread only.
#pragma once

#include "ara/ARARenderers.h"
#include "ara/LoudnessARADocumentListener.h"
#include "ara/LoudnessARAStackChipComponent.h"
#include "ara/LoudnessARATypes.h"
#include "editor/LoudnessGuiComponentManager.h"
#include "measurement/LoudnessTypes.h"
#include "pages/LoudnessGuiTabLevelerFeature.h"
#include "ui/FlexBoxCache.h"
#include "ui/PluginFileChooser.h"
#include "ui/PluginLink.h"
#include "update/PluginUpdateChecker.h"
#include "update/PluginUpdateStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LoudnessARATarget;
class LoudnessAudioProcessor;
class LoudnessGuiRanges;
class LoudnessVisualizationComponent;

// The leveler is the tab's one optional feature that both deliverables build in.
class LoudnessGuiTab : public LoudnessGuiComponentManager,
                       public PluginOptionalBase<LoudnessGuiTabLevelerFeature, true>,
                       public LoudnessARADocumentListener,
                       public ara::ARAEditorView::Listener,
                       public juce::Timer,
                       public juce::TableListBoxModel
{
public:
    // The feature base's isEnabled flag would hide the component's.
    using juce::Component::isEnabled;

    // Which page the last layout built: written by the page builders.
    enum PageId : int
    {
        PAGE_NONE = 0,
        PAGE_LEVELING = 2,
        PAGE_LOUDNESS = 10,
        PAGE_LIMITER = 11,
        PAGE_VISUALIZATION = 12,
        PAGE_THEME = 13,
        PAGE_SETTINGS = 14,
        PAGE_UPDATE = 15,
        PAGE_ABOUT = 16
    };

    // Where a group's content lies inside its frame: the content starts the top
    // offset below the frame's top and may run the extra height below its bottom.
    enum GroupLayoutPreset : int
    {
        GROUP_LAYOUT_PRESET_ROW = 0,      // 16, 8: single-row groups of the Leveling page
        GROUP_LAYOUT_PRESET_ROWS = 1,     // 16, 16: multi-row groups
        GROUP_LAYOUT_PRESET_SPACED = 2,   // 20, 12: the "Limiter" page's group
        GROUP_LAYOUT_PRESET_DOCUMENT = 3  // 16, 0: the "Update" and "About" groups
    };

    // Column ids of the update table.
    enum UpdateColumn : int
    {
        UPDATE_COLUMN_PRODUCT = 1,
        UPDATE_COLUMN_CURRENT_VERSION = 2,
        UPDATE_COLUMN_LATEST_VERSION = 3,
        UPDATE_COLUMN_DOWNLOAD = 4
    };

    // The update table; it lets go of its model before it goes.
    class UpdateTable : public juce::TableListBox
    {
    public:
        using juce::TableListBox::TableListBox;
        ~UpdateTable() override;
    };

    // The widgets of the main page set that the tab configures (setup) and
    // places (the page builders, setupVizRect). Any of them may be null.
    struct MainPageWidgets
    {
        juce::ComboBox* bitsPerPixel = nullptr;   // "8-Bit Int" 1, "16-Bit Float" 2, "32-Bit Float" 3
        juce::ComboBox* uiScale = nullptr;        // ids 1 to 9: 70 % to 150 %
        juce::ComboBox* axisScale = nullptr;      // the same for the axis labels
        juce::ToggleButton* velocity = nullptr;   // velocity-sensitive knobs
        juce::ComboBox* targetRanges = nullptr;   // "Target ranges .." presets
        juce::ComboBox* visualRanges = nullptr;   // "Visual ranges .." presets
        juce::Button* analyzeAll = nullptr;       // registry button "analyzeAll"
        std::vector<juce::Button*> fileRow;       // the audio file's buttons, left in the visualisation header
        int* limiterTabIndex = nullptr;           // selected tab of the limiter bar
        LoudnessGuiRanges* ranges = nullptr;
        LoudnessVisualizationComponent* visualization = nullptr;

        juce::TabbedComponent* mainTabs = nullptr;       // the eight pages, along the top
        juce::TabbedComponent* levelerTabs = nullptr;    // the leveler's pages, along the left
        juce::TabbedComponent* ballisticsTabs = nullptr; // "COMP" and "GATE"
        int levelerTabIndex = 0;                         // position in getLevelerTabPages()
        juce::Button* presetBrowser = nullptr;           // "Presets ..."
        juce::Button* presetManager = nullptr;           // "<edit>" of the presets

        juce::ComboBox* themes = nullptr;                // the colour schemes
        juce::Button* apply = nullptr;                   // the staged settings' Apply
        juce::Button* discard = nullptr;                 // and Discard
        std::array<juce::Button*, 4> colourPickers {};   // by MeasurementType
    };

    // The limiter's order of the six loudness types; a type's position is its
    // limiter tab index.
    static constexpr std::array<LoudnessAlgorithmType, LOUDNESS_ALGORITHM_COUNT> EnumLoudnessAlgorithmTypesLimiter {
        LOUDNESS_ALGORITHM_INTEGRATED, LOUDNESS_ALGORITHM_SHORT_TERM, LOUDNESS_ALGORITHM_MOMENTARY,
        LOUDNESS_ALGORITHM_RMS,        LOUDNESS_ALGORITHM_PEAK,       LOUDNESS_ALGORITHM_TRUE_PEAK
    };

    static constexpr int numMargins = 9;
    static constexpr size_t flexBoxCount = 1024;
    static constexpr float rowHeight = 22.0f;

    // The maker's home page and the product documentation, shown by the link
    // row and used by the Update page's failure row.
    static constexpr const char* homePageAddress = "https://orlek.example";
    static constexpr const char* documentationAddress = "https://orlek.example/gainwright/docs";

    // The collaborators arrive with the interface set; the processor is kept
    // for its ARA side. Starts the tab's 100 ms timer and, when the processor
    // has an ARA document, joins the document's listeners.
    explicit LoudnessGuiTab (LoudnessAudioProcessor& processor);
    ~LoudnessGuiTab() override;

    //==============================================================================
    // Creates the control pages' widgets (replacing the tab-owned ones of an
    // earlier call) and wires them and the main page set's widgets. Runs once per
    // attachment of the main page set, after the interface set arrived; does
    // nothing without an engine.
    void setup();

    // Lays out the visualisation panel inside the registry's "Visualization"
    // group (header row on the group's top edge, range row, meter slots) and
    // hands the rest to the visualisation and the editor's "center" and "hud"
    // values ("hud" written only when it changed). Must run inside a layout
    // pass (it takes boxes from the pool).
    void setupVizRect();

    // The visualisation's rectangle (component pixels) as the editor's "hud"
    // (scaled to render pixels, written only when it changed) and "center".
    // What setupVizRect ends with, and what the full view uses directly.
    void publishVisualizationRect (juce::Rectangle<float> area);

    //==============================================================================
    // Page skeleton and layout helpers shared by the page builders.

    // Starts a page: a column holding the main tab bar (27 px), an 8 px gap and,
    // with withIORow (the Leveling page), the row of the "Presets", "Timing" and
    // "Output type" groups and another 8 px gap. The caller appends its groups.
    juce::FlexBox& startPageLayout (bool withIORow);

    // Where the content of the registry group name goes for the preset: x + 8,
    // y + top offset, the width less 16 and the height less the top offset plus
    // the extra height (sizes not below 0).
    juce::Rectangle<float> getGroupContentBounds (const char* groupName, GroupLayoutPreset preset);

    // The link row of the Update and About pages: the maker's home page at the
    // left, the documentation at the right, 25 px in from both ends.
    juce::FlexBox& getRowHyperlinks();

    // Gives the logo component the logo picture.
    void updateOrlek();

    // Makes box a column holding only a copy of item, 22 px high with margin 0.
    void setupGroup (juce::FlexBox& box, const juce::FlexItem& item) const;

    // The registry group's bounds moved up by 6 px (size not below 0).
    juce::Rectangle<float> getGroupHeaderBounds (const std::string& group);

    // Appends the registry group as an item growing by grow (shrink 1, basis 0,
    // minimum height 52, no margin): how a page header is built.
    void appendGroupItem (juce::FlexBox& row, const std::string& group, float grow);

    // The page builders of this file set (the Leveling page's is the leveler
    // feature's updatePageLeveler). Each sets the page id, lays its page out on
    // this component and ends with setupVizRect.
    void updatePageLoudness();
    void updatePageLimiter();
    void updatePageVisualization();
    void updatePageTheme();
    void updatePageSettings();
    void updatePageUpdate();
    void updatePageAbout();

    //==============================================================================
    // Rows and groups of the Theme, Update and About pages.

    // A theme colour's row: the swatch (24 px), then for red, green and blue
    // the channel's label (75 px) and its slider, growing.
    juce::FlexBox& getRowColorChannels (juce::Component& swatch, int red, int green, int blue);

    // The "Textures" content: one row per texture slot (panel, meter, slider,
    // background) with its title, file name and Browse or Close.
    juce::FlexBox& getGroupTextures();

    // The texture slots in row order.
    enum TextureSlot : int
    {
        TEXTURE_PANEL = 0,
        TEXTURE_METER = 1,
        TEXTURE_SLIDER = 2,
        TEXTURE_BACKGROUND = 3
    };

    // Browse: asks for an image file and, unless cancelled, makes it the
    // slot's external texture. Close: drops the slot's file. Both store the
    // choice in the user's settings; the panel, meter and slider rows lay the
    // page out again at once, the background row at the next layout.
    void browseTexture (TextureSlot slot);
    void closeTexture (TextureSlot slot);

    // How a texture file is asked for: done receives the chosen files, none
    // when the user cancelled. By default the platform's asynchronous chooser;
    // tests put their own answer in its place.
    using ImageFileRequest = std::function<void (std::function<void (const juce::Array<juce::File>&)> done)>;
    void setImageFileRequest (ImageFileRequest request) { imageFileRequest = std::move (request); }

    // The About page's content column: the description, then the logo (and in
    // the application the badge) between growing spacers.
    juce::FlexBox& getGroupAbout();

    // The Update and About pages show no visualisation: no panel, no meters,
    // and the editor's rectangle and centre at zero.
    void clearVisualization();

    // The "Check for updates .." button's click: runs the launcher (without
    // one the check fails at once) and then shows its outcome.
    void runUpdateCheck();
    void setUpdateCheckLauncher (PluginUpdateCheckLauncher launcher) { updateCheckLauncher = std::move (launcher); }

    // The rows of a finished check: the products found when it is done, else
    // the one row "update check failed", "-", the home page. The table follows.
    void applyUpdateStatus (const PluginUpdateStatus& status);

    //==============================================================================
    // Widgets and handlers the Leveling page and the timer share.

    // Text "Lock" while learning, "Reset" with a stored compensation of at
    // least 0.01 dB in size, else "Learn"; tooltip, drawing properties and the
    // click that locks, resets or starts learning.
    void syncCompensationActionButton (juce::TextButton& button);

    // The contour and limiter-mode buttons: a press remembers whether it was a
    // popup-menu press; the click then steps the parameter back or forth.
    void handleContourPress (juce::Button& button);
    void handleContourClick (juce::Button& button);
    void handleLimiterModePress (juce::Button& button);
    void handleLimiterModeClick (juce::Button& button);

    // The contour may change while no analysis results exist and the leveler
    // measures in LUFS (not with Traditional timing).
    bool isContourSelectable() const;

    // The buttons setup fetched once: fetching a registry button sets its
    // caption back to its key text, which these change (null before setup).
    juce::TextButton* getCompensationActionButton() const noexcept { return compensationActionButton; }
    juce::TextButton* getContourButton() const noexcept { return contourButton; }
    juce::TextButton* getLimiterModeButton() const noexcept { return limiterModeButton; }

    // The unit of a level and of a difference of the leveler's loudness type.
    juce::String getLevelerUnitSuffix() const;
    juce::String getLevelerDeltaSuffix() const;

    // Copies the host range of a float parameter into its slider (start, end at
    // least the start, interval; the slider's skew kept), only when it differs;
    // the slider then shows the engine's value again. False without a host
    // parameter or slider.
    bool applyHostRange (int floatIndex);

    //==============================================================================
    // Popup menus (LoudnessGuiTabMenus.cpp). Built from the current values each
    // time; the items act through the parameter store.

    juce::PopupMenu buildVisualizerPopupMenu();
    juce::PopupMenu buildSnapshotsPopupMenu();
    juce::PopupMenu buildDynamicsPopupMenu();

    void triggerVisualizerPopupMenu (juce::Component* component);
    void triggerSnapshotsPopupMenu();
    void triggerDynamicsPopupMenu (juce::Component* component);

    // A label and the parameter's slider, with the host range and the leveler's
    // unit, shown at the anchor.
    void showLoudnessSliderPopup (int floatIndex, juce::Component* anchor);

    // The guard settings (by "guardMode": the tail and transient percentiles,
    // the tail suppression and the guard window) and the correction range
    // popups. The build lends the menu the labels and sliders it lists in lent.
    juce::PopupMenu buildGuardSettingsPopupMenu (std::vector<juce::Component*>& lent);
    void showGuardSettingsPopup (juce::Component* anchor);
    void showRangePopup (juce::Component* anchor);

    // Puts the labels and sliders a popup was lent back on this component, out
    // of sight until the next layout places them.
    void returnFromPopup (const std::vector<juce::Component*>& components);

    // Targeted at the component and parented to its nearest control-tab
    // ancestor (else its parent, else this tab); without one, at the mouse.
    juce::PopupMenu::Options getPopupMenuOptions (juce::Component* component) const;

    // Shows the menu asynchronously in the normal look; done (may be empty)
    // runs with the result when it closes.
    void showPopupMenu (juce::PopupMenu& menu, juce::Component* component, std::function<void (int)> done = {});

    //==============================================================================
    // The update table's model (LoudnessGuiTabUpdateTable.cpp).

    juce::String getTableColumnText (const PluginUpdateProject& project, UpdateColumn column) const;
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    void sortOrderChanged (int columnId, bool forwards) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;

    std::vector<PluginUpdateProject>& getUpdateProjects() noexcept { return updateProjects; }
    std::unique_ptr<UpdateTable>& getUpdateTable() noexcept { return updateTable; }

    // The components besides the main page set's tree whose look the layout
    // refreshes: the update table, the logo and the badge (any may be null).
    std::array<juce::Component*, 3> getLookAndFeelRefreshComponents() const noexcept;

    //==============================================================================
    // Syntactic helpers.

    // Margin preset 0 to 8 (anything else gives preset 0).
    const juce::FlexItem::Margin& getMargin (int preset) const noexcept;

    // The button's glyph: "<link>" / "<link_off>", "<sync>" / "<sync_disabled>";
    // it repaints only when the text changes.
    static void syncChannelLinkButtonIcon (juce::Button& button, bool linked);
    static void syncThresholdLinkButtonIcon (juce::Button& button, bool linked);

    // "Orlek Gainwright v6.1.6".
    static const std::string& getAboutDesc();

    // " dBFS" for RMS and peak, " dBTP" for true peak, " LUFS" otherwise; the
    // difference suffix " dB" for RMS, true peak and peak, " LU" otherwise.
    static const char* getUnitSuffix (LoudnessWindowType type) noexcept;
    static const char* getDeltaSuffix (LoudnessWindowType type) noexcept;

    // A toggle as wide as its text in the display font at 13, plus 36.
    float getToggleWidth (const juce::Button& toggle);

    FlexBoxCache& getFlexBoxCache() noexcept { return flexBoxes; }

    int getCurrentPageId() const noexcept { return currentPageId; }
    void setCurrentPageId (int id) noexcept { currentPageId = id; }

    // Plug-in edition: whether the attached ARA target was shown frozen when
    // the interface was last laid out. The layout writes it; the periodic ARA
    // sync, the commit row and LoudnessGui read it.
    bool shownFrozenAtLayout = false;

    // What setup made: the toggle of an output type (0 Normal, 1 Bypass,
    // 2 Delta), the logo, the badge and the two global buttons (null before setup).
    juce::ToggleButton* getOutputTypeToggle (int outputType) const noexcept;
    juce::ImageComponent* getLogo() const noexcept { return logo.get(); }
    juce::ImageComponent* getBadge() const noexcept { return badge.get(); }
    juce::Button* getChannelLinkButton() const noexcept { return channelLinkButton; }
    juce::Button* getTimingButton() const noexcept { return timingButton; }

    //==============================================================================
    // What the main page set lends the tab; empty here.

    virtual juce::Slider* getFloatSlider (int /*floatIndex*/) { return nullptr; }
    virtual juce::ComboBox* getIntComboBox (int /*intIndex*/) { return nullptr; }
    virtual juce::ToggleButton* getBoolToggle (int /*boolIndex*/) { return nullptr; }
    virtual MainPageWidgets getMainPageWidgets() { return {}; }

    // The leveler bar's pages (LoudnessGuiStandard::LevelerPage numbers); none here.
    virtual std::vector<int> getLevelerTabPages() const { return {}; }

    // Lays the current page out again; the main page set's layout pass.
    virtual void refreshLayout() {}

    // Every 100 ms: the ARA sync (updateARAFreezeState), then, on the Leveling
    // page, the compensation slider's text, the action button (which follow
    // the learn state) and the ARA commit row.
    void timerCallback() override;

    //==============================================================================
    // The plug-in's ARA side (LoudnessARATargetSelectors.cpp). Every call on
    // the message thread; without a binding at setup the tab has no strip and
    // no selectors and these leave out whatever touches them.

    // The document rebuilt its target lists: refills the three selectors,
    // revalidates the remembered targets, shows them and updates the commit row.
    void araTargetsChanged() override;
    // The document is going: the tab no longer touches it.
    void araDocumentWillBeDestroyed() override;
    // The host's selection changed: the remembered targets follow it.
    void onNewSelection (const ara::ViewSelection& selection) override;

    // Shows each level's remembered target in its selector, then updates the strip.
    void updateARATargetSelectors();
    // The selected item's text (after its section header and " :: ", if any),
    // or "Select target for ARA processing" with nothing selected.
    static void updateARATargetTooltip (juce::ComboBox& selector);
    // Appends the items of a level: id = list position + 1; clips grouped
    // under their track's name with the track's entry labels.
    void addARATargetItems (juce::ComboBox& selector, ARATargetMode mode);
    // Why leveling cannot start on target (of the current level, may be
    // null); empty when it can.
    juce::String getARAStartBlockedTooltip (LoudnessARATarget* target) const;
    // The periodic sync: reload of a frozen clip's result, relayout requests
    // when the observed state changed, the strip, and the running task's
    // button as the only control that takes clicks.
    void updateARAFreezeState();

    LoudnessAudioProcessor& getARAProcessor() const noexcept { return araProcessor; }
    LoudnessARAStackChipComponent* getStackChips() const noexcept { return stackChips.get(); }
    // The selector of a level; null without a binding at setup or for another mode.
    juce::ComboBox* getTargetSelector (ARATargetMode mode) const noexcept;

    // The commit row's buttons, "Start leveling" (id "araStart") and
    // "Freeze" (id "araFreeze"): fetched from the registry once, so their
    // changing captions are not reset by later fetches.
    juce::TextButton& getARAStartButton();
    juce::TextButton& getARAFreezeButton();

    // The text the sync last computed for the start-blocked explanation.
    const juce::String& getStartBlockedTooltip() const noexcept { return startBlockedTooltip; }

private:
    // The parameter's negation through the store's setter (click handlers).
    void toggleBool (int boolIndex);
    void setupOutputTypeToggles();
    void setupPictures();
    void setupPageLimiting (Loudness& engine, int* limiterTabIndex);
    void setupPageVisualization (const MainPageWidgets& widgets);
    void setupPageSettings (const MainPageWidgets& widgets);
    void setupLevelerButtons();

    // The snapshot file dialogs of the snapshots menu.
    void importSnapshot (MeasurementType type);
    void exportSnapshot (MeasurementType type);

    std::array<juce::FlexItem::Margin, numMargins> margins;
    FlexBoxCache flexBoxes { flexBoxCount };

    std::unique_ptr<juce::ImageComponent> logo;
    std::unique_ptr<juce::ImageComponent> badge;
    std::array<std::unique_ptr<juce::ToggleButton>, 3> outputTypeToggles;
    juce::Button* channelLinkButton = nullptr;
    juce::Button* timingButton = nullptr;
    juce::TextButton* compensationActionButton = nullptr;
    juce::TextButton* contourButton = nullptr;
    juce::TextButton* limiterModeButton = nullptr;

    std::vector<PluginUpdateProject> updateProjects;
    std::unique_ptr<UpdateTable> updateTable;
    // The table a build replaced: out of the interface at once, deleted at the
    // next build, since the layout pass that replaced it still holds its children.
    std::unique_ptr<UpdateTable> retiredUpdateTable;
    PluginFileChooser snapshotChooser;
    PluginFileChooser textureChooser;
    ImageFileRequest imageFileRequest;
    PluginUpdateCheckLauncher updateCheckLauncher;

    int currentPageId = PAGE_NONE;

    // The ARA side.
    void setupARAStrip();
    void setupARAViewSelection();
    void detachARA();
    void araTargetPicked();
    void requestARALayoutRefresh();

    LoudnessAudioProcessor& araProcessor;
    std::unique_ptr<LoudnessARAStackChipComponent::Levels> stackLevels; // the strip's view of the processor
    std::unique_ptr<LoudnessARAStackChipComponent> stackChips;
    std::array<std::unique_ptr<juce::ComboBox>, 3> targetSelectors; // by ARATargetMode
    juce::TextButton* araStartButton = nullptr;
    juce::TextButton* araFreezeButton = nullptr;
    bool frozenResultReady = false;
    bool taskRunning = false;
    juce::String startBlockedTooltip;
    bool documentListenerRegistered = false;
    bool viewListenerRegistered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiTab)
};

// Small setters that several of the page sources share. Each changes the
// component only when the value differs, so that a refresh that finds nothing
// new repaints nothing; a source names the ones it uses with a using-declaration.
namespace LoudnessGuiTabHelpers
{
inline void setSuffix (juce::Slider& slider, const juce::String& suffix)
{
    if (slider.getTextValueSuffix() != suffix)
        slider.setTextValueSuffix (suffix);
}

inline void setSuffix (juce::Slider* slider, const juce::String& suffix)
{
    if (slider != nullptr)
        setSuffix (*slider, suffix);
}

// As setSuffix, then shows the text again with the new suffix at once.
inline void setSuffixUpdatingText (juce::Slider* slider, const juce::String& suffix)
{
    if (slider != nullptr && slider->getTextValueSuffix() != suffix)
    {
        slider->setTextValueSuffix (suffix);
        slider->updateText();
    }
}

inline void enableIfChanged (juce::Component* component, bool enabled)
{
    if (component != nullptr && component->isEnabled() != enabled)
        component->setEnabled (enabled);
}
} // namespace LoudnessGuiTabHelpers
