// The Leveling page, built from scratch on every layout pass while it is the
// current page: the skeleton with the preset, timing and output-type row; the
// leveler tab bar at the left beside a column of the selected leveler tab's
// groups and its footer; the visualisation above the compensation, guard mode,
// contour and limiter-mode row. Every group's content is laid out whichever
// tab is selected, so the content of a group the page does not place stays
// out of sight with it.
#include "pages/LoudnessGuiTabLevelerFeature.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "look/PluginStyleProperties.h"
#include "pages/LoudnessGuiTab.h"
#include "processor/LoudnessAudioProcessor.h"

namespace
{
using Margin = juce::FlexItem::Margin;

// Taken from the page class, so the rows built here keep the same height as the rows
// LoudnessGuiTab defines.
constexpr float levelerRowHeight = LoudnessGuiTab::rowHeight;
constexpr float levelerButtonWidth = 60.0f;
// A lower limit, not a fixed size: the groups in the left column grow from here and share the
// spare height equally.
constexpr float groupMinHeight = 117.0f;
constexpr float rowGroupMinHeight = 52.0f;
constexpr float levelerTabsWidth = 32.0f;
// Fixed, so widening the page gives the extra space to the visualisation column instead.
constexpr float leftColumnWidth = 209.0f;
constexpr float modeGroupWidth = 124.0f;
constexpr float timingBoxHeight = 117.0f;

// The groups of each leveler tab kind, top to bottom, and its footer group.
struct KindGroups
{
    // Caption of the kind's main group. It is read for kinds other than the target kind, which
    // adds its Loudness and Tolerance groups by name.
    const char* first;
    const char* footerTitle;
    // Looks the footer up together with its title. The same pair must be used when the footer is
    // placed and when its row is laid out, or the row would take its bounds from another group.
    const char* footerKey;
};

// Indexed directly by the leveler kind, so the order of the entries must follow the LEVELER_KIND
// values, starting with the target kind. A new kind needs an entry here, a case in buildFooter and
// a wider range in getLevelerKind.
constexpr std::array<KindGroups, 5> kindGroups { {
    { "Loudness", "Tolerance mode", "levelerTargetFooter" },
    { "Ballistics", "Response mode", "levelerBallisticsFooter" },
    { "Look-ahead", "Look-ahead mode", "levelerLookaheadFooter" },
    { "Sidechain threshold", "Sidechain mode", "levelerSidechainFooter" },
    { "Low-Level threshold", "Low-Level type", "levelerLowLevelFooter" },
} };

// The secondary groups carry the same captions as the primary ones, so these keys are what tells
// them apart in getGroup. Placement and content layout must use the same key.
constexpr const char* secondaryLoudnessKey = "levelerSecondaryLoudness";
constexpr const char* secondaryToleranceKey = "levelerSecondaryTolerance";

// An empty item that holds space in a row. Its width counts against the growing items beside it.
juce::FlexItem levelerGap (float width)
{
    return juce::FlexItem().withWidth (width).withHeight (levelerRowHeight);
}

juce::FlexItem columnGap (float height)
{
    return juce::FlexItem().withHeight (height);
}

juce::FlexItem levelerFixed (juce::Component& component, float width)
{
    return juce::FlexItem (component).withWidth (width).withHeight (levelerRowHeight);
}

// Takes a share of the width left over after the fixed items and gaps, in proportion to grow. The
// height stays that of a row.
juce::FlexItem growing (juce::Component& component, float grow = 1.0f)
{
    return juce::FlexItem (component).withFlex (grow, 1.0f).withHeight (levelerRowHeight);
}

// Accepts null so that the result of a widget lookup can be passed straight in. An unchanged state
// is skipped because this runs on every layout pass.
void setEnabled (juce::Component* component, bool enabled)
{
    if (component != nullptr && component->isEnabled() != enabled)
        component->setEnabled (enabled);
}

using LoudnessGuiTabHelpers::setSuffix;

void setTooltip (juce::SettableTooltipClient& client, const juce::String& text)
{
    if (client.getTooltip() != text)
        client.setTooltip (text);
}

void setLevelerCaption (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

// Stores a flag for the drawing code in the component's property set. A missing property counts as
// different from false, so the first call stores the flag even when it is false. Changing a
// property does not redraw a component by itself, hence the repaint, which is skipped when nothing
// changed.
void setLevelerProperty (juce::Component& component, const juce::Identifier& name, bool value)
{
    auto& properties = component.getProperties();
    const auto* stored = properties.getVarPointer (name);
    if (stored == nullptr || (bool) *stored != value)
    {
        properties.set (name, value);
        component.repaint();
    }
}

// Keeps "0123456789.-" of a typed text and reads the rest as a number.
double readDigits (const juce::String& text)
{
    // Units and signs such as a plus-minus prefix are dropped first: "-23.5 LUFS" becomes "-23.5"
    // and reads as -23.5. Text without digits reads as 0.
    return text.retainCharacters ("0123456789.-").getDoubleValue();
}

// Decides whether the sidechain threshold slider and the knee button are enabled. Modes outside
// these four, such as 0 and 3, leave both disabled.
bool isSidechainActive (int mode) noexcept
{
    return mode == 1 || mode == 2 || mode == 4 || mode == 5; // Engage, Disengage, Engage Trg, Disengage Trg
}

// The two active modes that also have a target of their own: they bring the secondary Loudness and
// Tolerance groups into the left column.
bool isSidechainTarget (int mode) noexcept
{
    return mode == 4 || mode == 5;
}
} // namespace

//==============================================================================
int LoudnessGuiTabLevelerFeature::getLevelerKind (const std::vector<int>& pages, int tabIndex) noexcept
{
    // An index outside the list, including a negative one or any index into an empty list, means
    // that no leveler tab is selected.
    if (tabIndex < 0 || tabIndex >= (int) pages.size())
        return -1;
    const int kind = pages[(size_t) tabIndex];
    // The range test relies on the kinds being consecutive values. The result indexes kindGroups,
    // so callers must rule out -1 before using it.
    return kind >= LEVELER_KIND_TARGET && kind <= LEVELER_KIND_LOW_LEVEL ? kind : -1;
}

juce::String LoudnessGuiTabLevelerFeature::getContourCaption (int contourType)
{
    static const char* const captions[] { "LUFS", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" };
    // Values 0 to 4 pick from the table, so 1 gives "ECMA-418". Anything else, negative values
    // included, falls back to "K-weighting" rather than reading past the table.
    return contourType >= 0 && contourType < 5 ? captions[contourType] : "K-weighting";
}

juce::String LoudnessGuiTabLevelerFeature::getLimiterModeCaption (int limiterMode)
{
    // Values other than 1 and 2 read as "OFF", which matches buildBottomRow lighting the button
    // for just those two modes.
    return limiterMode == 1 ? "True Peak" : limiterMode == 2 ? "Peak" : "OFF";
}

juce::String LoudnessGuiTabLevelerFeature::getGuardTuneTooltip (int guardMode)
{
    static const juce::String tail = "Tail percentile. When current loudness falls below this rolling-histogram percentile, "
                                     "tail guard freezes or suppresses gain release using the current tail guard settings.";
    static const juce::String transient = "Transient percentile. When current loudness rises above this rolling-histogram "
                                          "percentile, transient guard holds the current gain.";
    static const juce::String suppression = "Tail-only suppression in dB. When tail guard engages, the held gain is reduced "
                                            "by this amount without ratcheting further down while the guard remains active.";
    static const juce::String window = "Guard window in milliseconds. Sets the rolling histogram duration used by percentile guard.";

    // Mode 1 explains the tail settings and mode 2 the transient ones, which have no suppression
    // line. Other modes get all four paragraphs, and that includes mode 0, where the tune button
    // is disabled but still has a tooltip.
    if (guardMode == 1)
        return tail + "\n" + window + "\n" + suppression;
    if (guardMode == 2)
        return transient + "\n" + window;
    return tail + "\n" + transient + "\n" + window + "\n" + suppression;
}

//==============================================================================
void LoudnessGuiTabLevelerFeature::updatePageLeveler()
{
    // Works in two stages: first the skeleton is laid out, which gives the groups their bounds,
    // then the build methods place controls inside those bounds. The null check on the engine
    // comes before anything is changed, and the build methods rely on it because they dereference
    // the engine without a check of their own.
    auto& tab = host();
    auto* engine = tab.getInterfaces().loudness;
    if (engine == nullptr)
        return;

    tab.setCurrentPageId (LoudnessGuiTab::PAGE_LEVELING);

    // The toggles follow the engine's parameter. They are set without notification so that
    // refreshing the page does not act like a click and write the value back.
    const int outputType = engine->intValues[IntParam::outputType];
    for (int type = 0; type < 3; ++type)
        if (auto* toggle = tab.getOutputTypeToggle (type))
            if (toggle->getToggleState() != (outputType == type))
                toggle->setToggleState (outputType == type, juce::dontSendNotification);

    const auto widgets = tab.getMainPageWidgets();
    const auto pages = tab.getLevelerTabPages();
    // From the selected tab to its kind, or -1 when there is no valid selection. In that case the
    // left column stays empty and no footer is built.
    const int kind = getLevelerKind (pages, widgets.levelerTabIndex);
    const auto& margin = tab.getMargin (0);
    const Margin none;

    auto& root = tab.startPageLayout (true);
    auto& cache = tab.getFlexBoxCache();
    // A FlexItem keeps just a pointer to a nested FlexBox, so the nested boxes must stay alive and
    // in place until the root's performLayout has run. Taking them from the cache instead of
    // declaring them as locals also lets helpers return boxes to their callers.
    auto& rowA = *cache.take();
    auto& rowB = *cache.take();
    auto& columnC = *cache.take();
    auto& columnD = *cache.take();
    auto& columnE = *cache.take();
    // A FlexBox runs as a row by default, so the columns have to be switched. rowA and rowB keep
    // the default.
    columnC.flexDirection = juce::FlexBox::Direction::column;
    columnD.flexDirection = juce::FlexBox::Direction::column;
    columnE.flexDirection = juce::FlexBox::Direction::column;

    // The left column: the kind's groups over its footer.
    if (kind >= 0)
    {
        // Equal growth factors make the groups share the column height evenly, whether there is
        // one group or four, with the minimum height as the lower limit.
        const auto addGroup = [&] (juce::GroupComponent& group)
        {
            columnE.items.add (juce::FlexItem (group).withFlex (1.0f, 1.0f).withMinHeight (groupMinHeight).withMargin (margin));
        };
        // The target kind is the one whose main part consists of two groups, so it does not use
        // the single caption from the table.
        if (kind == LEVELER_KIND_TARGET)
        {
            addGroup (tab.getGroup ("Loudness"));
            addGroup (tab.getGroup ("Tolerance"));
        }
        else
        {
            addGroup (tab.getGroup (kindGroups[(size_t) kind].first));
        }

        // Sidechain modes 4 and 5 and low-level type 4 work towards a second loudness target, so
        // its level and tolerance are shown below the threshold group. That makes three groups in
        // the column instead of one.
        const bool secondary = (kind == LEVELER_KIND_SIDECHAIN && isSidechainTarget (engine->intValues[IntParam::sidechainModeV2]))
                               || (kind == LEVELER_KIND_LOW_LEVEL && engine->intValues[IntParam::lowLevelTypeV3] == 4);
        if (secondary)
        {
            addGroup (tab.getGroup ("Loudness", secondaryLoudnessKey));
            addGroup (tab.getGroup ("Tolerance", secondaryToleranceKey));
        }

        // The groups grow and the footer does not, so spare height goes to the groups and the
        // footer stays at the bottom of the column.
        columnD.items.add (juce::FlexItem (columnE).withFlex (1.0f, 1.0f));
        auto& footer = tab.getGroup (kindGroups[(size_t) kind].footerTitle, kindGroups[(size_t) kind].footerKey);
        columnD.items.add (juce::FlexItem (footer).withFlex (0.0f, 1.0f).withMinHeight (rowGroupMinHeight).withMargin (margin));
    }

    // The bottom row beside the visualisation.
    auto& rowF = *cache.take();
    // The two mode groups and the gaps take a fixed 2 x 124 + 3 x 5 + 8 = 271, and the rest is
    // split 1.3 to 1. A row 731 wide leaves 460, which gives Compensation 260 and Guard Mode 200.
    rowF.items.add (juce::FlexItem (tab.getGroup ("Compensation")).withFlex (1.3f, 1.0f).withMinHeight (rowGroupMinHeight));
    rowF.items.add (juce::FlexItem().withWidth (5.0f));
    rowF.items.add (juce::FlexItem (tab.getGroup ("Guard Mode")).withFlex (1.0f, 1.0f).withMinHeight (rowGroupMinHeight));
    rowF.items.add (juce::FlexItem().withWidth (5.0f));
    rowF.items.add (juce::FlexItem (tab.getGroup ("Contour")).withWidth (modeGroupWidth).withMinHeight (rowGroupMinHeight));
    rowF.items.add (juce::FlexItem().withWidth (5.0f));
    rowF.items.add (juce::FlexItem (tab.getGroup ("Limiter")).withWidth (modeGroupWidth).withMinHeight (rowGroupMinHeight));
    rowF.items.add (juce::FlexItem().withWidth (8.0f));

    // The visualisation takes the height that the row below it does not need.
    columnC.items.add (juce::FlexItem (tab.getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    columnC.items.add (juce::FlexItem (rowF).withFlex (0.0f, 1.0f).withMinHeight (rowGroupMinHeight).withMargin (margin));

    // Added even when columnD is empty, so the visualisation keeps its place when no leveler tab
    // is selected.
    rowB.items.add (juce::FlexItem (columnD).withWidth (leftColumnWidth));
    rowB.items.add (juce::FlexItem (columnC).withFlex (1.0f, 1.0f));

    // Without a tab bar an empty item of the same width stands in, so the rest of the page does
    // not shift to the left.
    if (widgets.levelerTabs != nullptr)
        rowA.items.add (juce::FlexItem (*widgets.levelerTabs).withWidth (levelerTabsWidth).withMargin (margin));
    else
        rowA.items.add (juce::FlexItem().withWidth (levelerTabsWidth).withMargin (margin));
    rowA.items.add (juce::FlexItem (rowB).withFlex (1.0f, 1.0f));

    root.items.add (juce::FlexItem (rowA).withFlex (1.0f, 1.0f).withMargin (none));

    // The plug-in's ARA commit row at the page's foot, while bound.
    if (tab.getARAProcessor().isBoundToARA())
    {
        // The gap and the commit row do not grow, so their height comes out of rowA, which takes
        // whatever is left. They must be added before the root is laid out.
        root.items.add (juce::FlexItem().withHeight (8.0f).withFlex (0.0f, 1.0f));
        auto& commitRow = *cache.take();
        commitRow.flexDirection = juce::FlexBox::Direction::row;
        appendLevelerARACommitItems (commitRow);
        root.items.add (juce::FlexItem (commitRow).withFlex (0.0f, 1.0f).withMinHeight (26.0f).withMargin (margin));
    }
    // Gives the groups their bounds for this pass. The build methods below read those bounds, so
    // they cannot be moved above this call.
    root.performLayout (tab.getLocalBounds().toFloat());

    // These four run whatever the kind is. The footer is the exception, because buildFooter
    // indexes kindGroups with the kind and -1 would read outside the table.
    buildHeaderRows();
    buildBottomRow();
    buildLeftColumnGroups();
    buildBallistics();
    if (kind >= 0)
        buildFooter (kind);

    // Runs after the layout, when the Visualization group already has its bounds for this pass.
    tab.setupVizRect();
}

//==============================================================================
void LoudnessGuiTabLevelerFeature::layOutGroupRow (const char* group, juce::FlexBox& row, int preset)
{
    // Wraps a finished row in a column through setupGroup and lays it out inside the content area
    // of the named group. The row must already hold its items, and the skeleton must have been
    // laid out, or the group's area would be out of date. The preset is passed as an int and cast
    // back, so it must be a GroupLayoutPreset value.
    auto& tab = host();
    auto& column = *tab.getFlexBoxCache().take();
    tab.setupGroup (column, juce::FlexItem (row));
    column.performLayout (tab.getGroupContentBounds (group, (LoudnessGuiTab::GroupLayoutPreset) preset));
}

void LoudnessGuiTabLevelerFeature::buildHeaderRows()
{
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    auto& cache = tab.getFlexBoxCache();
    const auto widgets = tab.getMainPageWidgets();

    // "Presets": the browser's launcher and the manager's button.
    auto& presets = *cache.take();
    if (widgets.presetBrowser != nullptr)
        presets.items.add (growing (*widgets.presetBrowser));
    // Added whether or not both widgets exist. With no manager button the browser still stops 5
    // short of the edge.
    presets.items.add (levelerGap (5.0f));
    if (widgets.presetManager != nullptr)
        presets.items.add (levelerFixed (*widgets.presetManager, levelerButtonWidth));
    layOutGroupRow ("Presets", presets, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);

    // "Output type": three toggles.
    auto& output = *cache.take();
    // The toggles share the width equally with a gap before the second and third: a content area
    // 308 wide loses 8 to the gaps and gives 100 to each. A missing toggle leaves its gap behind.
    for (int type = 0; type < 3; ++type)
    {
        if (type > 0)
            output.items.add (levelerGap (4.0f));
        if (auto* toggle = tab.getOutputTypeToggle (type))
            output.items.add (growing (*toggle));
    }
    layOutGroupRow ("Output type", output, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);

    // "Timing": the timing mode, channel link and low-latency timing.
    auto& timing = *cache.take();
    if (auto* box = tab.getIntComboBox (IntParam::timingModeV3))
    {
        setEnabled (box, true);
        timing.items.add (growing (*box));
    }
    timing.items.add (levelerGap (5.0f));
    if (auto* link = tab.getChannelLinkButton())
    {
        // The button mirrors the engine's flag. It is set without notification, so the sync does
        // not trigger the button's own handlers, and the icon is updated from the same value.
        const bool linked = engine.boolValues[BoolParam::channelLink];
        if (link->getToggleState() != linked)
            link->setToggleState (linked, juce::dontSendNotification);
        LoudnessGuiTab::syncChannelLinkButtonIcon (*link, linked);
        setEnabled (link, true);
        timing.items.add (levelerFixed (*link, levelerButtonWidth));
    }
    timing.items.add (levelerGap (5.0f));
    if (auto* lowLatency = tab.getTimingButton())
    {
        const bool on = engine.boolValues[BoolParam::timingLowLatency];
        setLevelerCaption (*lowLatency, "LL");
        // A click must not flip the button by itself. Its lit state comes from the engine's flag,
        // which is copied over here on each layout pass.
        lowLatency->setClickingTogglesState (false);
        if (lowLatency->getToggleState() != on)
            lowLatency->setToggleState (on, juce::dontSendNotification);
        // Drawn like the limiter-mode button: lit while low-latency timing is on.
        setLevelerProperty (*lowLatency, PluginStyleProperties::levelerLimiterMode, true);
        setLevelerProperty (*lowLatency, PluginStyleProperties::levelerLimiterActive, on);
        setTooltip (*lowLatency, "Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget.");
        setEnabled (lowLatency, true);
        timing.items.add (levelerFixed (*lowLatency, levelerButtonWidth));
    }
    layOutGroupRow ("Timing", timing, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);
}

void LoudnessGuiTabLevelerFeature::buildBottomRow()
{
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    auto& cache = tab.getFlexBoxCache();

    // "Compensation": the mode, the stored (or, while learning, live) value and its action.
    auto& compensation = *cache.take();
    if (auto* box = tab.getIntComboBox (IntParam::compensationMode))
        compensation.items.add (growing (*box));
    compensation.items.add (levelerGap (5.0f));
    if (auto* slider = tab.getFloatSlider (FloatParam::compensationGainDeltaDb))
    {
        // Runs whenever the slider refreshes its text, which can be long after this layout pass.
        // It therefore fetches the engine again and checks it for null instead of holding on to
        // the reference above. While learning, the live gain replaces the slider's own value in
        // the text, but the slider's value is not changed.
        slider->textFromValueFunction = [&tab] (double value)
        {
            auto* e = tab.getInterfaces().loudness;
            if (e != nullptr && e->getCompensationLearn())
                value = e->getProcessState().globalCorrectionLearnState.displayGainDeltaDb.load();
            // Values this close to zero are shown as plain zero, so -0.004 reads "0.00 dB" and not
            // "-0.00 dB".
            if (std::abs (value) < 0.01f)
                value = 0.0;
            return juce::String (value, 2) + " dB";
        };
        // The counterpart of the text function above: it drops the unit, so "-1.50 dB" reads back
        // as -1.5.
        slider->valueFromTextFunction = [] (const juce::String& text) { return readDigits (text); };
        // The action button depends on the compensation value, so it is refreshed with each
        // change. It is looked up at that moment and may be missing. Assigning the handler
        // replaces the previous one, so repeated layout passes do not stack up handlers.
        slider->onValueChange = [&tab]
        {
            if (auto* button = tab.getCompensationActionButton())
                tab.syncCompensationActionButton (*button);
        };
        setTooltip (*slider, PluginEdition::isApplication()
                                 ? "Compensation gain correction. Applies an additive gain delta on top of the Leveler's "
                                   "normal rolling gain result. Learn uses the selected compensation mode output meter."
                                 : "Compensation gain correction. Applies an additive gain delta on top of the Leveler's "
                                   "normal rolling gain result. With Learn, Freeze measures it from the selected "
                                   "compensation mode output.");
        // While learning, the text shows the live measurement and not the slider's value, so
        // editing is blocked.
        setEnabled (slider, ! engine.getCompensationLearn());
        // Setting the text function does not redraw the text. This applies it to the current value
        // and, while learning, picks up the latest live reading.
        slider->updateText();
        // The slider gets exactly the width of its text box, so the mode box beside it takes the
        // remaining width.
        compensation.items.add (levelerFixed (*slider, (float) slider->getTextBoxWidth()));
    }
    compensation.items.add (levelerGap (5.0f));
    if (auto* action = tab.getCompensationActionButton())
    {
        // Needed in addition to the slider's handler, which fires on value changes and not on a
        // layout pass.
        tab.syncCompensationActionButton (*action);
        compensation.items.add (levelerFixed (*action, levelerButtonWidth));
    }
    layOutGroupRow ("Compensation", compensation, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);

    // "Guard Mode": the mode and the tune popup.
    const int guardMode = engine.intValues[IntParam::guardMode];
    auto& guard = *cache.take();
    if (auto* box = tab.getIntComboBox (IntParam::guardMode))
        guard.items.add (growing (*box));
    guard.items.add (levelerGap (5.0f));
    // The text in angle brackets and the key together select the button, so the same one comes
    // back on each pass.
    auto& tune = tab.getButton ("<tune>", "guardMode");
    setTooltip (tune, getGuardTuneTooltip (guardMode));
    // In mode 0 there is nothing to tune, so the popup cannot be opened.
    setEnabled (&tune, guardMode != 0);
    // The handler is a member of the button it captures, so that reference cannot outlive its
    // target. The button is handed on to the popup call.
    tune.onClick = [&tab, &tune] { tab.showGuardSettingsPopup (&tune); };
    guard.items.add (levelerFixed (tune, levelerButtonWidth));
    layOutGroupRow ("Guard Mode", guard, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);

    // "Contour": one button stepping the contour.
    auto& contourRow = *cache.take();
    if (auto* contour = tab.getContourButton())
    {
        // The caption is the one place here that shows the current contour, so it is taken from
        // the engine on each pass.
        setLevelerCaption (*contour, getContourCaption (engine.intValues[IntParam::IIRContourTypeV2]));
        setTooltip (*contour, "IIR contour type. Determines the type of IIR filter used for loudness contour.");
        // The tab decides whether the contour can be changed. The caption still shows the current
        // one while the button is disabled.
        setEnabled (contour, tab.isContourSelectable());
        setLevelerProperty (*contour, PluginStyleProperties::levelerContourMode, true);
        contourRow.items.add (growing (*contour));
    }
    layOutGroupRow ("Contour", contourRow, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);

    // "Limiter": one button stepping the limiter mode.
    auto& limiterRow = *cache.take();
    if (auto* limiter = tab.getLimiterModeButton())
    {
        const int mode = engine.intValues[IntParam::limiterMode];
        setLevelerCaption (*limiter, getLimiterModeCaption (mode));
        // Lit in the two modes that have a caption other than "OFF".
        setLevelerProperty (*limiter, PluginStyleProperties::levelerLimiterActive, mode == 1 || mode == 2);
        setLevelerProperty (*limiter, PluginStyleProperties::levelerLimiterMode, true);
        setTooltip (*limiter, "Limiter mode. Determines the behavior of the limiter.");
        limiterRow.items.add (growing (*limiter));
    }
    layOutGroupRow ("Limiter", limiterRow, LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW);
}

// Builds the column for one threshold group and returns it without laying it out, so the caller
// chooses the bounds. The box comes from the cache and must not be deleted. A disabled slider
// keeps its place and value. If the slider is missing, the column holds its gaps alone.
juce::FlexBox* LoudnessGuiTabLevelerFeature::getGroupThresholdSlider (int floatIndex, bool enabled, const juce::String& suffix)
{
    auto& tab = host();
    auto* column = tab.getFlexBoxCache().take();
    column->flexDirection = juce::FlexBox::Direction::column;
    const auto& margin = tab.getMargin (0);

    column->items.add (columnGap (4.0f).withMargin (margin));
    if (auto* slider = tab.getFloatSlider (floatIndex))
    {
        setEnabled (slider, enabled);
        if (slider->getTextValueSuffix() != suffix)
            slider->setTextValueSuffix (suffix);
        column->items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f).withMargin (margin));
    }
    // Keeps a strip one row high free below the slider, as the loudness and tolerance columns do.
    column->items.add (columnGap (levelerRowHeight).withMargin (margin));
    return column;
}

void LoudnessGuiTabLevelerFeature::buildLeftColumnGroups()
{
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    // The low-level and sidechain thresholds share the tab's leveler unit, while the look-ahead
    // amount is a percentage.
    const auto unit = tab.getLevelerUnitSuffix();

    const int lookaheadMode = engine.intValues[IntParam::lookaheadModeV2];
    const int lowLevelType = engine.intValues[IntParam::lowLevelTypeV3];
    const int sidechainMode = engine.intValues[IntParam::sidechainModeV2];

    // A look-ahead mode of 0 leaves the percentage without effect, so its slider is disabled.
    getGroupThresholdSlider (FloatParam::lookaheadPercent, lookaheadMode != 0, "%")
        ->performLayout (tab.getGroupContentBounds ("Look-ahead", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS));
    // Types 1 to 4 use the threshold. The knee button in buildFooter is stricter and starts at
    // type 2, so type 1 has a threshold but no knee.
    getGroupThresholdSlider (FloatParam::lowLevelThreshold, lowLevelType >= 1 && lowLevelType <= 4, unit)
        ->performLayout (tab.getGroupContentBounds ("Low-Level threshold", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS));
    getGroupThresholdSlider (FloatParam::sidechainThreshold, isSidechainActive (sidechainMode), unit)
        ->performLayout (tab.getGroupContentBounds ("Sidechain threshold", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS));

    getGroupLevelerTargetLoudness (FloatParam::targetLoudnessV2)
        ->performLayout (tab.getGroupContentBounds ("Loudness", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS));
    getGroupLevelerTargetTolerance (FloatParam::targetTolerance)
        ->performLayout (tab.getGroupContentBounds ("Tolerance", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROWS));

    // The secondary groups share their captions with the primary ones; their
    // bounds are their own.
    const auto secondaryBounds = [&tab] (const char* caption, const char* key)
    {
        // getGroupContentBounds takes a caption without a key and so could not tell the two groups
        // apart. The area is worked out from the keyed group instead: 8 is taken off at each side
        // and 16 at the top, so a group 209 wide gives a content width of 193. The clamps keep the
        // width from going negative on a very small page.
        const auto bounds = tab.getGroup (caption, key).getBounds().toFloat();
        return juce::Rectangle<float> (bounds.getX() + 8.0f, bounds.getY() + 16.0f,
                                       std::max (std::max (bounds.getWidth() - 8.0f, 0.0f) - 8.0f, 0.0f),
                                       std::max (bounds.getHeight() - 16.0f, 0.0f) + 16.0f);
    };
    getGroupLevelerTargetLoudness (FloatParam::secondaryLoudness)
        ->performLayout (secondaryBounds ("Loudness", secondaryLoudnessKey));
    getGroupLevelerTargetTolerance (FloatParam::secondaryTolerance)
        ->performLayout (secondaryBounds ("Tolerance", secondaryToleranceKey));
}

void LoudnessGuiTabLevelerFeature::buildBallistics()
{
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    auto& cache = tab.getFlexBoxCache();
    const auto widgets = tab.getMainPageWidgets();

    // The tab bar stands in the group's header, in place of its caption.
    auto& group = tab.getGroup ("Ballistics");
    // The caption is cleared once, and later passes find it empty and skip the repaint. Lookups go
    // on using the name "Ballistics" after the visible text is gone.
    if (group.getText().isNotEmpty())
    {
        group.setText ({});
        group.repaint();
    }

    // The second tab shows the gate settings. Without a tab bar the page falls back to the timing
    // view.
    const bool gate = widgets.ballisticsTabs != nullptr && widgets.ballisticsTabs->getCurrentTabIndex() == 1;

    auto& column = *cache.take();
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (columnGap (8.0f));
    // Attack stands above release, and both follow the same view. With the rate box the column
    // asks for 8 + 3 x 117 + 3 x 4 = 371 plus the toggle row. The gate view has no rate box and
    // asks for 250 plus that row.
    column.items.add (juce::FlexItem (*getGroupLevelerAttackReleaseMs (true, gate)).withHeight (timingBoxHeight));
    column.items.add (columnGap (4.0f));
    column.items.add (juce::FlexItem (*getGroupLevelerAttackReleaseMs (false, gate)).withHeight (timingBoxHeight));

    if (! gate)
    {
        // The rate box: the rate mode over the attack and release rates.
        auto& rate = *cache.take();
        rate.flexDirection = juce::FlexBox::Direction::column;
        if (auto* box = tab.getIntComboBox (IntParam::rateMode))
        {
            // The rate mode applies to response mode 1, the same condition that the attack and
            // release controls depend on.
            setEnabled (box, engine.intValues[IntParam::responseMode] == 1);
            rate.items.add (juce::FlexItem (*box).withHeight (levelerRowHeight));
        }
        auto& rates = *cache.take();
        // The gap goes in ahead of the release slider, so the two sliders split the remaining
        // width evenly.
        for (const int index : { (int) FloatParam::attackRate, (int) FloatParam::releaseRate })
        {
            if (index == FloatParam::releaseRate)
                rates.items.add (juce::FlexItem().withWidth (4.0f));
            if (auto* slider = tab.getFloatSlider (index))
            {
                setSuffix (slider, " dB/s");
                rates.items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f));
            }
        }
        rate.items.add (juce::FlexItem (rates).withFlex (1.0f, 1.0f));

        column.items.add (columnGap (4.0f));
        column.items.add (juce::FlexItem (rate).withHeight (timingBoxHeight));
    }

