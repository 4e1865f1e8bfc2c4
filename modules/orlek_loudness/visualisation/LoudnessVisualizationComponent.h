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
// Each frame the raster pass (LoudnessVisualizationRaster.cpp) builds the text
// lines, feeds the meters, takes the engine's history and snapshot mutexes,
// disperses the queued history updates, eases the displayed value ranges,
// points the snapshot views at the live histograms and lays the panes out
// (LoudnessVisualizationLayout.cpp), whose renderers draw the histories and
// histograms (LoudnessVisualizationHistory.cpp, ...Histogram.cpp) as bucket
// strips through the frame target. The threshold pass runs the frame's
// deferred draws and publishes the texts; the overlay pass
// (LoudnessVisualizationOverlay.cpp) paints the cached axis layer
// (LoudnessVisualizationAxes.cpp), the hover marks and the text bubbles.
//
// What comes from elsewhere plugs in through hooks: the two meters (setMeters),
// the draggable thresholds (setPointerHandler, setThresholdLayer), the side
// panes of the transfer function and the detector equaliser (setSidePanes).
// The component builds its own (GuardMeter, PeakGRMeter, LoudnessTransferPane
// and, in the application, LoudnessDetectorEQPane) and installs them through
// the same hooks, so that a test may put others in their place.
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
#include "records/LoudnessHistoryLevelerState.h"
#include "records/LoudnessHistoryStreamStore.h"
#include "records/LoudnessSnapshots.h"
#include "records/RangeCache.h"
#include "records/ResampledHistory.h"
#include "visualisation/LoudnessRenderContext.h"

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

