#include "ogg/OggLinks.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

namespace
{
bool startsWith (const ogg_page& page, const char* id, long length)
{
    return page.body_len >= length && std::memcmp (page.body, id, (size_t) length) == 0;
}

// What a stream's first page (which holds its identification header alone)
// says: Vorbis and Opus identify themselves in their first bytes.
OggLinks::Link audioOf (const ogg_page& page)
{
    OggLinks::Link link;
    const auto* body = page.body;
    if (startsWith (page, "\x01vorbis", 7) && page.body_len >= 16)
    {
        link.codec = OggLinks::Codec::vorbis;
        link.channels = body[11];
        link.sampleRate = (double) ((juce::uint32) body[12] | (juce::uint32) body[13] << 8
                                    | (juce::uint32) body[14] << 16 | (juce::uint32) body[15] << 24);
    }
    else if (startsWith (page, "OpusHead", 8) && page.body_len >= 19)
    {
        link.codec = OggLinks::Codec::opus;
        link.version = body[8];
        link.channels = body[9];
        link.preSkip = body[10] | body[11] << 8;
        link.sampleRate = 48000.0;
        link.mappingFamily = body[18];
    }
    link.serial = ogg_page_serialno (&page);
    return link;
}

// The name of a stream that is neither Vorbis nor Opus, by the magic its
// first packet opens with.
juce::String otherStreamName (const ogg_page& page)
{
    struct Known
    {
        const char* magic;
        long length;
        const char* name;
    };
    static const Known known[] = {
        { "\x80theora", 7, "Theora video" }, { "fishead\0", 8, "a Skeleton index" }, { "\x7f" "FLAC", 5, "FLAC audio" },
        { "Speex   ", 8, "Speex audio" },    { "\x80kate", 5, "Kate text" },         { "BBCD\0", 5, "Dirac video" },
        { "\x80" "daala", 6, "Daala video" }, { "OVP80", 5, "VP8 video" },            { "CELT    ", 8, "CELT audio" },
        { "PCM     ", 8, "PCM audio" },      { "OggMIDI\0", 8, "MIDI" },
    };
    for (const auto& k : known)
        if (startsWith (page, k.magic, k.length))
            return k.name;
    return "a stream of no codec known here";
}

// Gathers the links from the pages in the order they come, with where each starts.
struct LinkScan
{
    std::vector<OggLinks::Link> links;
    bool inHeaders = false; // within a link's group of start-of-stream pages

    // False once the first link's start pages are over and only it is wanted.
    bool take (const ogg_page& page, juce::int64 at, bool firstLinkOnly)
    {
        if (! ogg_page_bos (&page))
        {
            if (firstLinkOnly && ! links.empty())
                return false;
            inHeaders = false;
            if (! links.empty() && links.back().codec != OggLinks::Codec::other
                && ogg_page_serialno (&page) == links.back().serial)
                links.back().lastGranule = std::max (links.back().lastGranule, (juce::int64) ogg_page_granulepos (&page));
            return true;
        }

        // The first pages of a link start its streams (several where audio is
        // multiplexed with others); a link's audio is its first Vorbis or Opus one.
        if (! inHeaders)
        {
            if (! links.empty())
                links.back().end = at;
            links.emplace_back();
            links.back().start = at;
        }
        inHeaders = true;

        auto& link = links.back();
        if (auto audio = audioOf (page); audio.codec != OggLinks::Codec::other && link.codec == OggLinks::Codec::other)
        {
            audio.start = link.start;
            audio.otherStreams = link.otherStreams;
            link = audio;
        }
        else
        {
            link.otherStreams.addIfNotAlreadyThere (otherStreamName (page));
        }
        return true;
    }
};

std::vector<OggLinks::Link> scanLinks (juce::InputStream& in, bool firstLinkOnly)
{
    const auto start = in.getPosition();
    LinkScan scan;

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    ogg_page page;
    juce::int64 at = 0; // the bytes the sync has been through
    for (bool more = true; more;)
    {
        constexpr int chunk = 1 << 16;
        char* buffer = ogg_sync_buffer (&sync, chunk);
        const int got = in.read (buffer, chunk);
        if (got <= 0)
            break;
        ogg_sync_wrote (&sync, got);
        for (long r; more && (r = ogg_sync_pageseek (&sync, &page)) != 0;)
        {
            if (r < 0)
            {
                at -= r; // bytes that are no page
                continue;
            }
            more = scan.take (page, at, firstLinkOnly);
            at += r;
        }
    }
    ogg_sync_clear (&sync);
    if (! scan.links.empty())
        scan.links.back().end = at;

    in.setPosition (start);
    return scan.links;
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

bool OggLinks::Link::holdsAudio() const
{
    return lastGranule > (codec == Codec::opus ? (juce::int64) preSkip : 0);
}

juce::String OggLinks::Link::contentWithoutAudio() const
{
    juce::String names;
    for (int i = 0; i < otherStreams.size(); ++i)
        names << (i == 0 ? "" : i + 1 == otherStreams.size() ? " and " : ", ") << otherStreams[i];
    return "an Ogg file of " + (names.isEmpty() ? juce::String ("no stream") : names) + " and no Vorbis or Opus stream";
}

OggLinks OggLinks::of (juce::InputStream& in)
{
    return OggLinks { scanLinks (in, false) };
}

OggLinks OggLinks::of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? of (in) : OggLinks {};
}

OggLinks::Link OggLinks::firstLinkOf (juce::InputStream& in)
{
    auto links = scanLinks (in, true);
    return links.empty() ? Link {} : links.front();
}

juce::String OggLinks::refusal() const
{
    if (links.empty() || links.front().codec == Codec::other)
        return {};

    // Each link is named by its number in a chain.
    const auto name = [this] (size_t i)
    { return links.size() > 1 ? "link " + juce::String ((int) i + 1) + " of a chain of Ogg streams, " : juce::String(); };

    for (size_t i = 0; i < links.size(); ++i)
    {
        const auto& link = links[i];
        if (link.codec != Codec::opus)
            continue;
        // The version's high four bits name the header's layout: a decoder of
        // this one reads versions 0 to 15, any other is laid out otherwise.
        if (link.version > 15)
            return name (i) + "an Opus stream of header version " + juce::String (link.version)
                 + ", which is not read; Opus is read in header versions 0 to 15";
        if (link.mappingFamily > 1)
            return name (i) + "an Opus stream of " + juce::String (link.channels)
                 + (link.mappingFamily == 255 ? " discrete channels (channel mapping family 255)"
                                              : " channels in channel mapping family " + juce::String (link.mappingFamily))
                 + ", which is not read; Opus is read in mono, stereo and the surround layouts (mapping families 0 and 1)";
    }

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
