// The guard meter: the small vertical instrument at the left of the
// visualisation panel that shows the leveler's guard. On a 0 to 100 % scale
// of the watched channel's rolling loudness percentile it draws the current
// percentile as a bead, the recent ones as a ribbon fading with age, the
// guarded zones (the tail at the bottom, the transient at the top) as tints
// that brighten while a guard holds the gain, and the two thresholds as edge
// handles: dragging a handle moves "tailPercentile" or "transientPercentile",
// a double click resets it.
//
// Owned by the visualisation (its guard meter hook) and placed by the control
// tab as a child of the standard interface. Every raster pass hands it the
// frame's display state; the visualisation's timer makes it adopt the state,
// and it repaints only when what it shows moved past its tolerances.
//
// Threads: the pending state is written on the render thread and taken on the
// message thread, under the meter's own mutex; everything else runs on the
// message thread.
#pragma once

#include "core/PluginProtector.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <limits>
#include <mutex>
#include <vector>

class GuardMeter : public LoudnessVisualizationComponent::Meter,
                   public juce::SettableTooltipClient
{
public:
    using DisplayState = LoudnessVisualizationComponent::GuardDisplayState;

    static constexpr const char* componentId = "GuardMeter";

    // One pixel row of the trace: how recent the newest sample in it is (0
    // oldest, 1 newest) and whether any sample fell into it.
    struct TraceBin
    {
        float recency = 0.0f;
        bool valid = false;
    };

    enum DragTarget : int
    {
        DRAG_TARGET_NONE = 0,
        DRAG_TARGET_TAIL = 1,
        DRAG_TARGET_TRANSIENT = 2
    };

    // Where everything lies for the current size (component pixels).
    struct Geometry
    {
        juce::Rectangle<float> content;
        juce::Rectangle<float> panel;          // empty when the meter is too small
        juce::Rectangle<int> panelPixels;      // the panel rounded
        juce::Rectangle<float> trace;          // the ribbon's column
        juce::Rectangle<int> tracePixels;      // the trace rounded
        juce::Rectangle<float> track;          // the faint groove behind the ribbon
        float columnWidth = 0.0f;              // the handles' columns at both edges
        float gap = 0.0f;
        float bandWidth = 0.0f;                // an acting guard's edge band
        float cornerRadius = 0.0f;
        int binCount = 0;
        float pixelsPerPercent = 0.0f;
        int bottom = 0;                        // the row of 0 %
        float inset = 0.0f;                    // of the bead's line within the trace
        float beadRadius = 0.0f;
        float handleLength = 0.0f;
        float handleHalfHeight = 0.0f;
        juce::Path panelPath;
    };

    // The engine, the processor's host parameters and the colours are the
    // visualisation's (its interface set); it also shows the threshold bubbles.
    explicit GuardMeter (LoudnessVisualizationComponent& visualization);

    //==============================================================================
    // Render thread: the frame's state, copied into storage the meter keeps.
    void setPendingGuardState (const DisplayState& state) override;
    // Message thread: adopts the pending state when it differs from the shown one.
    void applyPendingDisplayState() override;

    // The trail of a state's percentile history over binCount rows (see the .cpp).
    void buildTraceBins (const DisplayState& state, int binCount, std::vector<TraceBin>& bins) const;

    // The row of a percentage on the meter's scale, within the panel's rows.
    int rowOf (float percent) const noexcept;

    // Which handle a position (component pixels) takes.
    DragTarget getDragTargetForPosition (juce::Point<float> position) const;
    // Hover, cursor and the value bubble for a position (infinite: none).
    void updateInteractionState (juce::Point<float> position);
    // Writes a threshold, limited and snapped to its host parameter; with both
    // guards on, never past the other handle.
    void applyThresholdValue (DragTarget target, float value);

    const Geometry& getGeometry() const noexcept { return geometry; }
    const DisplayState& getDisplayState() const noexcept { return shown; }
    const std::vector<TraceBin>& getTraceBins() const noexcept { return bins; }
    DragTarget getHoverTarget() const noexcept { return hoverTarget; }
    bool isDragging() const noexcept { return dragging; }
    // How often an adoption or a layout asked for a repaint.
    int getRepaintRequests() const noexcept { return repaintRequests; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

private:
    struct PendingDisplayState
    {
        DisplayState state;
        bool fresh = false;
    };

    struct Palette
    {
        std::array<juce::Colour, 4> active {}; // what the derived colours were made from
        bool made = false;
        juce::Colour accent, panel, outline, ring, midline, bead, trail;
    };

    void refreshPalette();
    // A handle's threshold now, as drawn: the engine's (the lower of a crossed
    // pair for the tail while both guards are on), else the shown state's.
    float currentThreshold (DragTarget target) const;
    bool isEquivalent (const DisplayState& next, const std::vector<TraceBin>& nextBins) const;
    void clearExternalBubble();
    void requestRepaint();

    LoudnessVisualizationComponent& visualization;

    PluginProtector<PendingDisplayState, true, std::mutex> pending;

    // Message thread. The incoming state and bins are kept so that adopting or
    // dropping a state reuses their storage.
    DisplayState shown, incoming;
    std::vector<TraceBin> bins, incomingBins;
    Geometry geometry;
    Palette palette;

    bool dragging = false;
    DragTarget dragTarget = DRAG_TARGET_NONE;
    juce::Point<float> dragStart;
    float dragStartValue = 0.0f;
    DragTarget hoverTarget = DRAG_TARGET_NONE;
    juce::Point<float> lastPosition { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    bool showingBubble = false; // the panel's external bubble is the meter's
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuardMeter)
};
