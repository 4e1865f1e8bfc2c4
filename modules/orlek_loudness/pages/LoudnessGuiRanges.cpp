/*
 * Binds two-thumb sliders to pairs of float parameters in both directions. A mouse drag or
 * double-click sets thumb values with an asynchronous notification, which reaches
 * handleValueChange and from there the engine; a value from elsewhere comes in through
 * notifyFloatParam, which moves a thumb silently. The table in getPairs ties a row to its two
 * parameter indices, and findRow and getSlider lead from an index back to the slider. Handlers are
 * installed when a manager is attached, and the engine's listener list is left and joined around a
 * change of interfaces.
 */
#include "pages/LoudnessGuiRanges.h"

#include "app/PluginCommandLine.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "pages/LoudnessGuiTab.h"
#include "processor/PluginAudioParameterState.h"

#include <cmath>

namespace
{
// How near a thumb (in pixels) a press takes it, and how close the thumbs may
// be for a shift or control press to take the band from outside them.
constexpr int thumbReach = 6;
constexpr int bandReach = 12;

// Example: -23.46 becomes -234.6, is rounded to -235 and returned as -23.5.
double roundToTenth (double value)
{
    // std::round takes halves away from zero.
    return std::round (value * 10.0) / 10.0;
}

// The rows in the order the sliders are created.
constexpr std::array<int, 7> creationOrder {
    LoudnessGuiRanges::ROW_SOURCE_LUFS, LoudnessGuiRanges::ROW_SOURCE_DBFS, LoudnessGuiRanges::ROW_TARGET_LUFS,
    LoudnessGuiRanges::ROW_TARGET_DBFS, LoudnessGuiRanges::ROW_LOUDNESS,    LoudnessGuiRanges::ROW_DELTA,
    LoudnessGuiRanges::ROW_SAMPLE
};
} // namespace

//==============================================================================
LoudnessGuiRanges::RangeSlider::RangeSlider (LoudnessGuiTab& tab, int minimum, int maximum, float defaultMin,
                                             float defaultMax)
    : owner (tab),
      minIndex (minimum),
      maxIndex (maximum),
      resetMin (defaultMin),
      resetMax (defaultMax)
{
    setSliderStyle (juce::Slider::TwoValueHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 22);
    // The index is checked before the lookup, so a slider built with an index outside the float
    // parameters gets an empty tooltip.
    setTooltip (minIndex >= 0 && minIndex < FloatParam::count ? PluginParams::getFloatParamDescription (minIndex)
                                                               : juce::String());
    owner.addAndMakeVisible (*this);
}

LoudnessGuiRanges::RangeSlider::~RangeSlider() = default;

// Whole pixels, with the fraction cut off. Two different values can therefore share a position,
// and hitTest compares these positions, not the values.
int LoudnessGuiRanges::RangeSlider::getThumbPosition (double value) const
{
    return (int) getPositionOfValue (value);
}

double LoudnessGuiRanges::RangeSlider::trackProportionOf (float x) const
{
    const double left = getPositionOfValue (getMinimum());
    const double length = getPositionOfValue (getMaximum()) - left;
    // The result is not limited to 0 to 1: an x left of the track gives a negative proportion. A
    // track without length gives 0 instead of a division by zero.
    return length > 0.0 ? ((double) x - left) / length : 0.0;
}

// The tests run from the most special to the plainest, and their order matters. Example with
// thumbs at 100 and 200 and no modifier: 94 to 105 takes the minimum, 106 to 194 the band, 195 to
// 206 the maximum, anything else nothing. Without a modifier the band can be taken only when the
// thumbs are at least 12 pixels apart; for closer ones the shift or control test above the others
// makes it reachable.
int LoudnessGuiRanges::RangeSlider::hitTest (const juce::MouseEvent& event) const
{
    const int x = juce::roundToInt (event.mouseDownPosition.x);
    const int a = getThumbPosition (getMinValue());
    const int b = getThumbPosition (getMaxValue());
    const int lo = std::min (a, b);
    const int hi = std::max (a, b);

    if ((event.mods.isShiftDown() || event.mods.isCtrlDown()) && hi - lo <= bandReach && lo - thumbReach <= x
        && x <= hi + thumbReach)
        return DRAG_BAND;
    // This must come before the minimum test, which would otherwise claim nearly all presses on
    // coinciding thumbs and leave the maximum hard to pull out.
    if (a == b && a - thumbReach <= x && x <= a + thumbReach)
        return DRAG_EITHER;
    if (x < a - thumbReach)
        return DRAG_NONE;
    if (x < a + thumbReach)
        return DRAG_MIN;
    if (x <= b - thumbReach)
        return DRAG_BAND;
    if (x <= b + thumbReach)
        return DRAG_MAX;
    return DRAG_NONE;
}

