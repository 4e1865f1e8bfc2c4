// Ogg inputs laid out otherwise than one stream of one file: chains whose
// links share a serial number (files written with one serial, a file joined to
// itself), audio behind a Skeleton index or Theora video, a link of headers
// alone, and pages changed by hand. Run as scripts/run.sh runs the program;
// each row is one file with its exit code and the whole of standard error,
// and a file that is read must come out as long as all its parts, each part's
// own tone where that part lies.
#include "../app/StandaloneProcess.h"

#include "OpusTestFile.h"
#include "TonePower.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ogg/ogg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace capture_ogg_links_table
{
namespace
{
constexpr double rate = 48000.0;

//==============================================================================
// Pages: a file's pages as bytes that the rows change and seal again.

struct Page
{
    std::vector<unsigned char> bytes;

    int headerLength() const { return 27 + bytes[26]; }
    unsigned char* body() { return bytes.data() + headerLength(); }
    bool startsStream() const { return (bytes[5] & 2) != 0; }
    std::uint32_t field (int at) const
    {
        return (std::uint32_t) bytes[(size_t) at] | (std::uint32_t) bytes[(size_t) at + 1] << 8
             | (std::uint32_t) bytes[(size_t) at + 2] << 16 | (std::uint32_t) bytes[(size_t) at + 3] << 24;
    }
    void setField (int at, std::uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            bytes[(size_t) (at + b)] = (unsigned char) (value >> (8 * b));
    }
    std::int64_t granule() const { return (std::int64_t) ((std::uint64_t) field (6) | (std::uint64_t) field (10) << 32); }
    std::uint32_t number() const { return field (18); }

    // The checksum over the page as it now is.
    void seal()
    {
        ogg_page page { bytes.data(), headerLength(), bytes.data() + headerLength(), (long) bytes.size() - headerLength() };
        ogg_page_checksum_set (&page);
    }
    void setSerial (std::uint32_t serial)
    {
        setField (14, serial);
        seal();
    }
};

using Pages = std::vector<Page>;

Pages pagesOf (const juce::MemoryBlock& file)
{
    Pages pages;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    char* buffer = ogg_sync_buffer (&sync, (long) file.getSize());
    std::memcpy (buffer, file.getData(), file.getSize());
    ogg_sync_wrote (&sync, (long) file.getSize());
    ogg_page page;
    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        Page copy;
        copy.bytes.assign (page.header, page.header + page.header_len);
        copy.bytes.insert (copy.bytes.end(), page.body, page.body + page.body_len);
        pages.push_back (std::move (copy));
    }
    ogg_sync_clear (&sync);
    return pages;
}

juce::MemoryBlock bytesOf (const Pages& pages)
{
    juce::MemoryBlock bytes;
    for (const auto& page : pages)
        bytes.append (page.bytes.data(), page.bytes.size());
    return bytes;
}

Pages withSerial (Pages pages, std::uint32_t serial)
{
    for (auto& page : pages)
        page.setSerial (serial);
    return pages;
}

Pages joined (std::initializer_list<Pages> links)
{
    Pages all;
    for (const auto& link : links)
        all.insert (all.end(), link.begin(), link.end());
    return all;
}

// A stream of a codec that is not audio here: its first packet alone on its
// start page, then an empty packet on the page that ends it.
std::pair<Page, Page> otherStream (std::uint32_t serial, std::vector<unsigned char> head)
{
    ogg_stream_state stream;
    ogg_stream_init (&stream, (int) serial);
    std::pair<Page, Page> pages;
    for (Page* page : { &pages.first, &pages.second })
    {
        const bool first = page == &pages.first;
        unsigned char nothing = 0;
        ogg_packet packet { first ? head.data() : &nothing, first ? (long) head.size() : 0, first ? 1 : 0, first ? 0 : 1,
                            0, first ? 0 : 1 };
        ogg_stream_packetin (&stream, &packet);
        ogg_page out;
        if (ogg_stream_flush (&stream, &out) != 0)
        {
            page->bytes.assign (out.header, out.header + out.header_len);
            page->bytes.insert (page->bytes.end(), out.body, out.body + out.body_len);
        }
    }
    ogg_stream_clear (&stream);
    return pages;
}

// A Skeleton 3.0 index's head: presentation and base times 0, no UTC.
std::vector<unsigned char> skeletonHead()
{
    std::vector<unsigned char> head (64, 0);
    std::memcpy (head.data(), "fishead", 8);
    head[8] = 3; // version 3.0
    head[20] = 0xe8, head[21] = 0x03; // presentation time 0/1000
    head[36] = 0xe8, head[37] = 0x03; // base time 0/1000
    return head;
}

// A Theora identification header of 64 x 48 pictures at 25 frames a second.
std::vector<unsigned char> theoraHead()
{
    return { 0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1, 0, 4, 0, 3, 0, 0, 64, 0, 0, 48, 0, 0,
             0, 0, 0, 25, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0 };
}

// The audio's pages with another stream put in front of it, as a muxer lays
// them out: every start page first (the other stream's before the audio's),
// the other stream's end after them.
Pages behind (const std::pair<Page, Page>& other, const Pages& audio)
{
    Pages pages { other.first, audio.front(), other.second };
    pages.insert (pages.end(), audio.begin() + 1, audio.end());
    return pages;
}

// A stream's header pages alone, the last one ending it: a link that holds
// no audio. The writers here put their headers on pages of their own, at
// granule position 0.
Pages headersOnly (const Pages& pages)
{
    Pages headers;
    for (const auto& page : pages)
        if (page.granule() == 0)
            headers.push_back (page);
    headers.back().bytes[5] |= 4;
    headers.back().seal();
    return headers;
}

//==============================================================================
// Encoded parts: stereo tones of a frequency of their own, so that each part
// can be found where it lies in the output.

struct Part
{
    double hz;
    int frames;
};

juce::AudioBuffer<float> toneOf (const Part& part)
{
    juce::AudioBuffer<float> samples (2, part.frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < part.frames; ++i)
            samples.setSample (c, i, (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * part.hz * i / rate)));
    return samples;
}

