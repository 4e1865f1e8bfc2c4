// The road of a parameter change into the standard interface: a notification on
// whatever thread changed the value marks its index (and a latency setting's
// change asks for the staged edits to be discarded); the editor's coalesced
// refresh then runs refreshParameters on the message thread, which pushes the
// marked values into their widgets with the enable rules and hands over to the
// presets. refreshLayout parks the widgets and lets the current page place
// what it shows. Mouse, colour selectors and mini-mode painting close the file.
#include "editor/LoudnessGuiStandard.h"

#include "app/PluginEdition.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessPresetBrowser.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace
{
// Parked widgets lie this far up and to the left of the interface.
constexpr int parkOffset = 10000;

// Half the offset is used as the limit so that a widget still counts as parked wherever it stood
// before. One at (40, 20) is parked at (-9960, -9980), well past -5000 on both axes. Both axes
// must pass, so a widget that only hangs off one side is not taken for parked.
bool isParked (const juce::Component& component)
{
    return component.getX() <= -parkOffset / 2 && component.getY() <= -parkOffset / 2;
}

// The page builders of the control pages; those of the Visualization, Theme,
// Settings, Update and About pages are called when the build has them.
template <typename Tab>
bool buildPageOf (Tab& tab, int page)
{
    // Each builder ends with setupVizRect, which places the visualisation.
    switch (page)
    {
        // The cases follow the order of the main tabs, because m_mainTabIndex is passed in as the
        // page. Reordering the tabs means reordering these cases.
        case 0:
            tab.updatePageLeveler();
            return true;
        case 1:
            tab.updatePageLoudness();
            return true;
        case 2:
            tab.updatePageLimiter();
            return true;
        case 3:
            // The requires test works only because Tab is a template parameter. A missing builder
            // then makes the condition false and drops the branch, whereas with a concrete class
            // the same call would fail to compile. Without the builder the case falls to its break
            // and the function returns false.
            if constexpr (requires { tab.updatePageVisualization(); })
            {
                tab.updatePageVisualization();
                return true;
            }
            break;
        case 4:
            if constexpr (requires { tab.updatePageTheme(); })
            {
                tab.updatePageTheme();
                return true;
            }
            break;
        case 5:
            if constexpr (requires { tab.updatePageSettings(); })
            {
                tab.updatePageSettings();
                return true;
            }
            break;
        case 6:
            if constexpr (requires { tab.updatePageUpdate(); })
            {
                tab.updatePageUpdate();
                return true;
            }
            break;
        case 7:
            if constexpr (requires { tab.updatePageAbout(); })
            {
                tab.updatePageAbout();
                return true;
            }
            break;
        default:
            return true; // no page: nothing is built
    }
    // Reached only for a known page whose builder is absent. refreshLayout answers false with a
    // fallback that still shows the page tabs.
    return false;
}

// Null entries in the list are skipped, so a tab may list widgets it has not created.
void refreshPageComponents (LoudnessGuiTab& tab, PluginLookAndFeelManager& manager)
{
    for (auto* component : tab.getLookAndFeelRefreshComponents())
        if (component != nullptr)
            manager.refreshLookAndFeelTree (component);
}

// The slider range of a host parameter as its attachment builds it: the host
// range's own mapping between the current ends, with the given bounds and skew.
juce::NormalisableRange<double> makeHostSliderRange (juce::NormalisableRange<float> host, double start, double end,
                                                     double interval, double skew, bool symmetricSkew)
{
    // Each lambda owns a copy of the host range and writes the ends it is handed into it before
    // converting, hence mutable. The mapping therefore follows the slider's current ends and never
    // alters the parameter's own range. Values pass through float, so the slider rounds just as
    // the host parameter does.
    auto from0To1 = [host] (double rangeStart, double rangeEnd, double normalised) mutable
    {
        host.start = (float) rangeStart;
        host.end = (float) rangeEnd;
        return (double) host.convertFrom0to1 ((float) normalised);
    };
    auto to0To1 = [host] (double rangeStart, double rangeEnd, double mapped) mutable
    {
        host.start = (float) rangeStart;
        host.end = (float) rangeEnd;
        return (double) host.convertTo0to1 ((float) mapped);
    };
    auto snap = [host] (double rangeStart, double rangeEnd, double mapped) mutable
    {
        host.start = (float) rangeStart;
        host.end = (float) rangeEnd;
        return (double) host.snapToLegalValue ((float) mapped);
    };

    juce::NormalisableRange<double> range { start, end, std::move (from0To1), std::move (to0To1), std::move (snap) };
    // The constructor that takes mapping functions leaves the interval at 0 and the skew at 1, so
    // these are set afterwards. With functions present JUCE does not use the skew for mapping; it
    // is carried along so that the slider still reports the same factor when setFloatInternal
    // reads it at the next range change.
    range.interval = interval;
    range.skew = skew;
    range.symmetricSkew = symmetricSkew;
    return range;
}
} // namespace