// Records the state that mouseDrag measures from, and does not pass the press to the framework
// slider. Later drag events are computed from these values at the press, so rounding does not add
// up over a long drag.
void LoudnessGuiRanges::RangeSlider::mouseDown (const juce::MouseEvent& event)
{
    // isEnabled includes the parents.
    if (! isEnabled())
        return;

    controlHeld = event.mods.isCtrlDown();
    anchor = event.getMouseDownPosition();
    dragMode = hitTest (event);
    minAtPress = getMinValue();
    maxAtPress = getMaxValue();
    // Limited to the track, because a thumb at the end of the range can be pressed a few pixels
    // beyond it.
    valueAtPress = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, trackProportionOf (event.position.x)));
}

void LoudnessGuiRanges::RangeSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;

    double proportion = 0.0;
    int referenceY = 0;

    // Control can be pressed or released in the middle of a drag. On the first event with it held,
    // the anchor moves to the current position, so the growth in height starts from zero there;
    // without it, the height is measured from the original press.
    if (! event.mods.isCtrlDown())
    {
        controlHeld = false;
        proportion = trackProportionOf (event.position.x);
        referenceY = event.getMouseDownY();
    }
    else
    {
        // The horizontal position freezes where control was first held.
        if (! controlHeld)
            anchor = event.getPosition();
        controlHeld = true;
        proportion = trackProportionOf ((float) anchor.x);
        referenceY = anchor.y;
    }

    if (dragMode < DRAG_MIN || dragMode > DRAG_MAX)
        return;

    const double lo = getMinimum();
    const double hi = getMaximum();
    // The distance from the minimum to the grabbed point, as a proportion; taking it off keeps
    // that point under the mouse. Example on a range of -70 to 0 with thumbs at -30 and -10: a
    // press at -20 gives 10/70, and moving to -15 gives a base of -25, the new minimum.
    const double offset = valueToProportionOfLength (valueAtPress) - valueToProportionOfLength (minAtPress);
    const double base = roundToTenth (lo + (hi - lo) * (proportion - offset));
    const double widthAtPress = maxAtPress - minAtPress;

    switch (dragMode)
    {
        case DRAG_MIN:
            // The last argument forbids pushing the other thumb, so a dragged minimum stops at the
            // maximum.
            setMinValue (base, juce::sendNotificationAsync, false);
            break;

        case DRAG_MAX:
            // The base describes the minimum whichever thumb is dragged, so the width at the press
            // is added to get the maximum.
            setMaxValue (base + widthAtPress, juce::sendNotificationAsync, false);
            break;

        case DRAG_BAND:
        {
            // Growth applies to both ends: 10 pixels down turn -30 to -10 into -31 to -9.
            const double grow = event.mods.isShiftDown() || event.mods.isCtrlDown()
                                    ? 0.1 * (double) (event.getPosition().y - referenceY)
                                    : 0.0;
            const double newMin = base - grow;
            const double newMax = base + widthAtPress + grow;

            // A band that jumped past its own maximum takes the maximum first, so
            // the framework does not hold the minimum at the old maximum.
            if (newMin > getMaxValue())
            {
                setMaxValue (newMax, juce::sendNotificationAsync, false);
                setMinValue (newMin, juce::sendNotificationAsync, false);
            }
            else
            {
                setMinValue (newMin, juce::sendNotificationAsync, false);
                setMaxValue (newMax, juce::sendNotificationAsync, false);
            }
            break;
        }

        case DRAG_EITHER:
        {
            // With no sideways movement the choice stays open. Once made, it is stored in
            // dragMode, and later events of this drag go straight to that thumb even if the mouse
            // turns back.
            const int moved = event.getPosition().x - event.getMouseDownX();
            if (moved < 0)
            {
                dragMode = DRAG_MIN;
                setMinValue (base, juce::sendNotificationAsync, false);
            }
            else if (moved > 0)
            {
                dragMode = DRAG_MAX;
                setMaxValue (base + widthAtPress, juce::sendNotificationAsync, false);
            }
            break;
        }

        default:
            break;
    }
}

