/*
 * Lets libvorbisfile decode the links of an Ogg file for the shared linked reader. The three
 * callbacks turn the library's C-style I/O into calls on a LinkBytes, and VorbisLink puts the
 * Decoder interface over the library's handle. Each decode leaves its samples in the library's own
 * buffers, where channel then finds them.
 */
#include "vorbis/VorbisAudioFormat.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <memory>

namespace
{
using LinkBytes = OggLinkedReader::LinkBytes;

// libvorbisfile reads one link through these callbacks.
size_t readBytes (void* data, size_t size, size_t count, void* bytes)
{
    const auto wanted = size * count;
    // Also keeps a size of 0 away from the division below.
    if (wanted == 0)
        return 0;
    // The cap keeps the byte count within an int. The result counts whole items, as fread's does:
    // 10 bytes read at size 4 give 2.
    return (size_t) static_cast<LinkBytes*> (bytes)->read (data, (int) std::min<size_t> (wanted, 1u << 30)) / size;
}

int seekBytes (void* bytes, ogg_int64_t offset, int whence) { return static_cast<LinkBytes*> (bytes)->seek (offset, whence); }

long tellBytes (void* bytes) { return (long) static_cast<LinkBytes*> (bytes)->tell(); }

class VorbisLink : public OggLinkedReader::Decoder
{
public:
    // Opens the link; opened() tells whether that worked. The decoder's state
    // points into itself, so it is opened in its place here.
    explicit VorbisLink (std::unique_ptr<LinkBytes> bytesToUse) : bytes (std::move (bytesToUse))
    {
        // With no close callback, the bytes stay owned by this object alone.
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        isOpen = ov_open_callbacks (bytes.get(), &file, nullptr, 0, callbacks) == 0;
    }

    ~VorbisLink() override
    {
        // Runs before the members are destroyed, so the bytes outlive the decoder that points to
        // them.
        if (isOpen)
            ov_clear (&file);
    }

    // The null check here is what lets channels() and sampleRate() dereference ov_info unchecked.
    bool opened() { return isOpen && ov_seekable (&file) != 0 && ov_info (&file, -1) != nullptr; }

    int channels() override { return ov_info (&file, -1)->channels; }
    double sampleRate() override { return (double) ov_info (&file, -1)->rate; }
    juce::int64 length() override { return ov_pcm_total (&file, -1); }
    bool seek (juce::int64 frame) override { return ov_pcm_seek (&file, frame) == 0; }

    int decode (int frames) override
    {
        for (;;)
        {
            int link = 0;
            const long got = ov_read_float (&file, &pcm, frames, &link);
            if (got == OV_HOLE)
                continue; // a gap in the pages, which the decoder steps over
            // May be fewer frames than asked for; 0 is the link's end, and every error but a hole
            // becomes -1.
            return got < 0 ? -1 : (int) got;
        }
    }

    // Valid only after a decode that returned frames, and until the next decode or seek.
    std::pair<const float*, int> channel (int stored) override { return { pcm[stored], 1 }; }

private:
    std::unique_ptr<LinkBytes> bytes;
    OggVorbis_File file {};
    bool isOpen = false;
    float** pcm = nullptr;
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
    return createLinkedReader (sourceStream, deleteStreamIfOpeningFails, getFormatName(), OggLinks::Codec::vorbis,
                               decoderOf<VorbisLink>());
}
