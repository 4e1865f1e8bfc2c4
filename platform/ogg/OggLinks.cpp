#include "ogg/OggLinks.h"

#include <ogg/ogg.h>

#include <cstring>

namespace
{
// What a stream's first page (which holds its identification header alone)
// says: Vorbis and Opus identify themselves in their first bytes.
OggLinks::Link linkOf (const ogg_page& page)
{
    OggLinks::Link link;
    const auto* body = page.body;
    const long size = page.body_len;
    if (size >= 16 && std::memcmp (body, "\x01vorbis", 7) == 0)
    {
        link.codec = OggLinks::Codec::vorbis;
        link.channels = body[11];
        link.sampleRate = (double) ((juce::uint32) body[12] | (juce::uint32) body[13] << 8
                                    | (juce::uint32) body[14] << 16 | (juce::uint32) body[15] << 24);
    }
    else if (size >= 19 && std::memcmp (body, "OpusHead", 8) == 0)
    {
        link.codec = OggLinks::Codec::opus;
        link.channels = body[9];
        link.sampleRate = 48000.0;
        link.mappingFamily = body[18];
    }
    return link;
}

juce::String codecName (OggLinks::Codec codec)
{
    switch (codec)
    {
        case OggLinks::Codec::vorbis: return "Vorbis";
        case OggLinks::Codec::opus: return "Opus";
        case OggLinks::Codec::other: break;
    }
    return "neither Vorbis nor Opus";
}

juce::String channelsAt (const OggLinks::Link& link)
{
    return juce::String (link.channels) + (link.channels == 1 ? " channel at " : " channels at ")
         + juce::String ((juce::int64) link.sampleRate) + " Hz";
}
} // namespace

OggLinks OggLinks::of (juce::InputStream& in)
{
    OggLinks result;
    const auto start = in.getPosition();

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    ogg_page page;
    // The first pages of a link start its streams (several where audio is
    // multiplexed with others); a link's audio is its first Vorbis or Opus one.
    bool inHeaders = false;
    for (;;)
    {
        constexpr int chunk = 1 << 16;
        char* buffer = ogg_sync_buffer (&sync, chunk);
        const int got = in.read (buffer, chunk);
        if (got <= 0)
            break;
        ogg_sync_wrote (&sync, got);
        for (int r; (r = ogg_sync_pageout (&sync, &page)) != 0;)
        {
            if (r < 0)
                continue;
            if (! ogg_page_bos (&page))
            {
                inHeaders = false;
                continue;
            }
            const auto link = linkOf (page);
            if (! inHeaders)
                result.links.push_back (link);
            else if (result.links.back().codec == Codec::other)
                result.links.back() = link;
            inHeaders = true;
        }
    }
    ogg_sync_clear (&sync);

    in.setPosition (start);
    return result;
}

OggLinks OggLinks::of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? of (in) : OggLinks {};
}

juce::String OggLinks::refusal() const
{
    if (links.empty() || links.front().codec == Codec::other)
        return {};

    // Each link is named by its number in a chain.
    const auto name = [this] (size_t i)
    { return links.size() > 1 ? "link " + juce::String ((int) i + 1) + " of a chain of Ogg streams, " : juce::String(); };

    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].codec == Codec::opus && links[i].mappingFamily > 1)
            return name (i) + "an Opus stream of " + juce::String (links[i].channels)
                 + (links[i].mappingFamily == 255 ? " discrete channels (channel mapping family 255)"
                                                  : " channels in channel mapping family " + juce::String (links[i].mappingFamily))
                 + ", which is not read; Opus is read in mono, stereo and the surround layouts (mapping families 0 and 1)";

    const auto& first = links.front();
    for (size_t i = 1; i < links.size(); ++i)
    {
        const auto& link = links[i];
        if (link.codec != first.codec)
            return "a chain of Ogg streams of more than one codec: link 1 is " + codecName (first.codec) + ", link "
                 + juce::String ((int) i + 1) + " is " + codecName (link.codec)
                 + "; a chain is read only when all its links are of one codec";
        if (link.channels != first.channels || link.sampleRate != first.sampleRate)
            return "a chain of Ogg streams whose links differ: link 1 has " + channelsAt (first) + ", link "
                 + juce::String ((int) i + 1) + " has " + channelsAt (link)
                 + "; a chain is read only when all its links have the same channels and rate";
    }
    return {};
}
