// Reads Ogg Opus files (".opus") as a JUCE audio format, for the places that
// register the basic formats: file loading, capture input and the open dialog's
// wildcard. Decoding is libopusfile's; the reader delivers 32-bit float samples
// at Opus's decoding rate of 48 kHz, and seeks sample-exactly. Surround
// files (channel mapping family 1) are handed on in WAVE order with their
// layout, as Vorbis files are (see OggChannelOrder); a chained file is read
// across all its links, one by one (OggLinkedReader), and one that OggLinks
// refuses (links of other channels, of another codec, a mapping family or
// header version that is not read) gets no reader. Writing is not offered.
#pragma once

#include "ogg/OggReadingFormat.h"

class OpusAudioFormat : public OggReadingFormat
{
public:
    OpusAudioFormat();
    ~OpusAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