class LoudnessThresholds;
class LoudnessThresholdOverlayComponent;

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
    struct GuardDisplayState;

    class Meter : public juce::Component
    {
    public:
        // The timer's (and the raster pass's) latest readings; only the peak meter takes them.
        virtual void setPendingReadings (const MeterReadings&) {}
        // Render thread, engine locks held: the raster pass's guard state; only
        // the guard meter takes it, copying what it keeps under its own mutex.
        virtual void setPendingGuardState (const GuardDisplayState&) {}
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

    // The guard meter's display state, handed over by every raster pass.
    struct GuardDisplayState
    {
        LoudnessHistoryLevelerState::ChannelState channelState; // the chosen channel's, with its percentile ring
        int channel = -1;                  // -1: no channel
        bool guardActive = false;          // a guard holds the gain off its target by 0.05 dB or more
        bool anyGuard = false;             // "guardMode" 1, 2 or 3
        bool tailEnabled = false;
        bool transientEnabled = false;
        float lowerPercentile = 0.0f;
        float upperPercentile = 100.0f;
    };

    // The editor's side of a frame as the passes use it: the render size, the
    // bucket strips and their rows. The owner editor by default; tests stand in.
    class FrameTarget
    {
    public:
        virtual ~FrameTarget() = default;
        virtual juce::Point<int> getRenderSize() const = 0;
        virtual bool isOpenGLSupported() const = 0;
        virtual void drawBuckets (const LoudnessAudioProcessorEditor::BucketDrawSpec& spec) = 0;
        // The row the next drawBuckets fills, and the bucket buffer's generation.
        virtual int getBucketRow() const = 0;
        virtual std::uint64_t getBucketGeneration() const = 0;
    };

    // The draggable thresholds' part of a frame. Render thread, engine locks as said.
    class ThresholdLayer
    {
    public:
        virtual ~ThresholdLayer() = default;
        // Start of the raster pass: the list of regions being built is emptied.
        virtual void beginFrame() = 0;
        // Raster pass, once per measurement pane after its renderers, under the
        // engine's history and snapshot mutexes, with getPaneBounds() the pane:
        // queues the pane's band draws with addDeferredDraw.
        virtual void drawThreshold (LoudnessHistory& history, MeasurementType paneType, bool deltaPane) = 0;
        // Threshold pass, after the deferred draws: the regions built this frame
        // become the ones the message thread hit-tests (under the thresholds' mutex).
        virtual void publishRegions() = 0;
    };

    // A narrow pane beside the measurement panes (the transfer function at the
    // right, the detector equaliser's curve at the left). Raster pass, engine
    // locks held; getPaneBounds() is the pane's rectangle.
    class SidePane
    {
    public:
        virtual ~SidePane() = default;
        virtual void render (LoudnessRenderContext& context) = 0;

    protected:
        // Draws a pane's curve: one value per column over the pane, in the
        // active colour of colourType, across the pane when rotated.
        static void drawCurve (LoudnessVisualizationComponent& viz, juce::Rectangle<float> pane, float columnWidth,
                               int columns, const float* values, MeasurementType colourType, bool rotated);
    };

    // The shared label strips of a pane or of the whole panel (component coordinates).
    struct Axis
    {
        juce::Rectangle<float> area;      // where ticks and grid lines go
        juce::Rectangle<float> fullStrip; // the strip along the whole edge, filled when labelled
        juce::Rectangle<float> strip;     // the strip cut to area: labels fit in it
        MeasurementType measurementType = MEASUREMENT_TYPE_NORMAL;
        bool alongBottom = false;
    };

    struct AxisMetrics
    {
        float axisLabelHeight = 0.0f;
        float axisLabelWidth = 0.0f;
        float axisStripHeight = 0.0f;
        float axisLineAlpha = 0.06f;
    };

    // A value range that may be empty: (+inf, -inf) is the empty range.
    struct ValueRange
    {
        float start = -std::numeric_limits<float>::infinity();
        float end = std::numeric_limits<float>::infinity();

        static ValueRange empty() noexcept
        {
            return { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
        }
        float getLength() const noexcept { return end - start; }
        ValueRange unitedWith (ValueRange other) const noexcept
        {
            return { std::min (start, other.start), std::max (end, other.end) };
        }
        bool operator== (const ValueRange&) const = default;
    };

    // Where a bubble sits relative to its anchor point (see drawTextBubble).
    using TextBubblePosition = int;

    // 0 and 1 test a rectangle (highlighting its rows or its columns), 2 only
    // the vertical coordinate, 3 only the horizontal one.
    enum HitTestType : int
    {
        HIT_TEST_ROWS = 0,
        HIT_TEST_COLUMNS = 1,
        HIT_TEST_HORIZONTAL_BAND = 2,
        HIT_TEST_VERTICAL_BAND = 3
    };

    // Where a histogram channel's bars start across its strip: 0 centred, 1 at
    // the far edge, 2 at the near edge (two channels grow outward).
    enum ChannelType : int
    {
        CHANNEL_TYPE_CENTRED = 0,
        CHANNEL_TYPE_FAR = 1,
        CHANNEL_TYPE_NEAR = 2
    };

    static constexpr const char* incompatibleOpenGLText = "Error: Incompatible OpenGL. Unable to draw visualization";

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

    // The raster pass: text lines, meters, dispersal, ranges, snapshot views and
    // panes (LoudnessVisualizationRaster.cpp).
    void drawRasterFX (int meterTexture, int bucketTexture) override;
    // The threshold pass: the frame's deferred draws in order, the thresholds'
    // regions published, then the frame's lines and the bubble's anchor into the
    // shared bubble state.
    void drawThresholds() override;
    // One quad over the render target in the source colour with the overlay program.
    void drawOverlay() override;
    // The overlay: the cached axis layer, the hover marks, the overlay paints and
    // the text bubbles; with OpenGL refused, the chassis and the error bubble.
    void drawOverlay (juce::Graphics& g) override;
    // The panel paints its overlay whenever it has a rectangle; the editor keeps
    // the canvas as it is while nothing on it would change (the axis layer's
    // inputs, no hover marks, no text, no overlay paints).
    bool hasOverlayPaint() override;
    bool isOverlayUnchanged() override;
    void releaseOpenGLResources() override;
    void setCaptureText (std::string text) override;

    // Queued during a frame (raster pass), run by the pass named; emptied at the
    // start of the next frame.
    void addDeferredDraw (std::function<void()> draw) { deferredDraws.push_back (std::move (draw)); }
    void addOverlayPaint (std::function<void (juce::Graphics&)> paint) { overlayPaints.push_back (std::move (paint)); }

    // One more line of this frame's mouse bubble: trailing white space trimmed,
    // an empty or repeated line ignored. Render thread.
    void queueMouseBubbleText (const juce::String& text);

    // A bubble for another widget (a meter, a threshold): the trimmed text, where
    // it points and the rectangle it belongs to; an empty text or a non-finite
    // position clears it. Any thread.
    void setExternalMouseBubble (const juce::String& text, juce::Point<float> position, juce::Rectangle<float> bounds);

    // A copy of the shared bubble state, under its mutex.
    TextBubbleSharedState getBubbleState() const;

    //==============================================================================
    // Pane geometry, for the pane renderers and the thresholds (render thread).

    // A render rectangle (pixels, origin bottom left) in component coordinates;
    // the flag has no effect.
    juce::Rectangle<float> vizToScreen (const juce::Rectangle<float>& r, bool = false) const noexcept;

    // Whether the mouse is over area (render pixels) within bounds (empty:
    // the current pane), by type; on a hit the highlight is set and, with
    // notify, the hit callback runs. False without a mouse position, in capture
    // mode, and for a test without notify while a threshold is dragged.
    bool hitTest (const juce::Rectangle<float>& area, HitTestType type, bool notify,
                  const juce::Rectangle<float>& bounds = {});
    using juce::Component::hitTest;

    // Run by a notifying hitTest on a hit; set just before such a test and emptied after.
    void setHitCallback (std::function<void()> callback) { hitCallback = std::move (callback); }

    // The current pane (render pixels, origin bottom left); the thresholds' draws
    // put back the pane they were queued for.
    juce::Rectangle<float> getPaneBounds() const noexcept { return paneBounds; }
    void setPaneBounds (juce::Rectangle<float> bounds) noexcept { paneBounds = bounds; }

    // The value range a pane maps through: its displayed range (the pane's own
    // with "rangePerPanel", else the shared one; delta or loudness) widened by
    // 10 % of its length at both ends. Value v lies at valueToFraction (v, E) of
    // the pane's value axis (0 its start, 1 its end).
    juce::Range<float> getPaneValueRange (MeasurementType paneType, bool delta) const noexcept;
    static juce::Range<float> widenValueRange (ValueRange displayed) noexcept;
    static float valueToFraction (float value, juce::Range<float> valueRange) noexcept
    {
        return (value - valueRange.getStart()) / (valueRange.getEnd() - valueRange.getStart());
    }

    // Where a bubble of text goes: anchored at (x, y) by position (0 to 10;
    // others as 7), kept inside area with constrain, and with position 10 moved
    // off the avoid rectangle (grown by 12) where that helps. Not laid out (not
    // drawn) when x or y is infinite; placementWidth is what the next bubble of
    // the same position steps aside by.
    struct TextBubbleLayout
    {
        juce::StringArray lines;
        juce::Rectangle<float> box;
        float placementWidth = 0.0f;
        float lineHeight = 0.0f;
        float gap = 0.0f;
        bool drawn = false;
    };
    TextBubbleLayout layoutTextBubble (const juce::Rectangle<float>& area, const juce::String& text, float x, float y,
                                       TextBubblePosition position, bool background, bool constrain, bool multiline,
                                       const juce::Rectangle<float>& avoid) const;

    // Lays a bubble out and paints it; returns its placement width (see LoudnessVisualizationOverlay.cpp).
    float drawTextBubble (const juce::Rectangle<float>& area, juce::Graphics& g, const juce::String& text, float x,
                          float y, TextBubblePosition position, bool background, bool constrain, bool multiline,
                          const juce::Rectangle<float>& avoid);

    //==============================================================================
    // Hooks (message thread, before frames run)

    // Null: the owner editor.
    void setFrameTarget (FrameTarget* target) noexcept { frameTarget = target != nullptr ? target : &editorTarget; }
    FrameTarget& getFrameTarget() const noexcept { return *frameTarget; }

    // Not owned; null for none.
    void setThresholdLayer (ThresholdLayer* layer) noexcept { thresholdLayer = layer; }
    // Set by the thresholds while a band is dragged (until mouse-up): the panes'
    // hover tests stay quiet, and with "rangeAuto" the ranges hold still.
    void setThresholdDragging (bool dragging) noexcept { thresholdDragging.store (dragging, std::memory_order_relaxed); }
    bool isThresholdDragging() const noexcept { return thresholdDragging.load (std::memory_order_relaxed); }

    // The panel's draggable threshold bands, and the transparent overlay through
    // which they take the mouse over a band.
    LoudnessThresholds& getThresholds() noexcept { return *thresholds; }
    LoudnessThresholdOverlayComponent& getThresholdOverlay() noexcept;

    // Not owned; null for none (the layout still keeps a wanted pane's slot).
    // The detector equaliser's pane is wanted only in the standalone application.
    void setSidePanes (SidePane* transfer, SidePane* detectorEQ) noexcept
    {
        transferPane = transfer;
        detectorEQPane = detectorEQ;
    }

    // Raster pass: the frame's next scratch slot of resampledHistories, taken in
    // drawing order (histogram strips, side panes); its values keep the storage
    // of the frame that used the slot last.
    ResampledHistory& takeScratchSlot();

    // The leveler's learned windows (per channel, and the stream's) as the raster
    // pass last read them from the processing context. Render thread.
    const std::vector<RangeCache::LearnedWindow>& getLearnedWindows() const noexcept { return contextReadings.learnedWindows; }
    RangeCache::LearnedWindow getOverallLearnedWindow() const noexcept { return contextReadings.overallWindow; }

    // The mouse in component coordinates (whole pixels; infinite for none). Any thread.
    void setMousePosition (juce::Point<float> position) noexcept { storeMousePosition (position); }

    //==============================================================================
    // The stages of a frame, public for the tests that drive them one by one.

    // The panes of the frame: side panes, then source, target and output, each
    // with its axis strips set up and its callback run with its effective mode.
    void enumerateLayouts (LoudnessRenderContext& context, const std::function<void (int)>& sourcePane,
                           const std::function<void (int)>& targetPane, const std::function<void (int)>& outputPane);

    // The axis font and strip sizes from the axis scale setting.
    void refreshAxisScaler();
    // Queues the pane's axis records and takes the labelled strips off it.
    void setupAxis (juce::Rectangle<float>& pane, MeasurementType type);
    // The tick step for a range so that every queued axis's labels fit; -inf without axes.
    float getLoudnessIncrement (juce::Range<float> range) const;
    // One tick of an axis record into the overlay.
    void drawAxisTick (juce::Graphics& g, const Axis& axis, const juce::Rectangle<float>& area,
                       juce::Range<float> tickRange, float sideLabelX, float value, bool label);

    // One history row (channel, measurement) into the current pane (paneBounds)
    // within the pane it belongs to; sidechain draws the companion trace.
    void renderHistory (LoudnessRenderContext& context, int channel, MeasurementType type,
                        const juce::Rectangle<float>& pane, bool sidechain);
    // One channel's histogram (snapshot, then live) into the current pane strip.
    void renderHistogram (LoudnessRenderContext& context, int channel, MeasurementType type, ChannelType channelType,
                          const juce::Rectangle<float>& row);

    // The band behind a source row: the input range the leveler's current gain
    // brings into its target (or the learned range), in render pixels along the value axis.
    struct SourceBand
    {
        juce::Colour colour;
        float lo = 0.0f, hi = 0.0f;
        bool on = false;
        bool acrossX = false;
    };
    SourceBand getSourceBandDrawSpec (const LoudnessRenderContext& context, int channel, MeasurementType type,
                                      const juce::Rectangle<float>& pane, juce::Range<float> range,
                                      bool horizontal) const;
    // The leveler's target range (the secondary one where the sidechain or low-level mode selects it).
    juce::Range<float> getDisplayedLevelerTargetRange() const;

    // One smoothing step of a displayed range toward wanted data (lo, hi):
    // with "rangeAuto" the target follows with hysteresis and the displayed
    // range eases (30 ms widening, 300 ms shrinking); without it both take the
    // data at once. Clamped to -70..0, or -70..70 with allowPositive.
    void updateLoudnessRanges (float lo, float hi, ValueRange& displayed, ValueRange& target, bool allowPositive);

    //==============================================================================
    // Frame state, read on the render thread (or when no frame runs).

    juce::Rectangle<float> getRenderBounds() const noexcept { return renderBounds; }
    std::uint64_t getFrameNumber() const noexcept { return frameNumber; }
    unsigned int getHistoryTexture() const noexcept { return historyTexture; }
    const std::string& getCaptureText() const noexcept { return captureText; }
    bool isOverlayImageValid() const noexcept { return overlayImageValid; }
    const std::array<juce::Rectangle<float>, 4>& getPaneScreenBounds() const noexcept { return paneScreenBounds; }
    const std::vector<Axis>& getAxes() const noexcept { return axes; }
    const AxisMetrics& getAxisMetrics() const noexcept { return axisMetrics; }
    const juce::Font& getAxisFont() const noexcept { return axisFont; }
    const std::vector<juce::String>& getStatusLines() const noexcept { return statusLines; }
    const std::vector<juce::String>& getInfoLines() const noexcept { return infoLines; }
    juce::Rectangle<float> getHighlightBounds() const noexcept { return highlightBounds; }
    juce::Point<float> getCrosshair() const noexcept { return crosshair; }
    const GuardDisplayState& getGuardDisplayState() const noexcept { return guardState; }
    std::size_t getCachedHistoryCount() const noexcept { return resampledHistoryCache.size(); }
    const LoudnessHistoryStreamStore& getHistoryCache() const noexcept { return resampledHistoryCache; }
    const std::vector<ResampledHistory>& getResampledHistories() const noexcept { return resampledHistories; }
    int getResampledHistoryCount() const noexcept { return resampledHistoryCount; }

    // The displayed ranges: per MeasurementType, and per pane (0 source, 1
    // combined, 2 target, 3 output).
    ValueRange getDisplayedLoudnessRange (int type) const noexcept { return displayedLoudnessRanges[(size_t) type]; }
    ValueRange getDisplayedPaneLoudnessRange (int pane) const noexcept { return displayedPaneLoudnessRanges[(size_t) pane]; }
    ValueRange getDisplayedPaneDeltaRange (int pane) const noexcept { return displayedPaneDeltaRanges[(size_t) pane]; }
    // The next range step jumps to its target instead of easing.
    void setSnapRanges (bool snap) noexcept { snapRanges = snap; }

    // How often the overlay redrew its axis layer; any thread.
    int getAxisLayerRedraws() const noexcept { return axisLayerRedraws.load (std::memory_order_relaxed); }

    LoudnessAudioProcessorEditor* getOwnerEditor() const noexcept { return ownerEditor; }

    void timerCallback() override { tick(); }

private:
    // The panel rectangle and the component size it belongs to, as the render
    // thread takes them at the start of a frame.
    struct Layout
    {
        juce::Rectangle<float> vizBounds;
        juce::Point<float> componentSize;
    };

    Layout takeLayout() const
    {
        PluginProtector<Layout, true, std::mutex>::Lock lock (layout);
        return *lock;
    }

    // The owner editor as the frame's target.
    struct EditorTarget : FrameTarget
    {
        explicit EditorTarget (LoudnessAudioProcessorEditor* e) : editor (e) {}
        juce::Point<int> getRenderSize() const override { return editor != nullptr ? editor->getRenderSize() : juce::Point<int>(); }
        bool isOpenGLSupported() const override { return editor != nullptr && editor->isOpenGLSupported(); }
        void drawBuckets (const LoudnessAudioProcessorEditor::BucketDrawSpec& spec) override
        {
            if (editor != nullptr)
                editor->drawBuckets (spec);
        }
        int getBucketRow() const override { return editor != nullptr ? editor->getBucketRow() : 0; }
        std::uint64_t getBucketGeneration() const override { return editor != nullptr ? editor->getBucketGeneration() : 0; }
        LoudnessAudioProcessorEditor* editor;
    };

    // What the raster pass reads of the engine's processing context when it
    // can take that lock at once (else the last frame's values stay).
    struct ContextReadings
    {
        std::vector<RangeCache::LearnedWindow> learnedWindows; // per channel: the adaptive tolerance windows
        RangeCache::LearnedWindow overallWindow;
        float vibeCheckValue = 0.0f; // negative while the vibe check attacks
        std::array<int, 3> buffering {}; // the engine's latency, its main FIFO's fill, the extra latency
    };

    void storeMousePosition (juce::Point<float> position) noexcept;
    void feedPeakMeter();

    // Raster pass stages (LoudnessVisualizationRaster.cpp).
    void buildTextLines (Loudness& engine);
    void readContext (Loudness& engine);
    void updateGuardState (Loudness& engine, LoudnessWindowType windowType, int channelCount);
    void updateRanges (Loudness& engine, LoudnessRenderContext& context, int rows, int channelCount);
    void updateSnapshotViews (LoudnessRenderContext& context, int rows);
    void drawPanes (LoudnessRenderContext& context);
    void renderPane (MeasurementType paneType, int layoutMode, LoudnessRasterType rasterType,
                     const juce::Rectangle<float>& pane);
    void drawAxisLayer (juce::Graphics& g);
    // An axis record's tick range (its pane's displayed range widened by a
    // tenth) and its displayed range widened to hundredths.
    juce::Range<float> axisTickRange (const Axis& axis) const noexcept;
    juce::Range<float> axisShownRange (const Axis& axis) const noexcept;
    std::uint64_t computeAxisLayerKey() const;
    // A channel's counts in a snapshot view, no further than its own count.
    static const int* viewCounts (const LoudnessSnapshots::MeasurementData& data, bool captured, int channel,
                                  int& count) noexcept;
    // A view's counts regrouped into the slot's bars (the slot's peak is the
    // largest), then the bars drawn against the largest peak of the frame.
    void regroupHistogramView (const int* counts, int count, const LoudnessRenderContext& context,
                               ResampledHistory& slot, int bars, juce::Range<float> valueRange);
    void drawHistogramView (const LoudnessRenderContext& context, ResampledHistory& slot, int channel,
                            ChannelType channelType, const juce::Rectangle<float>& row, juce::Colour colour,
                            bool outline, juce::Range<float> valueRange, const SourceBand& band);
    juce::String channelPrefix (int channel, LoudnessWindowType windowType) const;
    // The leveler's display state of a channel; an all-zero state for none.
    static const LoudnessHistoryLevelerState::ChannelState& levelerChannelState (LoudnessHistory& history, int channel) noexcept;


    LoudnessAudioProcessorEditor* const ownerEditor;
    EditorTarget editorTarget { ownerEditor };
    FrameTarget* frameTarget = &editorTarget;

    mutable PluginProtector<Layout, true, std::mutex> layout;
    std::atomic<std::uint32_t> layoutGeneration { 0 };

    // Render thread.
    Layout frameLayout;                   // the layout taken at the start of the frame
    juce::Rectangle<float> renderBounds;
    juce::Rectangle<float> paneBounds;
    juce::Rectangle<float> frameVizBounds; // the panel in render pixels for the frame
    std::vector<Axis> axes;
    AxisMetrics axisMetrics;
    juce::Font axisFont;
    juce::String axisScaleText;  // the axis scale setting axisFont was made for
    float axisFontScale = 0.0f;  // its factor; 0 until the font is made
    float tickLabelWidth = 0.0f; // " -140.00 " in axisFont
    std::array<ValueRange, 4> displayedLoudnessRanges, displayedDeltaRanges, targetLoudnessRanges, targetDeltaRanges;
    std::array<ValueRange, 4> displayedPaneLoudnessRanges, displayedPaneDeltaRanges, targetPaneLoudnessRanges,
        targetPaneDeltaRanges;
    std::array<juce::Rectangle<float>, 4> paneScreenBounds {};
    juce::Colour bubbleColour;
    juce::Point<float> crosshair { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    juce::Rectangle<float> hoverBounds;
    juce::Rectangle<float> highlightBounds;
    juce::uint32 highlightColour = 0;
    double lastFrameTime = -std::numeric_limits<double>::infinity(); // the counter (ms) at the previous frame
    double frameTime = 0.0;
    bool snapRanges = false;
    unsigned int historyTexture = 0;
    std::vector<ResampledHistory> resampledHistories;
    int resampledHistoryCount = 0;
    LoudnessHistoryStreamStore resampledHistoryCache;
    std::uint64_t frameNumber = 0;
    std::vector<std::function<void()>> deferredDraws;
    std::vector<std::function<void (juce::Graphics&)>> overlayPaints;
    std::string captureText;
    juce::String captureLine; // captureText as the information line
    std::vector<juce::String> statusLines;
    std::vector<juce::String> infoLines;
    std::vector<juce::String> bubbleLines;
    std::vector<juce::String> queuedBubbleLines;
    std::function<void()> hitCallback;
    GuardDisplayState guardState;
    ContextReadings contextReadings;
    LoudnessRenderContext* currentContext = nullptr; // during the raster pass
    std::array<bool, 16> layerFlags {};              // pane x 4 + MeasurementType
    int frameRows = 0;
    bool frameMultiPane = false;
    bool frameCompanionShown = false;
    bool frameFileLoading = false;
    bool frameShowsThresholdRanges = false;
    juce::Rectangle<float> plotBounds;               // the panel less its shared axis strip
    std::array<std::function<void (int)>, 3> noPanes, singlePanes, splitPanes;
    // Lines that change rarely, kept so that an unchanged frame makes no new text.
    std::array<char, 255> contextLineText {}, bufferLineText {};
    juce::String contextLine, bufferLine;

    // Both coordinates as one 64-bit word, written and read as a whole.
    std::atomic<std::uint64_t> mousePosition;

    mutable PluginProtector<TextBubbleSharedState, true, std::mutex> bubbleState;

    juce::Image overlayImage;
    std::uint64_t overlayImageKey = 0;
    std::atomic<bool> overlayImageValid { false };
    std::atomic<int> axisLayerRedraws { 0 };
    // The overlay painted last showed the axis layer alone (no hover marks, no
    // text, no paints); with the layout it was painted for.
    bool overlayWasPlain = false;
    Layout paintedLayout;
    bool isOverlayPlain() const;

    juce::Rectangle<int> peakMeterSlot, guardMeterSlot;
    bool peakMeterShown = false;
    bool guardMeterShown = false;

    PointerHandler* pointerHandler = nullptr;
    ThresholdLayer* thresholdLayer = nullptr;
    std::atomic<bool> thresholdDragging { false };
    SidePane* transferPane = nullptr;
    SidePane* detectorEQPane = nullptr;

    // Installs itself as the pointer handler and threshold layer; its overlay is a child.
    std::unique_ptr<LoudnessThresholds> thresholds;

    // The side panes built with the component (the detector equaliser's only in
    // the application), installed through setSidePanes.
    std::unique_ptr<SidePane> ownTransferPane, ownDetectorEQPane;

    // Last: they leave first.
    std::unique_ptr<Meter> guardMeter;
    std::unique_ptr<Meter> peakMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};
