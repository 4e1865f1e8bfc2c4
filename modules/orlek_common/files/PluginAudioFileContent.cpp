#include "files/PluginAudioFileContent.h"

#include <cstring>

namespace
{
// The size of the ID3v2 tag at the start of bytes (header, footer and all),
// 0 when there is none: ten bytes of header, of which the last four carry the
// size seven bits a byte.
juce::int64 id3v2TagSize (const unsigned char* b, int available)
{
    if (available < 10 || std::memcmp (b, "ID3", 3) != 0 || b[3] == 0xff || b[4] == 0xff)
        return 0;
    juce::int64 size = 0;
    for (int i = 6; i < 10; ++i)
    {
        if ((b[i] & 0x80) != 0)
            return 0;
        size = (size << 7) | b[i];
    }
    const bool footer = (b[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}
} // namespace

PluginAudioFileContent PluginAudioFileContent::of (juce::InputStream& in)
{
    PluginAudioFileContent content;
    const auto start = in.getPosition();

    // Enough for an Ogg page's header with its whole segment table and the
    // first bytes of its first packet.
    unsigned char b[320] = {};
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
    else if (at (0, "OggS") && got >= 27)
    {
        const int segments = b[26];
        const int packet = 27 + segments;
        content.kind = at (packet, "\x01vorbis", 7) ? Kind::oggVorbis
                     : at (packet, "OpusHead", 8)   ? Kind::oggOpus
                                                    : Kind::ogg;
    }
    else
    {
        // A FLAC stream, behind as many ID3v2 tags as a tagger put there.
        juce::int64 position = start;
        for (int tags = 0; tags < 8; ++tags)
        {
            unsigned char head[10] = {};
            if (! in.setPosition (position) || in.read (head, 10) < 4)
                break;
            if (std::memcmp (head, "fLaC", 4) == 0)
            {
                content.kind = Kind::flac;
                break;
            }
            const auto tag = id3v2TagSize (head, 10);
            if (tag == 0)
                break;
            position += tag;
        }
    }

    in.setPosition (start);
    return content;
}

PluginAudioFileContent PluginAudioFileContent::of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? of (in) : PluginAudioFileContent {};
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
