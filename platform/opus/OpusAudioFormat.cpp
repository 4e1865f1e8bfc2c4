/*
 * Decodes Ogg Opus through libopusfile, one link at a time. The shared reader hands each link's
 * bytes to a decoder object, whose callbacks feed the library. Each decode fills one interleaved
 * buffer, from which the channels are then picked out by offset and step.
 */
#include "opus/OpusAudioFormat.h"

#include <opusfile.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using LinkBytes = OggLinkedReader::LinkBytes;

// opusfile reads one link through these callbacks.
int readBytes (void* bytes, unsigned char* data, int count) { return static_cast<LinkBytes*> (bytes)->read (data, count); }

int seekBytes (void* bytes, opus_int64 offset, int whence) { return static_cast<LinkBytes*> (bytes)->seek (offset, whence); }

opus_int64 tellBytes (void* bytes) { return static_cast<LinkBytes*> (bytes)->tell(); }

class OpusLink : public OggLinkedReader::Decoder
{
public:
    explicit OpusLink (std::unique_ptr<LinkBytes> bytesToUse) : bytes (std::move (bytesToUse))
    {
        // There is no close callback, so the library never frees the bytes; the unique_ptr does.
        const OpusFileCallbacks callbacks { readBytes, seekBytes, tellBytes, nullptr };
        int error = 0;
        file = op_open_callbacks (bytes.get(), &callbacks, nullptr, 0, &error);
    }

    ~OpusLink() override
    {
        // This runs before the members are destroyed, so the bytes outlive the library's handle
        // that points at them.
        if (file != nullptr)
            op_free (file);
    }

    bool opened() const { return file != nullptr; }

    int channels() override { return op_channel_count (file, -1); }
    double sampleRate() override { return 48000.0; }
    // The library's error codes are negative, which the reader takes as an unknown length.
    juce::int64 length() override { return op_pcm_total (file, -1); }
    bool seek (juce::int64 frame) override { return op_pcm_seek (file, frame) == 0; }

    int decode (int frames) override
    {
        const int channelCount = channels();
        // A larger request is cut to one longest packet, so the caller must ask again for the
        // rest: 10000 frames give at most 5760.
        frames = std::min (frames, longestPacket);
        interleaved.resize ((size_t) (frames * channelCount));
        for (;;)
        {
            // The size counts values over all channels, 11520 for 5760 stereo frames, while the
            // result counts frames.
            const int got = op_read_float (file, interleaved.data(), frames * channelCount, nullptr);
            if (got == OP_HOLE)
                continue; // a gap in the pages, which the decoder steps over
            return got < 0 ? -1 : got;
        }
    }

    // Interleaved: a channel's samples lie a frame apart.
    std::pair<const float*, int> channel (int stored) override { return { interleaved.data() + stored, channels() }; }

private:
    static constexpr int longestPacket = 5760; // 120 ms

    std::unique_ptr<LinkBytes> bytes;
    OggOpusFile* file = nullptr;
    // Overwritten by the next decode, so pointers from channel() hold only until then.
    std::vector<float> interleaved;
};
} // namespace

OpusAudioFormat::OpusAudioFormat() : OggReadingFormat ("Opus file", ".opus") {}
OpusAudioFormat::~OpusAudioFormat() = default;

juce::Array<int> OpusAudioFormat::getPossibleSampleRates() { return { 48000 }; }

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           bool deleteStreamIfOpeningFails)
{
    return createLinkedReader (sourceStream, deleteStreamIfOpeningFails, getFormatName(), OggLinks::Codec::opus,
                               decoderOf<OpusLink>());
}
