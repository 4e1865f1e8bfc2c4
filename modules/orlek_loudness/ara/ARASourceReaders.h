// The readers through which targets load an ARA audio source's samples as if
// from a file: ARAHostSourceReader reads the host's samples through the
// document controller's audio access (zeroing and failing while the host has
// withdrawn sample access), ARACommittedSourceReader reads the same and lays
// the frozen renders of the levels below over them.
//
// A host reader is listed at its audio-source target from construction to
// destruction, so that the source can withdraw and grant sample access to
// every open reader. Lock order: the source's reader registry before a
// reader's host-access lock.
//
// Threads: a reader is read by one thread at a time (a loading or task
// thread, or the audio thread for an offline pass-through); access changes
// arrive on the message thread.
#pragma once

#include "ara/ARAInterface.h"
#include "core/PluginProtector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>
#include <vector>

class LoudnessARAAudioSource;
class LoudnessARATarget;

namespace ara
{
class ARADocumentController;
}

class ARAHostSourceReader : public juce::AudioFormatReader
{
public:
    // What the host-access lock guards.
    struct HostAccess
    {
        // The host's reader, made by the first read with access granted.
        ara::ARAAudioReaderHostRef hostReader = nullptr;
        const ara::ARADocumentController* controller = nullptr;
        std::vector<void*> channelPointers; // one per channel of the source
        std::vector<float> scratch;         // for channels the caller does not want
        bool sampleAccess = false;
    };

    explicit ARAHostSourceReader (LoudnessARAAudioSource* source);
    ~ARAHostSourceReader() override;

    ARAHostSourceReader (const ARAHostSourceReader&) = delete;
    ARAHostSourceReader& operator= (const ARAHostSourceReader&) = delete;

    // Float samples into destChannels (as float pointers); false with the
    // requested ranges zeroed while access is withheld, false when the host fails.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // The source's access toggling, under its registry lock: granted, or
    // withheld (the host's reader is destroyed; the next read after access
    // returns makes a new one).
    void setSampleAccess (bool enabled);

    LoudnessARAAudioSource* const source;
    PluginProtector<HostAccess, true, std::mutex> hostAccess;

private:
    void destroyHostReader (HostAccess& access);
};

class ARACommittedSourceReader : public juce::AudioFormatReader
{
public:
    // inputs: the lower targets whose frozen renders, where they exist, replace
    // the host's samples; later ones win over earlier ones.
    ARACommittedSourceReader (LoudnessARAAudioSource* source, std::vector<LoudnessARATarget*> inputs);
    ~ARACommittedSourceReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    ARAHostSourceReader hostReader;
    std::vector<LoudnessARATarget*> inputs;

private:
    std::vector<float*> shifted;
};