//==============================================================================
// Notifications (any thread)

void LoudnessGuiStandard::notifyParametersChanged()
{
    // Without an engine there are no listeners to tell and the call does nothing. No widget is
    // touched here, which is what lets the callbacks below use it from any thread.
    if (auto* engine = getInterfaces().loudness)
        engine->loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
}

void LoudnessGuiStandard::notifyLayoutChanged()
{
    if (auto* engine = getInterfaces().loudness)
        engine->loudnessListeners.notify ([] (LoudnessListener& listener) { listener.layoutChanged(); });
}

// The old and new values are ignored. Only the index is marked, and refreshParameters loads the
// value later, so ten changes between two refreshes cost one widget update showing the last value.
// The index is checked before it reaches the latency table or the bitset.
void LoudnessGuiStandard::floatChanged (int index, float, float, bool)
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || index < 0 || index >= FloatParam::count)
        return;

    // A block-size or look-ahead-budget change voids the staged edits; this
    // thread may not be the message thread, so it only leaves word for the
    // next refresh, which discards them there.
    if (engine->latency.floats[(size_t) index])
        discardPending.store (true);

    // A bitset packs many marks into one word, so setting one bit rewrites its neighbours. Without
    // the mutex, two threads marking different parameters, or a refresh swapping the set out,
    // could lose a mark.
    const std::lock_guard<std::mutex> lock (m_changedParamsMutex);
    m_changedFloats.set ((size_t) index);
    // These two move with the audio and would keep the interface refreshing.
    if (index != FloatParam::gainReduction && index != FloatParam::gainChangeWrite)
        notifyParametersChanged();
}

// Works like floatChanged, but no int index is held back from notifying and none asks for a
// discard here.
void LoudnessGuiStandard::intChanged (int index, int, int, bool)
{
    if (index < 0 || index >= IntParam::count)
        return;
    const std::lock_guard<std::mutex> lock (m_changedParamsMutex);
    m_changedInts.set ((size_t) index);
    notifyParametersChanged();
}

void LoudnessGuiStandard::boolChanged (int index, bool, bool, bool)
{
    if (index < 0 || index >= BoolParam::count)
        return;
    const std::lock_guard<std::mutex> lock (m_changedParamsMutex);
    m_changedBools.set ((size_t) index);
    notifyParametersChanged();
}

// No index is marked, because the state is not a parameter. The refresh it asks for still runs the
// steps of refreshParameters that do not depend on marks, such as the tab bars, the presets and
// the ARA commit row.
void LoudnessGuiStandard::optimizationStateChanged (OptimizationState, OptimizationState)
{
    notifyParametersChanged();
}

void LoudnessGuiStandard::playbackStateChanged (PlaybackState, PlaybackState)
{
}

//==============================================================================
// Refreshes (message thread)

void LoudnessGuiStandard::handleCommandMessage (int command)
{
    // A layout refresh begins with a parameter refresh, so command 1 also covers the work of
    // command 0. Other commands are ignored.
    if (command == 1)
        refreshLayout();
    else if (command == 0)
        refreshParameters();
}