void LoudnessGuiRanges::RangeSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    switch (hitTest (event))
    {
        case DRAG_MIN:
            setMinValue (resetMin, juce::sendNotificationAsync, false);
            break;

        case DRAG_MAX:
            setMaxValue (resetMax, juce::sendNotificationAsync, false);
            break;

        case DRAG_EITHER:
        case DRAG_BAND:
            // The order keeps the framework from holding the first value against the old other one.
            if ((double) resetMin > getMaxValue())
            {
                setMaxValue (resetMax, juce::sendNotificationAsync, false);
                setMinValue (resetMin, juce::sendNotificationAsync, false);
            }
            else
            {
                setMinValue (resetMin, juce::sendNotificationAsync, false);
                setMaxValue (resetMax, juce::sendNotificationAsync, false);
            }
            break;

        default:
            break;
    }
}

//==============================================================================
const std::array<LoudnessGuiRanges::Pair, LoudnessGuiRanges::ROW_COUNT>& LoudnessGuiRanges::getPairs() noexcept
{
    // The entries are indexed by Row, so their order must follow that enum and not creationOrder.
    // Which sliders exist is decided by creationOrder, so a change to the created flag needs a
    // matching change there.
    static constexpr std::array<Pair, ROW_COUNT> pairs { {
        { FloatParam::sourceMinLUFS, FloatParam::sourceMaxLUFS, true, -30.0f, -10.0f, false },
        { FloatParam::targetMinLUFS, FloatParam::targetMaxLUFS, true, -30.0f, -10.0f, true },
        { FloatParam::sourceMinDBFS, FloatParam::sourceMaxDBFS, true, -40.0f, -3.0f, false },
        { FloatParam::targetMinDBFS, FloatParam::targetMaxDBFS, true, -40.0f, -3.0f, true },
        { FloatParam::sourceMinPercentile, FloatParam::sourceMaxPercentile, false, 0.0f, 0.0f, false },
        { FloatParam::distributionMin, FloatParam::distributionMax, false, 0.0f, 0.0f, false },
        { FloatParam::loudnessMin, FloatParam::loudnessMax, true, -70.0f, 0.0f, false },
        { FloatParam::deltaMin, FloatParam::deltaMax, true, -70.0f, 70.0f, false },
        { FloatParam::sampleMin, FloatParam::sampleMax, true, -40.0f, -3.0f, false },
    } };
    return pairs;
}

// Also finds the percentile and distribution rows, which have no slider. Callers pass the result
// to getSlider, which turns both those rows and -1 into null.
int LoudnessGuiRanges::findRow (int floatIndex) noexcept
{
    const auto& pairs = getPairs();
    for (size_t row = 0; row < pairs.size(); ++row)
        if (pairs[row].minIndex == floatIndex || pairs[row].maxIndex == floatIndex)
            return (int) row;
    return -1;
}

LoudnessGuiRanges::LoudnessGuiRanges (LoudnessGuiTab& owner)
{
    const auto& pairs = getPairs();
    // Rows absent from creationOrder keep a null pointer, which is why the loops and lookups below
    // test for it.
    for (int row : creationOrder)
    {
        const auto& pair = pairs[(size_t) row];
        sliders[(size_t) row] = std::make_unique<RangeSlider> (owner, pair.minIndex, pair.maxIndex, pair.resetMin,
                                                                pair.resetMax);
    }
}

LoudnessGuiRanges::~LoudnessGuiRanges()
{
    // Leaves the listener list of the current engine, so that it does not keep a pointer to a
    // destroyed object.
    interfacesChanging();
}

LoudnessGuiRanges::RangeSlider* LoudnessGuiRanges::getSlider (int row) const noexcept
{
    return row >= 0 && row < ROW_COUNT ? sliders[(size_t) row].get() : nullptr;
}

void LoudnessGuiRanges::managerAttached (LoudnessInterfaceManager*)
{
    for (int row : { ROW_SOURCE_LUFS, ROW_SOURCE_DBFS, ROW_TARGET_LUFS, ROW_TARGET_DBFS, ROW_LOUDNESS, ROW_DELTA, ROW_SAMPLE })
        if (auto* slider = sliders[(size_t) row].get())
            slider->onValueChange = [this, row] { handleValueChange (row); };
}

void LoudnessGuiRanges::managerDetaching (LoudnessInterfaceManager*)
{
    interfacesChanging();
}

// Looks the engine up at the time of the call, so it has to run while the old engine is still the
// one in getInterfaces; interfacesChanged in turn needs the new one in place.
void LoudnessGuiRanges::interfacesChanging()
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

void LoudnessGuiRanges::interfacesChanged()
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.attach (this);
}