    // The vibe check, centred.
    auto& vibe = *cache.take();
    // Equal growing items on both sides push the toggle to the middle, whatever its width.
    vibe.items.add (juce::FlexItem().withFlex (1.0f));
    if (auto* toggle = tab.getBoolToggle (BoolParam::vibeCheck))
        vibe.items.add (levelerFixed (*toggle, tab.getToggleWidth (*toggle)));
    vibe.items.add (juce::FlexItem().withFlex (1.0f));
    column.items.add (columnGap (4.0f));
    column.items.add (juce::FlexItem (vibe).withHeight (levelerRowHeight));

    column.performLayout (tab.getGroupContentBounds ("Ballistics", LoudnessGuiTab::GROUP_LAYOUT_PRESET_ROW));

    // The tab bar in the header, in front of the group's frame.
    if (auto* bar = widgets.ballisticsTabs)
    {
        // Raises the bar above the group's frame. Passing false keeps it from taking the keyboard
        // focus on each layout pass.
        bar->toFront (false);
        auto& header = *cache.take();
        header.items.add (juce::FlexItem().withFlex (1.0f).withHeight (24.0f));
        // The bar is 80 wide and the items beside it share the rest: a header 200 wide leaves 60
        // on each side.
        header.items.add (juce::FlexItem (*bar).withWidth (80.0f).withHeight (24.0f));
        header.items.add (juce::FlexItem().withFlex (1.0f).withHeight (24.0f));
        header.performLayout (tab.getGroupHeaderBounds ("Ballistics"));
    }
}

