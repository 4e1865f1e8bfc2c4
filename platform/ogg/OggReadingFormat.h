// What the Ogg Vorbis and Opus formats share as JUCE audio formats: they read
// only, in 32-bit float samples of mono, stereo and the surround layouts,
// link by link (OggLinkedReader), and a reader fills what lies past the
// file's end with silence.
#pragma once

#include "ogg/OggChannelOrder.h"
#include "ogg/OggLinkedReader.h"
#include "ogg/OggLinks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

class OggReadingFormat : public juce::AudioFormat
{
public:
    OggReadingFormat (const juce::String& name, const juce::String& extension);

    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    // Always null: these formats read only.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    // A reader of the file in the stream, for a file whose first link is of
    // the codec and which OggLinks does not refuse; none otherwise, the stream
    // then deleted or put back where it stood.
    static juce::AudioFormatReader* createLinkedReader (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails,
                                                        const juce::String& formatName, OggLinks::Codec codec,
                                                        const OggLinkedReader::OpenDecoder& openDecoder);

    // The opening of a link by a decoder class that takes the link's bytes
    // and tells by opened() whether it could read them.
    template <typename LinkDecoder>
    static OggLinkedReader::OpenDecoder decoderOf()
    {
        return [] (std::unique_ptr<OggLinkedReader::LinkBytes> bytes) -> std::unique_ptr<OggLinkedReader::Decoder>
        {
            auto link = std::make_unique<LinkDecoder> (std::move (bytes));
            if (! link->opened())
                return {};
            return link;
        };
    }

    // Silence in every destination channel from `from` for `count` samples,
    // as every reader gives past the end.
    static void clearPastTheEnd (int* const* destSamples, int numDestChannels, int from, int count);

    // Hands `count` decoded frames on at `at`: each destination channel in
    // WAVE order gets the decoded channel that Vorbis's order (which Opus's
    // surround mapping follows) puts there, and channels past the file's get
    // silence. `decoded (channel)` gives a decoded channel's first sample and
    // the step from one of its samples to the next.
    template <typename Decoded>
    static void deliver (int* const* destSamples, int numDestChannels, int at, int count, int channels,
                         Decoded&& decoded)
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destSamples[c]) + at;
            if (c >= channels)
            {
                std::fill_n (dest, count, 0.0f);
                continue;
            }
            const auto [first, step] = decoded (OggChannelOrder::vorbisChannel (channels, c));
            for (int i = 0; i < count; ++i)
                dest[i] = first[(size_t) i * (size_t) step];
        }
    }
};
