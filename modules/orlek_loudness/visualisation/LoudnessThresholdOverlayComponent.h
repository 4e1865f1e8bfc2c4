// A transparent component over the visualisation that takes the mouse only
// where a draggable threshold band lies, so every other click reaches what is
// below it. It holds no logic: each event is converted into the target
// component's coordinates and handed to a callback, which the visualisation
// installs. Once a drag has begun on a band, the framework keeps delivering
// its drag and up events here. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LoudnessThresholdOverlayComponent : public juce::Component
{
public:
    using MouseCallback = std::function<void (const juce::MouseEvent&)>;

    LoudnessThresholdOverlayComponent() = default;

    // The component whose coordinates the callbacks expect; null passes events unchanged.
    juce::Component* target = nullptr;

    // Whether a point of this component lies over a band; empty: never.
    std::function<bool (juce::Point<float>)> hitTestCallback;

    MouseCallback onMouseDown, onMouseDrag, onMouseUp, onMouseDoubleClick, onMouseMove, onMouseExit;

    void mouseMove (const juce::MouseEvent& event) override { forward (onMouseMove, event); }
    void mouseExit (const juce::MouseEvent& event) override { forward (onMouseExit, event); }
    void mouseDown (const juce::MouseEvent& event) override { forward (onMouseDown, event); }
    void mouseDrag (const juce::MouseEvent& event) override { forward (onMouseDrag, event); }
    void mouseUp (const juce::MouseEvent& event) override { forward (onMouseUp, event); }
    void mouseDoubleClick (const juce::MouseEvent& event) override { forward (onMouseDoubleClick, event); }

    // The overlay is expected to lie exactly over the target: no conversion here.
    bool hitTest (int x, int y) override { return hitTestCallback && hitTestCallback ({ (float) x, (float) y }); }

    void paint (juce::Graphics&) override {}

private:
    void forward (const MouseCallback& callback, const juce::MouseEvent& event)
    {
        if (! callback)
            return;
        // Position and press position in the target's coordinates, the target as
        // the event's component, everything else as it came.
        callback (target != nullptr ? event.getEventRelativeTo (target) : event);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessThresholdOverlayComponent)
};
