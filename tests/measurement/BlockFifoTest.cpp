/*
 * Checks how the FIFO queues samples per channel together with a list of timed segments that says
 * where those samples came from. The tests append runs with addSamples, or segments alone with
 * addTimeSegment, consume them with popBlock, and then read the public channel fields as well as
 * the accessors. Position -1 stands for samples without a time, and a null source queues zeros,
 * which lets the timing tests work without audio. Consumed samples and segments stay in front of
 * readIndex and segmentIndex until they make up half of their list, so the tests pin both the
 * visible queue and the moment of compaction.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "measurement/BlockFifo.h"

namespace block_fifo_test
{
namespace
{
// Mirrors the position and length of one queued segment, so expected lists can be written as plain
// braces. A position of -1 means the run has no known time.
struct Run
{
    long long position;
    int length;
};

struct SegmentCase
{
    const char* name;
    std::vector<Run> appends;
    // Each entry is one popBlock call on channel 0, made in this order.
    std::vector<int> pops;
    std::vector<Run> later;    // appended after the pops
    std::vector<Run> expected; // unconsumed segments afterwards
};

// Starts at segmentIndex rather than 0, because fully consumed segments may still sit at the front
// of the list until it is compacted.
std::vector<Run> unconsumed (const BlockFifo<float>& fifo, int channel)
{
    const auto& c = fifo.channels[(std::size_t) channel];
    std::vector<Run> runs;
    for (auto i = c.segmentIndex; i < c.segments.size(); ++i)
        runs.push_back ({ c.segments[i].position, c.segments[i].length });
    return runs;
}

// Lets EXPECT_EQ compare whole vectors of runs. It has to live in the namespace of Run, where
// argument-dependent lookup finds it from inside the standard library and GoogleTest.
bool operator== (const Run& a, const Run& b) { return a.position == b.position && a.length == b.length; }

std::ostream& operator<< (std::ostream& os, const Run& r) { return os << "{" << r.position << ", " << r.length << "}"; }

// With the default start each value equals its index, so the value at the read position tells how
// many samples have been consumed.
std::vector<float> ramp (int n, float start = 0)
{
    std::vector<float> v ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        v[(std::size_t) i] = start + (float) i;
    return v;
}
} // namespace

TEST (BlockFifo, TimeSegmentsMergeAndSplit)
{
    // Two runs merge when the second begins where the first ends: 1000 + 512 = 1512. Pops move a
    // position by the samples taken. In the gap case, 768 uses up the first 512 and 256 of the
    // second run, leaving 2000 + 256 = 2256 with 256 samples. In the spanning case, 250 takes 100
    // + 100 + 50 and leaves { 950, 50 }.
    const SegmentCase cases[] = {
        { "contiguous runs merge", { { 1000, 512 }, { 1512, 512 } }, {}, {}, { { 1000, 1024 } } },
        { "pop advances the position", { { 1000, 512 }, { 1512, 512 } }, { 512 }, {}, { { 1512, 512 } } },
        { "popping everything empties the list", { { 1000, 512 }, { 1512, 512 } }, { 512, 512 }, {}, {} },
        { "runs without position merge", { { -1, 256 }, { -1, 256 } }, { 100 }, {}, { { -1, 412 } } },
        { "unpositioned never merges with positioned", { { -1, 256 }, { 0, 256 } }, {}, {}, { { -1, 256 }, { 0, 256 } } },
        { "positioned never merges with unpositioned", { { 0, 256 }, { -1, 256 } }, {}, {}, { { 0, 256 }, { -1, 256 } } },
        { "a gap starts a new segment", { { 1000, 512 }, { 2000, 512 } }, { 768 }, {}, { { 2256, 256 } } },
        { "a pop spans several segments", { { 0, 100 }, { 500, 100 }, { 900, 100 } }, { 250 }, {}, { { 950, 50 } } },
        { "popping more than queued", { { 0, 600 } }, { 1000 }, {}, {} },
        { "a partly consumed run still merges", { { 0, 600 } }, { 100 }, { { 600, 50 } }, { { 100, 550 } } },
        { "after everything is consumed a run starts afresh", { { 0, 100 } }, { 100 }, { { 7000, 10 } }, { { 7000, 10 } } },
        // A run of no samples must not sit at the front reporting a stale position.
        { "empty runs are ignored", { { 100, 0 }, { 5000, 10 } }, {}, {}, { { 5000, 10 } } },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        BlockFifo<float> fifo;
        // The second channel gets no samples, so the last check of the loop can show that work on
        // channel 0 leaves it alone.
        fifo.initialize (2, 512, 4096);

        for (const auto& r : tc.appends)
            fifo.addSamples (0, nullptr, r.position, r.length, 1.0f);
        for (int n : tc.pops)
            fifo.popBlock (0, n);
        for (const auto& r : tc.later)
            fifo.addSamples (0, nullptr, r.position, r.length, 1.0f);

        const auto runs = unconsumed (fifo, 0);
        EXPECT_EQ (runs, tc.expected);

        // The segment lengths have to add up to the queued sample count after any mix of appends
        // and pops, including a pop of 1000 from a queue of 600, which must stop at zero.
        std::int64_t total = 0;
        for (const auto& r : runs)
            total += r.length;
        EXPECT_EQ (fifo.available (0), total) << "segments cover exactly the queued samples";
        EXPECT_EQ (fifo.nextSegmentPosition (0), runs.empty() ? -1 : runs.front().position);

        // Once everything is consumed, the list is cleared and its index goes back to 0, so no
        // used-up segment remains for a later run to merge with.
        if (runs.empty())
        {
            EXPECT_TRUE (fifo.channels[0].segments.empty());
            EXPECT_EQ (fifo.channels[0].segmentIndex, 0u);
        }

        EXPECT_TRUE (fifo.channels[1].segments.empty()) << "channels are independent";
    }
}

TEST (BlockFifo, SegmentListCompactsOnceHalfIsConsumed)
{
    BlockFifo<float> fifo;
    fifo.initialize (1, 100, 0);

    // The gaps between the positions keep the four runs of 100 samples as four separate segments.
    for (long long p : { 0, 1000, 2000, 3000 })
        fifo.addSamples (0, nullptr, p, 100, 1.0f);

    const auto& c = fifo.channels[0];
    // A count of 0 takes one block, here 100 samples, which is exactly one segment. One consumed
    // segment out of four is less than half, so the list keeps its size.
    fifo.popBlock (0, 0);
    EXPECT_EQ (c.segmentIndex, 1u);
    EXPECT_EQ (c.segments.size(), 4u);

    // Now two of four segments are consumed. That reaches half, so both are erased and the index
    // restarts at 0, with position 2000 at the front.
    fifo.popBlock (0, 0);
    EXPECT_EQ (c.segmentIndex, 0u);
    ASSERT_EQ (c.segments.size(), 2u);
    EXPECT_EQ (c.segments[0].position, 2000);
    EXPECT_EQ (fifo.nextSegmentPosition (0), 2000);
}

TEST (BlockFifo, SamplesCompactOnceHalfIsConsumed)
{
    BlockFifo<float> fifo;
    fifo.initialize (1, 512, 2048);
    const auto input = ramp (2048);
    fifo.addSamples (0, input.data(), 0, 2048, 1.0f);
    const auto reserved = fifo.channels[0].samples.capacity();

    struct Expect { std::uint64_t readIndex; std::size_t stored; float next; };
    // Popping 512 of 2048 only moves the read index. The second pop brings it to 1024, half of
    // what is stored, so 1024 samples remain and reading restarts at 0. The third pop reaches half
    // of 1024 and the fourth consumes the last 512.
    const Expect afterPop[] = { { 512, 2048, 512 }, { 0, 1024, 1024 }, { 0, 512, 1536 }, { 0, 0, 0 } };

    const auto& c = fifo.channels[0];

    for (const auto& e : afterPop)
    {
        fifo.popBlock (0, 512);
        EXPECT_EQ (c.readIndex, e.readIndex);
        EXPECT_EQ (c.samples.size(), e.stored);
        // After the last pop nothing is stored, so there is no sample to read through the pointer.
        if (e.stored > 0)
        {
            EXPECT_EQ (*fifo.readPointer (0), e.next);
        }
    }

    EXPECT_EQ (c.samples.capacity(), reserved) << "compaction reuses the storage";
}

// A FIFO that never holds more than the capacity it was initialised with (a
// delay of 768 samples and host blocks of 256, as the engine sizes its main
// FIFO) keeps its storage however long it runs: compaction lets the consumed
// front grow to what is held, and initialize made room for that too.
TEST (BlockFifo, AppendsWithinTheCapacityNeverReallocate)
{
    constexpr int delay = 768;
    constexpr int hostBlock = 256;
    BlockFifo<float> fifo;
    fifo.initialize (1, 64, delay + hostBlock);
    // The address of the storage is kept because a reallocation would normally move it, while a
    // capacity check alone would not show a replaced buffer.
    const float* const storage = fifo.channels[0].samples.data();

    for (int call = 0; call < 1000; ++call)
    {
        fifo.addSamples (0, nullptr, -1, hostBlock, 1.0f);
        // The queue fills to 768 in three calls. From the fourth on it reaches 1024, and four pops
        // of 64 bring it back to 768, so the consumed front keeps growing and being compacted.
        while (fifo.available (0) > delay)
            fifo.popBlock (0, 64);
        ASSERT_EQ (fifo.channels[0].samples.data(), storage) << call;
    }
}

TEST (BlockFifo, PopCountZeroMeansOneBlock)
{
    BlockFifo<float> fifo;
    fifo.initialize (1, 256, 0);
    fifo.addSamples (0, nullptr, 10000, 1000, 1.0f);

    // One block of 256 leaves 1000 - 256 = 744 samples, and the position advances by the same 256.
    fifo.popBlock (0, 0);
    EXPECT_EQ (fifo.available (0), 744);
    EXPECT_EQ (fifo.nextSegmentPosition (0), 10256);

    // With no block size a count of 0 takes nothing.
    fifo.initialize (1, 0, 0);
    fifo.addSamples (0, nullptr, 10000, 100, 1.0f);
    fifo.popBlock (0, 0);
    EXPECT_EQ (fifo.available (0), 100);
    EXPECT_EQ (fifo.nextSegmentPosition (0), 10000);
    EXPECT_EQ (fifo.channels[0].segments.size(), 1u);
}

TEST (BlockFifo, InitializeSizesAndResets)
{
    BlockFifo<float> fifo;
    // A requested capacity of 0 still reserves room for one block of 512 samples.
    fifo.initialize (2, 512, 0);
    ASSERT_EQ (fifo.channels.size(), 2u);
    EXPECT_EQ (fifo.blockSize, 512);

    for (const auto& c : fifo.channels)
    {
        EXPECT_GE (c.samples.capacity(), 512u);
        EXPECT_GE (c.segments.capacity(), 16u);
        EXPECT_EQ (c.nextPosition, -1);
    }

    // Leaves channel 1 with queued samples, a partly consumed segment and a changed nextPosition,
    // so the next initialize has something to reset in each of them.
    fifo.addSamples (1, nullptr, 0, 300, 1.0f);
    fifo.popBlock (1, 100);
    fifo.channels[1].nextPosition = 100;

    fifo.initialize (3, 128, 1024);
    ASSERT_EQ (fifo.channels.size(), 3u);

    for (const auto& c : fifo.channels)
    {
        EXPECT_TRUE (c.samples.empty());
        EXPECT_EQ (c.readIndex, 0u);
        EXPECT_TRUE (c.segments.empty());
        EXPECT_EQ (c.segmentIndex, 0u);
        EXPECT_EQ (c.nextPosition, -1);
        EXPECT_GE (c.samples.capacity(), 1024u);
    }

    // A smaller channel count must drop the surplus channels, not just reset them.
    fifo.initialize (1, 128, 0);
    EXPECT_EQ (fifo.channels.size(), 1u);

    // With neither a block size nor a capacity there is nothing to reserve.
    BlockFifo<float> unsized;
    unsized.initialize (1, 0, 0);
    EXPECT_EQ (unsized.channels[0].samples.capacity(), 0u);
}

TEST (BlockFifo, MergedSegmentNeverOverflowsItsLength)
{
    BlockFifo<float> fifo;
    fifo.initialize (1, 512, 0);

    // Segments only: the counts are far beyond any real queue of samples.
    const int big = std::numeric_limits<std::int32_t>::max() - 10;
    // The two segments are contiguous and would normally merge, but big is 2147483637, and adding
    // 100 would pass the 32-bit limit of 2147483647. They must stay separate, each with its own
    // length.
    fifo.addTimeSegment (0, 0, big);
    fifo.addTimeSegment (0, big, 100);

    const auto& segments = fifo.channels[0].segments;
    ASSERT_EQ (segments.size(), 2u);
    EXPECT_EQ (segments[0].length, big);
    EXPECT_EQ (segments[1].position, big);
    EXPECT_EQ (segments[1].length, 100);
}

// Runs the same test for both sample types, since the FIFO is a template and the gain arithmetic
// depends on the type.
template <typename T>
class BlockFifoAppend : public ::testing::Test {};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (BlockFifoAppend, SampleTypes);

TYPED_TEST (BlockFifoAppend, NullAndGain)
{
    using T = TypeParam;
    // Most of these values have no exact binary form, so a detour through the other precision
    // would change the result and fail the exact comparison.
    const std::vector<T> input { T (0.1), T (-0.7), T (1.0 / 3.0), T (12345.678) };
    const int n = (int) input.size();

    struct GainCase { const T* source; float gain; };
    const GainCase cases[] = { { nullptr, 1.0f }, { input.data(), 1.0f }, { input.data(), 0.5f }, { input.data(), 0.3f }, { nullptr, 0.3f } };

    BlockFifo<T> fifo;
    // The reservation is far below the 20 samples appended below, so the earlier cases also have
    // to survive the growth of the storage.
    fifo.initialize (1, n, 2);

    for (const auto& gc : cases)
        fifo.addSamples (0, gc.source, -1, n, gc.gain);

    const auto& samples = fifo.channels[0].samples;
    ASSERT_EQ (samples.size(), (std::size_t) (n * 5));
    EXPECT_GE (samples.capacity(), samples.size());

    for (std::size_t k = 0; k < std::size (cases); ++k)
    {
        for (int i = 0; i < n; ++i)
        {
            // Gain is applied in the sample type's own arithmetic.
            const auto& gc = cases[k];
            // The gain is a float widened to T. For double, 0.3f is therefore not the same number
            // as 0.3, and the expected value needs the same cast to match exactly.
            const T expected = gc.source == nullptr ? T (0) : gc.gain == 1.0f ? input[(std::size_t) i] : input[(std::size_t) i] * (T) gc.gain;
            // The cases lie one after another in the queue, n samples each: sample 1 of case 3 is
            // at 3 * 4 + 1 = 13.
            EXPECT_EQ (samples[k * (std::size_t) n + (std::size_t) i], expected) << "case " << k << " sample " << i;
        }
    }

    EXPECT_EQ (fifo.channels[0].segments.size(), 1u) << "unpositioned appends form one run";
    EXPECT_EQ (fifo.available (0), n * 5);
}

TEST (BlockFifo, OutgrowingTheReservationDoublesIt)
{
    BlockFifo<float> fifo;
    fifo.initialize (1, 0, 100);
    const auto input = ramp (150, 1.0f);
    fifo.addSamples (0, input.data(), 0, 150, 1.0f);

    // Growing to just what is needed would give 150. Doubling the reserved 100 gives 200, and a
    // larger capacity is accepted too.
    EXPECT_GE (fifo.channels[0].samples.capacity(), 200u);
    const auto& held = fifo.channels[0].samples;
    EXPECT_EQ (std::vector<float> (held.begin(), held.end()), input);
}

// Audio enters the engine here: NaN and infinite samples, and samples the
// gain makes infinite, are queued as silence; every other sample as it was.
TEST (BlockFifo, NonFiniteSamplesAreQueuedAsSilence)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The largest float is finite, so it must pass at unity gain and become silence only when the
    // gain pushes it over the range.
    const std::vector<float> input { 0.5f, nan, -inf, 0.25f, inf, std::numeric_limits<float>::max(), -0.75f };

    struct Case
    {
        float gain;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { 1.0f, { 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, std::numeric_limits<float>::max(), -0.75f } },
        { 4.0f, { 2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3.0f } }, // the largest float times 4 is infinite
    };

    for (const auto& c : cases)
    {
        BlockFifo<float> fifo;
        fifo.initialize (1, 4, 16);
        fifo.addSamples (0, input.data(), 0, (int) input.size(), c.gain);
        EXPECT_EQ (std::vector<float> (fifo.channels[0].samples.begin(), fifo.channels[0].samples.end()), c.expected) << c.gain;

        BlockFifo<double> doubles;
        doubles.initialize (1, 4, 16);
        const std::vector<double> wide (input.begin(), input.end());
        // Only samples 1 to 3 are checked here. The largest float times 4 still fits a double, so
        // the float table does not apply to sample 5.
        doubles.addSamples (0, wide.data(), 0, (int) wide.size(), c.gain);
        EXPECT_EQ (doubles.channels[0].samples[1], 0.0) << c.gain;
        EXPECT_EQ (doubles.channels[0].samples[2], 0.0) << c.gain;
        EXPECT_EQ (doubles.channels[0].samples[3], 0.25 * c.gain) << c.gain;
    }
}
} // namespace block_fifo_test
