// The leveler's thresholds and ranges as draggable bands over the
// visualisation's panes: the target range, the low-level and sidechain
// thresholds and the compression threshold.
//
// The visualisation owns one; it installs itself as the visualisation's
// pointer handler and threshold layer, and puts its transparent overlay
// (LoudnessThresholdOverlayComponent) over the visualisation as a child.
//
// Drawing (render thread): the raster pass asks drawThreshold (history, pane
// type, delta) once per source and target pane, which queues one deferred draw
// with the pane's rectangle and value range; the threshold pass runs it, and
// every band becomes quads in the editor's vertex buffer plus, when it can be
// dragged, a region in screen coordinates. publishRegions then hands the
// frame's regions to the message thread.
//
// Mouse (message thread): the visualisation and the overlay forward their
// events here; the overlay takes the mouse only over a band of the last frame. A hit on a region of the last frame shows a
// value bubble; a drag turns mouse movement into parameter values (snapped to
// 0.1, Alt for a quarter of the speed, Ctrl to freeze the value axis) clamped
// to the host parameter ranges; a double-click resets the band's parameters.
//
// The bands show while "showThresholds" is on, or for 3000 ms after a
// visualised float parameter changed (fading in over 100 ms, out over 400 ms).
#pragma once

#include "measurement/LoudnessTypes.h"
#include "visualisation/LoudnessThresholdOverlayComponent.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class LoudnessHistory;

// What a band controls: its bubble label, how dragged values are written and
// how a double-click resets it.
enum LoudnessThresholdKind : int
{
    THRESHOLD_KIND_NONE = 0,                 // knee bands: shown, never dragged
    THRESHOLD_KIND_THRESHOLD = 1,            // A = mean of lower and upper
    THRESHOLD_KIND_CENTER_WIDTH = 2,         // A = centre, B = width
    THRESHOLD_KIND_SOURCE_RANGE = 3,         // A = lower, B = upper
    THRESHOLD_KIND_TARGET_RANGE = 4,         // as 3
    THRESHOLD_KIND_TARGET_TOLERANCE = 5,     // A = centre, B = half width
    THRESHOLD_KIND_DISTRIBUTION_RANGE = 6,   // shown only
    THRESHOLD_KIND_DISTRIBUTION_LOUDNESS = 7,
    THRESHOLD_KIND_SOURCE_PERCENTILES = 8,
    THRESHOLD_KIND_GUARD_BAND = 9,           // A = lower, B = upper; without B as 10
    THRESHOLD_KIND_LOW_LEVEL = 10,           // A = the edited edge
    THRESHOLD_KIND_SIDECHAIN = 11,
    THRESHOLD_KIND_LIMITER_THRESHOLD = 12,
    THRESHOLD_KIND_LIMITER_CEILING = 13
};

// Which edges of a band can be dragged.
enum LoudnessThresholdEdgeMode : int
{
    THRESHOLD_EDGES_BOTH = 0,
    THRESHOLD_EDGE_UPPER = 1, // the band reaches down to the bottom of its range
    THRESHOLD_EDGE_LOWER = 2  // the band reaches up to the top of its range
};

enum LoudnessThresholdHitType : int
{
    THRESHOLD_HIT_NONE = 0,
    THRESHOLD_HIT_LOWER = 1,
    THRESHOLD_HIT_BAND = 2,
    THRESHOLD_HIT_UPPER = 3
};

// One band as the mouse code sees it.
struct LoudnessThresholdControl
{
    LoudnessThresholdKind kind = THRESHOLD_KIND_NONE;
    MeasurementType measurementType = MEASUREMENT_TYPE_NORMAL;
    int channel = -1;
    juce::String label; // empty: the kind's label
    juce::String unit;  // empty: the unit of the leveler's loudness type
    float rangeMin = 0.0f, rangeMax = 0.0f; // values at the bottom (left) and top (right) of the pane
    juce::Rectangle<float> paneRect;        // the pane or its strip, component coordinates
    LoudnessThresholdEdgeMode edgeMode = THRESHOLD_EDGES_BOTH;
    float lower = 0.0f, upper = 0.0f;
    int paramA = -1, paramB = -1; // float parameter indices, -1 for none