// Runs on the message thread, either alone or as the first step of refreshLayout. The order
// matters: linked values are settled first, then the marks are taken, the widgets updated, a
// pending discard carried out, and last the preset and theme steps, which thus see widgets that
// are up to date.
void LoudnessGuiStandard::refreshParameters()
{
    auto* engine = getInterfaces().loudness;
    if (! m_attached || engine == nullptr)
        return;

    ++counts.parameterRefreshes;

    // While the link is on, the ceiling is made to follow the threshold at each refresh. This
    // comes before the marks are taken, so a mark left by this write is served in the same pass.
    if (engine->getThresholdLink())
        engine->setFloat (FloatParam::limiterCeiling, engine->floatValues[FloatParam::limiterThreshold], false);

    const std::pair<TabBar*, int> bars[] { { m_mainTabs.get(), m_mainTabIndex },
                                           { m_limiterTabs.get(), m_limiterTabIndex },
                                           { m_gateTabs.get(), m_gateTabIndex },
                                           { m_levelerTabs.get(), m_levelerTabIndex },
                                           { m_ballisticsTabs.get(), m_ballisticsTabIndex } };
    // The index members decide which tab is current and the bars follow them. The comparison keeps
    // a bar that already agrees from being set again, and a bar that does not exist is skipped.
    for (const auto& [bar, index] : bars)
        if (bar != nullptr && bar->getCurrentTabIndex() != index)
            bar->setCurrentTabIndex (index, true);

    // The marks are taken under the mutex and applied after it is released, so
    // a notifying thread (the audio thread among them) never waits while
    // widgets are updated; what arrives meanwhile is marked for the next refresh.
    std::bitset<FloatParam::count> floats;
    std::bitset<IntParam::count> ints;
    std::bitset<BoolParam::count> bools;
    {
        const std::lock_guard<std::mutex> lock (m_changedParamsMutex);
        // The locals start empty, so each swap both takes the marks and clears the members.
        // Clearing comes before the values are loaded: a change that lands in between is either
        // loaded now or marked again, so it may be shown twice but is not missed.
        std::swap (floats, m_changedFloats);
        std::swap (ints, m_changedInts);
        std::swap (bools, m_changedBools);
    }

    // The audio thread and a host's threads store values meanwhile: each is loaded whole.
    for (int i = 0; i < FloatParam::count; ++i)
        if (floats[(size_t) i])
            setFloatInternal (i, PluginParams::loadValue (engine->floatValues[(size_t) i]));
    for (int i = 0; i < IntParam::count; ++i)
        if (ints[(size_t) i])
            setIntInternal (i, PluginParams::loadValue (engine->intValues[(size_t) i]));
    for (int i = 0; i < BoolParam::count; ++i)
        if (bools[(size_t) i])
            setBoolInternal (i, PluginParams::loadValue (engine->boolValues[(size_t) i]));

    // The click that a latency setting's change asked for, on this thread.
    if (discardPending.exchange (false) && m_discardButton != nullptr && m_discardButton->isEnabled())
        discardSettingsChanges (juce::sendNotificationSync);

    // Presets, themes and global presets (LoudnessGuiStandardPresets.cpp).
    updatePresetStep();
    updateThemeStep();
    for (int type = 0; type < GLOBAL_PRESET_TYPE_COUNT; ++type)
        updateGlobalPresets ((GlobalPresetType) type);

    refreshARACommitRow();
}

// A null component is accepted, so callers can pass entries of the widget tables without testing
// whether the widget exists.
void LoudnessGuiStandard::setEnabledIfChanged (juce::Component* component, bool enabled)
{
    if (component != nullptr && component->isEnabled() != enabled)
        component->setEnabled (enabled);
}

// Updates the slider of one float parameter, its range included, and then the range sliders. The
// range is read from the host parameter each time, because its ends may have changed since the
// slider was set up.
void LoudnessGuiStandard::setFloatInternal (int index, float value)
{
    // Negative indices have no entry in the widget tables. They are handed to m_ranges, and the
    // return keeps them away from the array lookups below.
    if (index < 0)
    {
        m_ranges.notifyFloatParam (index, value);
        return;
    }
    if (index >= FloatParam::count)
        return;

    ++counts.widgetUpdates;
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    auto* slider = m_components.sliders[(size_t) index].get();
    auto* parameter = owner != nullptr ? owner->getFloatParameter (index) : nullptr;

    // The three true-gain values skip the range and value update here. Like the others, they still
    // reach m_ranges below.
    if (parameter != nullptr && slider != nullptr && index != FloatParam::trueGain
        && index != FloatParam::trueGainV2 && index != FloatParam::trueGainV3)
    {
        const auto host = parameter->getNormalisableRange();
        const double start = host.start, end = host.end, interval = host.interval;
        const auto current = slider->getRange();
        const double skew = slider->getSkewFactor();
        const bool symmetricSkew = slider->isSymmetricSkew();

        // For example, ends of 3.0 and 3.005 lie 0.005 apart and count as fixed, while 3.0 and 3.5
        // do not.
        if (start == end || std::abs (end - start) < 0.01)
        {
            // A range too narrow to move in: a fixed value, shown disabled.
            const double fixedEnd = start + interval > start ? start + interval : start;
            if (current.getStart() != start || current.getEnd() != fixedEnd || slider->getInterval() != interval)
            {
                juce::NormalisableRange<double> fixed (start, fixedEnd, interval);
                fixed.skew = skew;
                fixed.symmetricSkew = symmetricSkew;
                slider->setNormalisableRange (fixed);
            }
            // No notification is sent, as this shows a value the engine already holds. Sending one
            // would hand it back as if the user had moved the slider.
            slider->setValue (engine->floatValues[(size_t) index], juce::dontSendNotification);
            setEnabledIfChanged (slider, false);
        }
        else
        {
            const double newEnd = end > start ? end : start;
            // The range is replaced only when an end or the interval differs. The host's mapping
            // is wrapped again on each replacement, so the slider keeps the parameter's own curve
            // between the new ends.
            if (current.getStart() != start || current.getEnd() != newEnd || slider->getInterval() != interval)
                slider->setNormalisableRange (makeHostSliderRange (host, start, newEnd, interval, skew, symmetricSkew));
            slider->setValue (engine->floatValues[(size_t) index], juce::dontSendNotification);
        }
    }

    // Called whether or not the parameter has a slider of its own, since a range slider may show
    // it as one of its thumbs.
    m_ranges.notifyFloatParam (index, value);

    // This relies on the colour channels lying in one unbroken run of indices from sourceR to
    // outputB. A change to one channel refreshes the look of each measurement type, not only the
    // one it belongs to, and then asks the editor for a refresh.
    if (index >= FloatParam::sourceR && index <= FloatParam::outputB)
    {
        if (auto* manager = getInterfaces().lookAndFeelManager)
            for (int slot = 0; slot < MEASUREMENT_TYPE_COUNT; ++slot)
                if (auto* look = manager->getType (slot))
                    look->refresh();
        if (auto* ownerEditor = getInterfaces().editor)
            ownerEditor->requestRefresh (true);
    }
}