Pages vorbis (const Part& part)
{
    juce::MemoryBlock bytes;
    {
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 2, 16, {}, 5));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (toneOf (part), 0, part.frames))
            return {};
    }
    return pagesOf (bytes);
}

Pages opus (const Part& part)
{
    const juce::TemporaryFile file (".opus");
    juce::MemoryBlock bytes;
    if (! testsupport::writeOpus (file.getFile(), toneOf (part)) || ! file.getFile().loadFileAsData (bytes))
        return {};
    return pagesOf (bytes);
}

int preSkipOf (Pages& pages) { return pages.front().body()[10] | pages.front().body()[11] << 8; }

// A page in the middle of the audio that follows another page of audio.
size_t middleOfTheAudio (const Pages& pages)
{
    std::vector<size_t> afterAudio;
    for (size_t i = 1; i < pages.size(); ++i)
        if (pages[i - 1].granule() > 0)
            afterAudio.push_back (i);
    return afterAudio.empty() ? 0 : afterAudio[afterAudio.size() / 2];
}

// The frames a stream's pages up to (not including) page `end` decode to:
// the last one's granule position, less an Opus stream's pre-skip.
std::int64_t framesBefore (Pages& pages, size_t end, bool isOpus)
{
    return pages[end - 1].granule() - (isOpus ? preSkipOf (pages) : 0);
}

// How a link is made to end before its last page: that page's checksum
// broken, the pages from the middle of its audio on gone (cut where one page
// ends), or those gone but half of the first of them (cut inside a page).
enum class LostEnd
{
    brokenLastPage,
    cutAtAPageBoundary,
    cutInsideAPage
};

// Every row's file, its parts, and how the run ends.
struct Made
{
    Pages pages;
    std::vector<Part> parts; // in the output, one after another
    int exitCode = 0;
    std::string error = {};
};

const Part a { 440.0, 72000 }, b { 660.0, 48000 };

const std::string formatsRead = "(the formats read are WAV, RF64, AIFF, FLAC, Ogg Vorbis and Opus)";