    bool hasValidRange() const noexcept;
};

// A band drawn in the last frame, with its rectangle on screen (component
// coordinates, clipped to the pane).
struct LoudnessThresholdRegion : LoudnessThresholdControl
{
    juce::Rectangle<float> hitRect;
};

// One band to draw; built on the stack by the deferred draw of a pane.
struct LoudnessThresholdDrawSpec
{
    const char* label = nullptr;              // bubble label; null for none
    float rangeMin = 0.0f, rangeMax = 0.0f;   // the pane's value axis
    juce::Rectangle<float> paneRect;          // render pixels; empty: the pane being drawn
    juce::Rectangle<float> hoverClipRect;     // empty: paneRect
    juce::Colour colour;
    const char* unit = nullptr;               // null: the default unit
    float lower = 0.0f, upper = 0.0f;         // either order
    float alpha = 1.0f;
    bool endBrackets = false;                 // short bars across both ends of a two-edge band
    bool alwaysVisible = false;               // skips the visibility rule
    LoudnessThresholdEdgeMode edgeMode = THRESHOLD_EDGES_BOTH;
    LoudnessThresholdKind kind = THRESHOLD_KIND_NONE; // 0 draws without a region
    MeasurementType measurementType = MEASUREMENT_TYPE_NORMAL; // 1 draws without a region
    int channel = 0;
    int paramA = -1, paramB = -1;
};