void LoudnessGuiStandard::setIntInternal (int index, int value)
{
    if (index < 0 || index >= IntParam::count)
        return;

    ++counts.widgetUpdates;
    auto* engine = getInterfaces().loudness;
    const auto& f = engine->floatValues;

    // A change of loudness type decides which set of range thumbs applies, LUFS or dBFS, so that
    // set is given its values again even though none of them changed.
    if (index == IntParam::loudnessTypeV2)
    {
        int type = value;
        // LOUDNESS_TYPE_ALL names no single type, so the one in effect is worked out from the
        // channel link and the timing mode. The link adds 5, timing mode 3 adds 1 and mode 4 adds
        // 2. With the link on and mode 4 the type is 5 + 2 = 7; with the link off and any other
        // mode it is 0.
        if (type == LOUDNESS_TYPE_ALL)
        {
            const int timing = engine->intValues[IntParam::timingModeV3];
            type = 5 * (engine->boolValues[BoolParam::channelLink] ? 1 : 0) + (timing == 3 ? 1 : timing == 4 ? 2 : 0);
        }
        // The target thumbs are derived from a centre and a tolerance. A target of -16 with a
        // tolerance of 2 puts them at -18 and -14.
        const float lower = f[FloatParam::targetLoudnessV2] - f[FloatParam::targetTolerance];
        const float upper = f[FloatParam::targetLoudnessV2] + f[FloatParam::targetTolerance];
        if (! isPeakLoudnessType (type))
        {
            // The minimum thumb moves first, pushing the other one if they would cross.
            m_ranges.notifyFloatParam (FloatParam::sourceMinLUFS, f[FloatParam::sourceMinLUFS]);
            m_ranges.notifyFloatParam (FloatParam::sourceMaxLUFS, f[FloatParam::sourceMaxLUFS]);
            m_ranges.notifyFloatParam (FloatParam::targetMinLUFS, lower);
            m_ranges.notifyFloatParam (FloatParam::targetMaxLUFS, upper);
        }
        else
        {
            m_ranges.notifyFloatParam (FloatParam::sourceMaxDBFS, f[FloatParam::sourceMaxDBFS]);
            m_ranges.notifyFloatParam (FloatParam::targetMinDBFS, lower);
            m_ranges.notifyFloatParam (FloatParam::targetMaxDBFS, upper);
        }
    }

    if (auto* box = m_components.comboBoxes[(size_t) index].get())
    {
        // The box shows the engine's current value, not the argument. An index outside the box's
        // items, negative ones included, selects id 0, which in JUCE means no selection, so that
        // no wrong item is shown.
        const int current = engine->intValues[(size_t) index];
        if (current >= 0 && current < box->getNumItems())
        {
            if (box->getSelectedItemIndex() != current)
                box->setSelectedItemIndex (current, juce::dontSendNotification);
        }
        else if (box->getSelectedId() != 0)
        {
            box->setSelectedId (0, juce::dontSendNotification);
        }
    }

    // Mode 0 enables the time controls and disables the two rate sliders, mode 2 does the reverse,
    // and mode 1 enables both. Attack, release, both holds and the unit boxes switch together.
    if (index == IntParam::rateMode)
    {
        using namespace FloatParam;
        const bool timed = value != 2;
        for (const int slider : { attack, attackMs, attackBeatsNum, attackBeatsDen, attackLookaheadPercent, release,
                                  releaseMs, releaseBeatsNum, releaseBeatsDen, releaseLookaheadPercent, attackHold,
                                  attackHoldMs, attackHoldLookaheadPercent, releaseHold, releaseHoldMs,
                                  releaseHoldLookaheadPercent })
            setEnabledIfChanged (m_components.sliders[(size_t) slider].get(), timed);
        setEnabledIfChanged (m_components.comboBoxes[IntParam::attackUnits].get(), timed);
        setEnabledIfChanged (m_components.comboBoxes[IntParam::releaseUnits].get(), timed);
        setEnabledIfChanged (m_components.sliders[attackRate].get(), value != 0);
        setEnabledIfChanged (m_components.sliders[releaseRate].get(), value != 0);
    }

    // Each int change asks for a layout, whereas setBoolInternal decides this case by case. The
    // request goes through the listeners, so no layout runs inside this loop over the marks.
    notifyLayoutChanged();
}

