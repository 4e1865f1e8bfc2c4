#include "vorbis/VorbisAudioFormat.h"

#include "ogg/OggChannelOrder.h"
#include "ogg/OggInputStream.h"
#include "ogg/OggLinks.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
// libvorbisfile reads through these callbacks from the JUCE stream it is given.
size_t readStream (void* data, size_t size, size_t count, void* stream)
{
    const auto bytes = size * count;
    if (bytes == 0)
        return 0;
    const int got = static_cast<juce::InputStream*> (stream)->read (data, (int) std::min<size_t> (bytes, 1u << 30));
    return got > 0 ? (size_t) got / size : 0;
}

int seekStream (void* stream, ogg_int64_t offset, int whence)
{
    return OggInputStream::seek (*static_cast<juce::InputStream*> (stream), offset, whence);
}

long tellStream (void* stream)
{
    return (long) static_cast<juce::InputStream*> (stream)->getPosition();
}

class VorbisReader : public juce::AudioFormatReader
{
public:
    // Opens the file; opened() tells whether that worked. The decoder's
    // state points into itself, so it is opened in its place here.
    explicit VorbisReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "Ogg-Vorbis file")
    {
        const ov_callbacks callbacks { readStream, seekStream, nullptr, tellStream };
        isOpen = ov_open_callbacks (stream, &file, nullptr, 0, callbacks) == 0;
        const auto* info = isOpen ? ov_info (&file, 0) : nullptr;
        if (info == nullptr || ov_seekable (&file) == 0)
            return;
        sampleRate = (double) info->rate;
        numChannels = (unsigned int) std::max (0, info->channels);
        const auto total = ov_pcm_total (&file, -1);
        lengthInSamples = total < 0 ? 0 : total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        layout = OggChannelOrder::layout ((int) numChannels);
    }

    ~VorbisReader() override
    {
        if (isOpen)
            ov_clear (&file);
    }

    bool opened() const { return sampleRate > 0.0; }

    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile != position)
        {
            if (ov_pcm_seek (&file, startSampleInFile) != 0)
                return false;
            position = startSampleInFile;
        }

        const int channels = (int) numChannels;
        int done = 0;

        while (done < numSamples)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float (&file, &pcm, numSamples - done, &link);

            if (got == OV_HOLE)
                continue; // a gap in the pages, which the decoder steps over

            if (got < 0)
                return false;

            // Every link has the first one's channels (the file was refused
            // otherwise); a link that says other is not read as this one.
            if (const auto* info = ov_info (&file, link); info == nullptr || info->channels != channels)
                return false;

            if (got == 0)
            {
                OggReadingFormat::clearPastTheEnd (destSamples, numDestChannels, startOffsetInDestBuffer + done,
                                                   numSamples - done);
                break;
            }

            OggReadingFormat::deliver (destSamples, numDestChannels, startOffsetInDestBuffer + done, (int) got, channels,
                                       [pcm] (int channel) { return std::pair<const float*, int> { pcm[channel], 1 }; });

            done += (int) got;
            position += got;
        }

        return true;
    }

private:
    OggVorbis_File file {};
    bool isOpen = false;
    juce::AudioChannelSet layout;
    juce::int64 position = 0;
};
} // namespace

VorbisAudioFormat::VorbisAudioFormat() : OggReadingFormat ("Ogg-Vorbis file", ".ogg") {}
VorbisAudioFormat::~VorbisAudioFormat() = default;

juce::Array<int> VorbisAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::AudioFormatReader* VorbisAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto start = sourceStream->getPosition();
    if (OggLinks::of (*sourceStream).refusal().isEmpty())
    {
        auto reader = std::make_unique<VorbisReader> (sourceStream);
        if (reader->opened())
            return reader.release();
        reader->input = nullptr; // the stream is dealt with below
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    else
        sourceStream->setPosition (start);

    return nullptr;
}