// Link 1 ends before its last page and link 2 follows: refused as a page lost
// with audio after it, at the frame where link 1's whole pages end.
Made endingEarly (Pages first, Pages second, bool isOpus, LostEnd how, const char* file)
{
    const size_t end = how == LostEnd::brokenLastPage ? first.size() - 1 : middleOfTheAudio (first);
    if (end == 0)
        return {};
    const auto frame = framesBefore (first, end, isOpus);
    if (how == LostEnd::brokenLastPage)
        first.back().bytes.back() ^= 0xff; // not sealed again
    else
    {
        auto cut = first[end];
        cut.bytes.resize (cut.bytes.size() / 2);
        first.resize (end);
        if (how == LostEnd::cutInsideAPage)
            first.push_back (cut);
    }
    return Made { joined ({ first, second }), {}, 1,
                  "Capture input is damaged: link 1 of its chain of Ogg streams ends before its last page, at frame "
                      + std::to_string (frame) + ", and link 2 follows it, so it is not leveled: " + file + "\n" };
}

// Link 1 ends, its stream's end flag set, on a page in the middle of a longer
// part's audio (not its first page of audio, whose position tells where a
// stream starts), with that part's last granule position: it claims more than
// its packets hold. Link 2 follows. Its frames are those of its whole pages.
Made claimingMore (Pages (*encode) (const Part&), bool isOpus, const char* file)
{
    auto first = withSerial (encode ({ a.hz, 4 * a.frames }), 1);
    const size_t end = middleOfTheAudio (first);
    if (end == 0)
        return {};
    const auto held = framesBefore (first, end, isOpus);
    const auto claimed = framesBefore (first, first.size(), isOpus);
    const auto lastGranule = first.back().granule();
    first.resize (end);
    first.back().bytes[5] |= 4;
    first.back().setField (6, (std::uint32_t) lastGranule);
    first.back().setField (10, (std::uint32_t) (lastGranule >> 32));
    first.back().seal();
    return Made { joined ({ first, withSerial (encode (b), 2) }), { { a.hz, (int) held }, b }, 0,
                  "Capture input is cut short: " + std::string (file) + " holds " + std::to_string (held + b.frames)
                      + " of the " + std::to_string (claimed + b.frames)
                      + " frames its header declares; only those are leveled.\n" };
}

// Two links of two serial numbers, the page `broken` of the second one's
// stream with a broken checksum.
Made secondLinkBroken (Pages (*encode) (const Part&), size_t broken, bool isOpus, const char* file)
{
    auto first = withSerial (encode (a), 1), second = withSerial (encode (b), 2);
    const auto frame = framesBefore (first, first.size(), isOpus);
    second[broken].bytes.back() ^= 0xff;
    return Made { joined ({ first, second }), {}, 1,
                  "Capture input is damaged: its audio does not decode from frame " + std::to_string (frame)
                      + " on, so it is not leveled: " + file + "\n" };
}

struct OggCase
{
    const char* name;
    const char* file;
    std::function<Made()> make;
};

void PrintTo (const OggCase& c, std::ostream* os) { *os << c.name; }

