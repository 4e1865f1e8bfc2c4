/*
 * Manages the visualisation panel's lifetime, layout, pointer input and meters, and hands
 * side-pane curves to the frame target. Construction builds the overlays, meters and panes before
 * joining the editor's renderer list, and destruction leaves that list before anything is torn
 * down. Layout and text bubble state are shared under mutexes, while the pointer position travels
 * as one atomic word. Each tick passes engine readings to the meters and then requests a new
 * OpenGL frame.
 */
#include "visualisation/LoudnessVisualizationComponent.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "app/PluginEdition.h"
#include "visualisation/LoudnessDetectorEQPane.h"
#include "visualisation/LoudnessGuardMeter.h"
#include "visualisation/LoudnessPeakMeter.h"
#include "visualisation/LoudnessThresholds.h"
#include "visualisation/LoudnessTransferPane.h"

#include <bit>
#include <cmath>

namespace
{
using LoudnessCommon::infinity;

// Packs both coordinates into one word, x in the high half, so that a single atomic store
// publishes them together and a reader cannot pair the x of one event with the y of another. The
// bits are copied unchanged, so the infinity that stands for no pointer survives the round trip.
std::uint64_t packPoint (juce::Point<float> p) noexcept
{
    return (std::uint64_t) std::bit_cast<std::uint32_t> (p.x) << 32 | std::bit_cast<std::uint32_t> (p.y);
}

juce::Point<float> unpackPoint (std::uint64_t word) noexcept
{
    return { std::bit_cast<float> ((std::uint32_t) (word >> 32)), std::bit_cast<float> ((std::uint32_t) word) };
}
} // namespace

LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* owner)
    : ownerEditor (owner),
      mousePosition (packPoint ({ infinity, infinity }))
{
    // Attaching delivers the interface set; interfacesChanged registers the engine listener.
    if (ownerEditor != nullptr)
        ownerEditor->attachObserver (this);

    setOpaque (true);
    setComponentID (componentId);

    // Before the first frame can reach the panel.
    thresholds = std::make_unique<LoudnessThresholds> (*this);
    setMeters (std::make_unique<PeakGRMeter> (*this), std::make_unique<GuardMeter> (*this));
    ownTransferPane = std::make_unique<LoudnessTransferPane> (*this);
    if (PluginEdition::isApplication())
        ownDetectorEQPane = std::make_unique<LoudnessDetectorEQPane> (*this);
    setSidePanes (ownTransferPane.get(), ownDetectorEQPane.get());

    if (ownerEditor != nullptr)
    {
        // Joined after the members above exist, because a frame may call into this component as
        // soon as it is in the list.
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (ownerEditor->renderers);
        list->push_back (this);
    }

    startTimerHz (timerHz);
    refreshAxisScaler();
}

LoudnessVisualizationComponent::~LoudnessVisualizationComponent()
{
    // Teardown order matters: first no more timer ticks, then no more frames, then no more
    // observer calls. Members are destroyed after this body, when none of those can reach them
    // through these lists.
    stopTimer();

    if (ownerEditor != nullptr)
    {
        {
            // The inner scope releases the renderer list before detachObserver makes its
            // callbacks, so they do not run under this lock.
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (ownerEditor->renderers);
            list->remove (this);
        }
        // observerDetaching, managerDetaching (which leaves the engine's list),
        // then out of the observer list.
        ownerEditor->detachObserver (this);
    }
}

//==============================================================================
void LoudnessVisualizationComponent::interfacesChanging()
{
    // Runs while getInterfaces still gives the outgoing engine, so the listener leaves the same
    // engine it joined. interfacesChanged does the reverse with the new one, and either may find
    // no engine.
    if (auto* engine = getInterfaces().loudness)
        engine->loudnessListeners.detach (this);
}

void LoudnessVisualizationComponent::interfacesChanged()
{
    if (auto* engine = getInterfaces().loudness)
        engine->loudnessListeners.attach (this);
}

void LoudnessVisualizationComponent::managerDetaching (LoudnessInterfaceManager*)
{
    interfacesChanging();
}

