// Reads Ogg Vorbis files (".ogg") as a JUCE audio format, in the place of the
// framework's reader wherever the basic formats are registered: file
// loading, capture input and the open dialog's wildcard. Decoding is
// libvorbisfile's. The reader hands the channels on in WAVE order with the
// layout Vorbis defines for their count (see OggChannelOrder), reads a
// chained file across all its links, one by one (OggLinkedReader), and
// refuses a file that OggLinks refuses (links of other channels or rates, of
// another codec) instead of reading them as the first link's. Samples are 32-bit float. Writing is not
// offered.
#pragma once

#include "ogg/OggReadingFormat.h"

class VorbisAudioFormat : public OggReadingFormat
{
public:
    VorbisAudioFormat();
    ~VorbisAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