void LoudnessGuiRanges::handleValueChange (int row)
{
    auto* engine = getInterfaces().loudness;
    auto* slider = sliders[(size_t) row].get();
    if (engine == nullptr || slider == nullptr)
        return;

    const auto& pair = getPairs()[(size_t) row];
    // Both ends are read before the first write, because a setFloat may come back through
    // notifyFloatParam and move the thumbs.
    const float minimum = (float) slider->getMinValue();
    const float maximum = (float) slider->getMaxValue();

    // Example: -20 and -20 is accepted for a target pair but refused for a source pair, which then
    // returns to the engine's values. If that moves a thumb, the notification runs this handler
    // again with the stored pair.
    if (pair.equalAllowed ? maximum >= minimum : maximum > minimum)
    {
        engine->setFloat (pair.minIndex, minimum, false);
        engine->setFloat (pair.maxIndex, maximum, false);
        return;
    }

    // Not a range this pair may hold: the thumbs go back to the stored pair,
    // both at once so that neither is held against the other's old place.
    slider->setMinAndMaxValues (engine->floatValues[(size_t) pair.minIndex], engine->floatValues[(size_t) pair.maxIndex],
                                juce::sendNotificationAsync);
}

void LoudnessGuiRanges::notifyFloatParam (int index, float value)
{
    if (index < 0)
        return;

    const int row = findRow (index);
    auto* slider = getSlider (row);
    if (slider == nullptr)
        return;

    // findRow matched one of the two ends, so an index that is not the minimum's must be the
    // maximum's. Pushing is allowed here, unlike in a drag: with thumbs at -30 and -10, a new
    // minimum of -5 takes the maximum along to -5 until its own value arrives.
    if (index == slider->getMinIndex())
        slider->setMinValue (value, juce::dontSendNotification, true);
    else
        slider->setMaxValue (value, juce::dontSendNotification, true);
}

void LoudnessGuiRanges::applyHostRanges (const PluginAudioParameterState& host)
{
    for (int row : creationOrder)
    {
        auto* slider = sliders[(size_t) row].get();
        if (slider == nullptr)
            continue;

        // The minimum's parameter supplies the range for both thumbs, so the two parameters of a
        // pair are expected to share one range.
        auto* parameter = host.getFloatParameter (slider->getMinIndex());
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const double start = range.start;
        const double end = std::max (range.end, range.start);
        // The decimal step the float stands for (0.01, not 0.0099999998), so
        // that snapped values are the decimals they show.
        const double interval = juce::String::formatted ("%.7g", (double) range.interval).getDoubleValue();
        // The skew settings are read back from the slider, so replacing the range leaves them as
        // they were.
        slider->setNormalisableRange ({ start, end, interval, slider->getSkewFactor(), slider->isSymmetricSkew() });
    }
}

void LoudnessGuiRanges::applyLookAndFeels (PluginLookAndFeelManager& manager)
{
    for (int row : creationOrder)
    {
        auto* slider = sliders[(size_t) row].get();
        if (slider == nullptr)
            continue;

        const int slot = row == ROW_TARGET_LUFS || row == ROW_TARGET_DBFS ? MEASUREMENT_TYPE_TARGET : MEASUREMENT_TYPE_SOURCE;
        PluginLookAndFeelManager::applySlot (slider, &manager, slot);
    }
}

void LoudnessGuiRanges::floatChanged (int index, float, float, bool)
{
    // Cheap tests first: outside capture mode, or with no receiver set, a parameter change costs
    // nothing more.
    if (! isCapture() || ! onCaptureChange)
        return;

    auto* slider = getSlider (findRow (index));
    if (slider == nullptr)
        return;

    auto* manager = getInterfaces().lookAndFeelManager;
    // The layout methods are a separate interface that a look need not implement, hence the
    // dynamic cast and the null test. Without a manager, the slider's own look is asked.
    auto* methods = dynamic_cast<juce::Slider::LookAndFeelMethods*> (
        manager != nullptr ? static_cast<juce::LookAndFeel*> (manager->getType (MEASUREMENT_TYPE_NORMAL))
                           : &slider->getLookAndFeel());
    if (methods == nullptr)
        return;

    const auto layout = methods->getSliderLayout (*slider);
    // The layout is relative to the slider; adding the slider's position gives the area in the
    // parent's coordinates. An empty track area falls back to the text box area.
    const auto area = (layout.sliderBounds.isEmpty() ? layout.textBoxBounds : layout.sliderBounds) + slider->getPosition();
    const auto id = index >= 1 && index < FloatParam::count ? PluginParams::getFloatParamId (index) : juce::String ("blockSize");
    onCaptureChange (id, area.toFloat());
}
