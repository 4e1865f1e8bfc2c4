// The ARA self-tests' fixtures against their edge cases: the clip document's
// length rule, render length and join point on generated fixtures, the parity
// set-up's look-ahead budget and copied ranges, the render comparisons, and
// the archive header reader and byte patcher.
#include "SelfTestSupport.h"

#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "engine/Loudness.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace loudness_ara_test_fixtures_test
{
using namespace selftest;

namespace
{
// The text of the failed check a call ends with; none when it returns.
std::optional<std::string> failureOf (const std::function<void()>& call)
{
    // Only std::runtime_error is turned into text; any other exception leaves this helper and
    // GoogleTest reports it as a failure of the running test. A call that returns gives an empty
    // optional, which compares unequal to every string, an empty string included.
    try
    {
        call();
    }
    catch (const std::runtime_error& failure)
    {
        return std::string (failure.what());
    }
    return std::nullopt;
}

// The fixed seed makes this repeatable: two calls with the same shape return equal samples, from
// -0.5 up to but not including 0.5. One random sequence fills the channels in turn, so channel 0
// of a longer buffer begins like that of a shorter one, while channel 1 depends on the length.
juce::AudioBuffer<float> noise (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// The plug-in edition, working in a folder whose "test/" holds a stereo
// fixture of the length a case asks for.
class ARAFixturesTest : public ::testing::Test
{
protected:
    // The old working directory is read before the switch, so that TearDown can return to it. The
    // switch makes a relative fixture path resolve inside the temporary folder. GoogleTest
    // constructs the members first, so test already exists when the edition changes.
    void SetUp() override
    {
        PluginEdition::set (PluginEdition::plugin);
        previousFolder = juce::File::getCurrentWorkingDirectory();
        folder.get().setAsCurrentWorkingDirectory();
    }

    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that folder's destructor runs. The edition goes to application outright, not to a
    // remembered value.
    void TearDown() override
    {
        previousFolder.setAsCurrentWorkingDirectory();
        PluginEdition::set (PluginEdition::application);
    }

    // Has to run before openARAClipDocument, which fails without the file. The path has a
    // directory part, so the parent is created before the file is written.
    void writeStereoFixture (int samples)
    {
        const auto file = folder.get().getChildFile (LoudnessARATest::stereoFixturePath);
        file.getParentDirectory().createDirectory();
        LoudnessARATest::writeARATestWavFile (file, noise (2, samples), 44100.0, juce::AudioChannelSet::stereo());
    }

    // Declared before test and so destroyed after it: the folder outlives whatever test still
    // holds.
    TempFolder folder;
    juce::File previousFolder;
    LoudnessARATest test;
};
} // namespace

// More than twelve blocks are needed; the render covers whole blocks.
TEST_F (ARAFixturesTest, AClipOpensOnMoreThanTwelveBlocksAndRendersWholeBlocks)
{
    struct Case
    {
        int samples;
        const char* failure; // null: opens
        // Compared only for a case that opens; the 0 of the failing case is a filler, because the
        // loop continues before reading it.
        int renderLength;
    };
    // With blocks of 1024, twelve blocks are 12288 samples, and the strict comparison turns
    // exactly that length away. One sample more opens and needs a thirteenth block, so it renders
    // 13 * 1024 = 13312 samples. A clip of exactly 13312 is already whole and gains no further
    // block.
    for (const auto& c : { Case { 12288, "clip.sampleCount > blockSize * 12", 0 }, Case { 12289, nullptr, 13312 },
                           Case { 13312, nullptr, 13312 } })
    {
        writeStereoFixture (c.samples);
        // A new document for each length, so no state from a failed open reaches the next case.
        LoudnessARATest::ARAClipDocument clip ("Fixture", "fixture");
        const auto failure = failureOf ([&] { test.openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false); });

        if (c.failure != nullptr)
        {
            // The text has to match character for character, so rewording the check in
            // LoudnessARATest means changing the string in the table as well. A clean open fails
            // here too, as an empty optional equals no string.
            EXPECT_EQ (failure, std::string (c.failure)) << c.samples;
            continue;
        }
        EXPECT_EQ (failure, std::nullopt) << c.samples;
        EXPECT_EQ (clip.renderLength, c.renderLength) << c.samples;
        // Holds the order of the targets: index 1 has to be the playback region's.
        EXPECT_EQ (clip.targets[1], clip.playbackRegionTarget);
    }
}

TEST_F (ARAFixturesTest, AMissingFixtureFailsTheOpen)
{
    // No fixture is written first, so the open finds no file in the temporary folder and stops at
    // its "opened" check.
    LoudnessARATest::ARAClipDocument clip ("Fixture", "fixture");
    EXPECT_EQ (failureOf ([&] { test.openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false); }),
               std::string ("opened"));
}

