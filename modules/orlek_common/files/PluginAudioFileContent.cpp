#include "files/PluginAudioFileContent.h"

#include "ogg/OggLinks.h"

#include <algorithm>
#include <cstring>

namespace
{
// The size of the ID3v2 tag at position (header, footer and all), 0 when
// there is none: ten bytes of header, of which the last four carry the size
// seven bits a byte. A footer is a copy of the header under "3DI", which only
// version 4 defines; a flag saying there is one where none is (a version 3
// tag, whose flags know no footer) is passed over.
juce::int64 id3v2TagSize (juce::InputStream& in, juce::int64 position)
{
    unsigned char b[10] = {};
    if (! in.setPosition (position) || in.read (b, 10) != 10 || std::memcmp (b, "ID3", 3) != 0 || b[3] == 0xff
        || b[4] == 0xff)
        return 0;
    juce::int64 size = 0;
    for (int i = 6; i < 10; ++i)
    {
        if ((b[i] & 0x80) != 0)
            return 0;
        size = (size << 7) | b[i];
    }
    const auto end = 10 + size;
    char footer[3] = {};
    const bool hasFooter = (b[5] & 0x10) != 0 && in.setPosition (position + end) && in.read (footer, 3) == 3
                        && std::memcmp (footer, "3DI", 3) == 0;
    return end + (hasFooter ? 10 : 0);
}

// A channel mask as a comment gives it: hexadecimal after "0x", decimal
// otherwise; none for anything else, or for no channel at all.
std::optional<juce::uint32> parseMask (juce::String text)
{
    text = text.trim();
    const bool hex = text.startsWithIgnoreCase ("0x");
    const auto digits = hex ? text.substring (2) : text;
    if (digits.isEmpty() || digits.length() > (hex ? 8 : 10)
        || ! digits.containsOnly (hex ? "0123456789abcdefABCDEF" : "0123456789"))
        return {};
    const auto value = hex ? (juce::uint64) digits.getHexValue64() : (juce::uint64) digits.getLargeIntValue();
    if (value == 0 || value > 0xffffffffu)
        return {};
    return (juce::uint32) value;
}

// The channel mask a FLAC's Vorbis comment names (WAVEFORMATEXTENSIBLE_CHANNEL_MASK),
// from its metadata blocks, which follow "fLaC" at position.
std::optional<juce::uint32> flacCommentMask (juce::InputStream& in, juce::int64 position)
{
    static const juce::String key = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    position += 4;
    for (int blocks = 0; blocks < 128; ++blocks)
    {
        unsigned char header[4] = {};
        if (! in.setPosition (position) || in.read (header, 4) != 4)
            return {};
        const int type = header[0] & 0x7f;
        const bool last = (header[0] & 0x80) != 0;
        const auto length = (int) ((juce::uint32) header[1] << 16 | (juce::uint32) header[2] << 8 | header[3]);
        position += 4 + length;

        if (type == 4)
        {
            // Little-endian lengths, unlike the rest of FLAC: a vendor string,
            // then the comments, each "NAME=value".
            juce::MemoryBlock block;
            if (in.readIntoMemoryBlock (block, length) != (size_t) length)
                return {};
            juce::MemoryInputStream comments (block, false);
            comments.skipNextBytes ((juce::uint32) comments.readInt());
            const auto count = (juce::uint32) comments.readInt();
            for (juce::uint32 i = 0; i < count && ! comments.isExhausted(); ++i)
            {
                const auto size = (juce::uint32) comments.readInt();
                if (size > (juce::uint32) (comments.getNumBytesRemaining()))
                    return {};
                juce::MemoryBlock text;
                comments.readIntoMemoryBlock (text, (juce::int64) size);
                const auto comment = juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getSize());
                if (comment.startsWithIgnoreCase (key))
                    return parseMask (comment.substring (key.length()));
            }
            return {};
        }
        if (last)
            return {};
    }
    return {};
}
} // namespace

