// Helpers of the control tab's tests: an editor with the harness attached to
// it, synthetic mouse events and a message pump.
#pragma once

#include "ControlTabHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

inline void pumpMessages()
{
    for (int i = 0; i < 100; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

// A mouse event on the component at position, pressed at down (the same point
// for a press), with the modifiers; clicks 2 makes it a double-click.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> down,
                                    juce::ModifierKeys modifiers = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers.withFlags (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             down,
             now,
             clicks,
             position != down };
}

// A processor, its editor and the harness attached to the editor.
struct ControlTabFixture : ::testing::Test
{
    ControlTabFixture()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        tab = std::make_unique<ControlTabHarness> (processor);
        tab->setSize (editor->getWidth(), editor->getHeight());
    }

    ~ControlTabFixture() override
    {
        tab.reset();
        editor.reset();
    }

    Loudness& engine() { return processor.engine; }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<ControlTabHarness> tab;
};
