// The links of an Ogg file: the streams that follow one another in it, as
// joining two files end to end or a stream recorder at a programme change
// makes them, each with its codec and what its first header says of the
// audio. The Vorbis and Opus readers read a file only when refusal() is
// empty, and the places that read files put its words in their error line.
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
    };

    std::vector<Link> links;

    // Scans the pages of the stream from where it stands to its end, and
    // puts it back there.
    static OggLinks of (juce::InputStream& in);
    static OggLinks of (const juce::File& file);

    // Why the file is not read, empty when it is: a chain is read only when
    // all its links are of one codec, with the first link's channels and
    // rate, and Opus only in the channel mappings of mono, stereo and the
    // surround layouts (families 0 and 1). Words that follow "The input is",
    // such as "a chain of Ogg streams whose links differ: ...".
    juce::String refusal() const;
};
