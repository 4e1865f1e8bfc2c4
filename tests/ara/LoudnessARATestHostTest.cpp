// The fake host's own behaviour, which every later ARA test relies on: how a
// host reader serves sample requests and how the host archive takes writes and
// answers reads.
#include "ARATestSupport.h"
#include "LoudnessARATest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <optional>

namespace loudness_ara_test_host_test
{
namespace
{
constexpr int rampLength = 100;

// Sample n of channel c of the ramp file (0 outside the file).
float rampAt (int channel, std::int64_t n)
{
    if (n < 0 || n >= rampLength)
        return 0.0f;
    // Counting from n + 1 makes sample 0 equal 0.01 instead of 0, so the file's first sample
    // cannot be mistaken for silence; sample 99 is 1.0. Channel 1 is negated, so swapped channels
    // are noticed.
    return (channel == 1 ? -1.0f : 1.0f) * (float) (n + 1) / (float) rampLength;
}

class FakeHostReadTest : public ::testing::Test, public LoudnessARATest
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // source.
    void SetUp() override { ASSERT_TRUE (source.open (m_formatManager, writeTemporaryWav (makeRamp (2, rampLength), 48000.0))); }

    // Ties a host reader's life to a scope: created in the constructor, destroyed in the
    // destructor. The source must outlive it.
    struct Reader
    {
        explicit Reader (LoudnessARATestAudioSource& s, bool use64 = false)
            : ref (LoudnessARATestAudioSource::createAudioReaderForSource (nullptr, s.getHostRef(),
                                                                           use64 ? ara::kARATrue : ara::kARAFalse))
        {
        }
        ~Reader() { LoudnessARATestAudioSource::destroyAudioReader (nullptr, ref); }
        ara::ARAAudioReaderHostRef ref;
    };

    // Reads count samples of both channels; the result and the samples.
    std::pair<bool, std::vector<std::vector<float>>> read (Reader& reader, std::int64_t position, int count)
    {
        // 99 lies outside the ramp's range of -1 to 1, so a sample the host left unwritten fails
        // both the ramp check and the silence check.
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) count, 99.0f));
        void* const destinations[] { out[0].data(), out[1].data() };
        const bool ok = LoudnessARATestAudioSource::readAudioSamples (nullptr, reader.ref, position, count, destinations)
                        != ara::kARAFalse;
        return { ok, out };
    }

    // Whether out holds the file from sample `served` on, both channels.
    static bool servedFrom (const std::vector<std::vector<float>>& out, std::int64_t served)
    {
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[(size_t) c].size(); ++i)
                if (out[(size_t) c][i] != rampAt (c, served + (std::int64_t) i))
                    return false;
        return true;
    }

    // A fixture member, so it outlives the readers that the test bodies create on it.
    LoudnessARATestAudioSource source;
};

TEST_F (FakeHostReadTest, ARequestJustBeforeTheLastEndIsServedFromIt)
{
    struct Case
    {
        int before; // samples before the previous read's end (at 40)
        bool fromEnd;
    };

    // A request 1 to 8 samples before the previous end is moved up to that end: with 5, the read
    // asks for 35 and gets the file from 40. With 9 it asks for 31 and gets 31, and with 0 it
    // simply continues.
    const Case cases[] { { 0, false }, { 1, true }, { 2, true }, { 5, true }, { 8, true }, { 9, false }, { 20, false } };

    for (const auto& c : cases)
    {
        // A new reader for each case, so the previous end is the one set by the next line, 30 + 10
        // = 40, and not one left by the case before.
        Reader reader (source);
        ASSERT_TRUE (read (reader, 30, 10).first);

        const std::int64_t asked = 40 - c.before;
        const auto [ok, out] = read (reader, asked, 6);
        EXPECT_TRUE (ok) << c.before;
        EXPECT_TRUE (servedFrom (out, c.fromEnd ? 40 : asked)) << c.before << " before the end";
    }
}