//==============================================================================
void LoudnessVisualizationComponent::addToInterface (juce::Component& standardInterface)
{
    standardInterface.addAndMakeVisible (*this);
    if (peakMeter != nullptr)
        standardInterface.addAndMakeVisible (*peakMeter);
    if (guardMeter != nullptr)
        standardInterface.addAndMakeVisible (*guardMeter);

    if (auto* manager = getInterfaces().lookAndFeelManager)
        PluginLookAndFeelManager::applySlot (this, manager, MEASUREMENT_TYPE_NORMAL);

    // The component is sized first, because setVizBounds records the current width and height with
    // the bounds. Moving to the back afterwards keeps the panel behind its siblings, including the
    // meters just added.
    setBounds (standardInterface.getLocalBounds());
    setVizBounds (standardInterface.getLocalBounds().toFloat());
    toBack();
}

void LoudnessVisualizationComponent::setVizBounds (juce::Rectangle<float> bounds)
{
    {
        // Bounds and component size change under one lock, so a reader of the layout sees a
        // matching pair. The lock is released before the cached layout is dropped.
        PluginProtector<Layout, true, std::mutex>::Lock lock (layout);
        lock->vizBounds = bounds;
        lock->componentSize = { (float) getWidth(), (float) getHeight() };
    }
    overlayImageValid = false;
    clearLayoutCache();
}

juce::Rectangle<float> LoudnessVisualizationComponent::getVizBounds() const
{
    PluginProtector<Layout, true, std::mutex>::Lock lock (layout);
    return lock->vizBounds;
}

void LoudnessVisualizationComponent::setMeterSlots (juce::Rectangle<int> peakSlot, bool peakShown,
                                                    juce::Rectangle<int> guardSlot, bool guardShown)
{
    // The slots and flags are stored even when a meter is absent or hidden. A hidden meter keeps
    // its last bounds.
    peakMeterSlot = peakSlot;
    guardMeterSlot = guardSlot;
    peakMeterShown = peakShown;
    guardMeterShown = guardShown;

    if (peakMeter != nullptr && peakShown)
        peakMeter->setBounds (peakSlot);
    if (guardMeter != nullptr)
    {
        guardMeter->setVisible (guardShown);
        if (guardShown)
            guardMeter->setBounds (guardSlot);
    }
}

void LoudnessVisualizationComponent::setMeters (std::unique_ptr<Meter> peak, std::unique_ptr<Meter> guard)
{
    // Swapping puts the new meters in place before the old ones are destroyed, which happens when
    // the parameters go out of scope. Null is accepted, as the users of both pointers test for it.
    std::swap (peakMeter, peak);
    std::swap (guardMeter, guard);
}

//==============================================================================
LoudnessThresholdOverlayComponent& LoudnessVisualizationComponent::getThresholdOverlay() noexcept
{
    // Needs the thresholds object made in the constructor; there is no null test here, unlike in
    // resized.
    return thresholds->getOverlay();
}

void LoudnessVisualizationComponent::resized()
{
    overlayImageValid = false;
    if (thresholds != nullptr)
        thresholds->getOverlay().setBounds (getLocalBounds());
    PluginProtector<Layout, true, std::mutex>::Lock lock (layout);
    lock->componentSize = { (float) getWidth(), (float) getHeight() };
}

void LoudnessVisualizationComponent::storeMousePosition (juce::Point<float> position) noexcept
{
    // Relaxed order is enough because the word is the whole message: no other data is published
    // along with it.
    mousePosition.store (packPoint (position), std::memory_order_relaxed);
}

juce::Point<float> LoudnessVisualizationComponent::getMousePosition() const noexcept
{
    return unpackPoint (mousePosition.load (std::memory_order_relaxed));
}

void LoudnessVisualizationComponent::mouseDown (const juce::MouseEvent& event)
{
    if (pointerHandler != nullptr)
        pointerHandler->mouseDown (event);
}

void LoudnessVisualizationComponent::mouseDrag (const juce::MouseEvent& event)
{
    // The desktop position through every parent, in whole pixels: a drag may
    // leave the component while the handle follows it.
    const auto local = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
    // Stored before the handler is told, so a handler that asks for the position during this call
    // gets the new one.
    storeMousePosition ({ std::round (local.x), std::round (local.y) });

    if (pointerHandler != nullptr)
        pointerHandler->mouseDrag (event);
}

void LoudnessVisualizationComponent::mouseUp (const juce::MouseEvent& event)
{
    if (pointerHandler != nullptr)
        pointerHandler->mouseUp (event);
}

void LoudnessVisualizationComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (pointerHandler != nullptr)
        pointerHandler->mouseDoubleClick (event);
}

