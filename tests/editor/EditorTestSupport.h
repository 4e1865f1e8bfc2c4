// Helpers of the editor tests: a content that counts the refreshes it is handed,
// an editor created by its processor, and the pictures written for a reader.
#pragma once

#include "editor/LoudnessAudioProcessorEditor.h"
#include "ScreenPictures.h"
#include "TestTimeScale.h"
#include "editor/LoudnessGui.h"

#include <array>
#include <functional>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Stands in for the product interface as the editor's content.
struct RefreshCounter : juce::Component
{
    void handleCommandMessage (int command) override
    {
        if (command >= 0 && command < (int) counts.size())
            ++counts[(size_t) command];
    }

    std::array<int, 2> counts { 0, 0 }; // parameter refreshes, layout refreshes
};

// Drains the message queue (posted command messages included).
inline void pumpMessages()
{
    for (int i = 0; i < 50; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

// Dispatches messages until done() holds or 20 seconds have passed (a loaded
// machine may take seconds to bring up an OpenGL context), scaled.
inline bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + scaledWaitMs (20000);
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    return done();
}

inline std::unique_ptr<LoudnessAudioProcessorEditor> createEditor (LoudnessAudioProcessor& processor)
{
    return std::unique_ptr<LoudnessAudioProcessorEditor> (
        dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
}

