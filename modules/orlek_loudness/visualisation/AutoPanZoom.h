// The virtual camera of one capture output. It remembers which areas of the
// interface changed lately (its interests), frames them with a margin at the
// output's aspect ratio, and glides toward that framing on a damped spring, so
// that a recorded video pans and zooms smoothly to where something happens and
// back to the whole window when nothing does.
//
// The editor owns one per capture type. notifyChange runs on the thread that
// changed a parameter (the capture driver's), update on the render thread
// during the capture composition while the driver waits for the frame; the
// driver's alternation keeps the two apart, so the class takes no lock.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <string>
#include <vector>

class AutoPanZoom
{
public:
    struct Interest
    {
        std::string name;               // what changed; at most one interest per name
        juce::Rectangle<float> bounds;  // logical pixels of the editor
        double remaining = 0.0;         // seconds until it expires
    };

    // One update is one captured frame.
    static constexpr double timeStep = 1.0 / 60.0;

    // Takes the area of a named change while enabled; an area without size or
    // with a negative corner is ignored. A repeated name is refreshed in place.
    void notifyChange (const char* name, juce::Rectangle<float> area);

    // One time step toward the framing of the interests (or the whole view
    // without any) at aspect, width over height. A step that gives a value
    // that is not finite leaves camera as it was.
    void update (juce::Rectangle<float> view, float aspect);

    // The framing update would glide toward now (interests aged, aspect applied).
    juce::Rectangle<float> getTarget (juce::Rectangle<float> view, float aspect) const;

    bool enabled = false;
    double holdSeconds = 2.0;
    float margin = 20.0f;
    float viewPadding = 0.0f;
    float minWidth = 256.0f;
    float maxZoom = 2.0f;
    float frequency = 1.0f;  // Hz
    float damping = 0.9f;    // ratio

    juce::Rectangle<float> camera;
    std::array<float, 4> velocity { 0.0f, 0.0f, 0.0f, 0.0f }; // x, y, width, height per second
    std::vector<Interest> interests;                           // oldest first
};
