// The peak and gain-reduction meter: the narrow LED column at the right of the
// visualisation panel. Its LEDs show the output peak over 40 dB (orange from
// -6 dBFS up), a red bar at the top a held peak above 0 dBFS (a click clears
// the engine's hold), a bright line the limiter's ceiling with the levels
// above it darkened, and a 2 px strip at the right edge the limiter's gain
// reduction (orange, from the top) and the leveler's remaining gain change
// (yellow).
//
// Owned by the visualisation (its peak meter hook) and placed by the control
// tab as a child of the standard interface. The visualisation's timer, and
// its raster pass for a late timer, hand it the engine's five published
// values; the timer then makes it adopt them, and it repaints only when one
// moved by 0.01 dB or more.
//
// Threads: the pending readings are written on the message thread and the
// render thread under the meter's own mutex; everything else runs on the
// message thread. It reads the engine and the colours through the
// visualisation's interface set, which follows the editor's.
#pragma once

#include "core/PluginProtector.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

class PeakGRMeter : public LoudnessVisualizationComponent::Meter,
                    public juce::SettableTooltipClient
{
public:
    using Readings = LoudnessVisualizationComponent::MeterReadings;

    static constexpr const char* componentId = "PeakGRMeter";

    // The scale the LEDs span, and how far a reading must move to be redrawn.
    static constexpr float scaleDb = 40.0f;
    static constexpr float tolerance = 0.01f;

    // The engine and the colours are the visualisation's (its interface set).
    explicit PeakGRMeter (LoudnessVisualizationComponent& visualization);

    //==============================================================================
    // Any thread: the latest readings, taken over by the next adoption.
    void setPendingReadings (const Readings& readings) override;
    // Message thread: takes the pending readings over when they moved.
    void applyPendingDisplayState() override;

    // What is drawn: the held peak is minus infinity unless it is above 0 dBFS.
    const Readings& getShownReadings() const noexcept { return shown; }
    // How often an adoption asked for a repaint.
    int getRepaintRequests() const noexcept { return repaintRequests; }

    void paint (juce::Graphics& g) override;
    void resized() override {}
    // Any button: the engine's peak hold is cleared.
    void mouseDown (const juce::MouseEvent& event) override;

private:
    struct Pending
    {
        Readings readings;
        bool fresh = false;
    };

    LoudnessVisualizationComponent& visualization;
    PluginProtector<Pending, true, std::mutex> pending;
    Readings shown;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakGRMeter)
};
