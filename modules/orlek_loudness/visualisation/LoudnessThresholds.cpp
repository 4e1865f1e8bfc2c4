/*
 * Draws the threshold bands over the loudness panes and turns mouse gestures on them into
 * parameter writes. A frame runs beginFrame, then queuePane for its panes, then the deferred
 * drawPane calls, then publishRegions; a drawn band that can be edited also leaves a region with
 * its screen rectangles, value range and parameter indices. The mouse handlers search the regions
 * published last, take a copy of the one they hit and work a whole drag from that copy. The two
 * sides meet at the region list, exchanged under regionsMutex, and at the dragging flag. Edited
 * values are turned back into parameter form by applyThresholdControlValues, the reverse of what
 * drawPane does to show them.
 */
#include "visualisation/LoudnessThresholds.h"

#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using LoudnessCommon::infinity;

// The band labels; each is turned into a shared string once (see sharedString).
constexpr const char* thresholdLabel = "threshold: ";
constexpr const char* lowLevelLabel = "low-level threshold: ";
constexpr const char* lowLevelKneeLabel = "low-level knee: ";
constexpr const char* sidechainThresholdLabel = "sidechain threshold: ";
constexpr const char* sidechainKneeLabel = "sidechain knee: ";
constexpr const char* targetRangeLabel = "target range: ";
constexpr const char* primaryTargetLabel = "primary target range: ";
constexpr const char* secondaryTargetLabel = "secondary target range: ";

// Where the low-level and sidechain bands start: the bottom of the leveler's range.
constexpr float bandFloor = -70.0f;

// The fallback wording for a control that brings no label; an unlisted kind reads as a plain
// threshold. getLabel settles THRESHOLD_KIND_TARGET_TOLERANCE itself before it gets here.
const char* getKindLabel (int kind) noexcept
{
    switch (kind)
    {
        case THRESHOLD_KIND_THRESHOLD:
        case THRESHOLD_KIND_CENTER_WIDTH: return thresholdLabel;
        case THRESHOLD_KIND_SOURCE_RANGE: return "source range: ";
        case THRESHOLD_KIND_TARGET_RANGE:
        case THRESHOLD_KIND_TARGET_TOLERANCE: return targetRangeLabel;
        case THRESHOLD_KIND_DISTRIBUTION_RANGE: return "distribution range: ";
        case THRESHOLD_KIND_DISTRIBUTION_LOUDNESS: return "distribution loudness range: ";
        case THRESHOLD_KIND_SOURCE_PERCENTILES: return "source percentiles: ";
        case THRESHOLD_KIND_GUARD_BAND: return "guard band: ";
        case THRESHOLD_KIND_LOW_LEVEL: return lowLevelLabel;
        case THRESHOLD_KIND_SIDECHAIN: return sidechainThresholdLabel;
        case THRESHOLD_KIND_LIMITER_THRESHOLD: return "limiter threshold: ";
        case THRESHOLD_KIND_LIMITER_CEILING: return "limiter ceiling: ";
        default: return thresholdLabel;
    }
}

// Equal ends are refused as well as reversed or non-finite ones, because callers divide by hi - lo
// to place a value on the pane.
bool isValidRange (float lo, float hi) noexcept
{
    return std::isfinite (lo) && std::isfinite (hi) && hi > lo;
}