// Lays out the footer of the selected kind alone, since the other footers were not placed in this
// pass. The kind must be a valid index into kindGroups. Each case supplies the mode box and, where
// there is one, the button that opens the extra settings.
void LoudnessGuiTabLevelerFeature::buildFooter (int kind)
{
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    const auto& footer = kindGroups[(size_t) kind];

    switch (kind)
    {
        case LEVELER_KIND_TARGET:
        {
            // The settings buttons share one text, so the key is what gives each kind its own
            // button, tooltip and handler.
            auto& button = tab.getButton ("<settings>", "levelerDyn");
            setTooltip (button, "Dynamics settings");
            setEnabled (&button, true);
            button.onClick = [&tab, &button] { tab.triggerDynamicsPopupMenu (&button); };
            layOutFooterRow (footer.footerTitle, footer.footerKey, tab.getIntComboBox (IntParam::toleranceMode), &button);
            break;
        }
        case LEVELER_KIND_ATTACK_RELEASE:
        {
            auto& button = tab.getButton ("<settings>", "levelerRange");
            setTooltip (button, "Max correction range");
            setEnabled (&button, true);
            button.onClick = [&tab, &button] { tab.showRangePopup (&button); };
            layOutFooterRow (footer.footerTitle, footer.footerKey, tab.getIntComboBox (IntParam::responseMode), &button);
            break;
        }
        case LEVELER_KIND_LOOKAHEAD:
            // Look-ahead has no extra settings, so no button is passed and the box fills the whole
            // row.
            layOutFooterRow (footer.footerTitle, footer.footerKey, tab.getIntComboBox (IntParam::lookaheadModeV2), nullptr);
            break;
        case LEVELER_KIND_SIDECHAIN:
        {
            auto& button = tab.getButton ("<settings>", "levelerSidechainKnee");
            setTooltip (button, "Sidechain knee");
            // Uses the same test as the threshold slider, so knee and threshold are enabled and
            // disabled together.
            setEnabled (&button, isSidechainActive (engine.intValues[IntParam::sidechainModeV2]));
            button.onClick = [&tab, &button] { tab.showLoudnessSliderPopup (FloatParam::sidechainKnee, &button); };
            layOutFooterRow (footer.footerTitle, footer.footerKey, tab.getIntComboBox (IntParam::sidechainModeV2), &button);
            break;
        }
        case LEVELER_KIND_LOW_LEVEL:
        {
            const int type = engine.intValues[IntParam::lowLevelTypeV3];
            auto& button = tab.getButton ("<settings>", "levelerLowLevelKnee");
            setTooltip (button, "Low-Level knee");
            // Types 2 to 4 have a knee. Type 1 uses the threshold without one.
            setEnabled (&button, type == 2 || type == 3 || type == 4);
            button.onClick = [&tab, &button] { tab.showLoudnessSliderPopup (FloatParam::lowLevelKnee, &button); };
            layOutFooterRow (footer.footerTitle, footer.footerKey, tab.getIntComboBox (IntParam::lowLevelTypeV3), &button);
            break;
        }
        default:
            break;
    }
}