// An odd length halves downwards.
TEST_F (ARAFixturesTest, AJoinedClipStartsAtTheLowerHalf)
{
    // 44101 / 2 is 22050 in whole numbers. The joined clip starts there and is 22050 samples long,
    // so its range ends at 44100, exclusive, and the odd last sample stays outside it.
    writeStereoFixture (44101);
    LoudnessARATest::ARAClipDocument clip ("Fixture", "fixture");
    test.openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false);

    LoudnessARATestDocument::HostToken token;
    auto* joined = LoudnessARATest::joinARAClip (clip, clip.document.audioModificationRef, token);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE (joined, nullptr);
    EXPECT_EQ (joined->getSourceSampleRange (clip.sampleRate), juce::Range<std::int64_t> (22050, 44100));
}

TEST (ARAParityFixturesTest, TheLookaheadBudgetIsFiftyMillisecondsOfWholeSamples)
{
    // 0.05 s gives 48000 * 0.05 = 2400 and 44100 * 0.05 = 2205 samples. Both are whole numbers
    // that a float holds exactly, so the comparison needs no tolerance.
    for (const auto& [rate, samples] : { std::pair { 48000.0, 2400.0f }, std::pair { 44100.0, 2205.0f } })
    {
        Loudness engine;
        LoudnessARATest::configureARAParityState (engine, TIMING_MODE_DEEP, 1024, rate);
        EXPECT_EQ (engine.floatValues[FloatParam::lookaheadBudget], samples) << rate;
        EXPECT_EQ (engine.intValues[IntParam::lookaheadBudgetUnits], 0);
    }
}

// Copied ranges are in order with no negative interval; a range the source
// leaves disabled leaves the destination's alone.
TEST (ARAParityFixturesTest, CopiedRangesAreOrderedAndKeepNoNegativeInterval)
{
    Loudness source;
    Loudness destination;
    // The bounds are given high before low and the interval is -1, so the copy must swap them to
    // -5 and 5 and raise the interval to 0. The boolean range below is reversed in the same way.
    source.setFloatLimit (FloatParam::ratioCompress, 5.0f, -5.0f, -1.0f);
    source.setBoolLimit (BoolParam::channelLink, true, false);
    destination.setFloatLimit (FloatParam::lookaheadBudget, 1.0f, 2.0f, 0.5f);
    // A copy, not a reference: a reference would show the value after the sync and compare it with
    // itself.
    const auto before = destination.getFloatLimit (FloatParam::lookaheadBudget);

    // The destination comes first and the source second.
    LoudnessARATest::syncARAParamRanges (&destination, &source);

    const auto& copied = destination.getFloatLimit (FloatParam::ratioCompress);
    EXPECT_TRUE (copied.enabled);
    EXPECT_EQ (copied.min, -5.0f);
    EXPECT_EQ (copied.max, 5.0f);
    EXPECT_EQ (copied.interval, 0.0f);
    const auto& flag = destination.getBoolLimit (BoolParam::channelLink);
    EXPECT_TRUE (flag.enabled && ! flag.low && flag.high);
    // The last check means something only while the source has no range for this parameter; with
    // one enabled, overwriting the destination's would be correct.
    ASSERT_FALSE (source.getFloatLimit (FloatParam::lookaheadBudget).enabled);
    EXPECT_EQ (destination.getFloatLimit (FloatParam::lookaheadBudget).max, before.max);
}

TEST (ARACompareFixturesTest, TheMatchTextWritesBothDeltasAsAStreamDoes)
{
    // Nine samples of 10000 off by 0.0004: an RMS of 0.03 of it.
    juce::AudioBuffer<float> reference (1, 10000);
    // JUCE leaves the samples of a newly sized buffer uninitialised, so the silence has to be
    // written.
    reference.clear();
    auto render = reference;
    for (int i = 0; i < 9; ++i)
        render.setSample (0, i * 1000, 0.0004f);

    // The squares sum to 9 * 0.0004^2 = 1.44e-6; over 10000 samples the mean is 1.44e-10 and its
    // root 1.2e-5. The stream's default format prints that as 1.2e-05, but the peak as 0.0004.
    const auto delta = LoudnessARATest::measureRenderDelta (render, 0, reference, 10000);
    EXPECT_EQ (LoudnessARATest::describeRenderMatch ("clip", delta), "clip: peakDelta=0.0004/0.01, rmsDelta=1.2e-05/0.0025");
    EXPECT_EQ (failureOf ([&] { LoudnessARATest::expectRenderMatches (render, 0, reference, 10000, "clip"); }), std::nullopt);
}

