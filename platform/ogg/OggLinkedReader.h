// The reader the Ogg Vorbis and Opus formats share: it reads a file link by
// link (the links OggLinks finds), handing each link to a decoder of its own
// as if it were a file by itself. So a chain is read across all its links
// whatever serial numbers they carry: the decoding libraries tell links apart
// by serial number, and take the links of a file written with one serial
// number (or a file joined to itself) for one. A link that holds no audio (its
// headers alone, or a pre-skip longer than its stream) adds nothing. The
// channels are handed on in WAVE order with the layout Vorbis defines for
// their count (see OggChannelOrder), as 32-bit float samples; a read past
// the end gives silence. The length is what the links' last pages claim; a
// link whose packets hold less is read by what they hold, with the next
// link's audio right after it, so a file whose pages claim too much ends in
// silence rather than holding silence between its links.
#pragma once

#include "ogg/OggLinks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class OggLinkedReader : public juce::AudioFormatReader
{
public:
    // The bytes of one link, for a decoder's read, seek and tell callbacks:
    // offsets count from the link's first byte, and its end is the end.
    class LinkBytes
    {
    public:
        LinkBytes (juce::InputStream& source, juce::int64 start, juce::int64 end);

        int read (void* data, int bytes);
        // 0 where the link is now at the offset, -1 where it cannot go there
        // (whence as the C library's).
        int seek (juce::int64 offset, int whence);
        juce::int64 tell() const { return position; }

    private:
        juce::InputStream& source;
        juce::int64 start, length, position = 0;
    };

    // One link's decoder.
    class Decoder
    {
    public:
        virtual ~Decoder() = default;

        virtual int channels() = 0;
        virtual double sampleRate() = 0;
        virtual juce::int64 length() = 0; // frames, negative when unknown
        virtual bool seek (juce::int64 frame) = 0;
        // Decodes up to frames frames: how many it did, 0 at the link's end,
        // negative where it fails.
        virtual int decode (int frames) = 0;
        // A channel (in the order the file stores them) of the frames the
        // last decode gave: its first sample and the step to the next.
        virtual std::pair<const float*, int> channel (int stored) = 0;
    };

    // Opens the decoder of a link over its bytes, which it keeps; none when
    // the link does not open.
    using OpenDecoder = std::function<std::unique_ptr<Decoder> (std::unique_ptr<LinkBytes>)>;

    // A reader of the links from the stream's position on, or none where a
    // link that holds audio does not open, or opens with other channels or
    // another rate than the first. The reader takes the stream only when it
    // is made.
    static std::unique_ptr<OggLinkedReader> open (juce::InputStream* stream, const juce::String& formatName,
                                                  const OggLinks& links, const OpenDecoder& openDecoder);

    juce::AudioChannelSet getChannelLayout() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    struct Span
    {
        juce::int64 startByte = 0, endByte = 0; // in the stream
        juce::int64 firstFrame = 0, frames = 0;
    };

    OggLinkedReader (juce::InputStream* stream, const juce::String& name);

    std::unique_ptr<Decoder> openLink (size_t index);
    // Makes the decoder the one of the first link from index on that holds
    // frames, at its start; past the last link none. False where it fails.
    bool moveTo (size_t index);
    bool seekTo (juce::int64 frame);

    OpenDecoder openDecoder;
    std::vector<Span> spans;
    juce::AudioChannelSet layout;
    size_t current = 0; // the link of the decoder
    std::unique_ptr<Decoder> decoder;
    juce::int64 position = 0;
};