const OggCase cases[] = {
    // Chains of one serial number: the libraries take them for one link.
    { "VorbisTwoFilesOfOneSerial", "two.ogg",
      [] { return Made { joined ({ withSerial (vorbis (a), 0), withSerial (vorbis (b), 0) }), { a, b } }; } },
    { "VorbisJoinedToItself", "twice.ogg", [] { const auto link = vorbis (a); return Made { joined ({ link, link }), { a, a } }; } },
    { "OpusTwoFilesOfOneSerial", "two.opus",
      [] { return Made { joined ({ withSerial (opus (a), 0), withSerial (opus (b), 0) }), { a, b } }; } },
    { "OpusJoinedToItself", "twice.opus", [] { const auto link = opus (a); return Made { joined ({ link, link }), { a, a } }; } },
    // A link of headers alone between two of audio adds nothing.
    { "VorbisChainWithALinkOfHeadersAlone", "gap.ogg",
      [] {
          return Made { joined ({ withSerial (vorbis (a), 1), headersOnly (withSerial (vorbis (b), 2)), withSerial (vorbis (b), 3) }),
                        { a, b } };
      } },
    // Audio behind streams that are not: the first page is not the audio's.
    { "VorbisBehindASkeleton", "skeleton.oga",
      [] { return Made { behind (otherStream (7, skeletonHead()), vorbis (a)), { a } }; } },
    { "OpusBehindASkeleton", "skeleton.opus",
      [] { return Made { behind (otherStream (7, skeletonHead()), opus (a)), { a } }; } },
    { "VorbisBehindTheora", "video.ogv", [] { return Made { behind (otherStream (7, theoraHead()), vorbis (a)), { a } }; } },
    { "TheoraAlone", "video-only.ogv",
      [] {
          const auto video = otherStream (7, theoraHead());
          return Made { { video.first, video.second }, {}, 1,
                        "Capture input is an Ogg file of Theora video and no Vorbis or Opus stream, a format that is not "
                        "read " + formatsRead + ": video-only.ogv\n" };
      } },
    // Bytes that are no page between whole pages, none missing: passed over.
    { "OpusWithStrayBytesBetweenItsPages", "stray.opus",
      [] {
          auto pages = opus (a);
          const size_t at = middleOfTheAudio (pages);
          if (at == 0)
              return Made {};
          const auto frame = pages[at - 1].granule() - preSkipOf (pages);
          pages.insert (pages.begin() + (long) at, Page { std::vector<unsigned char> (1024, 0x55) });
          return Made { pages, { a }, 0,
                        "Capture input has 1024 bytes that are no Ogg page between two of its pages at frame "
                            + std::to_string (frame)
                            + ": stray.opus; no page is missing there, so they are passed over.\n" };
      } },
    // Refusals, each for what the file holds.
    { "OpusPreSkipLongerThanItsStream", "preskip.opus",
      [] {
          auto pages = opus ({ 440.0, 4800 });
          pages.front().body()[10] = 0x20, pages.front().body()[11] = 0x4e; // 20000 samples
          pages.front().seal();
          return Made { pages, {}, 1, "Capture input holds no audio: preskip.opus\n" };
      } },
    { "OpusHeaderOfVersion16", "v16.opus",
      [] {
          auto pages = opus (a);
          pages.front().body()[8] = 16;
          pages.front().seal();
          return Made { pages, {}, 1,
                        "Capture input is an Opus stream of header version 16, which is not read; Opus is read in header "
                        "versions 0 to 15: v16.opus\n" };
      } },
    { "VorbisPagesNumberedWithAJump", "jump.ogg",
      [] {
          auto pages = vorbis (a);
          const size_t at = middleOfTheAudio (pages);
          if (at == 0)
              return Made {};
          for (size_t i = at; i < pages.size(); ++i)
          {
              pages[i].setField (18, pages[i].number() + 2);
              pages[i].seal();
          }
          return Made { pages, {}, 1,
                        "Capture input is damaged: its Ogg pages jump from number " + std::to_string (pages[at - 1].number())
                            + " to " + std::to_string (pages[at].number()) + " at frame "
                            + std::to_string (pages[at - 1].granule())
                            + ", and the Ogg format takes a gap in the numbers for pages lost, so it is not leveled: "
                              "jump.ogg\n" };
      } },
    // A link that ends before its last page, with another link after it: a
    // page lost with audio after it, whatever serial numbers the links carry.
    { "VorbisLinkThatLostItsLastPageBeforeAnother", "lost.ogg",
      [] { return endingEarly (withSerial (vorbis (a), 1), withSerial (vorbis (b), 2), false, LostEnd::brokenLastPage, "lost.ogg"); } },
    { "VorbisLinkOfOneSerialThatLostItsLastPage", "lost1.ogg",
      [] { return endingEarly (withSerial (vorbis (a), 0), withSerial (vorbis (b), 0), false, LostEnd::brokenLastPage, "lost1.ogg"); } },
    { "OpusLinkThatLostItsLastPageBeforeAnother", "lost.opus",
      [] { return endingEarly (withSerial (opus (a), 1), withSerial (opus (b), 2), true, LostEnd::brokenLastPage, "lost.opus"); } },
    { "OpusLinkOfOneSerialThatLostItsLastPage", "lost1.opus",
      [] { return endingEarly (withSerial (opus (a), 0), withSerial (opus (b), 0), true, LostEnd::brokenLastPage, "lost1.opus"); } },
    // A partial copy joined to another file, or a recorder that stopped and started again.
    { "VorbisLinkCutAtAPageBoundaryBeforeAnother", "cut.ogg",
      [] { return endingEarly (withSerial (vorbis (a), 1), withSerial (vorbis (b), 2), false, LostEnd::cutAtAPageBoundary, "cut.ogg"); } },
    { "VorbisLinkCutInsideAPageBeforeAnother", "cut-inside.ogg",
      [] { return endingEarly (withSerial (vorbis (a), 1), withSerial (vorbis (b), 2), false, LostEnd::cutInsideAPage, "cut-inside.ogg"); } },
    { "OpusLinkCutInsideAPageBeforeAnother", "cut.opus",
      [] { return endingEarly (withSerial (opus (a), 0), withSerial (opus (b), 0), true, LostEnd::cutInsideAPage, "cut.opus"); } },
    // A link whose last page ends its stream at a granule position past what
    // its packets hold: it is read by its packets, and the next link follows.
    { "VorbisLinkWhoseLastGranuleClaimsMore", "claims.ogg", [] { return claimingMore (vorbis, false, "claims.ogg"); } },
    { "OpusLinkWhoseLastGranuleClaimsMore", "claims.opus", [] { return claimingMore (opus, true, "claims.opus"); } },
    // Bytes after the last page that hold the capture pattern (a tag's text)
    // are no page cut off: every frame is there.
    { "VorbisWithACapturePatternAfterItsLastPage", "tagged.ogg",
      [] {
          auto pages = vorbis (a);
          std::vector<unsigned char> tag (128, ' ');
          std::memcpy (tag.data(), "TAGOggS session", 15);
          pages.push_back (Page { tag });
          return Made { pages, { a } };
      } },
    // A second link whose first or comment page is broken: the audio stops
    // decoding where link 1's ends.
    { "VorbisChainWhoseSecondStartPageIsBroken", "start.ogg",
      [] { return secondLinkBroken (vorbis, 0, false, "start.ogg"); } },
    { "OpusChainWhoseSecondCommentPageIsBroken", "comment.opus",
      [] { return secondLinkBroken (opus, 1, true, "comment.opus"); } },
};