TEST_F (FakeHostReadTest, AFirstReadCountsTheEndAsMinusOne)
{
    struct Case
    {
        std::int64_t position;
        std::int64_t served;
    };

    // With the end taken as -1, the same window of 1 to 8 samples covers -2 to -9, all served from
    // -1. -10 is 9 before it and is served as asked: ten zeros, then 0.01 and 0.02.
    const Case cases[] { { 0, 0 }, { 5, 5 }, { -1, -1 }, { -2, -1 }, { -5, -1 }, { -9, -1 }, { -10, -10 }, { -30, -30 } };

    for (const auto& c : cases)
    {
        Reader reader (source);
        const auto [ok, out] = read (reader, c.position, 12);
        EXPECT_TRUE (ok) << c.position;
        EXPECT_TRUE (servedFrom (out, c.served)) << "first read at " << c.position;
    }
}

TEST_F (FakeHostReadTest, SilenceAroundTheFileFailuresAndDelays)
{
    struct Case
    {
        const char* what;
        std::int64_t position;
        int count;
        bool failReads;
        int delayMs;
        bool succeeds;
        std::int64_t served; // the file position of the first sample (nothing read when failing)
    };

    // The first case gives twenty zeros and then 0.01 to 0.10; the second gives 0.96 to 1.0 and
    // then fifteen zeros. The positions stay clear of -9 to -2, where a first read would be moved.
    const Case cases[] {
        { "leading silence, then the file from 0", -20, 30, false, 0, true, -20 },
        { "silence past the end", 95, 20, false, 0, true, 95 },
        { "wholly past the end", 300, 8, false, 0, true, 300 },
        { "failing reads clear and fail", 10, 8, true, 0, false, 0 },
        { "a delay changes nothing", 10, 8, false, 2, true, 10 },
    };

    for (const auto& c : cases)
    {
        // The source is shared by all cases, so both settings are written each time and none
        // carries over.
        source.failReads = c.failReads;
        source.readDelayMs = c.delayMs;
        Reader reader (source);
        const auto [ok, out] = read (reader, c.position, c.count);
        EXPECT_EQ (ok, c.succeeds) << c.what;

        if (c.succeeds)
        {
            EXPECT_TRUE (servedFrom (out, c.served)) << c.what;
        }
        else
        {
            // A failing read must still overwrite the buffers: the 99 they were filled with would
            // show up here.
            for (const auto& channel : out)
                for (float v : channel)
                    EXPECT_EQ (v, 0.0f) << c.what;
        }
    }
}

TEST_F (FakeHostReadTest, ReadersCountAndServeDoublesWhenAsked)
{
    {
        // The block ends the lives of its three readers, which is what the live count checked
        // after it relies on.
        Reader first (source);
        Reader wide (source, true);
        EXPECT_EQ (source.readerCreateCount, 2);
        EXPECT_EQ (source.liveReaderCount, 2);

        std::vector<double> left (4, 9.0), right (4, 9.0);
        void* const destinations[] { left.data(), right.data() };
        EXPECT_TRUE (LoudnessARATestAudioSource::readAudioSamples (nullptr, wide.ref, 3, 4, destinations));
        for (int i = 0; i < 4; ++i)
        {
            // The expected value is the float sample widened to double, so the host must serve
            // exactly that and not a ramp calculated in double precision.
            EXPECT_EQ (left[(size_t) i], (double) rampAt (0, 3 + i));
            EXPECT_EQ (right[(size_t) i], (double) rampAt (1, 3 + i));
        }

        // Creating the late reader and reading through the first one are the two calls counted
        // below. They are counted, not refused: the sample still arrives.
        source.accessWithdrawn = true;
        Reader late (source);
        const float* none = nullptr;
        float one = 0.0f;
        // The second channel has no destination; the read must skip it and still fill the first.
        void* const single[] { &one, (void*) none };
        LoudnessARATestAudioSource::readAudioSamples (nullptr, first.ref, 0, 1, single);
        EXPECT_EQ (source.callsWithoutAccess, 2);
        EXPECT_EQ (one, rampAt (0, 0));
    }

    EXPECT_EQ (source.liveReaderCount, 0);
    // Counts creations, so it stays at 3 after the readers are gone.
    EXPECT_EQ (source.readerCreateCount, 3);

    // A reader of no source, or of a source without a file, reads nothing.
    auto* orphan = LoudnessARATestAudioSource::createAudioReaderForSource (nullptr, nullptr, ara::kARAFalse);
    LoudnessARATestAudioSource empty;
    // Declared after its source, so it is destroyed first.
    Reader emptyReader (empty);
    float sample = 0.0f;
    void* const destinations[] { &sample };
    EXPECT_FALSE (LoudnessARATestAudioSource::readAudioSamples (nullptr, orphan, 0, 1, destinations));
    EXPECT_FALSE (LoudnessARATestAudioSource::readAudioSamples (nullptr, emptyReader.ref, 0, 1, destinations));
    EXPECT_FALSE (LoudnessARATestAudioSource::readAudioSamples (nullptr, nullptr, 0, 1, destinations));
    // Destroyed by hand, because the Reader helper takes a source and cannot hold this one.
    LoudnessARATestAudioSource::destroyAudioReader (nullptr, orphan);
}