TEST (ARACompareFixturesTest, APeakOrAnRmsBeyondItsToleranceFails)
{
    const auto reference = noise (2, 4096);

    // Each render crosses one tolerance alone. The spike's 0.011 is over the peak limit of 0.01,
    // but spread over 4096 samples its RMS is below 0.0002. The offset's 0.003 stays under the
    // peak limit, while its RMS, also 0.003, is over 0.0025.
    auto spike = reference;
    spike.setSample (1, 100, spike.getSample (1, 100) + 0.011f);
    auto offset = reference;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            offset.setSample (c, i, offset.getSample (c, i) + 0.003f);

    struct Case
    {
        const juce::AudioBuffer<float>* render;
        bool peakWithin;
        bool rmsWithin;
    };
    for (const auto& c : { Case { &spike, false, true }, Case { &offset, true, false } })
    {
        const auto delta = LoudnessARATest::measureRenderDelta (*c.render, 0, reference, 4096);
        EXPECT_EQ (delta.peak <= LoudnessARATest::matchPeakTolerance, c.peakWithin);
        EXPECT_EQ (delta.rms <= LoudnessARATest::matchRmsTolerance, c.rmsWithin);
        // The failure text is the same description a caller can build from the delta, so it shows
        // both values whichever one was too large.
        EXPECT_EQ (failureOf ([&] { LoudnessARATest::expectRenderMatches (*c.render, 0, reference, 4096, "clip"); }),
                   LoudnessARATest::describeRenderMatch ("clip", delta));
    }

    // Identical renders always differ by at least nothing.
    EXPECT_EQ (failureOf ([&] { LoudnessARATest::expectRenderDiffers (reference, 0, reference, 4096, "same", 0.0f); }),
               std::nullopt);
}

// A render holding a sample that is not a number, or the same in the
// reference, fails every comparison once: it neither matches nor differs, it
// neither sounds nor is silent, and the collected failure list names it.
TEST (ARACompareFixturesTest, ANonFiniteSampleFailsEveryComparison)
{
    const auto reference = noise (2, 4096);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* what;
        bool inReference;
        float value;
        int channel, sample;
    };
    // The infinities sit on the last and the first sample, so a scan that misses either end of the
    // range is caught.
    const Case cases[] {
        { "a NaN in the render", false, nan, 1, 100 },
        { "an infinity in the render", false, inf, 0, 4095 },
        { "a negative infinity in the render", false, -inf, 0, 0 },
        { "a NaN in the reference", true, nan, 0, 7 },
    };

    for (const auto& c : cases)
    {
        auto render = reference;
        auto expected = reference;
        (c.inReference ? expected : render).setSample (c.channel, c.sample, c.value);

        const auto delta = LoudnessARATest::measureRenderDelta (render, 0, expected, 4096);
        EXPECT_EQ (delta.nonFinite, 1) << c.what;
        EXPECT_FALSE (delta.matches()) << c.what;
        // Every comparison with NaN is false, so a NaN peak passes. The 0 left by skipping the bad
        // sample, or an infinite peak, would make one side true.
        EXPECT_FALSE (delta.peak <= 1.0e-5f || delta.peak > 0.01f) << c.what;
        EXPECT_NE (failureOf ([&] { LoudnessARATest::expectRenderMatches (render, 0, expected, 4096, "clip"); }),
                   std::nullopt)
            << c.what;
        EXPECT_NE (failureOf ([&] { LoudnessARATest::expectRenderDiffers (render, 0, expected, 4096, "clip", 0.01f); }),
                   std::nullopt)
            << c.what;
        EXPECT_NE (failureOf ([&] { LoudnessARATest::expectTrackSharesSum (render, expected, 4096, "started"); }),
                   std::nullopt)
            << c.what;

        // This helper reports into the stream instead of throwing, so the text is checked rather
        // than a caught failure.
        std::ostringstream failures;
        LoudnessARATest::appendRenderMismatch (failures, render, expected, 4096, "clip");
        EXPECT_FALSE (failures.str().empty()) << c.what;

        // peakOf looks at one buffer only, and in the remaining case the render itself is finite.
        if (! c.inReference)
        {
            const float peak = LoudnessARATest::peakOf (render, 4096);
            EXPECT_FALSE (peak > 0.001f || peak == 0.0f) << c.what;
            EXPECT_TRUE (std::isnan (LoudnessARATest::peakOf (render, c.sample, 1))) << c.what;
            EXPECT_FALSE (std::isnan (LoudnessARATest::peakOf (render, c.sample + 1, 4096))) << c.what;
            // Both argument orders matter: a plain std::max (0.5f, NaN) returns 0.5 and would lose
            // the NaN, while the reverse order keeps it.
            EXPECT_TRUE (std::isnan (LoudnessARATest::louderPeak (0.5f, peak))) << c.what;
            EXPECT_TRUE (std::isnan (LoudnessARATest::louderPeak (peak, 0.5f))) << c.what;
        }
    }

    EXPECT_EQ (LoudnessARATest::louderPeak (0.25f, 0.5f), 0.5f);
    // An infinity comes back as NaN, since as a plain infinity it would pass a check that
    // something sounds.
    EXPECT_TRUE (std::isnan (LoudnessARATest::louderPeak (0.25f, inf)));
    EXPECT_EQ (LoudnessARATest::describeRenderMatch ("clip", LoudnessARATest::measureRenderDelta (reference, 0, reference, 4096)),
               "clip: peakDelta=0/0.01, rmsDelta=0/0.0025");
}

