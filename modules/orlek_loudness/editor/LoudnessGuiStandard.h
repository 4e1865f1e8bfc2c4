// The standard interface: the main page set of the editor. It holds one widget
// per parameter (LoudnessGuiComponents), the range sliders, the preset, theme
// and global-preset selectors, the five tab bars, the settings Apply/Discard
// pair, the colour-picker and registry buttons, and it owns the OpenGL
// visualisation behind them. LoudnessGui holds exactly one and attaches it to the
// editor, which makes managerAttached build everything.
//
// Threads. Parameter notifications arrive on any thread and only mark the
// changed index in a bit set under changedParamsMutex; the editor coalesces the
// refresh requests and runs refreshParameters or refreshLayout on the message
// thread, where every widget is touched. The files:
//   LoudnessGuiStandard.cpp          class, construction (managerAttached), teardown
//   LoudnessGuiStandardRefresh.cpp   notifications, refreshParameters, the enable rules, refreshLayout, mouse
//   LoudnessGuiStandardPresets.cpp   presets, themes and global presets
//   LoudnessGuiStandardStaging.cpp   the staged settings and Apply/Discard
//   LoudnessGuiStandardColourPickers.cpp  the theme colour pickers
//   LoudnessGuiStandardFiles.cpp     the audio file's row: open, play, stop, optimise, export, close
//   LoudnessGuiStandardARA.cpp       the plug-in's ARA page, frozen view and questions
#pragma once

#include "editor/LoudnessGuiComponents.h"
#include "engine/LoudnessListener.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresets.h"

#include "pages/LoudnessGuiRanges.h"
#include "pages/LoudnessGuiTab.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessARATarget;
class LoudnessAudioProcessor;
class LoudnessPresetBrowser;
class LoudnessPresetManagerHolder;