//==============================================================================
TEST (FakeHostArchiveTest, WritesGrowFillAndOverwrite)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> before;
        size_t position;
        size_t length;
        bool nullBuffer;
        bool succeeds;
        std::vector<unsigned char> after;
        const char* error;
    };

    // For the gap case, one byte and a write of two at position 3 leave bytes 1 and 2 as zeros and
    // a size of 5. In the overflow case the sum wraps round to 1, which would look like a valid
    // end if the addition were not checked.
    const std::vector<Case> cases {
        { "empty write", {}, 0, 0, true, true, {}, "" },
        { "empty write past the end grows to its position", { 1 }, 4, 0, true, true, { 1, 0, 0, 0 }, "" },
        { "null buffer", { 1 }, 0, 3, true, false, { 1 }, "null buffer" },
        { "position overflow", { 1 }, std::numeric_limits<size_t>::max() - 1, 3, false, false, { 1 }, "position overflow" },
        { "append", { 1 }, 1, 3, false, true, { 1, 7, 7, 7 }, "" },
        { "gap filled with zeros", { 1 }, 3, 2, false, true, { 1, 0, 0, 7, 7 }, "" },
        { "overwrite keeps the size", { 1, 2, 3, 4, 5 }, 1, 2, false, true, { 1, 7, 7, 4, 5 }, "" },
    };

    for (const auto& c : cases)
    {
        LoudnessARATestArchive archive;
        archive.bytes = c.before;
        int observed = 0;
        archive.writeObserver = [&observed] (const unsigned char*, size_t) { ++observed; };

        // Filled with 7, a value that no starting content uses, so written bytes stand out from
        // kept and zero-filled ones.
        const std::vector<unsigned char> data (c.length, 7);
        const bool ok = LoudnessARATestArchive::writeBytesToArchive (nullptr, archive.getWriterRef(), c.position,
                                                                     c.length, c.nullBuffer ? nullptr : data.data())
                        != ara::kARAFalse;

        EXPECT_EQ (ok, c.succeeds) << c.what;
        EXPECT_EQ (archive.bytes, c.after) << c.what;
        EXPECT_EQ (archive.lastError, c.error) << c.what;
        // The count, position and size are recorded for refused writes too, whereas the observer
        // is called only for those that succeed.
        EXPECT_EQ (archive.writeCount, 1) << c.what;
        EXPECT_EQ (archive.lastWritePosition, c.position) << c.what;
        EXPECT_EQ (archive.lastWriteSize, c.length) << c.what;
        EXPECT_EQ (observed, ok ? 1 : 0) << c.what;
    }

    // Without an archive even an empty write is refused, though the same write to an existing
    // archive succeeds.
    EXPECT_FALSE (LoudnessARATestArchive::writeBytesToArchive (nullptr, nullptr, 0, 0, nullptr));
}