// Places a footer's box and button within the group found by title and key. It runs after the
// skeleton has been laid out, because it reads that group's bounds directly. Either control may be
// null.
void LoudnessGuiTabLevelerFeature::layOutFooterRow (const char* title, const char* key, juce::Component* combo,
                                                     juce::Button* button)
{
    auto& tab = host();
    const auto& margin = tab.getMargin (0);
    auto& group = tab.getGroup (title, key);
    auto& row = *tab.getFlexBoxCache().take();
    if (combo != nullptr)
        row.items.add (growing (*combo).withMargin (margin));
    // The gap belongs to the button, so without a button the box reaches the full width.
    if (button != nullptr)
    {
        row.items.add (levelerGap (5.0f));
        row.items.add (levelerFixed (*button, levelerButtonWidth).withMargin (margin));
    }

    const auto bounds = group.getBounds().toFloat();
    // Insets the row by 8 at each side and 16 at the top, below the caption. A footer 209 wide
    // leaves 193, of which the gap and button take 65 and the box gets 128, less the margins. The
    // clamps stop a tiny group from producing a negative size.
    row.performLayout (juce::Rectangle<float> (bounds.getX() + 8.0f, bounds.getY() + 16.0f,
                                               std::max (0.0f, bounds.getWidth() - 16.0f),
                                               std::max (0.0f, bounds.getHeight() - 16.0f) + 8.0f));
}

