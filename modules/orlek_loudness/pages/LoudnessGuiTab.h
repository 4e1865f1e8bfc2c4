// The control tab: the base of the main page set (LoudnessGuiStandard) and of
// the preset manager's page. It owns the widget registry (through its
// component-manager base), the pool of flex boxes the page layouts reuse, the
// margins they share, and the few widgets the tab owns itself (logo, badge,
// output-type toggles). setup() creates and wires the control pages' widgets
// once per attachment of the main page set; setupVizRect() is the last step of
// every page layout that shows the visualisation and places the panel, its
// header row, the range row and the meter slots, then hands the remaining
// rectangle to the OpenGL visualisation and the editor's shaders.
//
// The widgets the main page set owns (parameter widgets, combo boxes, the
// velocity toggle, the visualisation) reach the tab through the virtual
// accessors below, which the main page set overrides; another page set leaves
// them empty and setup() then skips what it cannot reach.
//
// Message thread only.
#pragma once

#include "editor/LoudnessGuiComponentManager.h"
#include "measurement/LoudnessTypes.h"
#include "ui/FlexBoxCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>

class LoudnessAudioProcessor;
class LoudnessGuiRanges;
class LoudnessVisualizationComponent;

class LoudnessGuiTab : public LoudnessGuiComponentManager,
                       public juce::Timer
{
public:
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

    // The widgets of the main page set that the tab configures (setup) and
    // places (setupVizRect). Any of them may be null.
    struct MainPageWidgets
    {
        juce::ComboBox* bitsPerPixel = nullptr;   // "8-Bit Int" 1, "16-Bit Float" 2, "32-Bit Float" 3
        juce::ComboBox* uiScale = nullptr;        // ids 1 to 9: 70 % to 150 %
        juce::ComboBox* axisScale = nullptr;      // the same for the axis labels
        juce::ToggleButton* velocity = nullptr;   // velocity-sensitive knobs
        juce::ComboBox* targetRanges = nullptr;   // "Target ranges .." presets
        juce::ComboBox* visualRanges = nullptr;   // "Visual ranges .." presets
        juce::Button* analyzeAll = nullptr;       // registry button "analyzeAll"
        int* limiterTabIndex = nullptr;           // selected tab of the limiter bar
        LoudnessGuiRanges* ranges = nullptr;
        LoudnessVisualizationComponent* visualization = nullptr;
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

    // The processor is not read: the collaborators arrive with the interface set.
    // Starts the tab's 100 ms timer.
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
    // Layout helpers shared by the page builders.

    // Makes box a column holding only a copy of item, 22 px high with margin 0.
    void setupGroup (juce::FlexBox& box, const juce::FlexItem& item) const;

    // The registry group's bounds moved up by 6 px (size not below 0).
    juce::Rectangle<float> getGroupHeaderBounds (const std::string& group);

    // Appends the registry group as an item growing by grow (shrink 1, basis 0,
    // minimum height 52, no margin): how a page header is built.
    void appendGroupItem (juce::FlexBox& row, const std::string& group, float grow);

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

    // Margin preset 0 to 8 (anything else gives preset 0).
    const juce::FlexItem::Margin& getMargin (int preset) const noexcept;

    FlexBoxCache& getFlexBoxCache() noexcept { return flexBoxes; }

    int getCurrentPageId() const noexcept { return currentPageId; }
    void setCurrentPageId (int id) noexcept { currentPageId = id; }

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
    virtual juce::ToggleButton* getBoolToggle (int /*boolIndex*/) { return nullptr; }
    virtual MainPageWidgets getMainPageWidgets() { return {}; }

    // Lays the current page out again; the main page set's layout pass.
    virtual void refreshLayout() {}

    // The control pages' periodic synchronisation; nothing yet.
    void timerCallback() override {}

private:
    // The parameter's negation through the store's setter (click handlers).
    void toggleBool (int boolIndex);
    void setupOutputTypeToggles();
    void setupPictures();
    void setupPageLimiting (Loudness& engine, int* limiterTabIndex);
    void setupPageVisualization (const MainPageWidgets& widgets);
    void setupPageSettings (const MainPageWidgets& widgets);

    std::array<juce::FlexItem::Margin, numMargins> margins;
    FlexBoxCache flexBoxes { flexBoxCount };

    std::unique_ptr<juce::ImageComponent> logo;
    std::unique_ptr<juce::ImageComponent> badge;
    std::array<std::unique_ptr<juce::ToggleButton>, 3> outputTypeToggles;
    juce::Button* channelLinkButton = nullptr;
    juce::Button* timingButton = nullptr;

    int currentPageId = PAGE_NONE;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiTab)
};