// A render too short or with too few channels fails with both shapes named.
TEST (ARACompareFixturesTest, ARenderShorterThanTheComparisonFailsWithBothShapes)
{
    const auto reference = noise (2, 2048);
    // 3071 samples read from 1024 leave 2047, one fewer than the 2048 compared. The mono render is
    // long enough, so only its channel count can fail it.
    const auto shortRender = noise (2, 2047 + 1024);
    const auto monoRender = noise (1, 4096);

    const auto expected = std::string ("clip: render 2x3071 from 1024 against reference 2x2048 over 2048 samples");
    EXPECT_EQ (failureOf ([&] { LoudnessARATest::expectRenderMatches (shortRender, 1024, reference, 2048, "clip"); }),
               expected);
    // A wrong shape must not count as a difference, so the opposite check fails with the same kind
    // of text.
    EXPECT_EQ (failureOf ([&] { LoudnessARATest::expectRenderDiffers (monoRender, 0, reference, 2048, "clip", 0.1f); }),
               std::string ("clip: render 1x4096 from 0 against reference 2x2048 over 2048 samples"));
}

TEST (ARACompareFixturesTest, LittleEndianWritesStayInsideTheData)
{
    const auto text = std::string ("byteCount > 0 && offset + static_cast<size_t>(byteCount) <= dataSize");
    unsigned char bytes[8] {};

    // Two bytes of 0x0102 go in at offset 4, the low byte 0x02 first.
    LoudnessARATest::writeARALittleEndian (bytes, sizeof (bytes), 4, 0x0102, 2);
    EXPECT_EQ (bytes[4], 0x02);
    EXPECT_EQ (bytes[5], 0x01);

    // Ending past the data, or at an offset whose sum with the count wraps around.
    for (const auto offset : { size_t { 5 }, std::numeric_limits<size_t>::max() - 1 })
    {
        // Offset 5 plus 4 bytes ends at 9, past the 8 available. The value has all its bits set,
        // so even one stray byte would show against the zeros.
        unsigned char untouched[8] {};
        EXPECT_EQ (failureOf ([&] { LoudnessARATest::writeARALittleEndian (untouched, sizeof (untouched), offset, ~0ull, 4); }),
                   text);
        for (const auto byte : untouched)
            EXPECT_EQ (byte, 0);
    }
}

TEST (ARACompareFixturesTest, AShortOrNewerArchiveHeaderFails)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        const char* failure;
    };
    // The valid header is 16 bytes: four of magic, then the version and two counts as
    // little-endian 32-bit integers. Magic, version and counts are checked in that order, and the
    // text names the first that fails: 15 bytes cut the second count short, while 3 bytes do not
    // even hold the magic.
    const Case cases[] {
        { { 'L', 'A', 'R', 'A', 1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 }, nullptr },
        { { 'L', 'A', 'R', 'A', 1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0 },
          "archiveReader.readInt(recordCounts.first) && archiveReader.readInt(recordCounts.second)" },
        { { 'L', 'A', 'R', 'A', 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 },
          "archiveReader.readVersion(version) && version == LoudnessARAArchiveFormat::version" },
        { { 'L', 'A', 'R' }, "archiveReader.readMagic(magic) && magic == LoudnessARAArchiveFormat::magic" },
    };

    for (const auto& c : cases)
    {
        // With false the stream reads the vector's memory without copying it, so the bytes must
        // outlive the stream; the table does.
        juce::MemoryInputStream stream (c.bytes.data(), c.bytes.size(), false);
        LoudnessARAArchiveReader reader (stream);
        std::pair<int, int> counts;
        const auto failure = failureOf ([&] { counts = LoudnessARATest::readARAArchiveHeader (reader); });
        if (c.failure == nullptr)
        {
            EXPECT_EQ (failure, std::nullopt);
            EXPECT_EQ (counts, std::make_pair (3, 4));
        }
        else
        {
            EXPECT_EQ (failure, std::string (c.failure)) << c.bytes.size();
        }
    }
}
} // namespace loudness_ara_test_fixtures_test