//==============================================================================
juce::FlexBox* LoudnessGuiTabLevelerFeature::getGroupLevelerTargetLoudness (int floatIndex)
{
    // Serves both the primary and the secondary loudness, which differ just in the parameter index
    // and in the bounds the caller uses. The column is returned without being laid out.
    auto& tab = host();
    auto* column = tab.getFlexBoxCache().take();
    column->flexDirection = juce::FlexBox::Direction::column;
    const auto& margin = tab.getMargin (0);

    if (auto* slider = tab.getFloatSlider (floatIndex))
    {
        setSuffix (slider, tab.getLevelerUnitSuffix());
        slider->updateText();
        column->items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f).withMargin (margin));
    }
    column->items.add (columnGap (levelerRowHeight).withMargin (margin));
    return column;
}

juce::FlexBox* LoudnessGuiTabLevelerFeature::getGroupLevelerTargetTolerance (int floatIndex)
{
    // Built like the loudness column and also shared by the primary and secondary groups, but with
    // the delta unit and a text format of its own.
    auto& tab = host();
    auto* column = tab.getFlexBoxCache().take();
    column->flexDirection = juce::FlexBox::Direction::column;
    const auto& margin = tab.getMargin (0);

    if (auto* slider = tab.getFloatSlider (floatIndex))
    {
        setSuffix (slider, tab.getLevelerDeltaSuffix());
        // The slider appends its suffix to the text.
        slider->textFromValueFunction = [] (double value) { return juce::String::fromUTF8 ("\xc2\xb1") + juce::String (value, 2); };
        // The prefix added above is not among the characters readDigits keeps, so text that still
        // carries it reads back as the bare number.
        slider->valueFromTextFunction = [] (const juce::String& text) { return readDigits (text); };
        // Applies the new text function to the value already shown, which would otherwise keep its
        // old text until the next change.
        slider->updateText();
        column->items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f).withMargin (margin));
    }
    column->items.add (columnGap (levelerRowHeight).withMargin (margin));
    return column;
}