void LoudnessGuiStandard::setBoolInternal (int index, bool value)
{
    if (index < 0 || index >= BoolParam::count)
        return;

    ++counts.widgetUpdates;
    auto* engine = getInterfaces().loudness;
    auto* toggle = m_components.buttons[(size_t) index].get();
    // The toggle is set without notification, so showing a state does not count as a click on the
    // button. The null test covers flags that have no button.
    const auto setToggle = [toggle] (bool state)
    {
        if (toggle != nullptr && toggle->getToggleState() != state)
            toggle->setToggleState (state, juce::dontSendNotification);
    };
    const auto enableSliders = [this] (std::initializer_list<int> sliders, bool enabled)
    {
        for (const int slider : sliders)
            setEnabledIfChanged (m_components.sliders[(size_t) slider].get(), enabled);
    };
    const auto enableBoxes = [this] (std::initializer_list<int> boxes, bool enabled)
    {
        for (const int box : boxes)
            setEnabledIfChanged (m_components.comboBoxes[(size_t) box].get(), enabled);
    };

    using namespace FloatParam;

    // Automatic range works the other way round from the enable flags below: switched on, it
    // disables the manual controls, both the three range rows and the six single sliders. This is
    // also the one case that goes by the argument; the rest use the engine's stored value.
    if (index == BoolParam::rangeAuto)
    {
        for (const int row : { LoudnessGuiRanges::ROW_LOUDNESS, LoudnessGuiRanges::ROW_DELTA, LoudnessGuiRanges::ROW_SAMPLE })
            setEnabledIfChanged (m_ranges.getSlider (row), ! value);
        enableSliders ({ loudnessMin, loudnessMax, deltaMin, deltaMax, sampleMin, sampleMax }, ! value);
        setToggle (value);
        notifyLayoutChanged();
        return;
    }

    const bool current = engine->boolValues[(size_t) index];
    setToggle (current);

    // Outside the application edition the three detector cases still set their toggles above but
    // leave the enabled state of their controls alone.
    const bool detectorEQ = PluginEdition::isApplication();
    switch (index)
    {
        // These flags enable or disable no widget here. Their toggle is already set, and what
        // remains is to ask for a layout.
        case BoolParam::delayCompensation:
        case BoolParam::miniMode:
        case BoolParam::showThresholds:
        case BoolParam::showStats:
        case BoolParam::showAxis:
        case BoolParam::showAltAxis:
        case BoolParam::showPeakMeter:
        case BoolParam::learnSource:
        case BoolParam::learnTarget:
        case BoolParam::hostBPM:
        case BoolParam::timingLowLatency:
        case BoolParam::applyGain:
        case BoolParam::thresholdLink:
        case BoolParam::playCalibrationSignal:
        case BoolParam::showHistoryPeak:
        case BoolParam::showSpectrumPeak:
        case BoolParam::showCompanion:
            notifyLayoutChanged();
            return;

        case BoolParam::detectorEQLowPassEnabled:
            if (detectorEQ)
            {
                enableSliders ({ detectorEQLowPassFreq }, current);
                enableBoxes ({ IntParam::detectorEQLowPassSlope }, current);
            }
            return;

        case BoolParam::detectorEQMidBandEnabled:
            if (detectorEQ)
            {
                enableSliders ({ detectorEQMidBandFreq, detectorEQMidBandGain, detectorEQMidBandQ }, current);
                enableBoxes ({ IntParam::detectorEQMidBandShape }, current);
            }
            return;

        case BoolParam::detectorEQHighPassEnabled:
            if (detectorEQ)
            {
                enableSliders ({ detectorEQHighPassFreq }, current);
                enableBoxes ({ IntParam::detectorEQHighPassSlope }, current);
            }
            return;

        // Unlike the detector filters above, the two utility filters apply in each edition and
        // also ask for a layout.
        case BoolParam::eqUtilLpEnabled:
            enableSliders ({ eqUtilLpFreq, eqUtilLpQ }, current);
            enableBoxes ({ IntParam::eqUtilLpSlope }, current);
            notifyLayoutChanged();
            return;

        case BoolParam::eqUtilHpEnabled:
            enableSliders ({ eqUtilHpFreq, eqUtilHpQ }, current);
            enableBoxes ({ IntParam::eqUtilHpSlope }, current);
            notifyLayoutChanged();
            return;

        // The gain is set by hand only while learning is off, so the slider is disabled as long as
        // the flag is on.
        case BoolParam::compensationLearn:
            enableSliders ({ compensationGainDeltaDb }, ! current);
            engine->updateLayout();
            return;

        default:
            break;
    }

    // The 18 link, threshold-link and enable flags.
    if (index >= BoolParam::channelLink && index <= BoolParam::enableIntegrated)
    {
        notifyLayoutChanged();
        return;
    }

    if (index >= BoolParam::eqBand1Enabled && index <= BoolParam::eqBand8Enabled)
    {
        // The band number is an offset into four other runs: type, frequency, gain and Q. With
        // eqBand3Enabled two places after eqBand1Enabled, band is 2 and the controls are those at
        // eqBand1Type + 2, eqBand1Freq + 2 and so on. Each run must therefore list the eight bands
        // without gaps and in the same order.
        const int band = index - BoolParam::eqBand1Enabled;
        enableBoxes ({ IntParam::eqBand1Type + band }, current);
        enableSliders ({ eqBand1Freq + band, eqBand1Gain + band, eqBand1Q + band }, current);
        notifyLayoutChanged();
    }
}