class LoudnessGuiStandard : public LoudnessGuiTab,
                            public LoudnessListener,
                            public PluginParamsListener,
                            public juce::ChangeListener,
                            public juce::KeyListener
{
public:
    //==============================================================================
    // The tab bars carry no content: a selection only stores its index and lays
    // the page out again (refreshLayout). Index -1 is ignored.
    class TabBar : public juce::TabbedComponent
    {
    public:
        TabBar (LoudnessGuiStandard& owner, int& index, juce::TabbedButtonBar::Orientation orientation);
        void currentTabChanged (int newIndex, const juce::String& name) override;

    private:
        LoudnessGuiStandard& owner;
        int& indexMember;
    };

    // The five bars differ only in the index member they write.
    using TabbedComponentMain = TabBar;
    using TabbedComponentLimiter = TabBar;
    using TabbedComponentGate = TabBar;
    using TabbedComponentLeveler = TabBar;
    using TabbedComponentLevelerBallistics = TabBar;

    // Leveler pages, by number; the leveler bar shows a list of them.
    enum LevelerPage : int
    {
        LEVELER_PAGE_TARGET = 0,
        LEVELER_PAGE_ATTACK_RELEASE = 1,
        LEVELER_PAGE_LOOKAHEAD = 2,
        LEVELER_PAGE_SIDECHAIN = 3,
        LEVELER_PAGE_LOW_LEVEL = 4
    };

    // The top of the window that the top-level strip occupies; with no page to
    // lay the control tab out, the visualisation panel fills the rest.
    static constexpr int stripHeight = 28;

    explicit LoudnessGuiStandard (LoudnessAudioProcessor& processor);
    ~LoudnessGuiStandard() override;

    //==============================================================================
    // Interface-manager protocol (message thread).

    void interfacesChanging() override;
    void interfacesChanged() override;
    // Builds every widget, wires every callback and starts the visualisation;
    // again after a detach, replacing the owned widgets.
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

    //==============================================================================
    // Engine and parameter notifications (any thread): they only mark indices.

    void optimizationStateChanged (OptimizationState oldState, OptimizationState newState) override;
    void playbackStateChanged (PlaybackState oldState, PlaybackState newState) override;
    void floatChanged (int index, float oldValue, float newValue, bool silent) override;
    void intChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override;

    //==============================================================================
    // Refreshes (message thread).

    // 1 a layout refresh, 0 a parameter refresh, anything else nothing.
    void handleCommandMessage (int command) override;

    // Pushes the marked parameters into their widgets with the enable rules,
    // applies the stored tab indices, then matches or loads presets, themes and
    // global presets (in the plug-in edition a load that would discard the
    // shown analysis asks first), then the ARA commit row. Nothing before
    // construction has finished.
    void refreshParameters();

    // refreshParameters, then parks every widget but the visualisation and lets
    // the current page place what it shows; full view and mini mode show the
    // visualisation alone. In the plug-in edition an unbound processor shows
    // the ARA page instead of any page, and a frozen attached target the
    // frozen view.
    void refreshLayout() override;

    // Gives the visualisation the whole interface, or takes it back, and lays out
    // again; the refresh commands take the top-right strip away or bring it back.
    void setVisualizationOnly (bool only);

    // One parameter into its widgets (construction calls them for every index).
    void setFloatInternal (int index, float value);
    void setIntInternal (int index, int value);
    void setBoolInternal (int index, bool value);

    //==============================================================================
    // Component, mouse, keys, colour selectors (message thread).

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // Presets, themes and global presets (LoudnessGuiStandardPresets.cpp).

    void updateTheme (const std::string& name);
    void updateGlobalPresets (GlobalPresetType type);
    void reloadPresetsCombobox();
    void reloadThemesCombobox();
    void reloadGlobalPresetsComboboxes();
    // +1 the next, -1 the previous preset of the selector, wrapping; loads it.
    void stepPreset (int step);
    // Loads the preset of that id (its position in the list, from 1) through
    // the selector. The selector leaves a preset without a name out while the
    // others keep their positions as ids: nothing changes when it does not
    // hold the id.
    void selectPresetId (int id);
    void updatePresetLauncherText();
    void updatePresetBrowserBounds();
    void showPresetBrowser();

    // The preset (PRESET_TYPE_PRESETS) or theme manager window: opening replaces
    // the open window of that type, closing deletes it.
    void openPresetManager (PresetType type);
    void closePresetManager (PresetType type);
    LoudnessPresetManagerHolder* getPresetManager (PresetType type) const;

    // Where the preset browser's panel goes on an interface of width x height
    // with the launcher button at launcher: below it, else above it, kept 8 px
    // inside the edges.
    static juce::Rectangle<int> getPresetBrowserPanelBounds (int width, int height, juce::Rectangle<int> launcher);

    //==============================================================================
    // Settings staging (LoudnessGuiStandardStaging.cpp).

    // Whether any staged widget holds a value other than its parameter's; then
    // sets Discard and Apply enabled accordingly and lays out again.
    void checkSettingsChanges();
    // Closes the audio file, clears the analysis and writes every staged value.
    void applySettingsChanges();
    // Puts every staged widget back to its parameter's value.
    void discardSettingsChanges (juce::NotificationType notification);
    bool hasStagedChanges() const;

    //==============================================================================
    // Theme colour pickers (LoudnessGuiStandardColourPickers.cpp).

    // A click on the picker of a theme colour: a colour selector (no alpha) in
    // a call-out box at the button, reporting to changeListenerCallback. In dark
    // mode the user is first asked to leave it; OK keeps the colours on screen
    // as the theme, Cancel opens nothing.
    void showColourPicker (juce::Button& button, MeasurementType type, const char* selectorName);

    // The selector the last picker opened, while its call-out box is open.
    juce::ColourSelector* getOpenColourSelector() const noexcept { return openColourSelector.getComponent(); }

    //==============================================================================
    // The audio file's row (LoudnessGuiStandardFiles.cpp), in the application
    // only: the file of file mode, opened in the "Select an audio file" chooser
    // and loaded and analysed behind its progress window; played and stopped;
    // optimised and exported (a save dialog for one file, the batch dialog for
    // a list), each behind its progress window; closed; and the meters reset.

    // The buttons in the order the visualisation header shows them; empty in
    // the plug-in, whose files are the ARA side's.
    std::vector<juce::Button*> getFileRowButtons() const;

    // What the buttons do. Each acts on the processor's own file, and only
    // when the file's state allows it (a loaded file for all but opening).
    void openAudioFile();
    void playAudioFile();
    void stopAudioFile();
    void optimizeAudioFile();
    void exportAudioFile();
    void closeAudioFile();
    void resetMeters();

    // Enables the row's buttons after the file's state and whether it plays.
    void refreshFileButtons();

    //==============================================================================

    // The leveler bar's pages: with the sidechain page only where no standalone
    // application object exists, so the application always shows four.
    std::vector<int> getLevelerTabPages() const override;

    // The visualisation panel's area in this component when no page places it:
    // everything under the top-level strip.
    juce::Rectangle<int> getUnplacedVisualizationBounds() const;

    // What the control tab reaches of this page set.
    juce::Slider* getFloatSlider (int floatIndex) override;
    juce::ComboBox* getIntComboBox (int intIndex) override;
    juce::ToggleButton* getBoolToggle (int boolIndex) override;
    MainPageWidgets getMainPageWidgets() override;

    // Counts for the tests and benchmarks: refreshes run, widgets set, and the
    // widgets a layout pass left elsewhere than it found them.
    struct Counts
    {
        int parameterRefreshes = 0;
        int layoutRefreshes = 0;
        int widgetUpdates = 0;
        int layoutMoves = 0;
    };
    const Counts& getCounts() const noexcept { return counts; }

    //==============================================================================
    // Members, in declaration order. The page code reads them.

    LoudnessGuiComponents m_components;
    LoudnessGuiRanges m_ranges { *this }; // makes the range sliders, children of this component
    std::unique_ptr<juce::TooltipWindow> m_tooltipWindow;
    std::unique_ptr<LoudnessVisualizationComponent> m_visualization;

    bool m_attached = false;
    int m_mainTabIndex = 0;
    int m_limiterTabIndex = 0;
    int m_gateTabIndex = 0;
    int m_levelerTabIndex = 0;
    int m_ballisticsTabIndex = 0;
    bool m_visualizationOnly = false;
    int m_matchedPresetId = 0;
    int m_matchedThemeId = 0;
    std::array<int, GLOBAL_PRESET_TYPE_COUNT> m_matchedGlobalPresetIds {};

    std::unique_ptr<TabBar> m_mainTabs, m_limiterTabs, m_gateTabs, m_levelerTabs, m_ballisticsTabs;

    std::mutex m_changedParamsMutex;
    std::bitset<FloatParam::count> m_changedFloats;
    std::bitset<IntParam::count> m_changedInts;
    std::bitset<BoolParam::count> m_changedBools;

    std::unique_ptr<juce::ComboBox> m_presetComboBox, m_themeComboBox, m_bitsPerPixelComboBox;
    std::array<std::unique_ptr<juce::ComboBox>, GLOBAL_PRESET_TYPE_COUNT> m_globalPresetComboBoxes;
    std::unique_ptr<juce::ComboBox> m_scaleFactorComboBox, m_axisScaleFactorComboBox;
    std::unique_ptr<juce::ToggleButton> m_velocityToggle;

    bool m_presetSelectionChanged = false;
    bool m_themeSelectionChanged = false;
    std::array<bool, GLOBAL_PRESET_TYPE_COUNT> m_globalPresetSelectionChanged {};

    std::unique_ptr<juce::TextButton> m_applyButton, m_discardButton;
    std::unique_ptr<juce::TextButton> m_sourceColorPicker, m_normalColorPicker, m_targetColorPicker, m_outputColorPicker;

    // The preset browser (a hidden child over the whole interface) and the
    // preset and theme manager windows, one slot per PresetType.
    std::unique_ptr<LoudnessPresetBrowser> m_presetBrowser;
    std::array<std::unique_ptr<LoudnessPresetManagerHolder>, 2> m_presetManagers;

    // Registry buttons; the registry owns them.
    juce::Button* m_presetBrowserButton = nullptr;
    juce::Button* m_presetManagerButton = nullptr;
    juce::Button* m_playButton = nullptr;
    juce::Button* m_stopButton = nullptr;
    juce::Button* m_openFileButton = nullptr;
    juce::Button* m_closeFileButton = nullptr;
    juce::Button* m_resetMetersButton = nullptr;
    juce::Button* m_analyzeAllButton = nullptr;
    juce::Button* m_optimizeButton = nullptr;
    juce::Button* m_exportButton = nullptr;

private:
    // The staged settings: latency-deferred parameters with a host parameter.
    struct StagedSettings
    {
        std::vector<int> floats, ints, bools;
    };

    void createComboBoxes();
    void createButtons();
    void createTabBars();
    void fetchRegistryButtons();
    void applyRangeSliderRanges();
    void applyLookAndFeels();
    void setupParameterWidgets();
    void installStagingCallbacks();
    void createVisualization();
    void cleanupButtons();
    void setupFileButtons();

    // The look-and-feel of a MeasurementType slot of the interface set's manager.
    void applySlot (juce::Component* component, int slot);

    // A layout change to every engine listener (the processor asks the editor
    // for a layout refresh).
    void notifyLayoutChanged();
    void notifyParametersChanged();

    // Sets a widget's enablement only when it differs, so an unchanged refresh repaints nothing.
    static void setEnabledIfChanged (juce::Component* component, bool enabled);

    // The preset and theme steps of refreshParameters.
    void updatePresetStep();
    void updateThemeStep();

    // A refresh shortly, when a match found the processor's state held by
    // another thread; at most one is pending at a time.
    void refreshAgainSoon();
    bool busyStateRetryPending = false;

    void computeGroupDividers();

    // The visualisation's drawing rectangle, handed to the panel and the editor.
    void placeVisualization (juce::Rectangle<float> area);

    //==============================================================================
    // The plug-in edition's ARA side of the layout (LoudnessGuiStandardARA.cpp).

    // Records whether the attached ARA target is shown frozen; a change asks
    // the editor for one more layout, in which LoudnessGui shows or hides its
    // strip labels and slot buttons.
    void trackARAFrozenState();

    // The plug-in edition while the host has not bound ARA.
    bool showsARANotBoundPage() const;
    // "This plug-in requires ARA 2 support." over the whole interface; the panel draws nothing.
    void layOutARANotBoundPage();
    // The visualisation over the ARA commit row, nothing else.
    void layOutFrozenView();

    // The target whose engine the interface shows, when the processor is bound; else null.
    LoudnessARATarget* getAttachedARATarget() const;

    // The plug-in edition's preset load: asks first when the preset would
    // discard the analysis of what is shown (unless just confirmed or the
    // user resets on every load); true when it asked instead of loading.
    bool askBeforePresetLoad (int id, const juce::var& preset);

    // The "Settings apply" click: in the plug-in edition asks first when a
    // started ARA target would lose its leveling.
    void applySettingsClicked();

    // The ARA commit row's texts and enablement, where the control tab has the row.
    void refreshARACommitRow();

    // The staged values into the engine (what Apply writes).
    void writeStagedSettings (Loudness& engine);

    // The preset the user has just confirmed in "Load preset?": taken by the
    // very next preset load, whichever preset that is.
    juce::String confirmedPresetName;
    int confirmedPresetId = 0;

    // Advanced each time the interface is handed another engine: an answer to
    // a question asked about one engine (or one ARA target) is void for the
    // next, even when a new one takes the freed one's address.
    std::uint64_t engineGeneration = 0;
    const Loudness* generationEngine = nullptr;


    StagedSettings stagedSettings;

    // Opens the selector of a picker (after the dark-mode question, if any).
    void openColourSelectorFor (juce::Button& button, MeasurementType type, const char* selectorName);
    juce::Component::SafePointer<juce::ColourSelector> openColourSelector;

    // Set by a latency setting's change on any thread; the next parameter
    // refresh discards the staged edits on the message thread.
    std::atomic<bool> discardPending { false };

    Counts counts;

    // The children's bounds when a layout pass began (storage kept between passes).
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> layoutBoundsBefore;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiStandard)
};