// No exception reaches the plug-in through a write: growing past what any
// archive can hold, or an observer that throws, is a refused write.
TEST (FakeHostArchiveTest, AWriteThatCannotBeStoredIsRefusedNotThrown)
{
    const unsigned char data[] { 7 };

    LoudnessARATestArchive huge;
    huge.bytes = { 1 };
    // Half the maximum plus 1 does not wrap, so the write gets past the overflow check and fails
    // only when the storage has to grow.
    EXPECT_FALSE (LoudnessARATestArchive::writeBytesToArchive (nullptr, huge.getWriterRef(),
                                                               std::numeric_limits<size_t>::max() / 2, 1, data));
    // Only the prefix is compared, because the rest is the exception's own text, which differs
    // between standard libraries.
    EXPECT_EQ (huge.lastError.rfind ("write failed: ", 0), 0u) << huge.lastError;
    EXPECT_EQ (huge.bytes, std::vector<unsigned char> { 1 });

    LoudnessARATestArchive observed;
    observed.writeObserver = [] (const unsigned char*, size_t) { throw std::runtime_error ("observer"); };
    EXPECT_FALSE (LoudnessARATestArchive::writeBytesToArchive (nullptr, observed.getWriterRef(), 0, 1, data));
    EXPECT_EQ (observed.lastError, "write failed: observer");
    // An observer that throws must leave no trace of the write in the archive.
    EXPECT_TRUE (observed.bytes.empty());
}

TEST (FakeHostArchiveTest, ReadsWithinTheArchiveOnly)
{
    LoudnessARATestArchive archive;
    archive.bytes = { 1, 2, 3, 4 };

    struct Case
    {
        const char* what;
        size_t position;
        size_t length;
        bool nullBuffer;
        bool succeeds;
    };

    // The end may be touched but not crossed: with four bytes, length 0 is fine at 4 and refused
    // at 5, and 3 + 2 = 5 runs over. In the last case the sum wraps to 1, so a plain comparison
    // with the size would let it through.
    const Case cases[] {
        { "inside", 1, 2, false, true },
        { "up to the end", 2, 2, false, true },
        { "zero length at the end", 4, 0, true, true },
        { "zero length past the end", 5, 0, true, false },
        { "running past the end", 3, 2, false, false },
        { "null buffer", 0, 1, true, false },
        { "position overflow", std::numeric_limits<size_t>::max(), 2, false, false },
    };

    for (const auto& c : cases)
    {
        unsigned char buffer[8] {};
        const bool ok = LoudnessARATestArchive::readBytesFromArchive (nullptr, archive.getReaderRef(), c.position,
                                                                      c.length, c.nullBuffer ? nullptr : buffer)
                        != ara::kARAFalse;
        EXPECT_EQ (ok, c.succeeds) << c.what;
        // A zero-length read copies nothing and was given a null buffer, so there is nothing to
        // compare.
        if (ok && c.length > 0)
        {
            EXPECT_EQ (0, std::memcmp (buffer, archive.bytes.data() + c.position, c.length)) << c.what;
        }
    }

    EXPECT_EQ (LoudnessARATestArchive::getArchiveSize (nullptr, archive.getReaderRef()), 4u);
    EXPECT_EQ (LoudnessARATestArchive::getArchiveSize (nullptr, nullptr), 0u);
    // A null reader is refused even for zero bytes, in line with the null writer above.
    EXPECT_FALSE (LoudnessARATestArchive::readBytesFromArchive (nullptr, nullptr, 0, 0, nullptr));
    EXPECT_STREQ (LoudnessARATestArchive::getDocumentArchiveID (nullptr, nullptr),
                  LoudnessARATestArchive::defaultDocumentArchiveID);

    // A copy keeps the bytes and records for a later restore.
    archive.lastError = "null buffer";
    // The error text was set by hand just before, so the copy has a record that is not empty to
    // carry over.
    const LoudnessARATestArchive copy = archive;
    EXPECT_EQ (copy.bytes, archive.bytes);
    EXPECT_EQ (copy.lastError, archive.lastError);
}
} // namespace
} // namespace loudness_ara_test_host_test
