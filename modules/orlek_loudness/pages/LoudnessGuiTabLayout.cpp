// The page skeleton every builder starts from (the main tab bar, the Leveling
// page's header row), the content rectangles of the groups, the link row, the
// logo, the tab's 100 ms timer and the handlers the Leveling page's rows and
// the timer share: the compensation action button and the contour and
// limiter-mode buttons, which step their parameter back after a popup-menu press.
#include "pages/LoudnessGuiTab.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"
#include "pages/LoudnessEmblems.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
constexpr float mainTabsHeight = 27.0f;
constexpr float pageGap = 8.0f;
constexpr float headerRowMinHeight = 52.0f;
constexpr float linkEndGap = 25.0f;

// The top inset moves the content down from the group's upper edge. The extra height is added
// after that inset is subtracted, so content ends that far below the group's lower edge.
struct GroupInset
{
    float top;
    float extra;
};

// By GroupLayoutPreset.
constexpr std::array<GroupInset, 4> groupInsets { { { 16.0f, 8.0f }, { 16.0f, 16.0f }, { 20.0f, 12.0f }, { 16.0f, 0.0f } } };

// Stores the flag and repaints only when it changes. A property that was never set counts as a
// change, even when the new value is false. This lets the timer call it on every tick without
// constant repaints.
void setProperty (juce::Component& component, const juce::Identifier& name, bool value)
{
    auto& properties = component.getProperties();
    const auto* stored = properties.getVarPointer (name);
    if (stored == nullptr || (bool) *stored != value)
    {
        properties.set (name, value);
        component.repaint();
    }
}

// Reads the flag left by the press handler and clears it in the same step, so one press affects
// one click. A click with no recorded press counts as a plain one.
bool takePopupPress (juce::Button& button, const char* property)
{
    auto& properties = button.getProperties();
    const bool popup = (bool) properties.getWithDefault (property, false);
    properties.set (property, false);
    return popup;
}

// A stored compensation is one a reset can clear: at least 0.01 dB in size, or not a number.
bool isStoredCompensation (float value) noexcept
{
    // NaN needs its own test because every ordered comparison with it is false. For example, -0.5
    // counts as stored and 0.004 does not.
    return std::isnan (value) || (value != 0.0f && std::abs (value) >= 0.01f);
}
} // namespace

//==============================================================================
juce::FlexBox& LoudnessGuiTab::startPageLayout (bool withIORow)
{
    // Returns the root column without laying it out. The caller adds its own items and then runs
    // performLayout, which also positions the tab bar added here.
    auto& root = *flexBoxes.take();
    root.flexDirection = juce::FlexBox::Direction::column;

    const auto widgets = getMainPageWidgets();
    // The bar does not grow but may shrink when the page is short. Without a tab widget an empty
    // item of the same height takes its place, so page content starts at 27 + 8 = 35 in both
    // cases.
    if (widgets.mainTabs != nullptr)
        root.items.add (juce::FlexItem (*flexBoxes.next (*widgets.mainTabs)).withHeight (mainTabsHeight).withFlex (0.0f, 1.0f));
    else
        root.items.add (juce::FlexItem().withHeight (mainTabsHeight).withFlex (0.0f, 1.0f));
    root.items.add (juce::FlexItem().withHeight (pageGap));

    // The document pages pass false and get only the tab bar and the gap.
    if (withIORow)
    {
        auto& row = *flexBoxes.take();
        appendGroupItem (row, "Presets", 1.5f);
        appendGroupItem (row, "Timing", 1.0f);
        appendGroupItem (row, "Output type", 1.0f);
        root.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withMinHeight (headerRowMinHeight).withMargin (getMargin (0)));
        root.items.add (juce::FlexItem().withHeight (pageGap));
    }
    return root;
}

