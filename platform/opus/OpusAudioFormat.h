// Reads Ogg Opus files (".opus") as a JUCE audio format, for the places that
// register the basic formats: file loading, capture input and the open dialog's
// wildcard. Decoding is libopusfile's; the reader delivers 32-bit float samples
// at Opus's decoding rate of 48 kHz, and seeks sample-exactly. Surround
// files (channel mapping family 1) are handed on in WAVE order with their
// layout, as Vorbis files are (see OggChannelOrder); a chained file is read
// across all its links, and one that OggLinks refuses (links of other
// channels, of another codec, a mapping family that is not read) gets no
// reader. Writing is not offered.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class OpusAudioFormat : public juce::AudioFormat
{
public:
    OpusAudioFormat();
    ~OpusAudioFormat() override;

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
