/*
 * Tests a running sum over a sliding window, kept per channel in a ring of values with a window
 * sum, a total, a count and a warm-up counter. While the warm-up lasts, values dropped from the
 * ring are not subtracted, because a reset or a longer window left them outside the sum or the
 * window unfilled. Scripts give exact results for each edge case, and a random stream is held
 * against a simple model. The batch and joint paths are then compared with the plain ones, where
 * even the rounding must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/RunningSum.h"

namespace running_sum_test
{
namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

// One scripted operation on channel 0: add a value, reset keeping n, resize to n, or clear.
struct Op
{
    enum Kind { add, reset, resize, clear } kind;
    // Holds a sample or a whole number alike; run() casts it back for reset and resize, and clear
    // ignores it.
    double arg = 0;
};

Op add (double v) { return { Op::add, v }; }
Op resetKeeping (int n) { return { Op::reset, (double) n }; }
Op resizeTo (int n) { return { Op::resize, (double) n }; }

struct Script
{
    const char* name;
    unsigned long window;
    std::vector<Op> ops;
    // State expected after the last operation. The total and the count take no notice of values
    // leaving the window: 1 to 5 through a window of 4 give a window sum of 14, a total of 15 and
    // a count of 5. Infinite values are counted but not summed.
    double windowSum, total, count;
    // How many more values must arrive before the window is full and a dropped value is subtracted
    // again.
    int warmUp;
    // The stored values from oldest to newest, including those that a reset left out of the sum.
    std::vector<double> ring;
};

void run (RunningSum& sum, const std::vector<Op>& ops)
{
    for (const auto& op : ops)
    {
        switch (op.kind)
        {
            case Op::add:    sum.addSample (op.arg, 0); break;
            case Op::reset:  sum.reset ((int) op.arg); break;
            case Op::resize: sum.resize ((unsigned long) op.arg); break;
            case Op::clear:  sum.clear(); break;
        }
    }
}

const std::vector<Op> oneToFive { add (1), add (2), add (3), add (4), add (5) };

std::vector<Op> concat (std::vector<Op> a, const std::vector<Op>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (RunningSum, ScriptedWindows)
{
    // After 1 to 5, a reset keeping 2 leaves 4 + 5 = 9 with a warm-up of 2, though the ring still
    // holds 2, 3, 4, 5. Adding 6 and 7 pushes out the 2 and 3 without subtracting them, giving 22.
    // Adding 8 then subtracts the 4, giving 26. A reset asked to keep 10 with two values stored
    // sets the count to 10 but bases the warm-up on the two.
    const Script scripts[] = {
        { "window wraps", 4, oneToFive, 14, 15, 5, 0, { 2, 3, 4, 5 } },
        { "+inf enters no sum and leaves none", 2, { add (inf), add (1), add (2) }, 3, 3, 3, 0, { 1, 2 } },
        { "-inf likewise", 2, { add (1), add (-inf) }, 1, 1, 2, 0, { 1, -inf } },
        { "reset keeps the newest values", 4, concat (oneToFive, { resetKeeping (2) }), 9, 9, 2, 2, { 2, 3, 4, 5 } },
        { "no subtraction while warming up", 4, concat (oneToFive, { resetKeeping (2), add (6), add (7) }), 22, 22, 4, 0, { 4, 5, 6, 7 } },
        { "subtraction resumes after warm-up", 4, concat (oneToFive, { resetKeeping (2), add (6), add (7), add (8) }), 26, 30, 5, 0, { 5, 6, 7, 8 } },
        { "reset keeping 0", 4, concat (oneToFive, { resetKeeping (0) }), 0, 0, 0, 4, { 2, 3, 4, 5 } },
        { "reset keeping 0 then a window of ones", 4, concat (oneToFive, { resetKeeping (0), add (1), add (1), add (1), add (1), add (1) }), 4, 5, 5, 0, { 1, 1, 1, 1 } },
        { "reset keeping more than stored", 4, { add (1), add (2), resetKeeping (10) }, 3, 3, 10, 2, { 1, 2 } },
        { "negative keep acts as 0", 4, concat (oneToFive, { resetKeeping (-3) }), 0, 0, 0, 4, { 2, 3, 4, 5 } },
        { "shrink drops the oldest", 4, concat (oneToFive, { resizeTo (2) }), 9, 15, 5, 0, { 4, 5 } },
        { "grow keeps values and warms up", 4, concat (oneToFive, { resizeTo (2), resizeTo (4) }), 9, 15, 5, 2, { 4, 5 } },
        { "grown window refills before subtracting", 4, concat (oneToFive, { resizeTo (2), resizeTo (4), add (6), add (7), add (8) }), 26, 36, 8, 0, { 5, 6, 7, 8 } },
        // Values still in the ring but outside the sum after a reset must not be subtracted when dropped.
        { "shrink while warming up", 4, concat (oneToFive, { resetKeeping (1), resizeTo (2) }), 5, 5, 1, 1, { 4, 5 } },
        { "shrink while warming up, refilled", 4, concat (oneToFive, { resetKeeping (1), resizeTo (2), add (6), add (7) }), 13, 18, 3, 0, { 6, 7 } },
        { "clear", 4, concat (oneToFive, { { Op::clear } }), 0, 0, 0, 4, {} },
        { "window 0 acts as 1", 0, { add (3), add (4) }, 4, 7, 2, 0, { 4 } },
    };

    for (const auto& s : scripts)
    {
        SCOPED_TRACE (s.name);
        RunningSum sum;
        sum.initialize (s.window, 2);
        run (sum, s.ops);

        const auto& c = sum.channels[0];
        // Exact comparison holds because the finite inputs are small whole numbers, which doubles
        // add and subtract without rounding.
        EXPECT_EQ (c.windowSum, s.windowSum);
        EXPECT_EQ (c.total, s.total);
        EXPECT_EQ (c.count, s.count);
        EXPECT_EQ (c.warmUp, s.warmUp);
        EXPECT_EQ (std::vector<double> (c.values.begin(), c.values.end()), s.ring);

        // Channels are independent.
        EXPECT_EQ (sum.channels[1].windowSum, 0.0);
    }
}

TEST (RunningSum, InitializeReplacesChannels)
{
    RunningSum sum;
    sum.initialize (8, 3);
    // Puts a value into the last of three channels, before the second call changes both the window
    // and the number of channels.
    sum.addSample (5, 2);
    sum.initialize (16, 2);

    ASSERT_EQ (sum.channels.size(), 2u);
    EXPECT_EQ (sum.windowLength, 16u);

    for (const auto& c : sum.channels)
    {
        EXPECT_TRUE (c.values.empty());
        EXPECT_EQ (c.values.capacity(), 16u);
        // An empty channel still has its whole window to fill, so the warm-up starts at the window
        // length.
        EXPECT_EQ (c.warmUp, 16);
        EXPECT_EQ (c.windowSum, 0.0);
    }
}

// Random operations against a direct model: the window sum covers the finite
// values from max(n - window, start), where start marks what a reset or a
// resize left in the sum; the ring only ever holds values a window covered.
TEST (RunningSum, MatchesBruteForceOnRandomStream)
{
    std::mt19937 rng (1234);
    std::uniform_int_distribution<int> valueDist (-100, 100), opDist (0, 199), windowDist (1, 40), keepDist (0, 50);

    constexpr int channels = 3;
    RunningSum sum;
    std::uint64_t window = 16;
    sum.initialize (window, channels);

    struct Model
    {
        std::vector<double> values;
        // Indices into values, which is never trimmed: the window sum starts no earlier than
        // start, the total starts at totalStart, and ringSize says how many values a reset could
        // still keep.
        std::size_t start = 0, totalStart = 0, ringSize = 0;
        // Chosen so that countBase plus the number of values gives the expected count; it goes
        // negative when a reset keeps fewer than were added.
        double countBase = 0;
    };
    std::vector<Model> model (channels);

    auto finiteSum = [] (const std::vector<double>& v, std::size_t from)
    {
        double s = 0;
        for (auto i = from; i < v.size(); ++i)
            if (std::isfinite (v[i]))
                s += v[i];
        return s;
    };

    for (int step = 0; step < 20000; ++step)
    {
        const int op = opDist (rng);

        if (op == 0)
        {
            const int keep = keepDist (rng);
            sum.reset (keep);

            for (auto& m : model)
            {
                const auto n = m.values.size();
                // A reset can keep no more than the ring holds. With 30 values, 16 in the ring and
                // keep 50, the sums restart at index 14.
                m.start = n - std::min<std::size_t> (m.ringSize, (std::size_t) keep);
                m.totalStart = m.start;
                // The count follows the requested number, not the values found: keep 50 after 30
                // values gives a base of 20, so the count reads 50 now and 51 after the next
                // sample.
                m.countBase = keep - (double) n;
            }
        }
        else if (op == 1)
        {
            const auto newWindow = (std::uint64_t) windowDist (rng);
            sum.resize (newWindow);

            for (auto& m : model)
            {
                // Measured with the old window, before it is replaced below: what had already left
                // the sum must not return when the window grows.
                if (m.values.size() > window)
                    m.start = std::max<std::size_t> (m.start, m.values.size() - window);
                // A shrink discards stored values, and a later reset can no longer keep them;
                // growing leaves the number as it is.
                m.ringSize = std::min<std::size_t> (m.ringSize, newWindow);
            }

            window = newWindow;
        }
        else if (op == 2)
        {
            // Touching the free slots changes nothing the sums read, then or later.
            sum.prefault();
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                const int r = valueDist (rng);
                const double v = r == 100 ? inf : r == -100 ? -inf : (double) r;
                sum.addSample (v, (unsigned long) c);
                auto& m = model[(std::size_t) c];
                m.values.push_back (v);
                m.ringSize = std::min<std::size_t> (m.ringSize + 1, window);
            }
        }

        for (int c = 0; c < channels; ++c)
        {
            const auto& m = model[(std::size_t) c];
            const auto n = m.values.size();
            // Whichever limit is later wins: the window's own reach, or what a reset or resize
            // left out. The check on n avoids an unsigned wrap while the window is not yet full.
            const auto from = std::max<std::size_t> (m.start, n > window ? n - window : 0);
            const auto& ch = sum.channels[(std::size_t) c];

            ASSERT_EQ (ch.windowSum, finiteSum (m.values, from)) << "step " << step << " channel " << c;
            ASSERT_EQ (ch.total, finiteSum (m.values, m.totalStart)) << "step " << step;
            ASSERT_EQ (ch.count, m.countBase + (double) n) << "step " << step;
        }
    }
}

// Chains advanced together take exactly the additions each would take alone,
// through ring wraps, warm-up, infinite values and a burst, whatever their windows.
TEST (RunningSum, JointChainsMatchSeparateChainsBitForBit)
{
    std::mt19937 rng (5);
    std::normal_distribution<double> sample (0.0, 0.4);
    constexpr std::size_t channels = 2, frames = 3000;
    std::vector<double> values (frames * channels);
    for (auto& v : values)
        v = sample (rng);
    // Frames are interleaved, so this is frame 1234 of channel 0; channel 1 stays finite there.
    values[1234 * channels] = inf; // its square enters no sum
    for (std::size_t i = 1500 * channels; i < 1600 * channels; ++i)
        values[i] *= 1e7; // a burst, which the sums leave by summing their windows afresh

    // Taken in pairs of first and later length: one sum goes from 7 to 64, the other from 480 to
    // 1000. Reserving the second length up front makes the ring larger than the window in the
    // first part of the run.
    const unsigned long windows[] = { 7, 64, 480, 1000 };
    RunningSum joint[2], separate[2];
    for (int s = 0; s < 2; ++s)
    {
        joint[s].initialize (windows[s * 2], channels);
        separate[s].initialize (windows[s * 2], channels);
        joint[s].reserve (windows[s * 2 + 1]);
        separate[s].reserve (windows[s * 2 + 1]);
    }

    for (std::size_t pos = 0, step = 0; pos < frames; ++step)
    {
        // Block lengths vary from 1 to 90, beginning 1, 38, 75, 22, and the last one is cut to end
        // at the final frame.
        const std::size_t count = std::min<std::size_t> (frames - pos, 1 + step * 37 % 90);
        const double* block = values.data() + pos * channels;
        // Four chains, two sums with two channels each. A chain names its sum, its channel and its
        // first sample, and the stride of channels steps over the other channel's samples.
        RunningSum::addSquaresJointly ({ RunningSum::SquaresChain { &joint[0], 0, block }, { &joint[1], 0, block },
                                         { &joint[0], 1, block + 1 }, { &joint[1], 1, block + 1 } },
                                       channels, count);
        for (auto& sum : separate)
            for (unsigned long c = 0; c < channels; ++c)
                sum.addSquares (block + c, channels, count, c);
        pos += count;

        // By the end of step 20, 951 frames are in. The longer sum then needs 520 more to fill its
        // 1000, so the infinite value at frame 1234 falls into its warm-up and the burst from
        // frame 1500 comes after it.
        if (step == 20) // longer windows half way: the chains warm up again
            for (int s = 0; s < 2; ++s)
            {
                joint[s].resize (windows[s * 2 + 1]);
                separate[s].resize (windows[s * 2 + 1]);
            }

        for (int s = 0; s < 2; ++s)
            for (std::size_t c = 0; c < channels; ++c)
            {
                const auto& j = joint[s].channels[c];
                const auto& e = separate[s].channels[c];
                ASSERT_EQ (j.windowSum, e.windowSum) << "step " << step;
                ASSERT_EQ (j.total, e.total) << "step " << step;
                ASSERT_EQ (j.count, e.count) << "step " << step;
                ASSERT_EQ (std::vector<double> (j.values.begin(), j.values.end()),
                           std::vector<double> (e.values.begin(), e.values.end()));
            }
    }
}

namespace
{
// Comparing bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal. The memcpy reads
// the bits without breaking the aliasing rules.
std::uint64_t bitsOf (double v)
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace

// A run of values added at once takes exactly the additions the values would
// take one by one: same sums bit for bit, same ring, through warm-up, ring
// wraps (windows below and at the capacity), infinite values and resets
// between runs.
TEST (RunningSum, BatchAddsMatchOneByOneBitForBit)
{
    struct Case
    {
        const char* name;
        unsigned long window, capacity;
        int longestRun, resetEvery; // resetEvery 0: never
    };
    // The window sets how many values are summed and the capacity how many the ring has room for.
    // Runs of up to 120 against a ring of 37 make one call overwrite the same slots several times.
    const Case cases[] = {
        { "window of one", 1, 1, 9, 0 },
        { "window at capacity, short runs", 37, 37, 5, 0 },
        { "window at capacity, runs past the ring", 37, 37, 120, 0 },
        { "window below capacity", 50, 173, 90, 0 },
        { "resets between runs", 64, 64, 40, 7 },
        { "resets with a wide ring", 100, 300, 250, 3 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        std::mt19937 rng (tc.window * 31 + (unsigned long) tc.longestRun);
        std::normal_distribution<float> sample (-23.0f, 8.0f);
        // Magnitudes far apart, so that any other order of additions rounds differently.
        std::uniform_int_distribution<int> runDist (1, tc.longestRun), infDist (0, 40), keepDist (0, 130), scaleDist (-40, 40);

        RunningSum batch, single;
        for (auto* sum : { &batch, &single })
        {
            sum->initialize (tc.window, 2);
            // Comes after initialize, which sets the ring's room to the window length; where the
            // two numbers are equal the window fills the ring exactly.
            sum->reserve (tc.capacity);
        }

        std::vector<float> run;
        for (int step = 0; step < 200; ++step)
        {
            const unsigned long channel = (unsigned long) step % 2;
            run.resize ((std::size_t) runDist (rng));
            for (auto& v : run)
            {
                const int r = infDist (rng);
                // Each infinity turns up about once in 41 values. The rest are scaled by powers of
                // two from 2^-40 to 2^40, which stay finite in a float.
                v = r == 0 ? std::numeric_limits<float>::infinity() : r == 1 ? -std::numeric_limits<float>::infinity() : std::ldexp (sample (rng), scaleDist (rng));
            }

            batch.addSamples (run.data(), run.size(), channel);
            for (const float v : run)
                single.addSample (v, channel);

            if (tc.resetEvery > 0 && step % tc.resetEvery == tc.resetEvery - 1)
            {
                // One draw serves both sums, since two draws would let them diverge. It can exceed
                // the window and the stored values, so resets that ask for too much are covered as
                // well.
                const int keep = keepDist (rng);
                batch.reset (keep);
                single.reset (keep);
            }

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto& b = batch.channels[c];
                const auto& s = single.channels[c];
                ASSERT_EQ (bitsOf (b.windowSum), bitsOf (s.windowSum)) << "step " << step;
                ASSERT_EQ (bitsOf (b.total), bitsOf (s.total)) << "step " << step;
                ASSERT_EQ (bitsOf (b.count), bitsOf (s.count)) << "step " << step;
                ASSERT_EQ (b.warmUp, s.warmUp) << "step " << step;
                ASSERT_EQ (b.values.size(), s.values.size()) << "step " << step;
                // The sizes were asserted equal just above, so reading the second ring along the
                // first stays within bounds. Infinite values remain in the rings and must match in
                // sign too.
                ASSERT_TRUE (std::equal (b.values.begin(), b.values.end(), s.values.begin(),
                                         [] (double x, double y) { return bitsOf (x) == bitsOf (y); }))
                    << "step " << step;
            }
        }
    }
}
} // namespace running_sum_test