// Needs a group that has already been laid out, since it reads the group's current bounds. A group
// at 10, 40 sized 300 by 200 with the first preset gives x 18, y 56, width 284 and height 200 - 16
// + 8 = 192.
juce::Rectangle<float> LoudnessGuiTab::getGroupContentBounds (const char* groupName, GroupLayoutPreset preset)
{
    // The upper limit of 3 is the last index of groupInsets and has to follow the size of that
    // table.
    const auto inset = groupInsets[(size_t) juce::jlimit (0, 3, (int) preset)];
    const auto bounds = getGroup (groupName).getBounds().toFloat();
    // Each subtraction is held at zero, so a tiny group cannot give a negative size. A width of 12
    // becomes 4 and then 0; a height of 10 with a top inset of 16 becomes 0 plus the extra.
    return { bounds.getX() + 8.0f, bounds.getY() + inset.top,
             std::max (std::max (bounds.getWidth() - 8.0f, 0.0f) - 8.0f, 0.0f),
             std::max (bounds.getHeight() - inset.top, 0.0f) + inset.extra };
}

// The two links share the width between the end gaps equally, one aligned to the left end and one
// to the right. Margins aside, a row 650 wide leaves (650 - 50) / 2 = 300 for each.
juce::FlexBox& LoudnessGuiTab::getRowHyperlinks()
{
    auto& row = *flexBoxes.take();
    const auto& margin = getMargin (0);
    row.items.add (juce::FlexItem().withWidth (linkEndGap).withHeight (rowHeight).withMargin (margin));

    auto& home = getHyperlinkButton (homePageAddress, homePageAddress);
    home.setJustificationType (juce::Justification::centredLeft);
    row.items.add (juce::FlexItem (home).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));

    auto& documentation = getHyperlinkButton (documentationAddress, documentationAddress);
    documentation.setJustificationType (juce::Justification::centredRight);
    row.items.add (juce::FlexItem (documentation).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));

    row.items.add (juce::FlexItem().withWidth (linkEndGap).withHeight (rowHeight).withMargin (margin));
    return row;
}

// The page builders call this before they start their layout. It does nothing while there is no
// logo component.
void LoudnessGuiTab::updateOrlek()
{
    if (logo != nullptr)
        logo->setImage (LoudnessEmblems::makeLogo(), juce::RectanglePlacement::xMid);
}

// Entries are null for components that do not exist, so callers must check each one. The table
// pointer should not be kept, because the next build of the Update page replaces that table.
std::array<juce::Component*, 3> LoudnessGuiTab::getLookAndFeelRefreshComponents() const noexcept
{
    return { updateTable.get(), logo.get(), badge.get() };
}

// The text width is rounded up so that a fraction of a pixel does not cut the caption, then a
// fixed 36 is added. A caption 71.2 wide gives 72 + 36 = 108.
float LoudnessGuiTab::getToggleWidth (const juce::Button& toggle)
{
    // The cached form of the display font: a build never parses a typeface.
    auto* manager = getInterfaces().lookAndFeelManager;
    const auto font = manager != nullptr ? manager->getFancyFont (13.0f) : PluginLookAndFeelManager::getFancyFontNoCache (13.0f);
    return std::ceil (font.getStringWidthFloat (toggle.getButtonText())) + 36.0f;
}

// The fallback carries its leading space because the suffix goes directly behind a number. It
// pairs with the " LU" fallback of getLevelerDeltaSuffix, so both agree when there is no engine.
juce::String LoudnessGuiTab::getLevelerUnitSuffix() const
{
    const auto* engine = getInterfaces().loudness;
    return engine != nullptr ? getUnitSuffix (engine->getCurrentLoudnessType()) : " LUFS";
}

juce::String LoudnessGuiTab::getLevelerDeltaSuffix() const
{
    const auto* engine = getInterfaces().loudness;
    return engine != nullptr ? getDeltaSuffix (engine->getCurrentLoudnessType()) : " LU";
}