class LoudnessThresholds : public LoudnessVisualizationComponent::PointerHandler,
                           public LoudnessVisualizationComponent::ThresholdLayer
{
public:
    // Over how long after a change the bands show while "showThresholds" is off,
    // and how they fade in and out (ms).
    static constexpr std::int64_t contextDurationMs = 3000;
    static constexpr float fadeInMs = 100.0f;
    static constexpr float fadeOutMs = 400.0f;

    // How close (px) to an edge a press takes that edge instead of the band,
    // and how far around a band's rectangle it still counts.
    static constexpr float edgeGrabDistance = 6.0f;
    static constexpr float hitMargin = 2.0f;

    // Installs itself in the visualisation and adds the overlay to it.
    explicit LoudnessThresholds (LoudnessVisualizationComponent& owner);
    // Leaves the visualisation's two hooks.
    ~LoudnessThresholds() override;

    LoudnessThresholdOverlayComponent& getOverlay() noexcept { return overlay; }

    //==============================================================================
    // Mouse (message thread). Event positions are in the visualisation's coordinates.

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    // The drag step: while dragging, the new values are written and the bubble follows.
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    // Also read on the render thread (ranges freeze during a drag).
    bool isDragging() const override { return dragging.load (std::memory_order_relaxed); }

    // The band under a point (topmost first) and which part of it was hit.
    bool findThresholdControlForPosition (juce::Point<float> position, LoudnessThresholdControl& control,
                                          LoudnessThresholdHitType& hit);

    // The band's values for the drag's current position; false when no usable band is dragged.
    bool getDraggedThresholdValues (const juce::MouseEvent& event, float& lower, float& upper);

    // Writes a band's values into its parameters as its kind says; true when one was written.
    bool applyThresholdControlValues (const LoudnessThresholdControl& control, float lower, float upper);

    // The value clamped to the host parameter's range and snapped to its step;
    // unchanged for an index without a host parameter.
    float clampControlParam (int index, float value) const;
    bool setClampedControlParam (int index, float value);
    bool setClampedControlParamPair (int indexA, int indexB, float valueA, float valueB);

    // The value bubble of a band, handed to the visualisation as its external bubble.
    void updateThresholdBubble (const LoudnessThresholdControl& control, float lower, float upper,
                                juce::Point<float> mouse);

    // The bubble's text: label, values and unit.
    juce::String getBubbleText (const LoudnessThresholdControl& control, float lower, float upper) const;

    const LoudnessThresholdControl& getDragControl() const noexcept { return dragControl; }
    LoudnessThresholdHitType getDragHit() const noexcept { return dragHit; }

    //==============================================================================
    // Visibility

    // Fade factor of the bands shown through the parameter context, 0..1, at
    // counter time now for a context from start to end (ms).
    static float getFadeFactor (std::int64_t now, std::int64_t start, std::int64_t end) noexcept;

    // 1 while "showThresholds" is on, the fade factor while the parameter context
    // shows a float parameter, else 0 (an expired context is cleared). Any thread.
    float getVisibility() const;

    //==============================================================================
    // Drawing (render thread)

    // Start of the raster pass: the list of regions being built is emptied.
    void beginFrame() override;

    // Raster pass, once per measurement pane with the visualisation's pane
    // rectangle being that pane: queues the pane's bands with the pane's value
    // range (getPaneValueRange of paneType). A source pane (type 0) shows the
    // low-level and sidechain thresholds, a target (2) or output pane (3) the
    // target ranges; handed its own type, an output pane's bands map through
    // the output pane's range, so that they lie where its axis puts their values.
    void drawThreshold (LoudnessHistory& history, MeasurementType paneType, bool deltaPane) override;

    // The same with the pane given: its rectangle in render pixels and the
    // range its values are mapped through (the displayed range widened by a
    // tenth at each end), bottom to top or left to right.
    void queuePane (MeasurementType paneType, bool deltaPane, juce::Rectangle<float> paneRect,
                    juce::Range<float> valueRange);

    // One band: quads into the editor's vertex buffer, its region, its hover bubble.
    void drawThreshold (const LoudnessThresholdDrawSpec& spec);

    // Appends a band's region to the frame's list (paneOnScreen and hitRect in
    // component coordinates), unless it cannot be dragged.
    void appendThresholdRegion (const LoudnessThresholdDrawSpec& spec, juce::Rectangle<float> paneOnScreen,
                                juce::Rectangle<float> hitRect);

    // Threshold pass, after the deferred draws: this frame's regions become the
    // ones the message thread hit-tests.
    void publishRegions() override;

    // A copy of the regions the message thread hit-tests.
    std::vector<LoudnessThresholdRegion> getRegions() const;

private:
    struct QueuedPane
    {
        MeasurementType type = MEASUREMENT_TYPE_SOURCE;
        float rangeMin = 0.0f, rangeMax = 0.0f;
        juce::Rectangle<float> paneRect;
    };

    void setDragging (bool isDragging);
    void resetDragState();
    void hover (const juce::MouseEvent& event);
    void storeMousePosition (juce::Point<float> position);
    void clearExternalBubble();
    // The visibility rule of the mouse handlers.
    bool passesGate() const;
    bool isVertical() const;
    juce::String getUnit (const LoudnessThresholdControl& control) const;
    juce::String getLabel (const LoudnessThresholdControl& control) const;
    void drawPane (const QueuedPane& pane);
    void hoverBubble (const LoudnessThresholdDrawSpec& spec);

    LoudnessVisualizationComponent* const owner;

    // Message thread.
    std::atomic<bool> dragging { false };
    bool ctrlLatched = false;
    LoudnessThresholdControl dragControl;
    LoudnessThresholdHitType dragHit = THRESHOLD_HIT_NONE;
    bool vertical = true;
    juce::Point<float> anchor;
    float startValue = 0.0f;
    float startLower = 0.0f, startUpper = 0.0f;

    mutable std::mutex regionsMutex;
    std::vector<LoudnessThresholdRegion> regions;        // the last frame's, guarded by regionsMutex
    std::vector<LoudnessThresholdRegion> pendingRegions; // render thread

    // Render thread: the frame's panes, kept so that the queued draws carry
    // only an index; the band whose hover bubble is being built.
    std::vector<QueuedPane> queuedPanes;

    // Over the visualisation; declared last, so it leaves first.
    LoudnessThresholdOverlayComponent overlay;

    JUCE_DECLARE_NON_COPYABLE (LoudnessThresholds)
};
