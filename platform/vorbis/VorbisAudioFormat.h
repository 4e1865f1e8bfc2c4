// Reads Ogg Vorbis files (".ogg") as a JUCE audio format, in the place of the
// framework's reader wherever the basic formats are registered: file
// loading, capture input and the open dialog's wildcard. Decoding is
// libvorbisfile's. The reader hands the channels on in WAVE order with the
// layout Vorbis defines for their count (see OggChannelOrder), reads a
// chained file across all its links, and refuses a file that OggLinks
// refuses (links of other channels or rates, of another codec) instead of
// reading them as the first link's. Samples are 32-bit float. Writing is not
// offered.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class VorbisAudioFormat : public juce::AudioFormat
{
public:
    VorbisAudioFormat();
    ~VorbisAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // Always null: this format reads only.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;
};
