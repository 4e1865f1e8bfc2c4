#include "capture/PluginCaptureAudioFile.h"

#include "capture/PluginCaptureOptions.h"
#include "capture/PluginCaptureTarget.h"
#include "files/PluginAudioFileContent.h"
#include "ogg/OggChannelOrder.h"
#include "ogg/OggLinks.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <cerrno>
#include <fcntl.h>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
// What the reading needs of a WAV header: the format and where the data chunk
// starts and how long it says it is (an RF64 or BW64 file's data size is in
// its ds64 chunk, for data past 4 GiB).
struct WavHeader
{
    int formatTag = 0; // 1 integer, 3 float; an extensible header's sub-format
    int channels = 0;
    double sampleRate = 0.0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    std::optional<juce::uint32> channelMask;
    juce::int64 dataStart = 0;
    juce::uint64 dataSize = 0;
    bool rf64 = false;
};

std::optional<WavHeader> readWavHeader (juce::InputStream& in)
{
    char id[4] = {};
    if (in.read (id, 4) != 4
        || (std::memcmp (id, "RIFF", 4) != 0 && std::memcmp (id, "RF64", 4) != 0 && std::memcmp (id, "BW64", 4) != 0))
        return {};
    WavHeader header;
    header.rf64 = std::memcmp (id, "RIFF", 4) != 0;
    in.readInt(); // the RIFF size, which a writer to a pipe leaves unknown
    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return {};

    bool haveFormat = false;
    std::optional<juce::uint64> ds64DataSize;
    const auto total = in.getTotalLength();
    while (in.getPosition() + 8 <= total)
    {
        in.read (id, 4);
        const auto size = (juce::uint32) in.readInt();
        const auto start = in.getPosition();

        if (std::memcmp (id, "fmt ", 4) == 0 && size >= 16)
        {
            header.formatTag = (juce::uint16) in.readShort();
            header.channels = (juce::uint16) in.readShort();
            header.sampleRate = (double) (juce::uint32) in.readInt();
            in.readInt(); // the byte rate, by which nothing is read
            header.blockAlign = (juce::uint16) in.readShort();
            header.bitsPerSample = (juce::uint16) in.readShort();
            if (header.formatTag == 0xfffe && size >= 40)
            {
                in.readShort(); // extension size
                in.readShort(); // valid bits
                header.channelMask = (juce::uint32) in.readInt();
                header.formatTag = (juce::uint16) in.readShort(); // the sub-format's first two bytes
            }
            haveFormat = true;
        }
        else if (std::memcmp (id, "ds64", 4) == 0 && header.rf64 && size >= 16)
        {
            in.readInt64(); // the RIFF size
            ds64DataSize = (juce::uint64) in.readInt64();
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            if (! haveFormat)
                return {};
            header.dataStart = start;
            header.dataSize = header.rf64 && ds64DataSize.has_value() && size == 0xffffffffu ? *ds64DataSize : size;
            return header;
        }

        if (! in.setPosition (start + (juce::int64) size + (size & 1)))
            return {};
    }
    return {};
}

// Where an AIFF file's sample data starts and how its frames are laid out, as
// the framework's reader takes them.
struct AiffHeader
{
    int channels = 0;
    int bitsPerSample = 0;
    juce::int64 dataStart = 0;
};

std::optional<AiffHeader> readAiffHeader (juce::InputStream& in)
{
    char id[4] = {};
    if (in.read (id, 4) != 4 || std::memcmp (id, "FORM", 4) != 0)
        return {};
    in.readIntBigEndian(); // the form size, which a writer to a pipe cannot know
    if (in.read (id, 4) != 4 || (std::memcmp (id, "AIFF", 4) != 0 && std::memcmp (id, "AIFC", 4) != 0))
        return {};

    AiffHeader header;
    bool haveCommon = false;
    const auto total = in.getTotalLength();
    while (in.getPosition() + 8 <= total)
    {
        in.read (id, 4);
        const auto size = (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();

        if (std::memcmp (id, "COMM", 4) == 0 && size >= 18)
        {
            header.channels = (juce::uint16) in.readShortBigEndian();
            in.readIntBigEndian(); // the frames, which the reader takes
            header.bitsPerSample = (juce::uint16) in.readShortBigEndian();
            haveCommon = true;
        }
        else if (std::memcmp (id, "SSND", 4) == 0)
        {
            if (! haveCommon)
                return {};
            const auto offset = (juce::uint32) in.readIntBigEndian();
            header.dataStart = start + 8 + (juce::int64) offset;
            return header;
        }

        if (! in.setPosition (start + (juce::int64) size + (size & 1)))
            return {};
    }
    return {};
}

// The sizes that writers to a pipe put in place of a length they cannot know
// yet: all ones or 0x7ffff000, either as it is or rounded down to whole frames.
bool isUnknownDataSize (juce::uint32 size)
{
    const auto near = [size] (juce::uint32 placeholder) { return size <= placeholder && size > placeholder - 0x10000u; };
    return near (0xffffffffu) || near (0x7ffff000u);
}

// Whether the bytes of a RIFF file from position on are whole chunks (an id of
// four characters and a size that ends within the file), or none at all, as
// after an empty data chunk; rather than audio, as after the data chunk of a
// writer to a pipe that left its size at 0. A few bytes too short for a chunk
// count as none.
bool holdsOnlyChunks (juce::InputStream& in, juce::int64 position)
{
    const auto total = in.getTotalLength();
    while (position + 8 <= total)
    {
        unsigned char id[4] = {};
        if (! in.setPosition (position) || in.read (id, 4) != 4)
            return false;
        for (const auto c : id)
            if (c < 0x20 || c > 0x7e)
                return false;
        const auto size = (juce::uint32) in.readInt();
        position += 8 + (juce::int64) size + (size & 1);
    }
    return position <= total + 1; // the last chunk's pad byte may be missing
}

// The layout a WAV's channel mask names, or the one its channel count names
// where it has none (a plain header, a mask of 0) or one that names another
// number of channels.
juce::AudioChannelSet wavLayout (int channels, std::optional<juce::uint32> mask)
{
    if (mask.has_value() && *mask != 0)
        if (auto named = PluginAudioFileContent::maskLayout (*mask, channels); named.size() == channels)
            return named;
    return PluginAudioFileContent::channelCountLayout (channels);
}

// An AIFF-C's common chunk holds, after the fields of an AIFF's, a compression
// type of four characters and its name as a counted string, padded to an even
// size. A size that does not fit them puts every chunk after it in the wrong
// place. The problem, empty when the size fits (or the file is no AIFF-C).
juce::String aifcCommonProblem (juce::InputStream& in)
{
    char id[4] = {};
    if (in.read (id, 4) != 4 || std::memcmp (id, "FORM", 4) != 0)
        return {};
    in.readIntBigEndian();
    if (in.read (id, 4) != 4 || std::memcmp (id, "AIFC", 4) != 0)
        return {};

    const auto total = in.getTotalLength();
    while (in.getPosition() + 8 <= total)
    {
        in.read (id, 4);
        const auto size = (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();
        if (std::memcmp (id, "COMM", 4) == 0)
        {
            // The type and the name's length as the bytes hold them, also
            // where the size given leaves them out.
            unsigned char type[5] = {};
            if (! in.setPosition (start + 18) || in.read (type, 5) != 5)
                return {};
            // Where the size ends the chunk before its type, the bytes there
            // may be the next chunk's id, which is no compression type.
            static const char* const chunkIds[] = { "SSND", "MARK", "INST", "COMT", "APPL", "MIDI", "AESD", "NAME",
                                                    "AUTH", "(c) ", "ANNO", "ID3 ", "FVER", "CHAN", "COMM" };
            const bool nextChunk = size < 18 + 4
                                && std::any_of (std::begin (chunkIds), std::end (chunkIds),
                                                [&type] (const char* chunk) { return std::memcmp (type, chunk, 4) == 0; });
            const bool named = ! nextChunk
                            && std::all_of (type, type + 4, [] (unsigned char c) { return c >= 0x20 && c <= 0x7e; });
            const int nameLength = type[4];
            const auto unpadded = (juce::uint32) (18 + 4 + 1 + nameLength);
            const auto padded = unpadded + (unpadded & 1);
            if (named && size != unpadded && size != padded)
                return "a COMM chunk of compression " + juce::String (reinterpret_cast<const char*> (type), 4) + " and a "
                     + juce::String (nameLength) + "-character name takes " + juce::String (padded)
                     + " bytes, but it gives " + juce::String (size);
            if (! named && size < 18 + 4 + 2)
                return "an AIFF-C's COMM chunk takes at least 24 bytes, but it gives " + juce::String (size);
            return {};
        }
        if (! in.setPosition (start + (juce::int64) size + (size & 1)))
            return {};
    }
    return {};
}

// The bytes of one sample of a WAV that the framework's reader would take
// wrongly, 0 for the rest: 64-bit floats, which it refuses, and integers of
// a depth that is not whole bytes (12, 20 bits), which it accepts but does not
// decode. Those integers sit in whole bytes, the low bits padding, so they read
// as the container's depth.
int ownSampleBytes (const WavHeader& header)
{
    if (header.formatTag == 3 && header.bitsPerSample == 64)
        return 8;
    if (header.formatTag == 1 && header.bitsPerSample > 0 && header.bitsPerSample < 32 && header.bitsPerSample % 8 != 0)
        return (header.bitsPerSample + 7) / 8;
    return 0;
}

// Reads the WAVs of ownSampleBytes, handed on as 32-bit floats.
class ContainerWavReader : public juce::AudioFormatReader
{
public:
    ContainerWavReader (juce::InputStream* in, const WavHeader& header)
        : juce::AudioFormatReader (in, "WAV file"), dataStart (header.dataStart),
          layout (wavLayout (header.channels, header.channelMask)), sampleBytes (ownSampleBytes (header)),
          float64 (header.formatTag == 3)
    {
        sampleRate = header.sampleRate;
        numChannels = (unsigned int) header.channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) (header.dataSize / (juce::uint64) (sampleBytes * header.channels));
    }

    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const int channels = (int) numChannels;
        const int frameBytes = sampleBytes * channels;
        if (! input->setPosition (dataStart + startSampleInFile * frameBytes))
            return false;

        constexpr int chunkFrames = 1024;
        bytes.resize ((size_t) (chunkFrames * frameBytes));
        for (int done = 0; done < numSamples;)
        {
            const int frames = std::min (numSamples - done, chunkFrames);
            const int got = std::max (input->read (bytes.data(), frames * frameBytes), 0) / frameBytes;
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destSamples[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + done;
                for (int i = 0; i < frames; ++i)
                    out[i] = c < channels && i < got ? sample (bytes.data() + (i * channels + c) * sampleBytes) : 0.0f;
            }
            done += frames;
        }
        return true;
    }

private:
    float sample (const char* at) const
    {
        if (float64)
        {
            const auto bits = juce::ByteOrder::littleEndianInt64 (at);
            double value = 0.0;
            std::memcpy (&value, &bits, sizeof (value));
            return (float) value;
        }
        const auto* b = reinterpret_cast<const unsigned char*> (at);
        if (sampleBytes == 1)
            return (float) ((int) b[0] - 128) / 128.0f; // 8-bit WAV samples are unsigned
        juce::uint32 value = 0;
        for (int i = 0; i < sampleBytes; ++i)
            value |= (juce::uint32) b[i] << (8 * i + 8 * (4 - sampleBytes));
        return (float) ((double) (juce::int32) value / 2147483648.0);
    }

    juce::int64 dataStart;
    juce::AudioChannelSet layout;
    int sampleBytes;
    bool float64;
    std::vector<char> bytes;
};