bool hasPositiveSize (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

// Expects x within 0 to 1, which getFadeFactor's clamps provide. The slope is zero at both ends,
// so a fade starts and stops softly: 0.25 gives 0.0625 * 2.5 = 0.15625.
float smoothStep (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

// Halves away from zero, as std::round does.
float snapToTenth (float v) noexcept
{
    // For example -14.25 becomes -142.5, rounds to -143 and returns -14.3.
    return std::round (v * 10.0f) / 10.0f;
}

// The labels a frame copies into its regions, as shared strings: a steady
// frame then copies references instead of building strings. Render thread only.
juce::String sharedString (const char* text)
{
    if (text == nullptr)
        return {};

    // Entries are found by address, not by content, so the texts must be string literals or
    // otherwise live and stay unchanged as long as the thread; a reused buffer would get back its
    // first text. One list per thread needs no lock.
    thread_local std::vector<std::pair<const char*, juce::String>> known;
    for (const auto& entry : known)
        if (entry.first == text)
            return entry.second;

    known.emplace_back (text, juce::String (text));
    return known.back().second;
}

// Decides two things that must agree: whether drawPane splits a target pane into two strips, and
// whether getLabel calls the first target "primary".
bool isSecondaryTargetInUse (const Loudness& engine) noexcept
{
    const int sidechainMode = engine.intValues[IntParam::sidechainModeV2];
    return sidechainMode == 4 || sidechainMode == 5 || engine.intValues[IntParam::lowLevelTypeV3] == 4;
}

// The pane split into n equal strips across its value axis.
juce::Rectangle<float> getStrip (juce::Rectangle<float> pane, int index, int count, bool horizontal) noexcept
{
    const float n = (float) count;
    // Strips lie side by side across the value axis, so each one keeps the full value scale. In
    // the vertical orientation strip 1 of 2 in a pane at x = 10 with width 200 starts at x = 110
    // and is 100 wide.
    if (horizontal)
        return { pane.getX(), pane.getY() + (float) index * pane.getHeight() / n, pane.getWidth(), pane.getHeight() / n };
    return { pane.getX() + (float) index * pane.getWidth() / n, pane.getY(), pane.getWidth() / n, pane.getHeight() };
}
} // namespace

bool LoudnessThresholdControl::hasValidRange() const noexcept
{
    return isValidRange (rangeMin, rangeMax);
}

// Registers this object with the visualisation in two roles and puts the overlay on top of it as a
// child. The visualisation is held by plain pointer and is used again in the destructor, so it
// must outlive this object.
LoudnessThresholds::LoudnessThresholds (LoudnessVisualizationComponent& visualisation) : owner (&visualisation)
{
    owner->setPointerHandler (this);
    owner->setThresholdLayer (this);

    // The overlay hands the thresholds the mouse over the bands of the last frame.
    overlay.setComponentID ("LoudnessThresholdOverlay");
    overlay.target = owner;
    overlay.hitTestCallback = [this] (juce::Point<float> position)
    {
        LoudnessThresholdControl control;
        LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
        return findThresholdControlForPosition (position, control, hit);
    };
    overlay.onMouseDown = [this] (const juce::MouseEvent& event) { mouseDown (event); };
    // As the visualisation's own drag: it stores where the mouse is, then the drag step.
    overlay.onMouseDrag = [this] (const juce::MouseEvent& event) { owner->mouseDrag (event); };
    overlay.onMouseUp = [this] (const juce::MouseEvent& event) { mouseUp (event); };
    overlay.onMouseDoubleClick = [this] (const juce::MouseEvent& event) { mouseDoubleClick (event); };
    overlay.onMouseMove = [this] (const juce::MouseEvent& event)
    {
        // The order matters: mouseMove sets the cursor on the owner, but the overlay is the
        // component under the mouse and its cursor is the one displayed, so the fresh choice is
        // copied across afterwards.
        mouseMove (event);
        overlay.setMouseCursor (owner->getMouseCursor());
    };
    overlay.onMouseExit = [this] (const juce::MouseEvent& event)
    {
        mouseExit (event);
        overlay.setMouseCursor (juce::MouseCursor::NormalCursor);
    };
    overlay.setBounds (owner->getLocalBounds());
    owner->addAndMakeVisible (overlay);
    // Brought above its siblings so that it is asked for the mouse first; false leaves the
    // keyboard focus where it is.
    overlay.toFront (false);
}

// Takes back both registrations, so that the visualisation keeps no pointer to this object once it
// is gone.
LoudnessThresholds::~LoudnessThresholds()
{
    owner->setPointerHandler (nullptr);
    owner->setThresholdLayer (nullptr);
}

//==============================================================================
float LoudnessThresholds::getFadeFactor (std::int64_t now, std::int64_t start, std::int64_t end) noexcept
{
    // Fade in: 0 at the start, 1 once fadeInMs have passed.
    const float x0 = juce::jlimit (0.0f, 1.0f, (float) (now - start) / fadeInMs);
    const float fadeOutStart = (float) contextDurationMs - fadeOutMs;
    // Fade out, counted back from the end: the expression reduces to (fadeOutMs - time left) /
    // fadeOutMs. It stays 0 while more than fadeOutMs remain, is 0.5 with half of that left and 1
    // at the end, so moving the end later also moves the fade.
    const float x1 = juce::jlimit (0.0f, 1.0f, ((float) (contextDurationMs - (end - now)) - fadeOutStart) / fadeOutMs);
    // Multiplying the two ramps keeps the result within 0 to 1 even where a short context makes
    // them overlap.
    return smoothStep (x0) * (1.0f - smoothStep (x1));
}

namespace
{
// True while the engine's parameter context shows a float parameter; an
// expired context is cleared on the way.
bool isFloatContextShown (Loudness& engine, std::int64_t now)
{
    auto& context = engine.paramContext;
    // The end moment itself already counts as expired. The clearing below makes this a question
    // with a side effect on the engine, which is why the engine is passed as non-const.
    if (now >= context.endMs)
    {
        context.kind = LoudnessParams::ParamContext::none;
        context.index = -1;
        return false;
    }
    // A context of another kind does not bring the bands up, and index -1, the value written on
    // clearing, stands for no parameter.
    return context.kind == LoudnessParams::ParamContext::floatParam && context.index != -1;
}
} // namespace

// The opacity factor for bands: 1 while thresholds are switched on, otherwise the fade of the
// current float parameter context, and 0 without either. The mouse search uses it too, so a band
// that has faded out entirely cannot be grabbed.
float LoudnessThresholds::getVisibility() const
{
    auto* engine = owner->getInterfaces().loudness;
    if (engine == nullptr)
        return 0.0f;
    if (engine->getShowThresholds())
        return 1.0f;

    // The current time comes from the engine's own context counter, the clock that startMs and
    // endMs are compared with; another clock would make the differences meaningless.
    const auto now = engine->getParamContextCounterMs();
    if (! isFloatContextShown (*engine, now))
        return 0.0f;
    return getFadeFactor (now, engine->paramContext.startMs, engine->paramContext.endMs);
}

// The mouse side's test of whether bands are on show. queuePane repeats these conditions for the
// drawing side and adds the delta pane, so a change here belongs there too, or bands would be
// drawn that cannot be grabbed. The fade level is not part of it; see getVisibility.
bool LoudnessThresholds::passesGate() const
{
    auto* engine = owner->getInterfaces().loudness;
    if (engine == nullptr || engine->getMilkMode())
        return false;
    if (auto* file = owner->getInterfaces().audioFile; file != nullptr && file->getState() == AUDIO_FILE_STATE_OPENING)
        return false;
    return engine->getShowThresholds() || isFloatContextShown (*engine, engine->getParamContextCounterMs());
}

// Without an engine the answer is vertical, the same orientation that resetDragState falls back
// to.
bool LoudnessThresholds::isVertical() const
{
    auto* engine = owner->getInterfaces().loudness;
    return engine == nullptr || engine->intValues[IntParam::rasterOrientation] == 0;
}

//==============================================================================
void LoudnessThresholds::setDragging (bool isDragging)
{
    // The flag is kept here and passed on to the owner in one step; go through this method instead
    // of writing the member alone, or the two would disagree.
    dragging = isDragging;
    owner->setThresholdDragging (isDragging);
}

// Run before a drag is set up and after it ends. With dragHit back at THRESHOLD_HIT_NONE,
// getDraggedThresholdValues yields nothing, so leftovers of an earlier drag cannot be applied.
void LoudnessThresholds::resetDragState()
{
    setDragging (false);
    ctrlLatched = false;
    dragControl = {};
    dragHit = THRESHOLD_HIT_NONE;
    vertical = true;
    anchor = {};
    startValue = 0.0f;
    startLower = startUpper = 0.0f;
}

// The owner gets whole pixels, while the drag arithmetic keeps using the unrounded event position.
void LoudnessThresholds::storeMousePosition (juce::Point<float> position)
{
    owner->setMousePosition ({ std::round (position.x), std::round (position.y) });
}

// An infinite position stands for no mouse, as in mouseExit. updateThresholdBubble refuses
// non-finite positions, so a real bubble is not mistaken for this state.
void LoudnessThresholds::clearExternalBubble()
{
    owner->setExternalMouseBubble ({}, { infinity, infinity }, {});
}

// Looks for the band under a position and reports which part of it was hit. On failure hit is
// THRESHOLD_HIT_NONE and control is left untouched, so callers must check the result before using
// it.
bool LoudnessThresholds::findThresholdControlForPosition (juce::Point<float> position, LoudnessThresholdControl& control,
                                                          LoudnessThresholdHitType& hit)
{
    hit = THRESHOLD_HIT_NONE;
    // Regions remain in the list after their bands stop being shown, for instance when a parameter
    // context runs out between two frames, so gate and fade are asked again on every search.
    if (! passesGate() || getVisibility() <= 0.0f)
        return false;

    const bool verticalAxis = isVertical();
    const std::lock_guard<std::mutex> lock (regionsMutex);

    // Searched from the back, because regions are appended in drawing order: where two bands
    // overlap, the one drawn last lies on top and gets the mouse.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
    {
        const auto& region = *it;
        if (! hasPositiveSize (region.hitRect) || ! hasPositiveSize (region.paneRect) || ! region.hasValidRange())
            continue;

        // Grown by the margin on every side, half-open like every rectangle.
        const auto& r = region.hitRect;
        // A band may be as thin as the 2 px drawThreshold guarantees; the margin makes it easier
        // to catch. It can reach into a neighbouring band, and then the search order decides.
        const float left = r.getX() - hitMargin, top = r.getY() - hitMargin;
        if (! (position.x >= left && position.y >= top
               && position.x < left + std::max (r.getWidth() + 2.0f * hitMargin, 0.0f)
               && position.y < top + std::max (r.getHeight() + 2.0f * hitMargin, 0.0f)))
            continue;

        const auto& pane = region.paneRect;
        // Value to screen coordinate. Screen y grows downwards, so higher values have smaller y:
        // with a range of -40 to 0 and a pane from y = 100 to 300, -10 gives f = 0.75 and lands at
        // 300 - 150 = 150.
        const auto place = [&] (float v)
        {
            const float f = (v - region.rangeMin) / (region.rangeMax - region.rangeMin);
            return verticalAxis ? pane.getBottom() - f * pane.getHeight() : pane.getX() + f * pane.getWidth();
        };
        const float coordinate = verticalAxis ? position.y : position.x;
        const float dLower = std::abs (coordinate - place (std::min (region.lower, region.upper)));
        const float dUpper = std::abs (coordinate - place (std::max (region.lower, region.upper)));

        // A one-sided band has its other end pinned to the end of the range by
        // appendThresholdRegion. That end is no edge to grab, so only the real one is tested here.
        switch (region.edgeMode)
        {
            case THRESHOLD_EDGE_UPPER: hit = dUpper <= edgeGrabDistance ? THRESHOLD_HIT_UPPER : THRESHOLD_HIT_BAND; break;
            case THRESHOLD_EDGE_LOWER: hit = dLower <= edgeGrabDistance ? THRESHOLD_HIT_LOWER : THRESHOLD_HIT_BAND; break;
            default:
                // On a narrow band both edges can be within reach; the nearer one wins and a tie
                // goes to the lower edge.
                if (dLower <= edgeGrabDistance || dUpper <= edgeGrabDistance)
                    hit = dUpper < dLower ? THRESHOLD_HIT_UPPER : THRESHOLD_HIT_LOWER;
                else
                    hit = THRESHOLD_HIT_BAND;
                break;
        }

        // Copied while the lock is held, so the caller's control stays valid when the render
        // thread publishes the next list.
        control = static_cast<const LoudnessThresholdControl&> (region);
        // A single threshold has no width to change: it moves as a whole.
        if (control.kind == THRESHOLD_KIND_THRESHOLD)
            hit = THRESHOLD_HIT_BAND;
        return true;
    }
    return false;
}

// Hands out a copy, so the caller can go through it without holding the mutex or watching for the
// next publish.
std::vector<LoudnessThresholdRegion> LoudnessThresholds::getRegions() const
{
    const std::lock_guard<std::mutex> lock (regionsMutex);
    return regions;
}

//==============================================================================
void LoudnessThresholds::hover (const juce::MouseEvent& event)
{
    // The position is passed on even during a drag; bubble and cursor then stay as the drag has
    // set them.
    storeMousePosition (event.position);
    if (isDragging())
        return;

    // Cleared before the search, so that a bubble left by a band disappears when the mouse has
    // moved off it; a hit sets a new one at once.
    clearExternalBubble();

    LoudnessThresholdControl control;
    LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
    if (passesGate() && findThresholdControlForPosition (event.position, control, hit))
    {
        updateThresholdBubble (control, control.lower, control.upper, event.position);
        // The cursor announces what a press would do: the hand moves the whole band, the double
        // arrow moves one edge along the value axis.
        if (hit == THRESHOLD_HIT_BAND)
            owner->setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        else
            owner->setMouseCursor (isVertical() ? juce::MouseCursor::UpDownResizeCursor
                                                : juce::MouseCursor::LeftRightResizeCursor);
        return;
    }
    owner->setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LoudnessThresholds::mouseMove (const juce::MouseEvent& event)
{
    hover (event);
}

void LoudnessThresholds::mouseExit (const juce::MouseEvent&)
{
    // A drag keeps its position, bubble and cursor when it leaves the panel.
    if (isDragging())
        return;

    owner->setMousePosition ({ infinity, infinity });
    clearExternalBubble();
    owner->setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LoudnessThresholds::mouseDown (const juce::MouseEvent& event)
{
    storeMousePosition (event.position);
    // The position above is stored for every press, but only a left press on a shown band goes on
    // to start a drag.
    if (! event.mods.isLeftButtonDown() || ! passesGate())
        return;

    LoudnessThresholdControl control;
    LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
    if (! findThresholdControlForPosition (event.position, control, hit))
        return;

    const bool verticalAxis = isVertical();
    const auto& pane = control.paneRect;
    const float extent = verticalAxis ? pane.getHeight() : pane.getWidth();
    if (! hasPositiveSize (pane) || extent <= 0.0f || ! control.hasValidRange())
        return;

    // Must come before the assignments below, since it wipes the same members.
    resetDragState();
    // Records Ctrl as already down, so the first drag step does not take it for a new press and
    // move the anchor.
    ctrlLatched = event.mods.isCtrlDown();
    // The drag keeps this copy of the pane rectangle, the range and the parameter indices. Later
    // frames publish new regions without changing the scale under the mouse.
    dragControl = control;
    dragHit = hit;
    vertical = verticalAxis;
    anchor = event.position;

    const float t = vertical ? (pane.getBottom() - event.position.y) / pane.getHeight()
                             : (event.position.x - pane.getX()) / pane.getWidth();
    // The value under the mouse at the press, not that of an edge. Later steps subtract it, so the
    // band keeps its distance to the mouse instead of jumping to it. A press three quarters up a
    // pane of -40 to 0 gives -10.
    startValue = control.rangeMin + (control.rangeMax - control.rangeMin) * t;
    startLower = control.lower;
    startUpper = control.upper;

    updateThresholdBubble (control, control.lower, control.upper, event.position);
    // Set last: the render thread reads it to hold the ranges still during the drag.
    setDragging (true);
}

// Each step is worked out afresh from the values at the press, so rounding does not build up over
// a long drag. The bubble gets the dragged values, while the writes are snapped to the parameter's
// legal range on their own.
void LoudnessThresholds::mouseDrag (const juce::MouseEvent& event)
{
    if (! isDragging())
        return;

    float lower = 0.0f, upper = 0.0f;
    if (getDraggedThresholdValues (event, lower, upper))
    {
        applyThresholdControlValues (dragControl, lower, upper);
        updateThresholdBubble (dragControl, lower, upper, event.position);
    }
}

void LoudnessThresholds::mouseUp (const juce::MouseEvent& event)
{
    storeMousePosition (event.position);
    // The flag has to fall before hover runs below, since hover returns early during a drag and
    // would leave bubble and cursor as they were.
    setDragging (false);
    clearExternalBubble();
    resetDragState();
    // Bubble and cursor follow what now lies under the mouse.
    hover (event);
}

// Returns the parameters of the band under the mouse to their defaults. Both the engine and the
// processor are needed: the processor supplies the defaults and the engine takes the values.
void LoudnessThresholds::mouseDoubleClick (const juce::MouseEvent& event)
{
    storeMousePosition (event.position);
    if (! event.mods.isLeftButtonDown() || ! passesGate())
        return;

    LoudnessThresholdControl control;
    LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
    auto* engine = owner->getInterfaces().loudness;
    auto* processor = owner->getInterfaces().processor;
    if (! findThresholdControlForPosition (event.position, control, hit) || engine == nullptr || processor == nullptr)
        return;

    const int a = control.paramA, b = control.paramB;
    const auto defaultOf = [processor] (int index) { return processor->getFloatParamDefaultValue (index); };

    // Most cases rebuild the lower and upper value that applyThresholdControlValues will take
    // apart again. A single-parameter kind passes its default twice, so that the middle, the
    // minimum and the maximum all equal it.
    switch (control.kind)
    {
        case THRESHOLD_KIND_THRESHOLD:
        case THRESHOLD_KIND_LOW_LEVEL:
        case THRESHOLD_KIND_SIDECHAIN:
        case THRESHOLD_KIND_LIMITER_THRESHOLD:
        case THRESHOLD_KIND_LIMITER_CEILING:
            if (a >= 0)
                applyThresholdControlValues (control, defaultOf (a), defaultOf (a));
            break;

        case THRESHOLD_KIND_CENTER_WIDTH:
            if (a >= 0 && b >= 0)
            {
                // Defaults of -23 for the centre and 4 for the width become -25 to -21, from which
                // the write recovers centre -23 and width 4.
                const float centre = defaultOf (a), width = defaultOf (b);
                applyThresholdControlValues (control, centre - width / 2.0f, centre + width / 2.0f);
            }
            break;

        case THRESHOLD_KIND_SOURCE_RANGE:
        case THRESHOLD_KIND_TARGET_RANGE:
            if (a >= 0 && b >= 0)
                applyThresholdControlValues (control, defaultOf (a), defaultOf (b));
            break;

        case THRESHOLD_KIND_TARGET_TOLERANCE:
            // Here paramB is half the band's width: defaults of -23 and 1 give -24 to -22, and the
            // write halves the difference again.
            if (a >= 0 && b >= 0)
                applyThresholdControlValues (control, defaultOf (a) - defaultOf (b), defaultOf (a) + defaultOf (b));
            break;

        case THRESHOLD_KIND_GUARD_BAND:
            // Straight to the defaults, without the host range's clamp.
            if (a >= 0)
            {
                engine->setFloat (a, defaultOf (a), false);
                if (b >= 0)
                    engine->setFloat (b, defaultOf (b), false);
            }
            break;

        default:
            break;
    }
}

//==============================================================================
bool LoudnessThresholds::getDraggedThresholdValues (const juce::MouseEvent& event, float& lower, float& upper)
{
    const auto& control = dragControl;
    const auto& pane = control.paneRect;
    // An empty pane would lead to a division by zero further down. On false the caller must
    // neither write nor show the two outputs.
    if (control.kind == THRESHOLD_KIND_NONE || pane.isEmpty() || ! control.hasValidRange())
        return false;

    // Ctrl freezes the value axis where it went down.
    const bool ctrl = event.mods.isCtrlDown();
    // Only the moment Ctrl goes down moves the anchor. While it is held, the value is read at the
    // anchor and movement across the axis counts from there; on release the value is again read at
    // the mouse.
    if (ctrl && ! ctrlLatched)
        anchor = event.position;
    ctrlLatched = ctrl;
    const auto position = ctrl ? anchor : event.position;

    // Not limited to the pane: a mouse dragged outside gives values beyond the displayed range,
    // and the parameter's own range stops them when they are written.
    const float distance = vertical ? pane.getBottom() - position.y : position.x - pane.getX();
    const float extent = vertical ? pane.getHeight() : pane.getWidth();
    const float value = control.rangeMin + (control.rangeMax - control.rangeMin) * distance / extent;

    // Two readings of one movement: underMouse puts an edge exactly at the mouse, movedLower keeps
    // the offset of the grab. With startLower -20, startValue -18.03 and the mouse now at -15,
    // underMouse is -15.0 and movedLower is -16.97 snapped to -17.0.
    const float underMouse = snapToTenth (value);
    const float movedLower = snapToTenth (value - (startValue - startLower));

    lower = startLower;
    upper = startUpper;
    const float width = startUpper - startLower;
    const float mid = (startLower + startUpper) / 2.0f;
    // These kinds are a middle with equal distances on both sides, so moving one edge must mirror
    // the other around the middle taken at the press.
    const bool symmetric = control.kind == THRESHOLD_KIND_TARGET_TOLERANCE
                        || control.kind == THRESHOLD_KIND_DISTRIBUTION_LOUDNESS;

    switch (dragHit)
    {
        case THRESHOLD_HIT_UPPER:
            if (symmetric)
            {
                // A band of -24 to -22 has its middle at -23; pulling the upper edge to -21.5 puts
                // the lower one at -24.5.
                upper = underMouse;
                lower = mid - (underMouse - mid);
            }
            else
            {
                // The lower edge stays at startLower; the upper one moves by the same amount
                // movedLower does. The tenth grid therefore applies to the lower value: with a
                // band of -70 to -49.95 and movedLower at -68, the upper edge becomes -47.95.
                upper = movedLower + width;
            }
            break;

        // Both edges are built from the one snapped value plus the old width, so a plain move
        // cannot change the width through rounding.
        case THRESHOLD_HIT_BAND:
            lower = movedLower;
            upper = movedLower + width;
            // Movement across the value axis widens the band symmetrically.
            if (control.kind >= THRESHOLD_KIND_CENTER_WIDTH && control.kind <= THRESHOLD_KIND_SIDECHAIN
                && (event.mods.isShiftDown() || ctrl))
            {
                // Each pixel across moves both edges by 0.1, so 10 px to the right in the vertical
                // orientation widen the band by 2 in total, and the opposite direction narrows it.
                // The kind test above relies on the enum's order from THRESHOLD_KIND_CENTER_WIDTH
                // to THRESHOLD_KIND_SIDECHAIN.
                const float across = vertical ? event.position.x - anchor.x : event.position.y - anchor.y;
                lower -= across * 0.1f;
                upper += across * 0.1f;
            }
            break;

        case THRESHOLD_HIT_LOWER:
            if (symmetric)
            {
                lower = underMouse;
                upper = mid + (mid - underMouse);
            }
            else
            {
                lower = movedLower;
            }
            break;

        default:
            return false;
    }

    // Alt quarters the distance from the press values: an edge that started at -20 and was dragged
    // to -16 ends at -19. It is applied after the snapping, so results can fall between tenths,
    // which gives finer steps.
    if (event.mods.isAltDown())
    {
        lower = startLower + (lower - startLower) * 0.25f;
        upper = startUpper + (upper - startUpper) * 0.25f;
    }

    // An edge stops short of the other one, except on a symmetric band: there
    // the other edge mirrors the held one, which may cross the middle and keep
    // following the mouse; the pair then comes out reversed, and the writes and
    // the bubble take the lower and the higher of the two.
    if (control.edgeMode == THRESHOLD_EDGES_BOTH)
    {
        // Bands with two real edges only; a one-sided band's other value is the end of the range
        // and sets no limit. If the lower edge is pulled past an upper edge at -20, it stops at
        // -20.001.
        constexpr float minimumWidth = 0.001f;
        if (dragHit == THRESHOLD_HIT_UPPER)
        {
            if (! symmetric)
                upper = std::max (upper, lower + minimumWidth);
        }
        else if (dragHit == THRESHOLD_HIT_LOWER)
        {
            if (! symmetric)
                lower = std::min (lower, upper - minimumWidth);
        }
        else if (upper - lower < minimumWidth)
        {
            // A band narrowed to nothing, or past it, reopens around its middle. A single
            // threshold with both values at -20 comes out as -20.0005 and -19.9995, and its write
            // takes the middle, so it still sets -20.
            const float centre = (lower + upper) / 2.0f;
            lower = centre - minimumWidth / 2.0f;
            upper = centre + minimumWidth / 2.0f;
        }
    }
    return true;
}

// snapToLegalValue both limits the value to the parameter's range and rounds it to the range's
// step. Without a processor or a parameter at this index the value comes back unchanged.
float LoudnessThresholds::clampControlParam (int index, float value) const
{
    auto* processor = owner->getInterfaces().processor;
    if (processor == nullptr)
        return value;
    if (auto* parameter = processor->getFloatParameter (index))
        return parameter->getNormalisableRange().snapToLegalValue (value);
    return value;
}

// Writes one parameter and returns true, or writes nothing and returns false if the engine, the
// processor or the parameter is not there. A negative index counts as no parameter.
bool LoudnessThresholds::setClampedControlParam (int index, float value)
{
    auto* engine = owner->getInterfaces().loudness;
    auto* processor = owner->getInterfaces().processor;
    if (engine == nullptr || processor == nullptr || index < 0 || processor->getFloatParameter (index) == nullptr)
        return false;

    engine->setFloat (index, clampControlParam (index, value), false);
    return true;
}

// Both parameters are checked before the first write, so a missing second one cannot leave the
// first changed alone.
bool LoudnessThresholds::setClampedControlParamPair (int indexA, int indexB, float valueA, float valueB)
{
    auto* engine = owner->getInterfaces().loudness;
    auto* processor = owner->getInterfaces().processor;
    if (engine == nullptr || processor == nullptr || indexA < 0 || indexB < 0
        || processor->getFloatParameter (indexA) == nullptr || processor->getFloatParameter (indexB) == nullptr)
        return false;

    engine->setFloat (indexA, clampControlParam (indexA, valueA), false);
    engine->setFloat (indexB, clampControlParam (indexB, valueB), false);
    return true;
}

// Turns a pair of displayed values back into the parameters behind a band, by the band's kind. The
// pair may arrive reversed after a symmetric drag across the middle. The kind limits in the first
// test rely on the enum's order.
bool LoudnessThresholds::applyThresholdControlValues (const LoudnessThresholdControl& control, float lower, float upper)
{
    auto* engine = owner->getInterfaces().loudness;
    auto* processor = owner->getInterfaces().processor;
    if (engine == nullptr || processor == nullptr || control.kind < THRESHOLD_KIND_THRESHOLD
        || control.kind > THRESHOLD_KIND_LIMITER_CEILING)
        return false;

    const float lo = std::min (lower, upper), hi = std::max (lower, upper);
    const int a = control.paramA, b = control.paramB;

    const auto setOrderedPair = [&]
    {
        if (a < 0 || b < 0 || processor->getFloatParameter (a) == nullptr || processor->getFloatParameter (b) == nullptr)
            return false;
        // Each value is limited by its own parameter's range, which can reverse the two where the
        // ranges differ; the minimum then still goes to paramA and the maximum to paramB.
        const float valueA = clampControlParam (a, lo), valueB = clampControlParam (b, hi);
        engine->setFloat (a, std::min (valueA, valueB), false);
        engine->setFloat (b, std::max (valueA, valueB), false);
        return true;
    };
    // A one-sided band has a single parameter at its real edge; the other value is only the end of
    // the range and must not be written.
    const auto setEdge = [&] { return setClampedControlParam (a, control.edgeMode == THRESHOLD_EDGE_LOWER ? lo : hi); };

    switch (control.kind)
    {
        case THRESHOLD_KIND_THRESHOLD: return setClampedControlParam (a, (lower + upper) / 2.0f);
        case THRESHOLD_KIND_CENTER_WIDTH: return setClampedControlParamPair (a, b, (lower + upper) / 2.0f, hi - lo);
        case THRESHOLD_KIND_SOURCE_RANGE:
        case THRESHOLD_KIND_TARGET_RANGE: return setOrderedPair();
        // The width is halved because the second parameter is a distance from the middle: -24.5 to
        // -21.5 writes -23 and 1.5. THRESHOLD_KIND_CENTER_WIDTH writes the full width instead.
        case THRESHOLD_KIND_TARGET_TOLERANCE:
            return setClampedControlParamPair (a, b, (lower + upper) / 2.0f, (hi - lo) / 2.0f);
        case THRESHOLD_KIND_GUARD_BAND: return b < 0 ? setEdge() : setOrderedPair();
        case THRESHOLD_KIND_LOW_LEVEL:
        case THRESHOLD_KIND_SIDECHAIN:
        case THRESHOLD_KIND_LIMITER_THRESHOLD:
        case THRESHOLD_KIND_LIMITER_CEILING: return setEdge();
        default: return false; // the distribution and percentile bands are shown only
    }
}

//==============================================================================
juce::String LoudnessThresholds::getUnit (const LoudnessThresholdControl& control) const
{
    if (control.unit.isNotEmpty())
        return control.unit;
    // The unit is appended directly to the number, so a leading blank is part of the text:
    // "50.00%" but "-23.00 LUFS".
    if (control.kind == THRESHOLD_KIND_SOURCE_PERCENTILES || control.kind == THRESHOLD_KIND_GUARD_BAND)
        return "%";
    auto* engine = owner->getInterfaces().loudness;
    // The RMS window reads in dBFS, every other leveler type in LUFS.
    return engine != nullptr && engine->intValues[IntParam::timingModeV3] == 4 ? " dBFS" : " LUFS";
}

juce::String LoudnessThresholds::getLabel (const LoudnessThresholdControl& control) const
{
    if (control.label.isNotEmpty())
        return control.label;
    if (control.kind == THRESHOLD_KIND_TARGET_TOLERANCE)
    {
        // Both target bands are of the same kind; the first parameter is what tells the secondary
        // one apart.
        if (control.paramA == FloatParam::secondaryLoudness)
            return secondaryTargetLabel;
        auto* engine = owner->getInterfaces().loudness;
        return engine != nullptr && isSecondaryTargetInUse (*engine) ? primaryTargetLabel : targetRangeLabel;
    }
    return getKindLabel (control.kind);
}

// Both the drag bubble and the raster's hover text come from here, so they read alike. A band of
// -24 to -22 in LUFS reads "target range: -24.00 LUFS to -22.00 LUFS (range: 2.00 LUFS)"; a
// one-sided band names its real edge only.
juce::String LoudnessThresholds::getBubbleText (const LoudnessThresholdControl& control, float lower, float upper) const
{
    const auto unit = getUnit (control);
    const auto label = getLabel (control);
    const float lo = std::min (lower, upper), hi = std::max (lower, upper);
    const auto number = [] (float v) { return juce::String (v, 2); };

    juce::String text;
    if (control.edgeMode == THRESHOLD_EDGE_UPPER)
        text = label + number (hi) + unit;
    else if (control.edgeMode == THRESHOLD_EDGE_LOWER)
        text = label + number (lo) + unit;
    else
        text = label + number (lo) + unit + " to " + number (hi) + unit + " (range: " + number (hi - lo) + unit + ")";

    // Added as a second line; hoverBubble splits the text at the break and queues the lines one by
    // one.
    if (control.kind == THRESHOLD_KIND_TARGET_RANGE)
        text << "\n" << "target average: " << number ((lower + upper) / 2.0f) << unit;
    return text;
}

// Sends the band's text, the mouse position and the area to keep clear to the owner. With a
// non-finite mouse position it returns at once and leaves the bubble as it was.
void LoudnessThresholds::updateThresholdBubble (const LoudnessThresholdControl& control, float lower, float upper,
                                                juce::Point<float> mouse)
{
    if (! std::isfinite (mouse.x) || ! std::isfinite (mouse.y))
        return;

    // The rectangle the bubble keeps clear of: the band along the value axis
    // (at least 6 px thick), across the whole pane.
    juce::Rectangle<float> area;
    // Without a usable range the area stays empty and the text is still shown.
    if (control.hasValidRange())
    {
        float lo = std::min (lower, upper), hi = std::max (lower, upper);
        if (control.edgeMode == THRESHOLD_EDGE_UPPER)
            lo = control.rangeMin;
        else if (control.edgeMode == THRESHOLD_EDGE_LOWER)
            hi = control.rangeMax;

        const bool verticalAxis = isVertical();
        const auto& pane = control.paneRect;
        const auto place = [&] (float v)
        {
            const float f = (v - control.rangeMin) / (control.rangeMax - control.rangeMin);
            return verticalAxis ? pane.getBottom() - f * pane.getHeight() : pane.getX() + f * pane.getWidth();
        };
        // In the vertical orientation the higher value has the smaller coordinate, so the two ends
        // are sorted before a thickness is taken.
        float from = std::min (place (lo), place (hi)), to = std::max (place (lo), place (hi));
        constexpr float minimumThickness = 6.0f;
        // A single threshold has no thickness of its own: at y = 150 it is given 147 to 153.
        if (to - from < minimumThickness)
        {
            const float centre = (from + to) / 2.0f;
            from = centre - minimumThickness / 2.0f;
            to = centre + minimumThickness / 2.0f;
        }
        area = verticalAxis ? juce::Rectangle<float> (pane.getX(), from, pane.getWidth(), to - from)
                            : juce::Rectangle<float> (from, pane.getY(), to - from, pane.getHeight());
        // Dragged values can lie beyond the displayed range, so the part outside the pane is cut
        // off.
        area = area.getIntersection (pane);
    }

    owner->setExternalMouseBubble (getBubbleText (control, lower, upper), mouse, area);
}

//==============================================================================
void LoudnessThresholds::beginFrame()
{
    // After the last swap this list holds an older frame's regions, so it has to be emptied before
    // new ones are appended. Clearing keeps the vectors' memory for reuse. Deferred draws refer to
    // queuedPanes by index and must have run before the next frame begins here.
    pendingRegions.clear();
    queuedPanes.clear();
}

// Must follow the deferred draws, since they are what fills pendingRegions. Until then the mouse
// works with the previous complete list. Swapping keeps the lock short, as no region is copied.
void LoudnessThresholds::publishRegions()
{
    const std::lock_guard<std::mutex> lock (regionsMutex);
    std::swap (regions, pendingRegions);
}

void LoudnessThresholds::drawThreshold (LoudnessHistory&, MeasurementType paneType, bool deltaPane)
{
    // A band is never drawn on a delta pane, so the loudness range is the one.
    queuePane (paneType, deltaPane, owner->getPaneBounds(), owner->getPaneValueRange (paneType, false));
}

// Stores what a pane's bands need and puts the drawing off. Rectangle and range are kept per pane,
// because the owner's current pane may be a different one by the time the deferred draw runs.
void LoudnessThresholds::queuePane (MeasurementType paneType, bool deltaPane, juce::Rectangle<float> paneRect,
                                    juce::Range<float> valueRange)
{
    auto* engine = owner->getInterfaces().loudness;
    if (engine == nullptr || engine->getMilkMode() || deltaPane)
        return;
    if (auto* file = owner->getInterfaces().audioFile; file != nullptr && file->getState() == AUDIO_FILE_STATE_OPENING)
        return;
    if (! engine->getShowThresholds() && ! isFloatContextShown (*engine, engine->getParamContextCounterMs()))
        return;

    // The element is found again by index, as its address would become invalid when a later
    // push_back makes the vector grow.
    queuedPanes.push_back ({ paneType, valueRange.getStart(), valueRange.getEnd(), paneRect });
    // Only the index travels with the draw, so that queueing allocates nothing in a steady frame.
    owner->addDeferredDraw ([this, index = queuedPanes.size() - 1] { drawPane (queuedPanes[index]); });
}

// Chooses the bands of one pane by dynamicsType: 1 to 5 show one threshold on whichever pane this
// is, 0 shows the leveler's bands, and other values show none. For the leveler a source pane gets
// the low-level and sidechain bands, a target or output pane the target ranges.
void LoudnessThresholds::drawPane (const QueuedPane& pane)
{
    auto* engine = owner->getInterfaces().loudness;
    auto* looks = owner->getInterfaces().lookAndFeelManager;
    if (engine == nullptr || looks == nullptr)
        return;

    // Puts the queued pane back as the owner's current one. The single threshold below leaves its
    // paneRect unset, and drawThreshold then falls back to the owner's bounds.
    owner->setPaneBounds (pane.paneRect);

    const auto sourceColour = looks->getActiveColour (MEASUREMENT_TYPE_SOURCE);
    const auto targetColour = looks->getActiveColour (MEASUREMENT_TYPE_TARGET);
    const auto outputColour = looks->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    const auto floatValue = [engine] (int index) { return engine->floatValues[(size_t) index].load(); };

    LoudnessThresholdDrawSpec base;
    base.rangeMin = pane.rangeMin;
    base.rangeMax = pane.rangeMax;
    // An output pane shows the target's bands.
    base.measurementType = pane.type == MEASUREMENT_TYPE_OUTPUT ? MEASUREMENT_TYPE_TARGET : pane.type;
    base.channel = 0;

    const int dynamicsType = engine->intValues[IntParam::dynamicsType];
    if (dynamicsType >= 1 && dynamicsType <= 5)
    {
        // Compression, expansion and soft limiting have one threshold.
        auto spec = base;
        spec.kind = THRESHOLD_KIND_THRESHOLD;
        spec.label = thresholdLabel;
        spec.colour = targetColour;
        // Equal values make a band without width, which drawThreshold brings up to 2 px.
        spec.lower = spec.upper = floatValue (FloatParam::thresholdLUFS);
        spec.paramA = FloatParam::thresholdLUFS;
        spec.endBrackets = true;
        drawThreshold (spec);
        return;
    }
    if (dynamicsType != 0)
        return;

    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == 1;

    // A threshold from the bottom of the leveler's range up to t, then its knee below t.
    const auto drawFloorBand = [&] (juce::Rectangle<float> strip, LoudnessThresholdKind kind, const char* label,
                                    const char* kneeLabel, juce::Colour colour, int thresholdParam, float knee)
    {
        const float t = floatValue (thresholdParam);
        auto spec = base;
        spec.paneRect = strip;
        spec.kind = kind;
        spec.label = label;
        spec.colour = colour;
        // With THRESHOLD_EDGE_UPPER the fill is drawn from the bottom of the pane's range whatever
        // lower says. The floor therefore shows in upper: a threshold below -70 is drawn at -70.
        spec.lower = std::min (t, bandFloor);
        spec.upper = std::max (t, bandFloor);
        spec.edgeMode = THRESHOLD_EDGE_UPPER;
        spec.paramA = thresholdParam;
        drawThreshold (spec);

        // A threshold of -40 with a knee of 6 gives a knee band of -46 to -40. A knee of zero
        // leaves nothing to draw and is skipped.
        const float bottom = t - knee;
        if (std::isfinite (t) && std::isfinite (bottom) && std::abs (t - bottom) >= 0.001f)
        {
            auto kneeSpec = base;
            kneeSpec.paneRect = strip;
            // A band without a kind but with a label answers to hovering in the raster, yet leaves
            // no region, so the knee cannot be dragged.
            kneeSpec.kind = THRESHOLD_KIND_NONE;
            kneeSpec.measurementType = MEASUREMENT_TYPE_NORMAL;
            kneeSpec.label = kneeLabel;
            kneeSpec.colour = colour;
            kneeSpec.lower = bottom;
            kneeSpec.upper = t;
            kneeSpec.endBrackets = true;
            drawThreshold (kneeSpec);
        }
    };

    if (pane.type == MEASUREMENT_TYPE_SOURCE)
    {
        const int lowLevelType = engine->intValues[IntParam::lowLevelTypeV3];
        const int sidechainMode = engine->intValues[IntParam::sidechainModeV2];
        const bool lowLevel = lowLevelType != 0;
        const bool sidechain = sidechainMode == 1 || sidechainMode == 2 || sidechainMode == 4 || sidechainMode == 5;
        if (! lowLevel && ! sidechain)
            return;

        // When both are in use they share the pane, low-level in strip 0 and sidechain in strip 1.
        // Alone, either one fills the pane: std::min (1, strips - 1) then picks strip 0 for the
        // sidechain.
        const int strips = lowLevel && sidechain ? 2 : 1;
        if (lowLevel)
        {
            // "Hold" and any type without a knee draw the threshold alone.
            const bool hasKnee = lowLevelType >= 2 && lowLevelType <= 4;
            // A negative knee counts as zero; otherwise the knee band would lie above the
            // threshold.
            const float knee = hasKnee ? std::max (floatValue (FloatParam::lowLevelKnee), 0.0f) : 0.0f;
            drawFloorBand (getStrip (pane.paneRect, 0, strips, horizontal), THRESHOLD_KIND_LOW_LEVEL, lowLevelLabel,
                           lowLevelKneeLabel, sourceColour, FloatParam::lowLevelThreshold, knee);
        }
        if (sidechain)
            drawFloorBand (getStrip (pane.paneRect, std::min (1, strips - 1), strips, horizontal), THRESHOLD_KIND_SIDECHAIN,
                           sidechainThresholdLabel, sidechainKneeLabel, outputColour, FloatParam::sidechainThreshold,
                           std::max (floatValue (FloatParam::sidechainKnee), 0.0f));
        return;
    }

    // Target panes and output panes, which were mapped to the target above, go on from here.
    if (base.measurementType != MEASUREMENT_TYPE_TARGET)
        return;

    const auto drawTargetRange = [&] (juce::Rectangle<float> area, const char* label, int centreParam, int toleranceParam)
    {
        // A target of -23 with a tolerance of 1 gives -24 to -22. Should the tolerance be
        // negative, the upper value is held at the lower one and the band has no width.
        const float t = floatValue (centreParam), r = floatValue (toleranceParam);
        auto spec = base;
        spec.paneRect = area;
        spec.kind = THRESHOLD_KIND_TARGET_TOLERANCE;
        spec.label = label;
        spec.colour = targetColour;
        spec.lower = t - r;
        spec.upper = std::max (t + r, spec.lower);
        spec.paramA = centreParam;
        spec.paramB = toleranceParam;
        spec.endBrackets = true;
        drawThreshold (spec);
    };

    // One target uses the whole pane. With two, each gets half of it and a label that tells them
    // apart; the choice of parameter pair also decides what a drag on that half writes.
    if (! isSecondaryTargetInUse (*engine))
    {
        drawTargetRange (pane.paneRect, targetRangeLabel, FloatParam::targetLoudnessV2, FloatParam::targetTolerance);
        return;
    }
    drawTargetRange (getStrip (pane.paneRect, 0, 2, horizontal), primaryTargetLabel, FloatParam::targetLoudnessV2,
                     FloatParam::targetTolerance);
    drawTargetRange (getStrip (pane.paneRect, 1, 2, horizontal), secondaryTargetLabel, FloatParam::secondaryLoudness,
                     FloatParam::secondaryTolerance);
}

//==============================================================================
void LoudnessThresholds::hoverBubble (const LoudnessThresholdDrawSpec& spec)
{
    // Only the fields that getBubbleText and its helpers read are filled in; pane and range are
    // not needed for text.
    LoudnessThresholdControl control;
    control.kind = spec.kind;
    control.label = spec.label;
    control.unit = spec.unit != nullptr ? juce::String (spec.unit) : juce::String();
    control.edgeMode = spec.edgeMode;
    control.paramA = spec.paramA;

    const auto text = getBubbleText (control, spec.lower, spec.upper);
    for (const auto& line : juce::StringArray::fromLines (text))
        owner->queueMouseBubbleText (line);
}

// Draws one band in raster coordinates: it works out the opacity and geometry, records the region
// for the mouse, runs the hover test, then adds the fill, the brackets and the edge lines in that
// order, so that the lines lie on top.
void LoudnessThresholds::drawThreshold (const LoudnessThresholdDrawSpec& spec)
{
    auto* engine = owner->getInterfaces().loudness;
    auto* editor = owner->getOwnerEditor();
    if (engine == nullptr || editor == nullptr)
        return;

    const float visibility = spec.alwaysVisible ? 1.0f : getVisibility();
    // A band with no opacity returns before its region is recorded, so what cannot be seen cannot
    // be grabbed either.
    const float a = juce::jlimit (0.0f, 1.0f, spec.alpha) * visibility;
    if (a <= 0.0f)
        return;

    const auto pane = hasPositiveSize (spec.paneRect) ? spec.paneRect : owner->getPaneBounds();
    if (! hasPositiveSize (pane) || ! isValidRange (spec.rangeMin, spec.rangeMax) || ! std::isfinite (spec.lower)
        || ! std::isfinite (spec.upper))
        return;
    const auto hoverClip = hasPositiveSize (spec.hoverClipRect) ? spec.hoverClipRect : pane;

    float lo = std::min (spec.lower, spec.upper), hi = std::max (spec.lower, spec.upper);
    if (spec.edgeMode == THRESHOLD_EDGE_UPPER)
        lo = spec.rangeMin;
    else if (spec.edgeMode == THRESHOLD_EDGE_LOWER)
        hi = spec.rangeMax;

    // Values run up the pane (or to the right in the horizontal orientation).
    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == 1;
    const float extent = horizontal ? pane.getWidth() : pane.getHeight();
    const auto f = [&] (float v) { return (v - spec.rangeMin) / (spec.rangeMax - spec.rangeMin); };
    // Low values lie at pane.getY() here but at pane.getBottom() in
    // findThresholdControlForPosition; vizToScreen stands between the two systems. For a range of
    // -40 to 0 over 200 px, a band of -30 to -10 starts at offset 50 and is 100 thick.
    const float offset = extent * f (lo);
    const float thickness = std::max (2.0f, extent * (f (hi) - f (lo)));
    const auto band = horizontal ? juce::Rectangle<float> (pane.getX() + offset, pane.getY(), thickness, pane.getHeight())
                                 : juce::Rectangle<float> (pane.getX(), pane.getY() + offset, pane.getWidth(), thickness);

    if (spec.kind != THRESHOLD_KIND_NONE || spec.label != nullptr)
    {
        const auto paneOnScreen = owner->vizToScreen (pane);
        // Values outside the range place the band partly or wholly off the pane. Nothing is left
        // of the rectangle in the second case, and appendThresholdRegion then drops it.
        const auto hitRect = owner->vizToScreen (band).getIntersection (paneOnScreen);
        if (spec.kind != THRESHOLD_KIND_NONE)
            appendThresholdRegion (spec, paneOnScreen, hitRect);
    }

    if (spec.label != nullptr && ! engine->getMilkMode())
    {
        // Only this and the spec travel with the callback: it fits the function's own storage.
        owner->setHitCallback ([this, &spec] { hoverBubble (spec); });
        owner->hitTest (band,
                        horizontal ? LoudnessVisualizationComponent::HIT_TEST_COLUMNS
                                   : LoudnessVisualizationComponent::HIT_TEST_ROWS,
                        true, hoverClip);
        // The callback refers to spec, which belongs to the caller, so it must be removed before
        // this method returns.
        owner->setHitCallback ({});
    }

    // Whole widths of at least 1: a parameter value of 0.25 gives 2.5 and is cut to 2, and
    // anything below 0.2 stays at 1.
    const float lineWidth = std::max (1.0f, std::floor (10.0f * engine->floatValues[FloatParam::shaderParam3]));
    // A thin band over a large pane is drawn stronger than a wide one.
    const float k = 1.0f - std::min (1.0f, thickness / std::max (1.0f, extent));

    auto& vertices = editor->vertexBuffer;
    const auto addQuad = [&] (juce::Rectangle<float> r, juce::Colour colour)
    {
        r = r.getIntersection (pane);
        if (hasPositiveSize (r) && colour.getFloatAlpha() > 0.0f)
            vertices.addQuad (r, colour, 0, 0.0f, 0.0f);
    };

    const auto fill = spec.colour.withMultipliedSaturation (0.75f).withMultipliedBrightness (1.05f);
    // The fill runs from a quarter of the opacity for a band as large as the pane to nearly half
    // for a very thin one; at half the pane k is 0.5 and the factor 0.3125.
    addQuad (band, fill.withAlpha (a * (0.25f * k * k + 0.25f)));

    const auto highlight = spec.colour.interpolatedWith (juce::Colours::white, 0.34f);
    const auto shadow = spec.colour.interpolatedWith (juce::Colours::black, 0.7f);
    const auto core = spec.colour.interpolatedWith (juce::Colours::white, 0.8f);
    const float lineOpacity = a * (0.7f + 0.25f * std::sqrt (std::max (k, 0.0f)));

    // A line along the cross axis (along = false: an edge at value position p)
    // or along the value axis (a bracket at cross position p), centred on p.
    const auto line = [&] (float p, float from, float to, bool alongValueAxis, float factor)
    {
        const auto strip = [&] (float width)
        {
            // An edge line crosses the value axis and a bracket follows it, so which of them runs
            // along x depends on the orientation: edges do in the vertical one, brackets in the
            // horizontal one.
            const bool spansX = alongValueAxis == horizontal;
            return spansX ? juce::Rectangle<float> (from, p - width / 2.0f, to - from, width)
                          : juce::Rectangle<float> (p - width / 2.0f, from, width, to - from);
        };
        // Painted from wide to narrow so that each layer stays visible around the next: with a
        // line width of 2, a dark border of 5.6, the highlight of 2 and a bright core of 1.
        addQuad (strip (lineWidth + 1.8f * lineWidth), shadow.withAlpha (0.45f * factor * lineOpacity));
        addQuad (strip (lineWidth), highlight.withAlpha (factor * lineOpacity));
        addQuad (strip (lineWidth / 2.0f), core.withAlpha (0.85f * factor * lineOpacity));
    };

    const float valueStart = horizontal ? band.getX() : band.getY();
    const float crossStart = horizontal ? pane.getY() : pane.getX();
    const float crossEnd = horizontal ? pane.getBottom() : pane.getRight();

    if (spec.endBrackets && spec.edgeMode == THRESHOLD_EDGES_BOTH)
    {
        // Short, faint marks at both sides of the pane, centred on the band and no longer than it
        // is thick. With a line width of 2 they measure 8, or 5 on a band only 5 thick.
        const float length = std::min (4.0f * lineWidth, thickness);
        const float middle = valueStart + thickness / 2.0f;
        for (const float p : { crossStart + lineWidth / 2.0f, crossEnd - lineWidth / 2.0f })
            line (p, middle - length / 2.0f, middle + length / 2.0f, true, 0.16f);
    }

    // A one-sided band gets a line at its real edge only; its other end is just where the
    // displayed range stops.
    if (spec.edgeMode != THRESHOLD_EDGE_LOWER)
        line (valueStart + thickness, crossStart, crossEnd, false, 1.0f);
    if (spec.edgeMode != THRESHOLD_EDGE_UPPER)
        line (valueStart, crossStart, crossEnd, false, 1.0f);
}

// Records a band for the mouse if it can be edited: it needs a kind, a first parameter that exists
// and, where a second one is named, that one too. Bands refused here are still drawn.
void LoudnessThresholds::appendThresholdRegion (const LoudnessThresholdDrawSpec& spec, juce::Rectangle<float> paneOnScreen,
                                                juce::Rectangle<float> hitRect)
{
    auto* processor = owner->getInterfaces().processor;
    if (spec.kind == THRESHOLD_KIND_NONE || spec.measurementType == MEASUREMENT_TYPE_NORMAL || spec.paramA < 0
        || processor == nullptr || processor->getFloatParameter (spec.paramA) == nullptr
        || (spec.paramB >= 0 && processor->getFloatParameter (spec.paramB) == nullptr)
        || ! hasPositiveSize (paneOnScreen) || ! hasPositiveSize (hitRect))
        return;

    LoudnessThresholdRegion region;
    region.kind = spec.kind;
    region.measurementType = spec.measurementType;
    region.channel = spec.channel;
    region.label = sharedString (spec.label);
    region.unit = sharedString (spec.unit);
    region.rangeMin = spec.rangeMin;
    region.rangeMax = spec.rangeMax;
    region.paneRect = paneOnScreen;
    region.edgeMode = spec.edgeMode;
    // Sorted and then pinned to the range end in the same way as drawThreshold does it. The two
    // must stay alike, or the edges that can be grabbed would not lie where the lines are drawn.
    region.lower = std::min (spec.lower, spec.upper);
    region.upper = std::max (spec.lower, spec.upper);
    if (region.hasValidRange())
    {
        if (spec.edgeMode == THRESHOLD_EDGE_UPPER)
            region.lower = spec.rangeMin;
        else if (spec.edgeMode == THRESHOLD_EDGE_LOWER)
            region.upper = spec.rangeMax;
    }
    region.paramA = spec.paramA;
    region.paramB = spec.paramB;
    region.hitRect = hitRect;
    // Goes to the pending list, which the mouse side does not see until publishRegions swaps it
    // in.
    pendingRegions.push_back (std::move (region));
}
