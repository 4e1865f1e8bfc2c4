// The OpenGL visualisation panel of the standard interface. As a component it
// paints nothing: it is opaque, so the editor's OpenGL frame shows through it,
// and every pixel of the panel comes from its renderer operations, which the
// editor calls on the render thread under its renderer list's mutex.
//
// It is an observer of the editor's interface set, a listener of the engine
// (it reacts to none of its notifications; it is held in the list while
// attached) and a renderer of the editor. Its 60 Hz timer hands the engine's
// meter values to the meters beside the panel and asks the context for a
// frame. It owns what the passes share between frames and threads: the panel
// rectangle, the per-frame work lists, the mouse position, the text-bubble state
// shared with the message thread and the overlay's cached image.
//
// What draws into the frame (the raster pass's panes, the threshold handles,
// the overlay's axes and bubbles), the two meters and the draggable thresholds
// come in through the hooks below: deferred draws and overlay paints queued
// during a frame, setMeters and setPointerHandler.
//
// Threads: construction, destruction, the observer operations, layout, the
// mouse and the timer on the message thread; the renderer operations on the
// render thread. The layout, the bubble state and the meters' readings each
// have their own mutex, and none is held while another is taken.
#pragma once

#include "core/PluginProtector.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "engine/LoudnessListener.h"
#include "interface/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessVisualizationComponent : public LoudnessInterfaceObserver,
                                       public LoudnessListener,
                                       public LoudnessAudioProcessorEditor::Renderer,
                                       public juce::Component,
                                       public juce::Timer
{
public:
    static constexpr const char* componentId = "LoudnessVisualizationComponent";
    static constexpr int timerHz = 60;

    // The five meter values the engine publishes for the interface (dB).
    struct MeterReadings
    {
        float outputPeak = -std::numeric_limits<float>::infinity();
        float peakHold = -std::numeric_limits<float>::infinity();
        float limiterCeiling = -std::numeric_limits<float>::infinity();
        float gainDelta = 0.0f;            // the gain change outside the limiter
        float limiterGainReduction = 0.0f; // positive dB

        bool operator== (const MeterReadings&) const = default;
    };

    // One of the two meters beside the panel (peak and gain reduction at the
    // right, the guard at the left), owned here and placed by the layout as a
    // child of the standard interface.
    class Meter : public juce::Component
    {
    public:
        // The timer's (and the raster pass's) latest readings; only the peak meter takes them.
        virtual void setPendingReadings (const MeterReadings&) {}
        // Message thread: takes over what was handed in since the last call.
        virtual void applyPendingDisplayState() = 0;
    };

    // What the pointer over the panel drives (the draggable thresholds): the
    // panel forwards its mouse events to it.
    class PointerHandler
    {
    public:
        virtual ~PointerHandler() = default;
        virtual void mouseDown (const juce::MouseEvent&) {}
        virtual void mouseDrag (const juce::MouseEvent&) {}
        virtual void mouseUp (const juce::MouseEvent&) {}
        virtual void mouseDoubleClick (const juce::MouseEvent&) {}
        virtual void mouseMove (const juce::MouseEvent&) {}
        virtual void mouseExit (const juce::MouseEvent&) {}
        // While true a mouse exit keeps the mouse position.
        virtual bool isDragging() const { return false; }
    };

    // The bubble texts shared with the message thread: the external bubble
    // written there, the frame's published lines written by the threshold pass.
    struct TextBubbleSharedState
    {
        juce::String externalText;
        juce::Point<float> externalPosition { std::numeric_limits<float>::infinity(),
                                              std::numeric_limits<float>::infinity() };
        juce::Rectangle<float> externalBounds;

        std::vector<juce::String> publishedStatusLines;
        std::vector<juce::String> publishedInfoLines;
        std::vector<juce::String> publishedBubbleLines;
        juce::Point<float> publishedBubblePosition { std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::infinity() };
        juce::Rectangle<float> publishedBubbleBounds;
    };

    // Attaches to the editor's interface set (which registers the engine
    // listener), registers as the editor's last renderer and starts the timer.
    // The component ID is "LoudnessVisualizationComponent".
    explicit LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* owner);

    // Stops the timer, leaves the renderer list (no pass reaches the component
    // afterwards), detaches from the interface set (which removes the engine
    // listener), then the members go in reverse order.
    ~LoudnessVisualizationComponent() override;

    //==============================================================================
    // Interface set: the engine listener follows the engine.
    void interfacesChanging() override;
    void interfacesChanged() override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

    //==============================================================================
    // Placement (message thread)

    // Adds the panel and then its meters visible to the standard interface, with
    // the normal look, covering the whole of it and behind its other children.
    void addToInterface (juce::Component& standardInterface);

    // The panel's rectangle in component pixels: where the raster is drawn and a
    // right click opens the visualiser menu. Setting it invalidates the overlay
    // image and the cached pane layout (the panes' screen rectangles are
    // rebuilt by the next frame).
    void setVizBounds (juce::Rectangle<float> bounds);
    juce::Rectangle<float> getVizBounds() const;

    // The cached pane layout starts over at the next frame.
    void clearLayoutCache() noexcept { layoutGeneration.fetch_add (1, std::memory_order_relaxed); }
    std::uint32_t getLayoutGeneration() const noexcept { return layoutGeneration.load (std::memory_order_relaxed); }

    // The meters' places, in the standard interface's coordinates; a meter that
    // exists takes its slot, and is shown only when its slot is.
    void setMeterSlots (juce::Rectangle<int> peakSlot, bool peakShown, juce::Rectangle<int> guardSlot, bool guardShown);
    juce::Rectangle<int> getPeakMeterSlot() const noexcept { return peakMeterSlot; }
    juce::Rectangle<int> getGuardMeterSlot() const noexcept { return guardMeterSlot; }
    bool isPeakMeterShown() const noexcept { return peakMeterShown; }
    bool isGuardMeterShown() const noexcept { return guardMeterShown; }

    // Before addToInterface, which adds them to the standard interface; a meter
    // replaced here leaves its parent with the old object.
    void setMeters (std::unique_ptr<Meter> peak, std::unique_ptr<Meter> guard);
    Meter* getPeakMeter() const noexcept { return peakMeter.get(); }
    Meter* getGuardMeter() const noexcept { return guardMeter.get(); }

    // Not owned; null for none. Message thread.
    void setPointerHandler (PointerHandler* handler) noexcept { pointerHandler = handler; }

    //==============================================================================
    // Component

    void resized() override;
    void paint (juce::Graphics&) override {}
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    // The mouse in component coordinates, whole pixels; both infinite when it
    // is outside. Any thread.
    juce::Point<float> getMousePosition() const noexcept;

    // The engine's five meter values, each read once without a lock.
    static MeterReadings readMeterReadings (const Loudness& engine) noexcept;

    // The timer's work, public so that it can be driven directly: fresh
    // readings to the peak meter, both meters adopt what they were handed, and
    // the editor's context is asked for a frame.
    void tick();

    //==============================================================================
    // Renderer (render thread)

    // Starts a frame: the render target, the pane from the panel rectangle, the
    // frame's work lists and hit-test state emptied (their storage kept), and
    // the peak meter's readings refreshed as the timer does.
    void drawRasterFX (int meterTexture, int bucketTexture) override;
    // Runs the frame's deferred draws in order, then publishes the frame's lines
    // and the bubble's anchor into the shared bubble state.
    void drawThresholds() override;
    void drawOverlay() override;
    // Runs the frame's overlay paints in order.
    void drawOverlay (juce::Graphics& g) override;
    // Lets the editor leave its overlay canvas alone in a frame nobody paints.
    bool hasOverlayPaint() override { return ! overlayPaints.empty(); }
    void releaseOpenGLResources() override;
    void setCaptureText (std::string text) override;

    // Queued during a frame (raster pass), run by the pass named; emptied at the
    // start of the next frame.
    void addDeferredDraw (std::function<void()> draw) { deferredDraws.push_back (std::move (draw)); }
    void addOverlayPaint (std::function<void (juce::Graphics&)> paint) { overlayPaints.push_back (std::move (paint)); }

    // One more line of this frame's mouse bubble.
    void queueMouseBubbleText (const juce::String& text) { queuedBubbleLines.push_back (text); }

    // A bubble for another widget (a meter): the trimmed text, where it points and
    // the rectangle it belongs to. Any thread.
    void setExternalMouseBubble (const juce::String& text, juce::Point<float> position, juce::Rectangle<float> bounds);

    // A copy of the shared bubble state, under its mutex.
    TextBubbleSharedState getBubbleState() const;

    //==============================================================================
    // Frame state, read on the render thread (or when no frame runs).

    juce::Rectangle<float> getRenderBounds() const noexcept { return renderBounds; }
    juce::Rectangle<float> getPaneBounds() const noexcept { return paneBounds; }
    std::uint64_t getFrameNumber() const noexcept { return frameNumber; }
    unsigned int getHistoryTexture() const noexcept { return historyTexture; }
    const std::string& getCaptureText() const noexcept { return captureText; }
    bool isOverlayImageValid() const noexcept { return overlayImageValid; }
    const std::array<juce::Rectangle<float>, 4>& getPaneScreenBounds() const noexcept { return paneScreenBounds; }

    LoudnessAudioProcessorEditor* getOwnerEditor() const noexcept { return ownerEditor; }

    void timerCallback() override { tick(); }

