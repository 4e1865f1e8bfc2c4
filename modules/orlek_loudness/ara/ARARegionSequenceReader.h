// The reader of a track (an ARA region sequence) as one stream: the mix of
// its clips at the track's rate and channel count, each clip read from its
// audio source through the host, overlaid with the frozen renders of its own
// levels (source, modification, clip), converted to the track's rate by
// linear interpolation and summed. Sample 0 is the earliest clip's start.
//
// It also describes the track's clip parts (LoudnessAudioFile::Parts): where
// each clip lies and, where clips overlap, each clip's own samples there.
//
// Clips with a playback transformation (stretch, content-based fades), without
// a readable source, or with an empty range are left out; a track without
// readable clips has length 0. Clips of one audio source share one host
// reader and one cache of the last block read.
//
// Threads: used by one thread at a time (a loading or task thread).
#pragma once

#include "ara/ARASourceReaders.h"
#include "files/LoudnessAudioFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <vector>

class LoudnessARAAudioSource;
class LoudnessARAPlaybackRegion;
class LoudnessARATarget;

class ARARegionSequenceReader : public juce::AudioFormatReader, public LoudnessAudioFile::Parts::Reader
{
public:
    struct Source
    {
        explicit Source (LoudnessARAAudioSource* target);

        // Fills block with n source samples from start, the start served from
        // the cache when the previous read ended there.
        bool read (std::int64_t start, int n);

        LoudnessARAAudioSource* target;
        ARAHostSourceReader reader;
        juce::AudioBuffer<float> cache;
        std::int64_t cacheStart = 0;
        juce::AudioBuffer<float> block;
    };

    struct Region
    {
        LoudnessARAPlaybackRegion* clip = nullptr;
        Source* source = nullptr;
        std::int64_t playStart = 0; // samples of the reader's rate on the host's timeline
        std::int64_t playEnd = 0;
        std::int64_t sourceStart = 0; // samples of the source's rate
        std::int64_t sourceLength = 0;
        // The clip's source, modification and clip targets, in this order.
        std::array<LoudnessARATarget*, 3> committedInputs {};
    };

    // The longest stretch readParts mixes at once.
    static constexpr int partChunk = 65536;

    ARARegionSequenceReader (double sampleRate, int channelCount, std::vector<LoudnessARAPlaybackRegion*> clips);
    ~ARARegionSequenceReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // The parts of the whole reader: none for fewer than two clips or a
    // length beyond 2^31 - 1 samples.
    bool readParts (LoudnessAudioFile::Parts& parts) override;

    // Adds one clip's samples over [position, position + count) of the host's
    // timeline (reader samples) into the destinations from destOffset.
    bool mixRegion (const Region& region, float* const* destinations, int numDestChannels, int destOffset,
                    std::int64_t position, int count);

    // The identity of a clip in the parts and in a playback state's list.
    static const void* identityOf (const LoudnessARAPlaybackRegion* clip) noexcept;

    std::vector<std::unique_ptr<Source>> sources;
    std::vector<Region> regions;
    std::int64_t startSample = 0;

private:
    std::vector<float*> pointers;
};