// The power of a tone in samples [from, from + length) of a channel.
double powerAt (const juce::AudioBuffer<float>& samples, int channel, int from, int length, double hz)
{
    return capturetests::tonePower (samples, channel, from, length, hz, rate);
}

class CaptureOggLinks : public ::testing::TestWithParam<OggCase>
{
};

TEST_P (CaptureOggLinks, EveryPartIsReadOrTheFileIsRefusedForWhatItHolds)
{
    const auto& c = GetParam();
    const auto made = c.make();
    ASSERT_FALSE (made.pages.empty());

    StandaloneProcess process;
    const auto& folder = process.workingDirectory;
    const auto bytes = bytesOf (made.pages);
    ASSERT_TRUE (folder.getChildFile (c.file).replaceWithData (bytes.getData(), bytes.getSize()));

    const auto result = process.run ({ "--capture", "--novideo", std::string ("--inputPath=") + c.file, "--outputPath=out.wav" },
                                     120.0);
    ASSERT_EQ (result.exitCode, made.exitCode) << result.err;
    EXPECT_EQ (result.err, made.error);
    if (made.exitCode != 0)
    {
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        return;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("out.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    int frames = 0;
    for (const auto& part : made.parts)
        frames += part.frames;
    ASSERT_EQ (reader->lengthInSamples, frames);
    juce::AudioBuffer<float> out (2, frames);
    ASSERT_TRUE (reader->read (&out, 0, frames, 0, true, true));

    // In the middle half of each part its own tone, far above the others'.
    int start = 0;
    for (size_t k = 0; k < made.parts.size(); ++k)
    {
        const auto& part = made.parts[k];
        const int from = start + part.frames / 4, length = part.frames / 2;
        const double own = powerAt (out, 0, from, length, part.hz);
        EXPECT_GT (own, 1.0) << "part " << k + 1 << " is not there";
        for (const double other : { a.hz, b.hz })
        {
            if (other == part.hz)
                continue;
            EXPECT_GT (own, 1000.0 * powerAt (out, 0, from, length, other)) << "part " << k + 1;
        }
        start += part.frames;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CaptureOggLinks, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<OggCase>& param) { return std::string (param.param.name); });
} // namespace
} // namespace capture_ogg_links_table
