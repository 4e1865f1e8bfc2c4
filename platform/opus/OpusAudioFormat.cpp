#include "opus/OpusAudioFormat.h"

#include "ogg/OggChannelOrder.h"
#include "ogg/OggInputStream.h"
#include "ogg/OggLinks.h"

#include <opusfile.h>

#include <algorithm>
#include <vector>

namespace
{
// opusfile reads through these callbacks from the JUCE stream it is given.
int readStream (void* stream, unsigned char* data, int bytes)
{
    return static_cast<juce::InputStream*> (stream)->read (data, bytes);
}

int seekStream (void* stream, opus_int64 offset, int whence)
{
    return OggInputStream::seek (*static_cast<juce::InputStream*> (stream), offset, whence);
}

opus_int64 tellStream (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

class OpusReader : public juce::AudioFormatReader
{
public:
    OpusReader (juce::InputStream* stream, OggOpusFile* fileIn)
        : juce::AudioFormatReader (stream, "Opus file"), file (fileIn)
    {
        sampleRate = 48000.0;
        numChannels = (unsigned int) std::max (0, op_channel_count (file, -1));
        const auto total = op_pcm_total (file, -1);
        lengthInSamples = total < 0 ? 0 : total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        layout = OggChannelOrder::layout ((int) numChannels);
    }

    ~OpusReader() override { op_free (file); }

    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile != position)
        {
            if (op_pcm_seek (file, startSampleInFile) != 0)
                return false;
            position = startSampleInFile;
        }

        const int channels = (int) numChannels;
        int done = 0;

        while (done < numSamples)
        {
            const int wanted = std::min (numSamples - done, chunkFrames);
            interleaved.resize ((size_t) (wanted * channels));
            int link = 0;
            const int got = op_read_float (file, interleaved.data(), wanted * channels, &link);

            if (got < 0)
                return false;

            // Every link has the first one's channels (the file was refused
            // otherwise); a link that says other is not read as this one.
            if (op_channel_count (file, link) != channels)
                return false;

            if (got == 0)
            {
                OggReadingFormat::clearPastTheEnd (destSamples, numDestChannels, startOffsetInDestBuffer + done,
                                                   numSamples - done);
                break;
            }

            // Interleaved: a channel's samples lie a frame apart.
            OggReadingFormat::deliver (destSamples, numDestChannels, startOffsetInDestBuffer + done, got, channels,
                                       [this, channels] (int channel)
                                       { return std::pair<const float*, int> { interleaved.data() + channel, channels }; });

            done += got;
            position += got;
        }

        return true;
    }

private:
    static constexpr int chunkFrames = 5760; // 120 ms, the longest Opus packet

    OggOpusFile* file;
    juce::AudioChannelSet layout;
    juce::int64 position = 0;
    std::vector<float> interleaved;
};
} // namespace

OpusAudioFormat::OpusAudioFormat() : OggReadingFormat ("Opus file", ".opus") {}
OpusAudioFormat::~OpusAudioFormat() = default;

juce::Array<int> OpusAudioFormat::getPossibleSampleRates() { return { 48000 }; }

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto start = sourceStream->getPosition();
    const OpusFileCallbacks callbacks { readStream, seekStream, tellStream, nullptr };
    int error = 0;

    if (OggLinks::of (*sourceStream).refusal().isEmpty())
        if (auto* file = op_open_callbacks (sourceStream, &callbacks, nullptr, 0, &error))
            return new OpusReader (sourceStream, file);

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    else
        sourceStream->setPosition (start);

    return nullptr;
}