// Brings the slider's range in line with the host parameter's. False means that the engine, slider
// or parameter is missing; true means the ends and interval match, whether or not anything had to
// change.
bool LoudnessGuiTab::applyHostRange (int floatIndex)
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    auto* slider = getFloatSlider (floatIndex);
    auto* parameter = owner != nullptr ? owner->getFloatParameter (floatIndex) : nullptr;
    if (engine == nullptr || slider == nullptr || parameter == nullptr)
        return false;

    const auto host = parameter->getNormalisableRange();
    const double start = host.start;
    // A range whose end lies below its start collapses to the start: 0 to -3 becomes 0 to 0 and
    // takes the branch without mapping functions further down.
    const double end = std::max ((double) host.end, start);
    const double interval = host.interval;
    const auto current = slider->getRange();
    if (current.getStart() == start && current.getEnd() == end && slider->getInterval() == interval)
        return true;

    // The host's own mapping between the new ends, with the slider's skew.
    auto mapping = host;
    auto from0To1 = [mapping] (double rangeStart, double rangeEnd, double normalised) mutable
    {
        mapping.start = (float) rangeStart;
        mapping.end = (float) rangeEnd;
        return (double) mapping.convertFrom0to1 ((float) normalised);
    };
    auto to0To1 = [mapping] (double rangeStart, double rangeEnd, double value) mutable
    {
        mapping.start = (float) rangeStart;
        mapping.end = (float) rangeEnd;
        return (double) mapping.convertTo0to1 ((float) value);
    };
    auto snap = [mapping] (double rangeStart, double rangeEnd, double value) mutable
    {
        mapping.start = (float) rangeStart;
        mapping.end = (float) rangeEnd;
        return (double) mapping.snapToLegalValue ((float) value);
    };

    juce::NormalisableRange<double> range;
    if (end > start)
        range = juce::NormalisableRange<double> (start, end, std::move (from0To1), std::move (to0To1), std::move (snap));
    else
        range = juce::NormalisableRange<double> (start, end); // an empty range at the start
    // The constructors used above do not take the interval. Left at zero, it would differ from a
    // non-zero host interval in the comparison above, and every call would rebuild the range.
    range.interval = interval;
    range.skew = slider->getSkewFactor();
    range.symmetricSkew = slider->isSymmetricSkew();
    slider->setNormalisableRange (range);
    // Changing the range can move the slider's value to fit, so the engine's value is set again
    // afterwards. No notification is sent, which keeps this from looking like an edit by the user.
    slider->setValue (engine->floatValues[(size_t) floatIndex], juce::dontSendNotification);
    return true;
}

//==============================================================================
void LoudnessGuiTab::timerCallback()
{
    // Runs on every tick whichever page is shown; the rest of the callback is for the Leveling
    // page only.
    updateARAFreezeState();

    if (currentPageId != PAGE_LEVELING)
        return;

    if (auto* slider = getFloatSlider (FloatParam::compensationGainDeltaDb))
        slider->updateText();
    if (compensationActionButton != nullptr)
        syncCompensationActionButton (*compensationActionButton);
    updateLevelerARACommitControls();
}

// Derives the button's caption, tooltip and look from the engine, so the button holds no state of
// its own. The timer calls it to pick up changes made elsewhere.
void LoudnessGuiTab::syncCompensationActionButton (juce::TextButton& button)
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    const bool learning = engine->getCompensationLearn();
    const bool stored = isStoredCompensation (engine->getCompensationGainDeltaDb());
    const bool application = PluginEdition::isApplication();

    button.setClickingTogglesState (false);

    // Learning outranks a stored value. With 2 dB stored the caption is "Lock" while learning and
    // "Reset" otherwise; with 0 dB and no learning it is "Learn".
    const juce::String caption = learning ? "Lock" : stored ? "Reset" : "Learn";
    if (button.getButtonText() != caption)
        button.setButtonText (caption);

    juce::String tooltip;
    if (learning)
        tooltip = application ? "Lock and store the current learned compensation"
                              : "Lock and store the compensation the last Freeze measured";
    else if (stored)
        tooltip = "Reset stored compensation to 0.00 dB";
    else
        tooltip = application ? "Start learning compensation from the selected output meter"
                              : "Measure compensation from the selected output when Freeze renders";
    if (button.getTooltip() != tooltip)
        button.setTooltip (tooltip);

    setProperty (button, PluginStyleProperties::levelerCompensationAction, true);
    setProperty (button, PluginStyleProperties::levelerCompensationActionActive, learning || stored);

    button.onClick = [this, &button]
    {
        // The engine is asked again at the moment of the click, since its state may have changed
        // after the caption was set. The branches below test in the same order as the caption
        // does.
        auto* e = getInterfaces().loudness;
        if (e == nullptr)
            return;
        // Switching learning off stores the learned value (the engine's reaction).
        if (e->getCompensationLearn())
            e->setCompensationLearn (false);
        else if (! isStoredCompensation (e->getCompensationGainDeltaDb()))
            e->setCompensationLearn (true);
        else
            e->setFloat (FloatParam::compensationGainDeltaDb, 0.0f, false);
        syncCompensationActionButton (button);
    };
}