//==============================================================================
// Layout

void LoudnessGuiStandard::placeVisualization (juce::Rectangle<float> area)
{
    // The panel's rectangle for the raster and the editor's shaders ("hud"
    // written only when it changed).
    auto* viz = m_visualization.get();
    if (viz == nullptr)
        return;
    if (viz->getVizBounds() != area)
        viz->setVizBounds (area);
    publishVisualizationRect (area);
}

void LoudnessGuiStandard::resized()
{
    refreshLayout();
}

// Values are pushed first, then the widgets are parked, one view is chosen and placed, and last
// come the steps that need final bounds. Returning early while not attached keeps a resize during
// construction from laying out an interface that is not ready.
void LoudnessGuiStandard::refreshLayout()
{
    auto* engine = getInterfaces().loudness;
    if (! m_attached || engine == nullptr)
        return;

    ++counts.layoutRefreshes;
    refreshParameters();

    // Park whatever the page below does not place; a parked widget stays where
    // it is, and an open popup menu stays open where it is. The bounds before
    // are kept so that only what ends elsewhere counts as moved.
    layoutBoundsBefore.clear();
    for (auto* child : getChildren())
    {
        // The bounds are recorded before the skip test, so the visualisation and the browser are
        // compared at the end as well. The isParked test keeps a widget from being shifted again
        // at each layout and drifting ever further away.
        layoutBoundsBefore.emplace_back (child, child->getBounds());
        // The preset browser covers the whole interface; updatePresetBrowserBounds places it.
        if (child->getComponentID() == "LoudnessVisualizationComponent" || isParked (*child) || child->isCurrentlyModal (false)
            || child == static_cast<juce::Component*> (m_presetBrowser.get()))
            continue;
        child->setTopLeftPosition (child->getX() - parkOffset, child->getY() - parkOffset);
    }

    // Both groups start hidden, so one of them is on screen only if the view chosen below shows
    // it.
    for (const char* name : { "Visualization", "Dynamics" })
    {
        auto& group = getGroup (name);
        if (group.isVisible())
            group.setVisible (false);
    }

    auto* viz = m_visualization.get();
    if (viz != nullptr)
    {
        // The panel component always spans the whole interface. What changes from page to page is
        // the rectangle inside it that is drawn on, set through setVizBounds.
        if (viz->getBounds() != getLocalBounds())
            viz->setBounds (getLocalBounds());
        if (! viz->isVisible())
            viz->setVisible (true);
    }
    // Drops the cached flex boxes and the page id, so the next page is built from nothing instead
    // of reusing items from the view shown before.
    const auto resetPages = [this]
    {
        getFlexBoxCache().reset();
        setCurrentPageId (PAGE_NONE);
    };
    const auto wholePanel = viz != nullptr ? viz->getLocalBounds().toFloat() : getLocalBounds().toFloat();

    // Also in mini mode, so that the strip follows a freeze there too.
    trackARAFrozenState();

    // The first matching view wins: mini mode, then the page for an unbound ARA instance, the
    // frozen view, the panel alone, and finally the ordinary page. Mini mode places nothing here;
    // the widgets stay parked and paint draws the strip.
    if (engine->getMiniMode())
    {
        resetPages();
    }
    else if (showsARANotBoundPage())
    {
        resetPages();
        layOutARANotBoundPage();
    }
    else if (shownFrozenAtLayout)
    {
        resetPages();
        layOutFrozenView();
    }
    else if (m_visualizationOnly)
    {
        // The widgets are parked already, so the whole panel goes to the visualisation. It is
        // brought to the front without taking the keyboard focus.
        placeVisualization (wholePanel);
        if (viz != nullptr)
            viz->toFront (false);
    }
    else
    {
        resetPages();
        if (! buildPageOf (static_cast<LoudnessGuiTab&> (*this), m_mainTabIndex))
        {
            // A page this build has no builder for: the page tabs over the
            // panel, so that another page can still be chosen.
            auto& root = startPageLayout (false);
            root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (getMargin (0)));
            root.performLayout (getLocalBounds().toFloat());
            setupVizRect();
        }
        if (viz != nullptr)
        {
            // The panel spans the interface and would cover the page's widgets and take their
            // clicks if it stayed in front, as it does after the panel-only view. The two meters
            // are raised afterwards so that they are not hidden.
            viz->toBack();
            for (auto* meter : { static_cast<juce::Component*> (viz->getPeakMeter()),
                                 static_cast<juce::Component*> (viz->getGuardMeter()) })
                if (meter != nullptr)
                    meter->toFront (false);
        }
    }

    // A widget that was parked above and then placed back where it stood has equal bounds and is
    // not counted, so laying out an unchanged page adds nothing.
    for (const auto& [child, before] : layoutBoundsBefore)
        if (child->getBounds() != before)
            ++counts.layoutMoves;

    refreshFileButtons();
    updatePresetBrowserBounds();

    // Dividers depend on which groups ended up side by side, so they are worked out only after
    // everything has been placed.
    computeGroupDividers();

    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        manager->refreshLookAndFeelTree (getTopLevelComponent());
        refreshPageComponents (static_cast<LoudnessGuiTab&> (*this), *manager);

        const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
        const auto source = manager->getActiveColour (MEASUREMENT_TYPE_SOURCE);
        for (auto* button : { m_openFileButton, m_closeFileButton, m_playButton, m_stopButton, m_analyzeAllButton,
                              m_optimizeButton, m_exportButton, m_resetMetersButton })
        {
            if (button == nullptr)
                continue;
            // Setting an unchanged colour repaints nothing in this framework.
            button->setColour (juce::TextButton::buttonColourId, normal);
            button->setColour (juce::TextButton::buttonOnColourId, normal);
            button->setColour (juce::TextButton::textColourOffId, source);
            button->setColour (juce::TextButton::textColourOnId, source);
        }
    }
}


