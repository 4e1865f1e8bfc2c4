// The links of an Ogg file: the streams that follow one another in it, as
// joining two files end to end or a stream recorder at a programme change
// makes them, each with its codec, what its first header says of the audio
// and where its bytes lie. A link starts at every group of start-of-stream
// pages, whatever serial numbers they carry: files written with one serial
// number (or a file joined to itself) repeat theirs in every link. The Vorbis
// and Opus readers read a file only when refusal() is empty, one link at a
// time, and the places that read files put its words in their error line.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct OggLinks
{
    enum class Codec
    {
        vorbis,
        opus,
        other // no Vorbis or Opus stream in the link
    };

    struct Link
    {
        Codec codec = Codec::other;
        int channels = 0;
        double sampleRate = 0.0; // the decoding rate: always 48 kHz for Opus
        int mappingFamily = 0;   // Opus only
        int version = 0;         // Opus only: the header's version
        int preSkip = 0;         // Opus only: the samples the decoder drops at the start
        int serial = 0;          // the audio stream's serial number
        // Its bytes, from the position the scan started at: from its first
        // start-of-stream page to the next link's.
        juce::int64 start = 0, end = 0;
        // The largest granule position of the audio stream's pages, -1 for none.
        juce::int64 lastGranule = -1;
        // What the link's other streams are ("Theora video", "a Skeleton
        // index"), in the order they start, each named once.
        juce::StringArray otherStreams;

        // Whether its pages reach past the headers (and, for Opus, past the
        // pre-skip): a link of headers alone, or whose pre-skip is longer than
        // its stream, holds no audio.
        bool holdsAudio() const;

        // For a link of no Vorbis or Opus stream, what it holds, as in
        // "an Ogg file of Theora video and no Vorbis or Opus stream".
        juce::String contentWithoutAudio() const;
    };

    std::vector<Link> links;

    // Scans the pages of the stream from where it stands to its end, and
    // puts it back there.
    static OggLinks of (juce::InputStream& in);
    static OggLinks of (const juce::File& file);

    // The first link alone, from its start-of-stream pages, which an Ogg file
    // puts before any other (the stream is put back where it stood): enough to
    // tell which codec's reader reads the file.
    static Link firstLinkOf (juce::InputStream& in);

    // Why the file is not read, empty when it is: a chain is read only when
    // all its links are of one codec, with the first link's channels and
    // rate, and Opus only in header versions 0 to 15 and in the channel
    // mappings of mono, stereo and the surround layouts (families 0 and 1).
    // Words that follow "The input is", such as "a chain of Ogg streams whose
    // links differ: ...".
    juce::String refusal() const;
};
