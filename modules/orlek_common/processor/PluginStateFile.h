// Stores a processor's saved state (the bytes of getStateInformation) in a file
// and brings it back. It moves bytes only: whether they are a state of this
// product is for the caller and the processor's setStateInformation to decide.
// The standalone application's save/load options and the state self-tests use it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class PluginStateFile
{
public:
    // No saved state comes near this; a larger file is refused instead of being
    // read whole into memory (and its size would not fit setStateInformation's int).
    static constexpr std::int64_t maxStateFileBytes = 64 * 1024 * 1024;

    // Replaces the file's contents with the block. The data goes to a temporary
    // file beside the target, which takes the target's place only once it is
    // completely written, so a failed write leaves an existing file untouched.
    static juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& data);

    // Loads the whole file into the block (replacing its contents).
    static juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& data);

    // Reads the file and hands its bytes to the processor; when the file cannot
    // be read the processor is not touched. A processor of this framework
    // (PluginAudioParameterState) is then asked what it made of them: bytes it
    // ignored are a failure, and what it could not take of a state it applied
    // goes to notTaken (when given; the caller then shows it, and the processor
    // no longer keeps it for its interface). Any other processor succeeds once
    // it was handed the bytes.
    static juce::Result loadProcessorState (juce::AudioProcessor& processor, const juce::File& file,
                                            juce::StringArray* notTaken = nullptr);

    // The processor's state, written with writeStateFile.
    static juce::Result saveProcessorState (juce::AudioProcessor& processor, const juce::File& file);
};