// Marks each titled, visible group that has another such group close on its left. The result is
// stored as a property on the group, and the comparison is made for each pair, which is cheap for
// the few groups of an interface.
void LoudnessGuiStandard::computeGroupDividers()
{
    std::vector<juce::GroupComponent*> groupList;
    for (auto* child : getChildren())
        if (auto* group = dynamic_cast<juce::GroupComponent*> (child))
            groupList.push_back (group);

    const auto shows = [] (const juce::GroupComponent& g) { return g.isVisible() && g.getText().isNotEmpty(); };

    for (auto* group : groupList)
    {
        bool divider = false;
        if (shows (*group))
        {
            const auto b = group->getBounds();
            for (auto* other : groupList)
            {
                if (other == group || ! shows (*other))
                    continue;
                const auto o = other->getBounds();
                // The gap runs from the other group's right edge to this one's left edge. From 0
                // to 12 pixels counts as adjacent; a negative gap means the other group overlaps
                // or lies to the right.
                const int gap = b.getX() - o.getRight();
                const int overlap = std::min (b.getBottom(), o.getBottom()) - std::max (b.getY(), o.getY());
                // The shared height must be more than half of the shorter group. With heights of
                // 100 and 60, a shared 31 pixels passes because 62 > 60, and 30 does not. Groups
                // in different rows give a negative overlap and fail.
                if (gap >= 0 && gap <= 12 && 2 * overlap > std::min (b.getHeight(), o.getHeight()))
                {
                    divider = true;
                    break;
                }
            }
        }

        auto& groupProperties = group->getProperties();
        const auto* stored = groupProperties.getVarPointer (PluginStyleProperties::groupDivider);
        // A group seen for the first time has no stored value and is written in any case. After
        // that the property is set and the group repainted only when the answer changes.
        if (stored == nullptr || (bool) *stored != divider)
        {
            groupProperties.set (PluginStyleProperties::groupDivider, divider);
            group->repaint();
        }
    }
}

