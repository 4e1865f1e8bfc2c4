// The two-thumb range sliders and their binding to the range parameter pairs:
// the expected source and target loudness (LUFS and dBFS) and the
// visualisation's loudness, delta and sample-level axes. A thumb the user moves
// writes its pair (minimum first); a pair changed elsewhere (presets, the host)
// moves the thumbs through notifyFloatParam, which the standard interface calls
// for every float change, without notification, so nothing loops.
//
// The sliders are children of the standard interface; no page places them yet,
// so the layout keeps them out of sight, and their synchronisation runs
// regardless. Message thread, except floatChanged (any thread).
#pragma once

#include "interface/LoudnessInterfaceObserver.h"
#include "params/PluginParamsListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class LoudnessGuiTab;
class PluginAudioParameterState;
class PluginLookAndFeelManager;

class LoudnessGuiRanges : public LoudnessInterfaceObserver,
                          public PluginParamsListener
{
public:
    // A horizontal slider with a minimum and a maximum thumb. A press picks what
    // the drag moves: a thumb (within 6 px of it), the band between them, or,
    // with shift or control held and the thumbs at most 12 px apart, the band
    // from 6 px outside either thumb. Dragged values land on tenths (then on the
    // slider's own step); dragging the band with shift or control held widens it
    // by 0.1 per pixel moved down (and narrows it moving up), and with control
    // held the band's centre stays where control was pressed. A double-click
    // restores the default minimum, maximum or both. Everything else (painting,
    // keys, wheel, mouse up) is the framework slider's.
    class RangeSlider : public juce::Slider
    {
    public:
        enum DragMode : int
        {
            DRAG_NONE = 0,
            DRAG_MIN = 1,
            DRAG_EITHER = 2, // thumbs on one pixel: the first movement picks one
            DRAG_BAND = 3,
            DRAG_MAX = 4
        };

        // Two-value horizontal, no text box, the minimum parameter's description
        // as tooltip; added visible to the owner.
        RangeSlider (LoudnessGuiTab& owner, int minIndex, int maxIndex, float resetMin, float resetMax);
        ~RangeSlider() override;

        // What a press at the event's position (and modifiers) would drag.
        using juce::Slider::hitTest;
        int hitTest (const juce::MouseEvent& event) const;

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;

        int getMinIndex() const noexcept { return minIndex; }
        int getMaxIndex() const noexcept { return maxIndex; }
        float getResetMin() const noexcept { return resetMin; }
        float getResetMax() const noexcept { return resetMax; }
        int getDragMode() const noexcept { return dragMode; }

    private:
        int getThumbPosition (double value) const;
        // How far along the track (0 to 1) an x lies: the track runs between the
        // thumbs' positions at the two ends of the range, inside the slider's
        // inset, so that a dragged thumb stays under the mouse.
        double trackProportionOf (float x) const;
        bool isEnabledWithParents() const;

        LoudnessGuiTab& owner;
        const int minIndex;
        const int maxIndex;
        const float resetMin;
        const float resetMax;
        int dragMode = DRAG_NONE;
        double minAtPress = 0.0, maxAtPress = 0.0, valueAtPress = 0.0;
        bool controlHeld = false;
        juce::Point<int> anchor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeSlider)
    };

    // The nine range pairs; the percentile and distribution rows have no slider.
    enum Row : int
    {
        ROW_SOURCE_LUFS = 0,
        ROW_TARGET_LUFS = 1,
        ROW_SOURCE_DBFS = 2,
        ROW_TARGET_DBFS = 3,
        ROW_SOURCE_PERCENTILE = 4,
        ROW_DISTRIBUTION = 5,
        ROW_LOUDNESS = 6,
        ROW_DELTA = 7,
        ROW_SAMPLE = 8,
        ROW_COUNT = 9
    };

    struct Pair
    {
        int minIndex;
        int maxIndex;
        bool created;
        float resetMin, resetMax;
        bool equalAllowed; // a thumb move may leave both thumbs on one value (the target rows)
    };

    static const std::array<Pair, ROW_COUNT>& getPairs() noexcept;

    // The row owning a float parameter of a pair (either end), or -1.
    static int findRow (int floatIndex) noexcept;

    // Creates the seven sliders as children of the standard interface.
    explicit LoudnessGuiRanges (LoudnessGuiTab& owner);
    ~LoudnessGuiRanges() override;

    // Null for the rows without a slider and out of range.
    RangeSlider* getSlider (int row) const noexcept;

    // Installs each slider's value-change handler (replacing earlier ones).
    void managerAttached (LoudnessInterfaceManager* manager) override;
    // The parameter listener leaves the engine's list.
    void managerDetaching (LoudnessInterfaceManager* manager) override;
    void interfacesChanging() override;
    void interfacesChanged() override;

    // Moves the thumb of the slider owning the index to the value, without
    // notification, pushing the other thumb when they would cross. Any other
    // index is ignored.
    void notifyFloatParam (int index, float value);

    // Each slider takes its host parameter's start, end (not below the start)
    // and interval; a slider without a host parameter keeps its range.
    void applyHostRanges (const PluginAudioParameterState& host);

    // The look of each slider: the source and visual rows the source slot, the
    // target rows the target slot.
    void applyLookAndFeels (PluginLookAndFeelManager& manager);

    // Capture mode: the parameter's id and the area of its slider (in the
    // standard interface), for the capture cameras; empty until they exist.
    std::function<void (const juce::String& parameterId, juce::Rectangle<float> area)> onCaptureChange;

    // Capture mode only: reports a change of a range parameter through onCaptureChange.
    void floatChanged (int index, float oldValue, float newValue, bool silent) override;

private:
    void handleValueChange (int row);

    std::array<std::unique_ptr<RangeSlider>, ROW_COUNT> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiRanges)
};