// Builds the attack or the release box in one of two views. The timing view has a unit box over
// the two sliders of the chosen unit; the gate view has a gate mode box over two fixed sliders in
// milliseconds. Both sides share this code and differ in the Side table they read. The caller lays
// the result out as part of its own column.
juce::FlexBox* LoudnessGuiTabLevelerFeature::getGroupLevelerAttackReleaseMs (bool attack, bool gate)
{
    namespace F = FloatParam;
    auto& tab = host();
    auto& engine = *tab.getInterfaces().loudness;
    auto& cache = tab.getFlexBoxCache();
    const auto& margin = tab.getMargin (0);

    // The side's sliders by unit: samples, ms, beats, look-ahead.
    struct Side
    {
        // Index of the int parameter that stores the unit, used both to find the combo box and to
        // read the current choice.
        int units;
        int gateMode;
        // Two float parameters per unit. The first index is the stored unit value, so the rows
        // must keep the order of those values.
        std::array<std::array<int, 2>, 4> byUnit;
        // The gate's time and hold, used whatever unit is chosen for the timing view.
        std::array<int, 2> gateSliders;
    };
    static constexpr Side attackSide { IntParam::attackUnits, IntParam::gateAttackMode,
                                       { { { F::attack, F::attackHold },
                                           { F::attackMs, F::attackHoldMs },
                                           { F::attackBeatsNum, F::attackBeatsDen },
                                           { F::attackLookaheadPercent, F::attackHoldLookaheadPercent } } },
                                       { F::gateAttackMs, F::gateAttackHoldMs } };
    static constexpr Side releaseSide { IntParam::releaseUnits, IntParam::gateReleaseMode,
                                        { { { F::release, F::releaseHold },
                                            { F::releaseMs, F::releaseHoldMs },
                                            { F::releaseBeatsNum, F::releaseBeatsDen },
                                            { F::releaseLookaheadPercent, F::releaseHoldLookaheadPercent } } },
                                        { F::gateReleaseMs, F::gateReleaseHoldMs } };
    // Same order as byUnit. The beats entry is null because its two sliders are the parts of a
    // fraction, and null leaves their suffix as it is.
    static constexpr std::array<const char*, 4> unitSuffixes { " smp", " ms", nullptr, "%" };

    const auto& side = attack ? attackSide : releaseSide;
    // The times matter in response mode 1, and rate mode 2 switches them off. This one condition
    // covers both views.
    const bool enabled = engine.intValues[IntParam::rateMode] != 2 && engine.intValues[IntParam::responseMode] == 1;

    auto* group = cache.take();
    group->flexDirection = juce::FlexBox::Direction::column;

    if (! gate)
    {
        // Low-latency timing runs without a look-ahead, so times in its unit are
        // 0 there: the unit is not offered and its percentages are disabled.
        const bool lookaheadUnit = ! engine.boolValues[BoolParam::timingLowLatency];
        if (auto* box = tab.getIntComboBox (side.units))
        {
            setEnabled (box, enabled);
            // Combo box item ids start at 1, because JUCE reserves 0 for no selection, so the id
            // of a unit is its value plus one.
            if (box->isItemEnabled (TIME_UNITS_LOOKAHEAD + 1) != lookaheadUnit)
                box->setItemEnabled (TIME_UNITS_LOOKAHEAD + 1, lookaheadUnit);
        }
        // Goes through the sliders of all four units and not just the pair on show, so their state
        // is already right when the unit changes.
        for (std::size_t unit = 0; unit < side.byUnit.size(); ++unit)
            for (const int index : side.byUnit[unit])
                setEnabled (tab.getFloatSlider (index), enabled && (lookaheadUnit || unit != TIME_UNITS_LOOKAHEAD));
    }

    auto& column = *cache.take();
    column.flexDirection = juce::FlexBox::Direction::column;
    auto& row = *cache.take();

    // -1 means no slider. A stored unit outside 0 to 3 leaves both at -1, and the row below stays
    // empty instead of reading past the tables.
    std::array<int, 2> sliders { -1, -1 };
    const char* suffix = nullptr;
    if (! gate)
    {
        if (auto* box = tab.getIntComboBox (side.units))
            column.items.add (juce::FlexItem (*box).withHeight (levelerRowHeight));
        const int unit = engine.intValues[(size_t) side.units];
        if (unit >= 0 && unit < 4)
        {
            sliders = side.byUnit[(size_t) unit];
            suffix = unitSuffixes[(size_t) unit];
        }
    }
    else
    {
        if (auto* box = tab.getIntComboBox (side.gateMode))
            column.items.add (juce::FlexItem (*box).withHeight (levelerRowHeight));
        sliders = side.gateSliders;
        suffix = " ms";
    }

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto* slider = sliders[i] >= 0 ? tab.getFloatSlider (sliders[i]) : nullptr;
        if (slider == nullptr)
            continue;
        // Placed ahead of the second slider, so the pair has a single gap between its halves.
        if (i > 0)
            row.items.add (juce::FlexItem().withWidth (4.0f));
        // Touches the slider when the suffix really differs. With unit 1 both sliders show " ms",
        // while beats skips this step.
        if (suffix != nullptr && slider->getTextValueSuffix() != suffix)
        {
            slider->setTextValueSuffix (suffix);
            slider->updateText();
        }
        row.items.add (juce::FlexItem (*slider).withFlex (1.0f, 1.0f));
    }

    // The sliders take the height left under the combo box within the fixed box height.
    column.items.add (juce::FlexItem (row).withFlex (1.0f, 1.0f));
    group->items.add (juce::FlexItem (column).withHeight (timingBoxHeight).withMargin (margin));

    if (gate)
    {
        const int mode = engine.intValues[(size_t) side.gateMode];
        // The mode box stays usable in any gate mode, since it is the way to turn the gate on. The
        // sliders also need mode 1 or 2, so in mode 0 they are shown but disabled.
        setEnabled (tab.getIntComboBox (side.gateMode), enabled);
        for (const int index : side.gateSliders)
            setEnabled (tab.getFloatSlider (index), enabled && (mode == 1 || mode == 2));
    }
    return group;
}