PluginAudioFileContent PluginAudioFileContent::of (juce::InputStream& in)
{
    PluginAudioFileContent content;
    const auto origin = in.getPosition();

    // Past as many ID3v2 tags as taggers put there, whatever the format behind them.
    juce::int64 position = origin;
    while (const auto tag = id3v2TagSize (in, position))
        position += tag;
    content.start = position;
    in.setPosition (position);

    unsigned char b[16] = {};
    const int got = std::max (in.read (b, (int) sizeof (b)), 0);
    const auto at = [&b, got] (int offset, const char* id, int length = 4)
    { return offset + length <= got && std::memcmp (b + offset, id, (size_t) length) == 0; };

    if ((at (0, "RIFF") || at (0, "RF64") || at (0, "BW64")) && at (8, "WAVE"))
    {
        content.kind = Kind::wav;
        content.bw64 = at (0, "BW64");
    }
    else if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
    {
        content.kind = Kind::aiff;
        content.aifc = at (8, "AIFC");
    }
    else if (at (0, "OggS"))
    {
        // By the audio among the streams its first link starts, which need
        // not come first (a Skeleton index, Theora video in front of it).
        in.setPosition (position);
        switch (OggLinks::firstLinkOf (in).codec)
        {
            case OggLinks::Codec::vorbis: content.kind = Kind::oggVorbis; break;
            case OggLinks::Codec::opus: content.kind = Kind::oggOpus; break;
            case OggLinks::Codec::other: content.kind = Kind::ogg; break;
        }
    }
    else if (at (0, "fLaC"))
    {
        content.kind = Kind::flac;
        content.flacChannelMask = flacCommentMask (in, position);
    }

    in.setPosition (origin);
    return content;
}

PluginAudioFileContent PluginAudioFileContent::of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? of (in) : PluginAudioFileContent {};
}

std::unique_ptr<juce::InputStream> PluginAudioFileContent::open (const juce::File& file) const
{
    auto stream = file.createInputStream();
    if (stream == nullptr || start == 0)
        return stream;
    return std::make_unique<juce::SubregionStream> (stream.release(), start, -1, true);
}

juce::AudioFormat* PluginAudioFileContent::findFormat (juce::AudioFormatManager& manager, const juce::File& file) const
{
    switch (kind)
    {
        case Kind::wav: return manager.findFormatForFileExtension (".wav");
        case Kind::aiff: return manager.findFormatForFileExtension (".aiff");
        case Kind::flac: return manager.findFormatForFileExtension (".flac");
        case Kind::oggVorbis: return manager.findFormatForFileExtension (".ogg");
        case Kind::oggOpus: return manager.findFormatForFileExtension (".opus");
        case Kind::ogg: return nullptr;
        case Kind::unknown: break;
    }
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        if (manager.getKnownFormat (i)->canHandleFile (file))
            return manager.getKnownFormat (i);
    return nullptr;
}

juce::AudioChannelSet PluginAudioFileContent::layoutOf (juce::AudioFormatReader& reader) const
{
    const int channels = (int) reader.numChannels;
    std::optional<juce::uint32> mask;
    switch (kind)
    {
        case Kind::wav:
            // The framework's reader keeps an extensible header's mask among its values.
            if (reader.metadataValues.containsKey ("ChannelMask"))
                mask = (juce::uint32) reader.metadataValues["ChannelMask"].getLargeIntValue();
            break;
        case Kind::flac: mask = flacChannelMask; break;
        case Kind::aiff: break;
        case Kind::oggVorbis:
        case Kind::oggOpus:
        case Kind::ogg:
        case Kind::unknown: return reader.getChannelLayout();
    }
    if (mask.has_value())
        if (auto named = maskLayout (*mask, channels); named.size() == channels)
            return named;
    return channelCountLayout (channels);
}

bool PluginAudioFileContent::namesSpeakersOnly (juce::uint32 mask)
{
    return (mask & ~definedSpeakers) == 0;
}

juce::AudioChannelSet PluginAudioFileContent::maskLayout (juce::uint32 mask, int channels)
{
    // A bit past the defined speakers names no position: the mask is no layout.
    if (! namesSpeakersOnly (mask))
        return {};
    // The framework's channel types follow the mask's bits, one up.
    juce::AudioChannelSet set;
    for (int bit = 0; bit < 32; ++bit)
        if ((mask >> bit) & 1u)
            set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (bit + 1));
    return set.size() == channels ? set : juce::AudioChannelSet();
}

juce::AudioChannelSet PluginAudioFileContent::channelCountLayout (int channels)
{
    // FL FR FC LFE BL BR FLC FRC BC SL SR, bit by bit.
    static constexpr juce::uint32 masks[] = { 0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x70f, 0x63f };
    if (channels >= 1 && channels <= 8)
        return maskLayout (masks[channels], channels);
    return juce::AudioChannelSet::discreteChannels (std::max (channels, 0));
}