// What a scan of a compressed file found besides its frames: where its audio
// stops decoding in the middle (a frame or page that does not decode, with
// audio after it), and whether it was asked to stop.
struct ScanTrouble
{
    std::optional<std::int64_t> damagedAt;
    bool stopped = false;
};

// The frames a FLAC file's frames decode to, up to where it ends; none when
// the file cannot be opened as FLAC. A frame that does not decode, or a jump
// in the frames' sample numbers, followed by more audio is damage; a part cut
// off at the end (a copy that stopped) is not: the file then holds fewer frames.
std::optional<std::int64_t> decodableFlacFrames (const juce::File& file, juce::int64 start,
                                                 const std::function<bool()>& stopRequested, ScanTrouble& trouble)
{
    // From the stream's own start: the decoder passes over one ID3v2 tag in
    // front of it, but neither a second one nor a tag's footer.
    std::FILE* stream = std::fopen (file.getFullPathName().toRawUTF8(), "rb");
    if (stream == nullptr)
        return {};
    if (::fseeko (stream, (off_t) start, SEEK_SET) != 0)
    {
        std::fclose (stream);
        return {};
    }
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
    {
        std::fclose (stream);
        return {};
    }
    FLAC__stream_decoder_set_md5_checking (decoder, false);

    struct Count
    {
        std::int64_t frames = 0;
        bool errorSeen = false;
        std::optional<std::int64_t> damagedAt;
    } count;

    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                           void* data) -> FLAC__StreamDecoderWriteStatus
    {
        auto& c = *static_cast<Count*> (data);
        const auto& header = frame->header;
        const auto first = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                             ? (std::int64_t) header.number.sample_number
                             : (std::int64_t) header.number.frame_number * header.blocksize;
        if ((c.errorSeen || first != c.frames) && ! c.damagedAt.has_value())
            c.damagedAt = c.frames;
        c.frames += header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { static_cast<Count*> (data)->errorSeen = true; };

    std::optional<std::int64_t> result;
    // The decoder owns the stream from here on, and closes it.
    if (FLAC__stream_decoder_init_FILE (decoder, stream, write, nullptr, error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        while (FLAC__stream_decoder_get_state (decoder) < FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            if (stopRequested && stopRequested())
            {
                trouble.stopped = true;
                break;
            }
            if (! FLAC__stream_decoder_process_single (decoder))
                break;
        }
        result = count.frames;
        trouble.damagedAt = count.damagedAt;
        FLAC__stream_decoder_finish (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return result;
}

// The samples (at 48 kHz) of one Opus packet, from its first bytes: the
// frame size its configuration names times the frames it packs.
std::int64_t opusPacketSamples (const unsigned char* data, long bytes)
{
    if (bytes < 1)
        return 0;
    const int config = data[0] >> 3;
    constexpr int linearPredictionSizes[4] = { 480, 960, 1920, 2880 }; // 10, 20, 40, 60 ms
    const int size = config < 12   ? linearPredictionSizes[config & 3]
                     : config < 16 ? 480 << (config & 1) // 10, 20 ms
                                   : 120 << (config & 3); // 2.5, 5, 10, 20 ms
    int frames = 1;
    switch (data[0] & 3)
    {
        case 0: frames = 1; break;
        case 1:
        case 2: frames = 2; break;
        default: frames = bytes >= 2 ? (data[1] & 0x3f) : 0; break;
    }
    return (std::int64_t) std::min (frames * size, 5760); // a packet holds at most 120 ms
}

// What an Ogg file's pages tell, link by link: each group of start-of-stream
// pages starts a link, whatever serial numbers it carries, and a link's audio
// is its first Vorbis or Opus stream (the pages of its other streams, a
// Skeleton index or video, are passed over). Whether the file stops before
// its last page (the audio's last whole page does not end its stream, or a
// part of a page that starts a link follows it), and the frames the audio
// packets decode to, counted from the packets themselves rather than from the
// last pages' positions, which may claim any length. No count where a link
// holds no Vorbis or Opus stream.
struct OggScan
{
    bool endsBeforeItsLastPage = false;
    std::optional<std::int64_t> frames;
    std::int64_t claimed = 0; // the frames the links' last pages' positions claim
    ScanTrouble trouble;      // a page missing, with pages after it
    // What was found where a page is missing, where that tells more than the
    // frame: the pages' sequence numbers jump with no bytes lost before the
    // jump (which says nothing of what the gap held), or a link ends before
    // its last page where the next one starts.
    juce::String damage;
    // Bytes that are no page between whole pages with none missing, which the
    // readers pass over, and the frame they lie at.
    std::int64_t strayBytes = 0, strayAt = 0;
};

OggScan scanOgg (const juce::File& file, const std::function<bool()>& stopRequested)
{
    OggScan result;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return result;

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    ogg_stream_state stream;
    ogg_stream_init (&stream, 0);
    vorbis_info vorbisInfo;
    vorbis_comment comment;
    vorbis_info_init (&vorbisInfo);
    vorbis_comment_init (&comment);

    enum class Codec { unknown, vorbis, opus };

    // The link being scanned: its audio stream and what its packets come to.
    struct Link
    {
        int number = 0; // in the chain, from 1
        Codec codec = Codec::unknown;
        std::optional<int> serial;
        std::vector<int> streams; // the serial numbers its start pages begin
        long pageNumber = -1;
        int headers = 0;
        long previousBlock = 0;
        std::int64_t samples = 0, preSkip = 0, lastPosition = 0;

        std::int64_t frames() const { return std::max<std::int64_t> (codec == Codec::opus ? samples - preSkip : samples, 0); }
        std::int64_t claimed() const
        {
            return std::max<std::int64_t> (codec == Codec::opus ? lastPosition - preSkip : lastPosition, 0);
        }
        // The frames its decoder gives: its packets', but no more than its
        // last position where that ends the stream earlier (the encoder's
        // padding of the last block, cut off by the position).
        std::int64_t decoded() const { return std::min (frames(), claimed()); }
    } link;
    std::int64_t framesBefore = 0, claimedBefore = 0; // of the links before it
    bool started = false, countable = true;

    const auto endLink = [&]
    {
        countable = countable && link.codec != Codec::unknown;
        framesBefore += link.decoded();
        claimedBefore += link.claimed();
    };

    const auto damagedAt = [&] (const juce::String& what)
    {
        if (result.trouble.damagedAt.has_value())
            return;
        result.trouble.damagedAt = framesBefore + link.decoded();
        result.damage = what;
    };

    const auto takePacket = [&] (ogg_packet& packet)
    {
        const auto* data = packet.packet;
        if (link.headers == 0)
        {
            if (packet.bytes >= 7 && std::memcmp (data, "\x01vorbis", 7) == 0
                && vorbis_synthesis_headerin (&vorbisInfo, &comment, &packet) == 0)
                link.codec = Codec::vorbis;
            else if (packet.bytes >= 19 && std::memcmp (data, "OpusHead", 8) == 0)
            {
                link.codec = Codec::opus;
                link.preSkip = data[10] | (data[11] << 8);
            }
            else
                countable = false;
            ++link.headers;
        }
        else if (link.codec == Codec::vorbis && link.headers < 3)
        {
            countable = countable && vorbis_synthesis_headerin (&vorbisInfo, &comment, &packet) == 0;
            ++link.headers;
        }
        else if (link.codec == Codec::opus && link.headers < 2)
        {
            ++link.headers; // the comment header
        }
        else if (link.codec == Codec::vorbis)
        {
            // Each packet after the first completes the overlap of two blocks.
            if (const long block = vorbis_packet_blocksize (&vorbisInfo, &packet); block > 0)
            {
                if (link.previousBlock > 0)
                    link.samples += link.previousBlock / 4 + block / 4;
                link.previousBlock = block;
            }
        }
        else if (link.codec == Codec::opus)
        {
            link.samples += opusPacketSamples (data, packet.bytes);
        }
    };

    const auto startsAudio = [] (const ogg_page& page)
    {
        return (page.body_len >= 7 && std::memcmp (page.body, "\x01vorbis", 7) == 0)
            || (page.body_len >= 8 && std::memcmp (page.body, "OpusHead", 8) == 0);
    };

    ogg_page page;
    bool sawPage = false, lastEndsStream = false, inHeaders = false;
    std::int64_t stray = 0; // bytes that are no page since the audio's last page
    for (;;)
    {
        if (stopRequested && stopRequested())
        {
            result.trouble.stopped = true;
            break;
        }
        constexpr int chunk = 1 << 16;
        char* buffer = ogg_sync_buffer (&sync, chunk);
        const int got = in.read (buffer, chunk);
        if (got <= 0)
            break;
        ogg_sync_wrote (&sync, got);
        for (long r; (r = ogg_sync_pageseek (&sync, &page)) != 0;)
        {
            if (r < 0)
            {
                if (sawPage)
                    stray -= r;
                continue;
            }

            if (ogg_page_bos (&page))
            {
                if (! inHeaders)
                {
                    // A link whose audio stopped before the page that ends
                    // its stream lost its last pages: a part of the chain is
                    // missing, with the next link's audio after it.
                    if (started && link.serial.has_value() && ! lastEndsStream)
                        damagedAt ("link " + juce::String (link.number) + " of its chain of Ogg streams ends before its "
                                   "last page, at frame " + juce::String (framesBefore + link.decoded()) + ", and link "
                                   + juce::String (link.number + 1) + " follows it");
                    if (started)
                        endLink();
                    started = true;
                    const int number = link.number + 1;
                    link = {};
                    link.number = number;
                    vorbis_comment_clear (&comment);
                    vorbis_info_clear (&vorbisInfo);
                    vorbis_info_init (&vorbisInfo);
                    vorbis_comment_init (&comment);
                }
                inHeaders = true;
                link.streams.push_back (ogg_page_serialno (&page));
                if (! link.serial.has_value() && startsAudio (page))
                {
                    link.serial = ogg_page_serialno (&page);
                    ogg_stream_reset_serialno (&stream, *link.serial);
                }
            }
            else
            {
                inHeaders = false;
                // A page of a stream that no start page began: that page is lost.
                if (started && std::find (link.streams.begin(), link.streams.end(), ogg_page_serialno (&page)) == link.streams.end())
                    damagedAt ({});
            }
            if (! link.serial.has_value() || ogg_page_serialno (&page) != *link.serial)
                continue; // a page of another stream

            const auto at = framesBefore + link.decoded();
            const long number = ogg_page_pageno (&page);
            const bool jumps = link.pageNumber >= 0 && number != link.pageNumber + 1;
            if (jumps)
            {
                // Audio after a gap: the stream lost a part in the middle.
                damagedAt (stray > 0 ? juce::String()
                                     : "its Ogg pages jump from number " + juce::String ((juce::int64) link.pageNumber)
                                           + " to " + juce::String ((juce::int64) number) + " at frame " + juce::String (at)
                                           + ", and the Ogg format takes a gap in the numbers for pages lost");
            }
            else if (stray > 0 && ! jumps && result.strayBytes == 0)
            {
                result.strayBytes = stray;
                result.strayAt = at;
            }
            stray = 0;
            sawPage = true;
            lastEndsStream = ogg_page_eos (&page) != 0;
            link.pageNumber = number;

            if (const auto position = ogg_page_granulepos (&page); position >= 0)
                link.lastPosition = position;
            ogg_stream_pagein (&stream, &page);
            ogg_packet packet;
            for (int p; countable && (p = ogg_stream_packetout (&stream, &packet)) != 0;)
                if (p > 0)
                    takePacket (packet);
        }
    }
    if (started)
        endLink();
    // Bytes after the last whole page cut off a page only where they start
    // one that begins a link (after the audio's end, no other page of it can
    // follow); others that merely hold the capture pattern, a tag's text, say,
    // are no page.
    const auto* rest = sync.data + sync.returned;
    const bool partPage = sync.fill - sync.returned >= 6 && std::memcmp (rest, "OggS", 4) == 0 && rest[4] == 0
                       && (rest[5] & 2) != 0;

    result.endsBeforeItsLastPage = sawPage && (! lastEndsStream || partPage);
    if (countable && started)
    {
        result.frames = framesBefore;
        result.claimed = claimedBefore;
    }

    ogg_stream_clear (&stream);
    vorbis_comment_clear (&comment);
    vorbis_info_clear (&vorbisInfo);
    ogg_sync_clear (&sync);
    return result;
}

// Whether the scan found a page missing with audio after it: info then says
// where, and what was found there.
bool takeDamage (const OggScan& scan, PluginCaptureAudioFile::InputInfo& info)
{
    if (! scan.trouble.damagedAt.has_value())
        return false;
    info.damagedAt = *scan.trouble.damagedAt;
    info.damage = scan.damage;
    return true;
}

// Passes a file's bytes through and, while counting, adds up the bytes a
// reader asked for and the bytes it got: a file cut short delivers fewer.
class ReadCountingStream : public juce::InputStream
{
public:
    explicit ReadCountingStream (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const auto from = source->getPosition();
        const int got = source->read (destination, bytes);
        for (const auto& [position, value] : replaced)
            for (int i = 0; i < 4; ++i)
                if (position + i >= from && position + i < from + got)
                    static_cast<char*> (destination)[position + i - from] = value[(size_t) i];
        if (counting)
        {
            asked += std::max (bytes, 0);
            delivered += std::max (got, 0);
        }
        return got;
    }

    // Four bytes a reader gets in place of the file's own there: a header put
    // right for the framework's reader, which knows no BW64 and takes sizes
    // that a writer to a pipe left at 0 as they are.
    void replace (juce::int64 position, const char* bytes)
    {
        std::array<char, 4> value {};
        std::memcpy (value.data(), bytes, 4);
        replaced.emplace_back (position, value);
    }
    void replace (juce::int64 position, juce::uint32 littleEndian)
    {
        char bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = (char) (littleEndian >> (8 * i));
        replace (position, bytes);
    }

    bool counting = false;
    juce::int64 asked = 0, delivered = 0;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<std::pair<juce::int64, std::array<char, 4>>> replaced;
};

// What tells that a file changed while it was read: which file a path names,
// its size and the time a write or truncation sets. Not the change time, which
// a chmod or a new hard link sets too, with the bytes as they were. None for
// what is not a regular file (a device, a FIFO), whose times tell nothing of
// its contents.
using ReadIdentity = std::tuple<dev_t, ino_t, off_t, long, long>;

std::optional<ReadIdentity> identityOf (const juce::File& file)
{
    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
        return {};
    return ReadIdentity { status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec };
}

// The name, with its article, of a format a file is in that no reader here
// takes, from its first bytes; empty when they name no format known here.
juce::String unreadFormatName (const juce::File& file, const PluginAudioFileContent& content,
                               const std::optional<WavHeader>& wavHeader)
{
    if (content.kind == PluginAudioFileContent::Kind::oggOpus)
        return "an Opus file";

    if (wavHeader.has_value())
        switch (wavHeader->formatTag)
        {
            case 6: return "an A-law WAV";
            case 7: return "a mu-law WAV";
            case 0x55: return "an MP3 in a WAV";
            case 1:
            case 3: break;
            default: return "a WAV of sample format " + juce::String (wavHeader->formatTag);
        }

    // Behind the ID3v2 tags in front of it, if any: an MP3 is known by its frames.
    unsigned char b[16] = {};
    {
        const auto in = content.open (file);
        if (in == nullptr || in->read (b, sizeof (b)) != (int) sizeof (b))
            return {};
    }
    const auto at = [&b] (int offset, const char* id) { return std::memcmp (b + offset, id, 4) == 0; };
    if (std::memcmp (b, "ID3", 3) == 0 || (b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x06) != 0))
        return "an MP3 file";
    if (b[0] == 0xff && (b[1] & 0xf6) == 0xf0)
        return "an AAC file";
    if (at (4, "ftyp"))
        return "an M4A (MP4) file";
    if (at (0, "riff") && b[4] == 0x2e && b[5] == 0x91 && b[6] == 0xcf && b[7] == 0x11)
        return "a W64 file";
    if (at (0, "caff"))
        return "a CAF file";
    if (at (0, "FORM") && at (8, "AIFC"))
        return "an AIFF-C file of a compression that is not read";
    if (at (0, "OggS"))
        if (const auto in = content.open (file))
            return OggLinks::firstLinkOf (*in).contentWithoutAudio();
    // ID3v2 tags in front of bytes of no other format known here: the tags of an MP3.
    if (content.start > 0)
        return "an MP3 file";
    return {};
}

// How far the bytes at the start of a file are known to be ID3v2 tags: their
// headers and the frames in them, one after another, a frame that reaches
// past the bytes held included. The known part ends where a tag's frames end
// before the tag does (its padding, or bytes that are no frame), or, past the
// last whole tag, where the bytes behind the tags begin.
juce::int64 knownTagBytes (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;
    const auto held = in.getTotalLength();
    const auto bytesAt = [&in] (juce::int64 at, unsigned char* b, int count)
    { return in.setPosition (at) && in.read (b, count) == count; };
    const auto sevenBits = [] (const unsigned char* b)
    { return (juce::int64) b[0] << 21 | (juce::int64) b[1] << 14 | (juce::int64) b[2] << 7 | b[3]; };
    const auto bigEndian = [] (const unsigned char* b, int count)
    {
        juce::int64 v = 0;
        for (int i = 0; i < count; ++i)
            v = v << 8 | b[i];
        return v;
    };

    juce::int64 position = 0;
    for (;;)
    {
        unsigned char h[10] = {};
        if (! bytesAt (position, h, 10) || std::memcmp (h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xff
            || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
            return position; // no (further) tag here
        const int version = h[3];
        const auto tagEnd = position + 10 + sevenBits (h + 6) + (version == 4 && (h[5] & 0x10) != 0 ? 10 : 0);
        const auto framesEnd = position + 10 + sevenBits (h + 6);
        auto at = position + 10;

        if ((h[5] & 0x40) != 0) // an extended header (compression, for version 2: nothing to walk)
        {
            unsigned char e[4] = {};
            if (version == 2 || ! bytesAt (at, e, 4))
                return std::min (at + 4, held);
            at += version == 3 ? 4 + bigEndian (e, 4) : sevenBits (e);
        }

        const int headerBytes = version == 2 ? 6 : 10;
        const int idBytes = version == 2 ? 3 : 4;
        while (at < framesEnd)
        {
            unsigned char f[10] = {};
            if (! bytesAt (at, f, headerBytes))
                return held; // a frame's header still to come
            const bool named = std::all_of (f, f + idBytes, [] (unsigned char c)
                                            { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
            const auto size = version == 2 ? bigEndian (f + 3, 3) : version == 3 ? bigEndian (f + 4, 4) : sevenBits (f + 4);
            if (! named || size <= 0 || at + headerBytes + size > framesEnd)
                return at; // the padding, or bytes that are no frame
            at += headerBytes + size;
            if (at >= held)
                return held; // a frame still coming in
        }
        position = tagEnd;
        if (position >= held)
            return held;
    }
}
} // namespace

// A file of the temporary folder that only this process can reach: without a
// name, where the file system makes such files, else under a new name of the
// user's alone that goes as soon as the file is open. So no end of the process
// (SIGKILL, the OOM killer) leaves it, and no other user reads it. It is read
// by its /proc/self/fd path; only where that cannot be opened does the named
// file keep its name, to be removed with the object.
struct PluginCaptureAudioFile::HeldCopy
{
    int fd = -1;
    juce::File file;
    std::string name; // a name still to remove

    ~HeldCopy()
    {
        if (! name.empty())
            ::unlink (name.c_str());
        if (fd >= 0)
            ::close (fd);
    }

    static std::unique_ptr<HeldCopy> makeIn (const juce::File& folder)
    {
        auto copy = std::make_unique<HeldCopy>();
        const auto path = folder.getFullPathName().toStdString();
        copy->fd = ::open (path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        for (int attempt = 0; copy->fd < 0 && attempt < 100; ++attempt)
        {
            const auto name = path + "/temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString()
                            + ".pipe";
            copy->fd = ::open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (copy->fd >= 0)
                copy->name = name;
            else if (errno != EEXIST)
                break;
        }
        if (copy->fd < 0)
            return nullptr;

        const auto own = "/proc/self/fd/" + std::to_string (copy->fd);
        if (::access (own.c_str(), R_OK) == 0)
        {
            copy->file = juce::File (own);
            if (! copy->name.empty())
                ::unlink (copy->name.c_str());
            copy->name.clear();
        }
        else if (! copy->name.empty())
        {
            copy->file = juce::File (juce::String (copy->name));
        }
        else
        {
            return nullptr; // an unnamed file that cannot be read again
        }
        return copy;
    }
};

PluginCaptureAudioFile::ReadResult PluginCaptureAudioFile::holdStream (const juce::File& stream,
                                                                       std::unique_ptr<HeldCopy>& held)
{
    held.reset();
    if (! PluginCaptureOptions::isStream (stream.getFullPathName()))
        return ReadResult::ok;

    const int fd = ::open (stream.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadResult::unreadable;

    // The encoded bytes of any format read take no more than twice the room
    // of the samples they hold (64-bit float WAV): more than twice the memory
    // there is cannot be leveled, and an endless stream is not held for ever.
    const auto memory = getAvailableMemory();
    const auto mostBytes = memory.has_value() ? 2 * *memory + (1 << 20) : std::numeric_limits<std::int64_t>::max();

    const auto folder = PluginCaptureOptions::getTemporaryFolder();
    const auto noRoom = "Capture input through a pipe could not be held in a temporary file in " + folder.getFullPathName();
    auto copy = HeldCopy::makeIn (folder);
    auto result = ReadResult::ok;
    if (copy == nullptr)
    {
        const auto shortage = describeDescriptorShortage();
        roomError = shortage.isEmpty() ? noRoom : noRoom + ": " + shortage;
        result = ReadResult::noRoom;
    }

    constexpr std::int64_t mostUnframed = 1 << 20;
    std::vector<char> buffer ((size_t) 1 << 20);
    std::int64_t total = 0;
    bool known = false; // the first bytes name a format read here
    while (result == ReadResult::ok)
    {
        if (stopRequested && stopRequested())
        {
            result = ReadResult::stopped;
            break;
        }
        const auto got = ::read (fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got < 0)
                result = ReadResult::failed;
            break;
        }
        for (ssize_t done = 0; done < got && result == ReadResult::ok;)
        {
            const auto put = ::write (copy->fd, buffer.data() + done, (size_t) (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                roomError = noRoom;
                result = ReadResult::noRoom;
            }
            done += std::max<ssize_t> (put, 0);
        }
        if (result != ReadResult::ok)
            break;
        total += got;
        if (total > mostBytes)
        {
            roomError = "Capture input through a pipe holds more than this machine can give it in memory";
            result = ReadResult::noRoom;
            break;
        }

        // Bytes of no format read here (a device of endless bytes, say) are
        // not held past their first megabyte: that refuses them as well. The
        // ID3v2 tags in front of a format are held as far as they are tags
        // (their frames); their padding, or bytes that only claim to be a
        // tag, count as bytes of no format. What is held is decided on the
        // bytes up to a megabyte past the tags' frames (and the few that name
        // a format there) alone, never on how far the pipe's reads reached.
        const auto framed = ! known && total >= mostUnframed ? knownTagBytes (copy->file) : total;
        if (const auto window = framed + mostUnframed + 16; total >= window)
        {
            juce::SubregionStream head (new juce::FileInputStream (copy->file), 0, window, true);
            const auto content = PluginAudioFileContent::of (head);
            known = content.kind != PluginAudioFileContent::Kind::unknown;
            if (! known && content.start > framed + mostUnframed)
            {
                roomError = "Capture input through a pipe has ID3v2 tags of " + juce::String (content.start)
                          + " bytes whose padding (the bytes from " + juce::String (framed)
                          + " on that are no frames) is more than the " + juce::String (mostUnframed)
                          + " bytes of padding that are held";
                result = ReadResult::noRoom;
            }
            if (! known)
                break;
        }
    }
    ::close (fd);
    if (result == ReadResult::ok)
        held = std::move (copy);
    return result;
}

namespace
{
// What an Ogg file that no reader opens holds where its readers refuse it
// (links that differ, a mapping that is not read), empty for the rest.
juce::String unreadOggContent (const juce::File& file, const PluginAudioFileContent& content)
{
    using Kind = PluginAudioFileContent::Kind;
    if (content.kind != Kind::oggVorbis && content.kind != Kind::oggOpus)
        return {};
    return OggLinks::of (file).refusal();
}

// The speakers of an Ogg file's surround layout, which a plain WAV header
// would not name; none for mono and stereo, as for the other formats.
std::optional<juce::uint32> oggChannelMask (const PluginAudioFileContent& content, int channels)
{
    using Kind = PluginAudioFileContent::Kind;
    if ((content.kind != Kind::oggVorbis && content.kind != Kind::oggOpus) || channels <= 2)
        return {};
    if (const auto mask = OggChannelOrder::waveMask (channels); mask != 0)
        return mask;
    return {};
}
} // namespace

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    formatManager.registerBasicFormats();
}

PluginCaptureAudioFile::ReadResult PluginCaptureAudioFile::readAudioFile (const juce::String& path, int repeat,
                                                                          InputInfo& info,
                                                                          juce::AudioBuffer<float>& samples)
{
    info = {};
    samples.setSize (0, 0);

    if (path.isEmpty())
        return ReadResult::unreadable;

    const auto named = PluginCaptureOptions::fileOf (path);
    if (! named.existsAsFile())
        return ReadResult::unreadable;

    // A pipe (a FIFO, /dev/stdin from a shell's pipe) is read once and whole
    // into a temporary file, which is read as the file: the readers go back
    // and forth in a file, which a pipe cannot.
    std::unique_ptr<HeldCopy> heldPipe;
    if (const auto held = holdStream (named, heldPipe); held != ReadResult::ok)
        return held;
    const auto file = heldPipe != nullptr ? heldPipe->file : named;
    const auto identity = identityOf (file);

    // The reader is picked by what the file holds, and by its name only where
    // its first bytes name no format known here.
    using Kind = PluginAudioFileContent::Kind;
    const auto content = PluginAudioFileContent::of (file);
    auto* format = content.findFormat (formatManager, file);
    // The bytes of the format, past any ID3v2 tags in front of them.
    const auto formatBytes = std::max<juce::int64> (file.getSize() - content.start, 0);

    if (content.aifc)
        if (auto stream = content.open (file))
            if (info.headerProblem = aifcCommonProblem (*stream); info.headerProblem.isNotEmpty())
                return ReadResult::headerMismatch;

    // A WAV's header as it is: the framework's reader takes the declared data
    // size as the length, also where it is a placeholder, and reads frames of
    // the channels times the depth, whatever the header's frame size says.
    std::optional<WavHeader> wavHeader;
    if (content.kind == Kind::wav)
        if (auto stream = content.open (file))
            wavHeader = readWavHeader (*stream);
    const bool pcm = wavHeader.has_value() && (wavHeader->formatTag == 1 || wavHeader->formatTag == 3);

    // The framework's reader takes any depth up to 32 bits under a float tag
    // and reads integers as floats from it.
    if (wavHeader.has_value() && wavHeader->formatTag == 3 && wavHeader->bitsPerSample != 32
        && wavHeader->bitsPerSample != 64)
    {
        info.bitsPerSample = wavHeader->bitsPerSample;
        return ReadResult::unsupportedFloatDepth;
    }
    if (wavHeader.has_value() && wavHeader->formatTag == 1 && wavHeader->bitsPerSample > 32)
    {
        info.bitsPerSample = wavHeader->bitsPerSample;
        return ReadResult::unsupportedIntegerDepth;
    }

    // WAVs whose samples the framework's reader refuses or does not decode:
    // read here, or refused by their depth where their frames are not laid
    // out in whole bytes.
    const int ownBytes = wavHeader.has_value() ? ownSampleBytes (*wavHeader) : 0;
    if (pcm && wavHeader->bitsPerSample % 8 != 0 && (ownBytes == 0 || wavHeader->blockAlign != wavHeader->channels * ownBytes))
    {
        info.bitsPerSample = wavHeader->bitsPerSample;
        info.frameBytes = wavHeader->blockAlign;
        return ReadResult::unsupportedDepth;
    }

    // A frame size that does not fit the channels and the depth: the header is
    // wrong somewhere, and frames read by it would be garbage. The byte rate
    // is left alone: nothing is read by it, and writers put 0 or worse there.
    if (pcm && wavHeader->channels > 0 && wavHeader->bitsPerSample > 0)
    {
        const int frameBytes = wavHeader->channels * ((wavHeader->bitsPerSample + 7) / 8);
        if (wavHeader->blockAlign != frameBytes)
        {
            info.channels = wavHeader->channels;
            info.sampleRate = wavHeader->sampleRate;
            info.bitsPerSample = wavHeader->bitsPerSample;
            info.frameBytes = wavHeader->blockAlign;
            return ReadResult::headerMismatch;
        }
    }

    // A data size of 0 followed by audio rather than by chunks: a writer to a
    // pipe that could not know the size and left it so.
    bool zeroSizeBeforeAudio = false;
    if (pcm && ! wavHeader->rf64 && wavHeader->dataSize == 0)
        if (auto stream = content.open (file))
            zeroSizeBeforeAudio = ! holdsOnlyChunks (*stream, wavHeader->dataStart);

    // Over a stream that counts what the reader gets.
    std::unique_ptr<juce::AudioFormatReader> reader;
    ReadCountingStream* counter = nullptr;
    if (auto stream = content.open (file))
    {
        counter = new ReadCountingStream (std::move (stream));
        if (ownBytes > 0 && wavHeader->channels > 0 && wavHeader->sampleRate > 0.0)
        {
            reader = std::make_unique<ContainerWavReader> (counter, *wavHeader);
        }
        else if (format != nullptr)
        {
            if (content.bw64)
                counter->replace (0, "RF64");
            if (zeroSizeBeforeAudio)
            {
                const auto dataBytes = std::clamp<juce::int64> (formatBytes - wavHeader->dataStart, 0, 0xfffffff0);
                counter->replace (4, 0xffffffffu);
                counter->replace (wavHeader->dataStart - 4, (juce::uint32) dataBytes);
            }
            reader.reset (format->createReaderFor (counter, true)); // deletes the stream when it fails
        }
        else
        {
            delete counter;
        }
    }
    const bool readsAiff = reader != nullptr && content.kind == Kind::aiff;
    const bool readsWholeFrames = reader != nullptr && (content.kind == Kind::wav || readsAiff);

    if (reader == nullptr)
    {
        if (! juce::FileInputStream (file).openedOk())
            return ReadResult::unreadable;
        if (info.formatName = unreadOggContent (file, content); info.formatName.isNotEmpty())
            return ReadResult::unreadOgg;
        // A file of a format read here that no reader opens is broken from
        // its start; an Ogg chain whose later link does not open (its start
        // or comment page broken) from where its pages say so.
        const bool ogg = content.kind == Kind::oggVorbis || content.kind == Kind::oggOpus;
        if (format != nullptr && (pcm || content.kind == Kind::flac || ogg || (content.kind == Kind::aiff && ! content.aifc)))
        {
            if (ogg)
            {
                const auto scan = scanOgg (file, stopRequested);
                if (scan.trouble.stopped)
                    return ReadResult::stopped;
                takeDamage (scan, info);
            }
            return ReadResult::damaged;
        }
        info.formatName = unreadFormatName (file, content, wavHeader);
        return ReadResult::unsupportedFormat;
    }

    // Where the frames of an uncompressed file lie, as its reader takes them.
    std::optional<juce::int64> dataStart;
    int frameBytes = 0;
    bool unknownSize = false;
    if (wavHeader.has_value() && readsWholeFrames && wavHeader->channels == (int) reader->numChannels)
    {
        dataStart = wavHeader->dataStart;
        frameBytes = wavHeader->channels * (ownBytes > 0 ? ownBytes : wavHeader->bitsPerSample / 8);
        unknownSize = zeroSizeBeforeAudio
                   || (wavHeader->rf64 ? wavHeader->dataSize == ~(juce::uint64) 0
                                       : isUnknownDataSize ((juce::uint32) wavHeader->dataSize));
    }
    else if (readsAiff)
    {
        if (auto stream = content.open (file))
            if (const auto aiff = readAiffHeader (*stream); aiff.has_value() && aiff->channels == (int) reader->numChannels)
            {
                // The framework's reader decodes only depths of whole bytes.
                if (aiff->bitsPerSample % 8 != 0)
                {
                    info.bitsPerSample = aiff->bitsPerSample;
                    info.frameBytes = aiff->channels * ((aiff->bitsPerSample + 7) / 8);
                    return ReadResult::unsupportedDepth;
                }
                dataStart = aiff->dataStart;
                frameBytes = aiff->channels * aiff->bitsPerSample / 8;
            }
    }

    // The frames the file holds and the frames it declares, where they can
    // differ; the reader is told to read only the frames held, so that nothing
    // is allocated, or filled with silence, for frames the file lacks.
    std::int64_t declared = reader->lengthInSamples;
    std::int64_t held = declared;
    if (dataStart.has_value() && frameBytes > 0)
    {
        const auto available = std::max<std::int64_t> (formatBytes - *dataStart, 0) / frameBytes;
        if (unknownSize)
            declared = held = available;
        else
            held = std::min (declared, available);
    }
    else if (content.kind == Kind::flac)
    {
        ScanTrouble trouble;
        const auto decodable = decodableFlacFrames (file, content.start, stopRequested, trouble);
        if (trouble.stopped)
            return ReadResult::stopped;
        if (trouble.damagedAt.has_value())
        {
            info.damagedAt = *trouble.damagedAt;
            return ReadResult::damaged;
        }
        if (decodable.has_value())
        {
            held = declared > 0 ? std::min (declared, *decodable) : *decodable;
            if (declared <= 0)
                declared = held; // a stream written without its length
        }
    }
    else if (content.kind == Kind::oggVorbis || content.kind == Kind::oggOpus)
    {
        const auto scan = scanOgg (file, stopRequested);
        if (scan.trouble.stopped)
            return ReadResult::stopped;
        if (takeDamage (scan, info))
            return ReadResult::damaged;
        if (scan.strayBytes > 0)
            info.notices.add ("Capture input has " + juce::String (scan.strayBytes)
                              + " bytes that are no Ogg page between two of its pages at frame " + juce::String (scan.strayAt)
                              + ": " + juce::String (path) + "; no page is missing there, so they are passed over.");
        info.endsBeforeItsLastPage = scan.endsBeforeItsLastPage;
        // The framework's Vorbis reader keeps the claimed length in 32 bits.
        if (scan.claimed > (std::int64_t) std::numeric_limits<juce::uint32>::max())
            declared = scan.claimed;
        if (scan.frames.has_value())
            held = std::min (declared, *scan.frames);
    }
    reader->lengthInSamples = held;

    const std::int64_t fileLength = held;
    const std::int64_t declaredTotal = repeat >= 1 ? fileLength * repeat : 0;

    if (reader->numChannels > (unsigned int) mostChannels)
    {
        info.channels = (int) reader->numChannels;
        return ReadResult::tooManyChannels;
    }
    if (fileLength < 0 || declaredTotal > mostFrames)
    {
        info.declaredFrames = declaredTotal;
        info.sampleRate = reader->sampleRate;
        return ReadResult::tooLong;
    }

    info.channels = static_cast<int> (reader->numChannels);
    info.sampleRate = reader->sampleRate;
    // A WAV's, an AIFF's and a FLAC's layout is the one the file names, or
    // the one FLAC and WAVE define for its channel count where it names none
    // (the framework's readers put other layouts on seven and eight channels).
    const auto layout = wavHeader.has_value() ? wavLayout (info.channels, wavHeader->channelMask)
                                              : content.layoutOf (*reader);
    if (! layout.isDisabled())
        info.layout = layout;
    // A mask that sets a reserved bit is no layout: the file is read as one
    // without a mask, and the output declares none.
    const auto declaredMask = wavHeader.has_value() ? wavHeader->channelMask : content.flacChannelMask;
    if (declaredMask.has_value() && ! PluginAudioFileContent::namesSpeakersOnly (*declaredMask))
        info.notices.add ("Capture input's channel mask 0x" + juce::String::toHexString ((juce::int64) *declaredMask).toUpperCase()
                          + " sets bits that name no speaker (0x"
                          + juce::String::toHexString ((juce::int64) (*declaredMask & ~PluginAudioFileContent::definedSpeakers)).toUpperCase()
                          + "): " + juce::String (path) + " is read as a file without a mask, its "
                          + juce::String (info.channels) + " channels in the layout their count names.");
    else if (wavHeader.has_value())
        info.channelMask = wavHeader->channelMask;
    else if (const auto mask = oggChannelMask (content, info.channels))
        info.channelMask = mask;
    else if (content.flacChannelMask.has_value()
             && PluginAudioFileContent::maskLayout (*content.flacChannelMask, info.channels).size() == info.channels)
        info.channelMask = content.flacChannelMask; // the output names the layout the comment did
    info.declaredFrames = declared;
    info.fileFrames = held;

    if (repeat < 1)
        return ReadResult::ok;

    // Before anything is allocated: a run that cannot hold its input is
    // refused here rather than ended by the allocation failing halfway.
    if (checkRoom)
        if (roomError = checkRoom (declaredTotal, info.channels, info.sampleRate); roomError.isNotEmpty())
            return ReadResult::noRoom;

    // Every sample is written by the reader or the repeats below: no clearing first.
    samples.setSize (info.channels, static_cast<int> (declaredTotal), false, false, true);

    // In pieces, so that a stop asked for is seen while a long file is read.
    counter->counting = true;
    constexpr int piece = 1 << 16;
    bool read = true;
    for (std::int64_t done = 0; read && done < fileLength; done += piece)
    {
        if (stopRequested && stopRequested())
        {
            samples.setSize (0, 0);
            return ReadResult::stopped;
        }
        read = reader->read (&samples, (int) done, (int) std::min<std::int64_t> (piece, fileLength - done), done, true, true);
    }
    counter->counting = false;

    // The frames counted above are what the file held when it was scanned; a
    // file written, cut or replaced since would have its readers fill what
    // they miss with silence, or read frames the count does not describe.
    if (identityOf (file) != identity)
    {
        samples.setSize (0, 0);
        return ReadResult::changed;
    }
    if (! read)
        return ReadResult::failed;

    // The bytes asked for are the declared frames' bytes; the whole frames
    // among the bytes delivered are the frames the file holds.
    std::int64_t present = fileLength;
    if (readsWholeFrames && fileLength > 0 && counter->delivered < counter->asked)
        present = counter->delivered / std::max<std::int64_t> (counter->asked / fileLength, 1);
    info.fileFrames = present;
    info.length = present * repeat;

    // Values no audio holds are leveled as silence, as the engine takes NaN
    // and infinities: beyond the bound the meters' squares and the limiter's
    // gains leave the float range, and one such burst would hold down the rest.
    for (int c = 0; c < info.channels; ++c)
    {
        float* channel = samples.getWritePointer (c);
        for (std::int64_t i = 0; i < present; ++i)
            if (! (std::abs (channel[i]) <= largestSample))
            {
                channel[i] = 0.0f;
                ++info.silencedSamples;
            }
    }

    // The repeats are copies of the first reading.
    for (int i = 1; i < repeat; ++i)
        for (int c = 0; c < info.channels; ++c)
            samples.copyFrom (c, static_cast<int> (i * present), samples, c, 0, static_cast<int> (present));

    if (present < fileLength)
        samples.setSize (info.channels, static_cast<int> (info.length), true, false, true);

    return ReadResult::ok;
}

void PluginCaptureAudioFile::runBlocks (juce::AudioBuffer<float>& samples, const juce::AudioBuffer<float>* sidechain,
                                        int sidechainOffset, int blockChannels, double sampleRate,
                                        const ProcessingInfo& processing, const Loop& loop)
{
    const int blockSize = processing.blockSize;
    const int length = samples.getNumSamples();
    const int mainChannels = samples.getNumChannels();
    int latency = std::max (processing.latency, 0);

    // The output takes the input's place: output sample j goes to j, which
    // lies before any sample still to be read, so that no second copy of a
    // long input is kept. The input is read as if followed by silence.
    const int sidechainChannels =
        sidechain != nullptr ? std::clamp (blockChannels - sidechainOffset, 0, sidechain->getNumChannels()) : 0;

    juce::AudioBuffer<float> block (std::max (blockChannels, mainChannels), blockSize);

    // The last warmUp input samples the output has overwritten, input sample p
    // at p % warmUp: what a restart feeds again.
    const int warmUp = loop.restarted ? std::clamp (processing.warmUp, 0, length) : 0;
    juce::AudioBuffer<float> overwritten (warmUp > 0 ? mainChannels : 0, warmUp);

    std::int64_t in = 0;          // the next input sample fed
    int out = 0;                  // the next output sample written
    std::int64_t drop = latency;  // processed samples to drop before output sample out comes
    std::int64_t fresh = 0;       // the first input sample whose block has not been started
    std::int64_t startedAt = 0;   // where the processing last started over
    std::int64_t reported = 0;    // output blocks handed to written
    std::int64_t fed = 0;         // the end of the input fed so far

    // Runs of [from, to) that lie within one turn of the ring.
    const auto inRing = [warmUp] (std::int64_t from, std::int64_t to, auto&& copy)
    {
        while (from < to)
        {
            const int at = (int) (from % warmUp);
            const int run = (int) std::min<std::int64_t> (to - from, warmUp - at);
            copy (from, at, run);
            from += run;
        }
    };

    // Samples [p, p + blockSize) of source's channel from sourceFrom on, silence past its end.
    const auto copyIn = [&block, blockSize] (int destChannel, const juce::AudioBuffer<float>& source, int channel,
                                             std::int64_t p, std::int64_t sourceFrom)
    {
        const std::int64_t from = std::max (p, sourceFrom);
        const std::int64_t to = std::min<std::int64_t> (p + blockSize, source.getNumSamples());
        if (from < to)
            block.copyFrom (destChannel, (int) (from - p), source, channel, (int) from, (int) (to - from));
    };

    const auto feed = [&]
    {
        block.clear();
        for (int c = 0; c < mainChannels; ++c)
        {
            inRing (in, std::min<std::int64_t> (in + blockSize, out),
                    [&] (std::int64_t p, int at, int run) { block.copyFrom (c, (int) (p - in), overwritten, c, at, run); });
            copyIn (c, samples, c, in, out);
        }

        for (int c = 0; c < sidechainChannels; ++c)
            copyIn (sidechainOffset + c, *sidechain, c, in, 0);
    };

    const auto infoAt = [&] (std::int64_t position)
    {
        const auto before = std::clamp<std::int64_t> (fed - position, 0, blockSize);
        return BlockInfo { position, latency, (float) ((double) position / sampleRate), startedAt, (int) before };
    };

    while (out < length)
    {
        feed();

        if (in >= fresh)
        {
            if (loop.before && ! loop.before (infoAt (in)))
                break;
            fresh = in + blockSize;

            // Started over with its delay line empty: what it held is fed
            // again, after a warm-up, and the output goes on where it was.
            if (const auto restartLatency = loop.restarted ? loop.restarted() : std::nullopt)
            {
                latency = std::max (*restartLatency, 0);
                in = std::max (out - warmUp, 0);
                drop = latency + (out - in);
                startedAt = in;
                feed();
            }
        }

        const auto info = infoAt (in);
        if (loop.process)
            loop.process (block, info);

        if (loop.after)
            loop.after (info);
        fed = std::max (fed, in + blockSize);

        const int dropped = (int) std::min<std::int64_t> (drop, blockSize);
        drop -= dropped;
        if (const int n = std::min (blockSize - dropped, length - out); n > 0)
        {
            for (int c = 0; c < mainChannels; ++c)
            {
                inRing (std::max (out, out + n - warmUp), out + n,
                        [&] (std::int64_t p, int at, int run) { overwritten.copyFrom (c, at, samples, c, (int) p, run); });
                samples.copyFrom (c, out, block, c, dropped, n);
            }
            out += n;
        }
        in += blockSize;

        for (; loop.written && reported * blockSize < length
               && out >= std::min<std::int64_t> ((reported + 1) * blockSize, length);
             ++reported)
            loop.written (infoAt (reported * blockSize));
    }

    // After an early stop the rest of the output is the input as it was, in
    // place: every sample from the first one not yet written on is still the
    // input's own.
}

std::optional<std::int64_t> PluginCaptureAudioFile::getAvailableMemory()
{
    std::optional<std::int64_t> available;
    const auto atMost = [&available] (std::int64_t bytes) { available = std::min (available.value_or (bytes), bytes); };

    // What the system can give without swapping out others.
    if (std::FILE* meminfo = std::fopen ("/proc/meminfo", "r"))
    {
        char line[256];
        long long kib = 0;
        while (std::fgets (line, sizeof (line), meminfo) != nullptr)
            if (std::sscanf (line, "MemAvailable: %lld kB", &kib) == 1)
                atMost (kib * 1024);
        std::fclose (meminfo);
    }

    // What this process may still map: its address-space limit less what it has mapped.
    rlimit limit {};
    if (::getrlimit (RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        long long pages = 0;
        if (std::FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%lld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        atMost (std::max<std::int64_t> ((std::int64_t) limit.rlim_cur - pages * (std::int64_t) ::sysconf (_SC_PAGESIZE), 0));
    }
    return available;
}

juce::String PluginCaptureAudioFile::describeDescriptorShortage()
{
    // A step of the run holds a few descriptors at once (a folder's, a
    // file's, its temporary's); with fewer free than that, the limit is why.
    constexpr int fewestFree = 3;
    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return {};

    int free = 0;
    for (int fd = 0; fd < (int) limit.rlim_cur && free < fewestFree; ++fd)
        if (::fcntl (fd, F_GETFD) == -1 && errno == EBADF)
            ++free;
    if (free >= fewestFree)
        return {};
    return "the limit of " + juce::String ((juce::int64) limit.rlim_cur)
         + " open files (ulimit -n) is too low for the run; raise it";
}

juce::String PluginCaptureAudioFile::describeOpenFailure (const juce::String& what, const juce::String& done,
                                                          const juce::String& path)
{
    const auto shortage = describeDescriptorShortage();
    return what + " cannot be " + done + ": " + (shortage.isEmpty() ? path : shortage + ": " + path);
}

juce::String PluginCaptureAudioFile::checkOutputTarget (const juce::File& target)
{
    return checkWritableTarget (target, "Capture output");
}

juce::String PluginCaptureAudioFile::checkWritableTarget (const juce::File& target, const juce::String& what)
{
    const auto resolved = PluginCaptureTarget::resolve (target);
    if (resolved.refusal.isNotEmpty())
        return what + " is " + resolved.refusal + ", not a file, a character device or a FIFO: " + target.getFullPathName();

    if (resolved.stream && ::access (target.getFullPathName().toRawUTF8(), W_OK) != 0)
        return what + " cannot be written: " + target.getFullPathName();

    if (target.isDirectory())
        return what + " is a folder: " + target.getFullPathName();

    if (! resolved.file.getParentDirectory().isDirectory())
        return what + " folder does not exist: " + resolved.file.getParentDirectory().getFullPathName();

    // Where the whole file is written before it takes the target's place.
    const auto probe = resolved.makeTemporary();
    juce::FileOutputStream stream (probe->getFile());
    if (! stream.openedOk())
        return describeOpenFailure (what, "written", target.getFullPathName());

    return {};
}

namespace
{
// Lends the writer a stream it may delete while the file stream stays with the
// caller, and notes how far the writer wrote: the writer ignores a failure of
// the header it writes as it goes away, and the file stream keeps no status
// for a write cut short (a full disk, a file size limit), so the file's size
// at the end is what tells that every byte reached it.
class LentStream : public juce::OutputStream
{
public:
    explicit LentStream (juce::OutputStream& targetToUse, juce::int64& endToUse) : target (targetToUse), end (endToUse) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }

    bool write (const void* data, size_t bytes) override
    {
        const bool ok = target.write (data, bytes);
        end = std::max (end, target.getPosition());
        return ok;
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t count) override
    {
        const bool ok = target.writeRepeatedByte (byte, count);
        end = std::max (end, target.getPosition());
        return ok;
    }

private:
    juce::OutputStream& target;
    juce::int64& end;
};

// Makes the header of a float WAV that the framework wrote for discrete
// channels declare the mask, in an extensible format chunk. The framework
// keeps room for that chunk: a plain header is padded with a JUNK chunk to
// the extensible header's size, so the samples stay where they are. An RF64
// header is extensible already and only takes the mask.
bool declareChannelMask (const juce::File& file, juce::FileOutputStream& stream, juce::uint32 mask)
{
    unsigned char header[96] = {};
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.read (header, (int) sizeof (header)) != (int) sizeof (header))
            return false;
    }
    const auto is = [&header] (int at, const char* id) { return std::memcmp (header + at, id, 4) == 0; };
    const auto word = [&header] (int at)
    { return (juce::uint32) header[at] | (juce::uint32) header[at + 1] << 8 | (juce::uint32) header[at + 2] << 16
           | (juce::uint32) header[at + 3] << 24; };

    juce::MemoryOutputStream rewritten;
    juce::int64 at = 0;
    if (is (0, "RIFF") && is (12, "JUNK") && word (16) == 52 && is (72, "fmt ") && word (76) == 16)
    {
        // JUNK of 28 bytes, then the 40-byte extensible format chunk in the
        // place of the 52 bytes of JUNK and the 16-byte plain chunk.
        at = 12;
        rewritten.write ("JUNK", 4);
        rewritten.writeInt (28);
        rewritten.writeRepeatedByte (0, 28);
        rewritten.write ("fmt ", 4);
        rewritten.writeInt (40);
        rewritten.writeShort ((short) 0xfffe);
        rewritten.write (header + 82, 14); // channels, rate, bytes a second, frame bytes, bits
        rewritten.writeShort (22);
        rewritten.write (header + 94, 2); // all the bits are valid
        rewritten.writeInt ((int) mask);
        static const unsigned char floatFormat[] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        rewritten.write (floatFormat, sizeof (floatFormat));
    }
    else if (is (0, "RF64") && is (48, "fmt ") && word (52) == 40 && header[56] == 0xfe && header[57] == 0xff)
    {
        at = 76;
        rewritten.writeInt ((int) mask);
    }
    else
    {
        return false;
    }

    const bool written = stream.setPosition (at) && stream.write (rewritten.getData(), rewritten.getDataSize());
    stream.flush();
    return written && ! stream.getStatus().failed();
}
} // namespace

juce::String PluginCaptureAudioFile::writeOutput (const juce::File& target, const juce::AudioBuffer<float>& output,
                                                  int latency, int length, double sampleRate,
                                                  std::optional<juce::uint32> channelMask)
{
    std::unique_ptr<PluginCaptureTemporary> written;
    if (auto error = writeOutputBeside (target, output, latency, length, sampleRate, written, channelMask);
        error.isNotEmpty())
        return error;

    return PluginCaptureTarget::commit ({ { target, written.get(), "Capture output" } }).trimEnd();
}

juce::String PluginCaptureAudioFile::writeOutputBeside (const juce::File& target, const juce::AudioBuffer<float>& output,
                                                        int latency, int length, double sampleRate,
                                                        std::unique_ptr<PluginCaptureTemporary>& written,
                                                        std::optional<juce::uint32> channelMask)
{
    written.reset();
    auto temporary = PluginCaptureTarget::resolve (target).makeTemporary();
    {
        juce::FileOutputStream stream (temporary->getFile(), 16384);
        if (! stream.openedOk())
            return describeOpenFailure ("Capture output", "written", target.getFullPathName());

        // Discrete channels name no positions: the framework writes a plain
        // header for them (it would otherwise put in the usual mask for the
        // channel count, and it cannot write every mask), and the input's own
        // mask is put in once the header is final.
        juce::int64 end = 0;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new LentStream (stream, end), sampleRate,
                                 juce::AudioChannelSet::discreteChannels (output.getNumChannels()), 32, {}, 0));
        if (writer == nullptr)
            return "Capture output format refused: " + target.getFullPathName();

        // In pieces: the writer converts what it is given into a buffer of its
        // own, which for the whole output would be a second copy of it.
        constexpr int piece = 1 << 16;
        bool samplesWritten = true;
        for (int done = 0; done < length && samplesWritten; done += piece)
            samplesWritten = writer->writeFromAudioSampleBuffer (output, latency + done, std::min (piece, length - done));
        writer.reset(); // writes the final header
        // The flush puts the file on the disk, so that a full disk shows here
        // and not after the old file is gone.
        stream.flush();
        if (! samplesWritten || stream.getStatus().failed() || temporary->getFile().getSize() < end)
            return "Capture output could not be written: " + target.getFullPathName();

        if (channelMask.has_value() && ! declareChannelMask (temporary->getFile(), stream, *channelMask))
            return "Capture output could not be written: " + target.getFullPathName();
    }

    written = std::move (temporary);
    return {};
}