//==============================================================================
// Painting, mouse, colour selectors

void LoudnessGuiStandard::paint (juce::Graphics& g)
{
    // Paints only in mini mode. Otherwise the background is left to the components lying on top.
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr || ! engine->getMiniMode())
        return;

    auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    // A colour whose strongest channel reaches half scale is moved halfway towards white, and a
    // darker one is used as it is. A channel of 200 becomes 127.5 + 100, cut to 227, and 255 stays
    // 255. The limit lies between 127, which is below 0.5, and 128, which is above.
    const int brightest = std::max ({ normal.getRed(), normal.getGreen(), normal.getBlue() });
    if ((float) brightest / 255.0f >= 0.5f)
        normal = juce::Colour ((juce::uint8) (127.5f + normal.getRed() / 2.0f), (juce::uint8) (127.5f + normal.getGreen() / 2.0f),
                               (juce::uint8) (127.5f + normal.getBlue() / 2.0f), normal.getAlpha());
    g.fillAll (normal);

    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    // The outline takes 18 percent of the output colour's own alpha, so a fully opaque 255 gives
    // 46 and a translucent colour gives proportionally less.
    g.setColour (output.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (output.getAlpha() * 0.18f))));
    // The half-pixel inset centres the one-pixel line on whole pixels: at a width of 100 it runs
    // from 0.5 to 99.5 and covers just the outermost pixels. The lower limit of 0 keeps an empty
    // component from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0),
                            4.0f, 1.0f);
}

namespace
{
// The position of a press on the panel or on what lies over it, in the panel's
// coordinates; nothing for a press elsewhere.
std::optional<juce::Point<float>> pressOnPanel (const juce::MouseEvent& event, LoudnessVisualizationComponent* viz)
{
    if (viz == nullptr || event.eventComponent == nullptr
        || (event.eventComponent != viz && ! viz->isParentOf (event.eventComponent)))
        return std::nullopt;
    // The press may have landed on a child of the panel, whose coordinates start elsewhere, so it
    // is converted before being compared with the panel's rectangle.
    return event.getEventRelativeTo (viz).getPosition().toFloat();
}
} // namespace

void LoudnessGuiStandard::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown())
        return;
    const auto position = pressOnPanel (event, m_visualization.get());
    // A position is returned only when the panel exists, so testing it first also guards the use
    // of m_visualization.
    if (position.has_value() && m_visualization->getVizBounds().contains (*position))
        triggerVisualizerPopupMenu (nullptr);
}

void LoudnessGuiStandard::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    const auto position = pressOnPanel (event, m_visualization.get());
    if (! position.has_value())
        return;
    // In the ordinary view the double click must hit the drawn rectangle. Once the panel is shown
    // alone, a double click anywhere on it counts, so there is always a way back.
    if (! m_visualizationOnly && ! m_visualization->getVizBounds().contains (*position))
        return;

    setVisualizationOnly (! m_visualizationOnly);
}

void LoudnessGuiStandard::setVisualizationOnly (bool only)
{
    if (m_visualizationOnly == only)
        return;

    // The flag is changed before refreshLayout runs, because that is where it selects the view.
    // Setting the state already in force returns above and costs no layout.
    m_visualizationOnly = only;
    if (auto* ownerEditor = getInterfaces().editor)
        ownerEditor->requestRefresh (true);
    refreshLayout();
}

void LoudnessGuiStandard::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);
    auto* engine = getInterfaces().loudness;
    if (selector == nullptr || engine == nullptr)
        return;

    // The selector's name is the only link to the colour it edits. A selector with any other name
    // leaves first at -1 and is ignored.
    int first = -1;
    const auto name = selector->getName();
    if (name == "source")
        first = FloatParam::sourceR;
    else if (name == "normal")
        first = FloatParam::normalR;
    else if (name == "target")
        first = FloatParam::targetR;
    else if (name == "output")
        first = FloatParam::outputR;
    if (first < 0)
        return;

    const auto colour = selector->getCurrentColour();
    // Red, green and blue must follow one another in FloatParam for these offsets to hold. The
    // channels are stored as 0 to 255, not 0 to 1, and alpha is not stored. The looks are not
    // touched here; setFloatInternal refreshes them once the changed indices have been marked.
    engine->setFloat (first, (float) colour.getRed(), false);
    engine->setFloat (first + 1, (float) colour.getGreen(), false);
    engine->setFloat (first + 2, (float) colour.getBlue(), false);
}