void LoudnessVisualizationComponent::mouseMove (const juce::MouseEvent& event)
{
    storeMousePosition ({ std::round (event.position.x), std::round (event.position.y) });
    if (pointerHandler != nullptr)
        pointerHandler->mouseMove (event);
}

void LoudnessVisualizationComponent::mouseExit (const juce::MouseEvent& event)
{
    // Asked before the handler sees the exit, since handling it could end the drag. During a drag
    // the position is kept, because mouseDrag goes on updating it outside the component.
    const bool dragging = pointerHandler != nullptr && pointerHandler->isDragging();
    if (pointerHandler != nullptr)
        pointerHandler->mouseExit (event);

    if (dragging)
        return;

    // An infinite position lies in no pane, so hovering stops. The external bubble is then cleared
    // as a whole under its lock, so that no reader sees the old text with the new position.
    storeMousePosition ({ infinity, infinity });
    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    state->externalText = juce::String();
    state->externalPosition = { infinity, infinity };
    state->externalBounds = {};
}

//==============================================================================
LoudnessVisualizationComponent::MeterReadings LoudnessVisualizationComponent::readMeterReadings (const Loudness& engine) noexcept
{
    // Each value is loaded on its own, so a set of readings may mix values from neighbouring audio
    // blocks.
    MeterReadings readings;
    readings.outputPeak = engine.latestOutputPeakDb.load (std::memory_order_relaxed);
    readings.peakHold = engine.heldOutputPeakDb.load (std::memory_order_relaxed);
    readings.limiterCeiling = engine.limiterCeilingDb.load (std::memory_order_relaxed);
    readings.gainDelta = engine.lastAppliedGainDb.load (std::memory_order_relaxed);
    readings.limiterGainReduction = engine.lastBlockMaxReductionDb.load (std::memory_order_relaxed);
    return readings;
}

void LoudnessVisualizationComponent::feedPeakMeter()
{
    auto* engine = getInterfaces().loudness;
    if (peakMeter != nullptr && engine != nullptr)
        peakMeter->setPendingReadings (readMeterReadings (*engine));
}

void LoudnessVisualizationComponent::tick()
{
    // Readings are handed over before the pending state is applied, so the meter shows this tick's
    // values and not those of the previous one.
    feedPeakMeter();
    if (peakMeter != nullptr)
        peakMeter->applyPendingDisplayState();
    if (guardMeter != nullptr)
        guardMeter->applyPendingDisplayState();

    if (ownerEditor != nullptr)
        ownerEditor->getOpenGLContext().triggerRepaint();
}

//==============================================================================
void LoudnessVisualizationComponent::releaseOpenGLResources()
{
    overlayImage = juce::Image();
    // The key and the valid flag go with the image, so the empty image cannot be taken for a
    // cached overlay.
    overlayImageKey = 0;
    overlayImageValid = false;
}

void LoudnessVisualizationComponent::setCaptureText (std::string text)
{
    if (text != captureText)
    {
        captureText = std::move (text);
        // Made here, so that the frames that show it make no text of their own.
        captureLine = juce::String::fromUTF8 (captureText.c_str());
    }
}

LoudnessVisualizationComponent::TextBubbleSharedState LoudnessVisualizationComponent::getBubbleState() const
{
    // Returns a copy made while the lock is held, so the caller can use it without locking.
    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    return *state;
}

//==============================================================================
void LoudnessVisualizationComponent::SidePane::drawCurve (LoudnessVisualizationComponent& viz, juce::Rectangle<float> pane,
                                                          float columnWidth, int columns, const float* values,
                                                          MeasurementType colourType, bool rotated)
{
    LoudnessAudioProcessorEditor::BucketDrawSpec spec;
    // The drawn rectangle runs one and a half columns past the pane's right edge, 3 units for
    // columns 2 wide, while innerRect keeps the pane's true bounds.
    spec.rect = { pane.getX(), pane.getY(), pane.getWidth() + 1.5f * columnWidth, pane.getHeight() };
    spec.innerRect = pane;
    spec.outerRect = {};
    if (auto* manager = viz.getInterfaces().lookAndFeelManager)
        spec.colour = manager->getActiveColour (colourType);
    spec.bucketCount = (float) columns;
    spec.bucketOffset = 0.0f;
    spec.values = values;
    spec.rotated = rotated;
    spec.unflipped = false;
    spec.noFill = false;
    spec.upload = true;
    spec.thickness = 1.0f;
    viz.getFrameTarget().drawBuckets (spec);
}
