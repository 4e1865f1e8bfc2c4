// Publishes the leveler's applied gain to the host as automation through the
// output-only host parameter "gainChangeWrite". The audio thread posts the
// latest gain after every block; a 60 Hz message-thread timer writes it inside
// one change gesture and ends the gesture (returning the parameter to 0) when
// the host stops or the write is switched off. Owned by LoudnessAudioProcessor.
// In the plug-in edition nothing is posted and the timer only ends a pending write.
// Only the message thread begins and ends gestures: a reset asked for on another
// thread (a host restoring state on its own) is carried out by the next tick.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class Loudness;
class LoudnessAudioProcessor;

class LoudnessGainChangeWriteFeature : public juce::Timer
{
public:
    static constexpr int timerHz = 60;

    // Changes smaller than this are not sent to the host.
    static constexpr float writeThreshold = 0.001f;

    explicit LoudnessGainChangeWriteFeature (LoudnessAudioProcessor& owner) noexcept;
    ~LoudnessGainChangeWriteFeature() override;

    LoudnessGainChangeWriteFeature (const LoudnessGainChangeWriteFeature&) = delete;
    LoudnessGainChangeWriteFeature& operator= (const LoudnessGainChangeWriteFeature&) = delete;

    // Audio thread, after each block: posts the gain (legal for the host range)
    // while the host plays, 0 otherwise. Returns the posted value.
    float updateGainChangeWrite (float gain, int sampleOffset, bool playing);

    // Message thread, 60 times a second.
    void timerCallback() override;

    // Ends an open gesture, clears the state and, when a value is still out,
    // returns the parameter and the engine's value to 0. The argument changes nothing.
    void endCompatibilityWrite (bool immediate = false);

    // Ends any open write, clears the state and sets the host parameter (without
    // telling the host) and the engine's value to 0. Constructor, destructor,
    // state restores and slot switches of the processor. On the message thread
    // (or with no message loop) at once; on any other thread the pending value
    // is dropped at once and the rest is left to the next timer tick, which owns
    // the gesture, so a reset never ends a gesture twice or ends one unbegun.
    void reset();

    // Audio thread, every block of a bound instance: drops the pending values and,
    // when the parameter is registered, zeroes it (silently) and the engine's value.
    void clearForBlock();

    // Resets and starts the timer when "gainChangeWrite" is registered.
    void start();

    // Stops the timer and ends any open write.
    void stop();

    bool isGestureOpen() const noexcept { return gestureOpen; }

private:
    Loudness* getEngine() const noexcept;
    juce::AudioParameterFloat* getWriteParameter() const noexcept;
    bool isWriteEnabled (const Loudness* engine) const noexcept;
    void zeroParameterAndEngine (juce::AudioParameterFloat& parameter, Loudness* engine);
    void resetNow();

    LoudnessAudioProcessor& processor;

    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> pending { false };

    // A reset asked for off the message thread, for the next tick.
    std::atomic<bool> resetRequested { false };

    // Message thread only.
    float lastWrittenValue = 0.0f;
    bool lastWrittenValid = false;
    bool gestureOpen = false;
};