private:
    void storeMousePosition (juce::Point<float> position) noexcept;
    void feedPeakMeter();

    // The panel rectangle and the component size it belongs to, as the render
    // thread takes them at the start of a frame.
    struct Layout
    {
        juce::Rectangle<float> vizBounds;
        juce::Point<float> componentSize;
    };

    LoudnessAudioProcessorEditor* const ownerEditor;

    mutable PluginProtector<Layout, true, std::mutex> layout;
    std::atomic<std::uint32_t> layoutGeneration { 0 };

    // Render thread.
    juce::Rectangle<float> renderBounds;
    juce::Rectangle<float> paneBounds;
    std::array<juce::Rectangle<float>, 4> paneScreenBounds {};
    juce::Point<float> crosshair { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    juce::Rectangle<float> hoverBounds;
    juce::Rectangle<float> highlightBounds;
    juce::uint32 highlightColour = 0;
    unsigned int historyTexture = 0;
    std::uint64_t frameNumber = 0;
    std::vector<std::function<void()>> deferredDraws;
    std::vector<std::function<void (juce::Graphics&)>> overlayPaints;
    std::string captureText;
    std::vector<juce::String> statusLines;
    std::vector<juce::String> infoLines;
    std::vector<juce::String> bubbleLines;
    std::vector<juce::String> queuedBubbleLines;

    // Both coordinates as one 64-bit word, written and read as a whole.
    std::atomic<std::uint64_t> mousePosition;

    mutable PluginProtector<TextBubbleSharedState, true, std::mutex> bubbleState;

    juce::Image overlayImage;
    std::uint64_t overlayImageKey = 0;
    std::atomic<bool> overlayImageValid { false };

    juce::Rectangle<int> peakMeterSlot, guardMeterSlot;
    bool peakMeterShown = false;
    bool guardMeterShown = false;

    PointerHandler* pointerHandler = nullptr;

    // Last: they leave first.
    std::unique_ptr<Meter> guardMeter;
    std::unique_ptr<Meter> peakMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};
