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
#pragma once

#include "editor/LoudnessGuiComponents.h"
#include "engine/LoudnessListener.h"
#include "settings/LoudnessGlobals.h"

#include "pages/LoudnessGuiRanges.h"
#include "pages/LoudnessGuiTab.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessAudioProcessor;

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
    // global presets. Nothing before construction has finished.
    void refreshParameters();

    // refreshParameters, then parks every widget but the visualisation and lets
    // the current page place what it shows; full view and mini mode show the
    // visualisation alone.
    void refreshLayout() override;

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
    // +1 the next, -1 the previous preset, wrapping; loads it.
    void stepPreset (int step);
    void updatePresetLauncherText();
    void updatePresetBrowserBounds();
    void showPresetBrowser();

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

    // The leveler bar's pages: with the sidechain page only where no standalone
    // application object exists, so the application always shows four.
    std::vector<int> getLevelerTabPages() const;

    // The visualisation panel's area in this component when no page places it:
    // everything under the top-level strip.
    juce::Rectangle<int> getUnplacedVisualizationBounds() const;

    // What the control tab reaches of this page set.
    juce::Slider* getFloatSlider (int floatIndex) override;
    juce::ToggleButton* getBoolToggle (int boolIndex) override;
    MainPageWidgets getMainPageWidgets() override;

    // Counts for the tests and benchmarks: refreshes run, widgets set, and the
    // moves of widgets into or out of sight by the layout.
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

    // Registry buttons; the registry owns them.
    juce::Button* m_presetBrowserButton = nullptr;
    juce::Button* m_presetManagerButton = nullptr;
    juce::Button* m_playButton = nullptr;
    juce::Button* m_stopButton = nullptr;
    juce::Button* m_openFileButton = nullptr;
    juce::Button* m_closeFileButton = nullptr;
    juce::Button* m_resetMetersButton = nullptr;
    juce::Button* m_analyzeAllButton = nullptr;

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

    void computeGroupDividers();


    StagedSettings stagedSettings;

    // Set by a latency setting's change on any thread; the next parameter
    // refresh discards the staged edits on the message thread.
    std::atomic<bool> discardPending { false };

    Counts counts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiStandard)
};