bool LoudnessGuiTab::isContourSelectable() const
{
    const auto* engine = getInterfaces().loudness;
    // This relies on the order of the enum: every state after analyzing makes the contour
    // unavailable.
    if (engine == nullptr || engine->getOptimizationState() > OPTIMIZATION_STATE_ANALYZING)
        return false;

    // The contour shapes the loudness types measured in LUFS only.
    switch (engine->getCurrentLoudnessType())
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
        case LOUDNESS_TYPE_INTEGRATED:
        case LOUDNESS_TYPE_INTEGRATED_LINKED:
            return true;
        // A loudness type added later is refused until it is listed above.
        default:
            return false;
    }
}

//==============================================================================
// The press handlers read the modifiers of the press being delivered: on this
// platform a popup-menu press is one with the right button.

void LoudnessGuiTab::handleContourPress (juce::Button& button)
{
    // The state also changes on hover and release, so the modifiers are recorded only while the
    // button is down. The property name must match the one handleContourClick takes.
    if (button.getState() == juce::Button::buttonDown)
        button.getProperties().set ("levelerContourPopupPress", juce::ModifierKeys::currentModifiers.isPopupMenu());
}

void LoudnessGuiTab::handleContourClick (juce::Button& button)
{
    auto* engine = getInterfaces().loudness;
    // The flag is taken before the early returns, so a refused click cannot leave it behind for a
    // later one.
    const bool popup = takePopupPress (button, "levelerContourPopupPress");
    if (engine == nullptr)
        return;

    if (! isContourSelectable())
        return;

    const int current = engine->intValues[IntParam::IIRContourTypeV2];
    int next = popup ? 4 : 0;
    // Steps through 0 to 4 in a ring. Adding 4 modulo 5 is one step back without a negative
    // number: 3 gives 7 % 5 = 2, and 0 gives 4. A stored value outside the ring starts at 0 on a
    // plain click and at 4 on a popup-menu click.
    if (current >= 0 && current <= 4)
        next = popup ? (current + 4) % 5 : (current + 1) % 5;
    engine->setInt (IntParam::IIRContourTypeV2, next, false);
}

// Works as handleContourPress does, with a property of its own so that the two buttons' presses
// stay apart.
void LoudnessGuiTab::handleLimiterModePress (juce::Button& button)
{
    if (button.getState() == juce::Button::buttonDown)
        button.getProperties().set ("levelerLimiterPopupPress", juce::ModifierKeys::currentModifiers.isPopupMenu());
}

void LoudnessGuiTab::handleLimiterModeClick (juce::Button& button)
{
    auto* engine = getInterfaces().loudness;
    const bool popup = takePopupPress (button, "levelerLimiterPopupPress");
    if (engine == nullptr)
        return;

    // Plain clicks go disabled, peak, true peak; popup-menu clicks the other way.
    const int current = engine->intValues[IntParam::limiterMode];
    // The numbers do not follow the click order: plain clicks go 0, 2, 1, 0 and popup-menu clicks
    // go 0, 1, 2, 0. A value other than 1 or 2 is treated as 0.
    int next = popup ? 1 : 2;
    if (current == 1)
        next = popup ? 2 : 0;
    else if (current == 2)
        next = popup ? 0 : 1;
    engine->setInt (IntParam::limiterMode, next, false);
}
