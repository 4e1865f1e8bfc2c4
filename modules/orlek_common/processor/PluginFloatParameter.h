// A host float parameter whose range may move while the plug-in runs (a range
// that follows the sample rate or the timing). The host's threads, the audio
// thread among them, read a parameter's range on every conversion, so a range
// is never written once a reader may see it: each range the parameter has had
// stays as it was for the parameter's life, and the current one is a pointer
// that moves from one to another. A reader sees the old range or the new one,
// whole. PluginAudioParameterState builds every float host parameter as one.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

class PluginFloatParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
    ~PluginFloatParameter() override;

    // The current range, on any thread. The inherited range member stays the
    // range the parameter was built with.
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    // Keeps a range with these ends, otherwise the built one, ready for
    // selectRange. Off the audio thread: it may allocate and lock.
    void keepRange (float start, float end);

    // Makes a kept range with these ends (or the built one, if its ends are
    // these) the current one; false, and nothing changes, when none is kept.
    // Any thread: it neither allocates nor locks.
    bool selectRange (float start, float end) noexcept;

    // A format's wrapper reads the parameters' names on its host's thread as
    // it lists them for the host, and once more when its list is complete,
    // before the host reads it. A bundle that must finish what the wrapper
    // lists (the VST3 bundle's program value) watches those reads on the one
    // thread it expects them on; every instance registers many floats, so
    // theirs are enough. Null elsewhere: a read costs one thread-local load.
    class NameReadWatcher
    {
    public:
        virtual void nameRead() = 0;

    protected:
        ~NameReadWatcher() = default;
    };
    static inline thread_local NameReadWatcher* nameReadWatcher = nullptr;

    juce::String getName (int maximumStringLength) const override;

private:
    using Range = juce::NormalisableRange<float>;

    // Ranges are filled one after another and never written again once counted.
    struct Block
    {
        std::array<Range, 8> ranges;
        std::atomic<int> count { 0 };
        std::atomic<Block*> next { nullptr };
    };

    const Range* findRange (float start, float end) const noexcept;

    std::atomic<const Range*> current { &range };
    std::atomic<Block*> firstBlock { nullptr };
    std::mutex keeping;
};
