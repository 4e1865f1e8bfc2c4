/*
 * Tests the sliding-window maximum and minimum, which keep a queue of candidate values per channel
 * beside a sample count and an all-time extremum. Values enter one by one or in runs, and
 * resizing, clearing or initializing again changes what the window can still see. Small scripted
 * streams pin down the edge cases. Two random streams then compare the results with a direct scan
 * and the batch path with the single-value path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCount.h"
#include "dsp/RunningExtremum.h"

namespace running_extremum_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

struct WindowCase
{
    const char* name;
    unsigned long window;
    std::vector<float> input;
    std::vector<float> expectedMax; // after each input
};

// Takes its argument by value, so the caller's input stays as it was and both signs are at hand in
// the test.
std::vector<float> negated (std::vector<float> v)
{
    for (auto& x : v)
        x = -x;
    return v;
}
} // namespace

// The minimum of a stream is the negated maximum of the negated stream, so each
// case checks both instances.
TEST (RunningExtremum, WindowedMaximumAndMinimum)
{
    // In the first case the 5 has index 1 and a window of 3 covers indices 2 to 4 once the fourth
    // value is in, so the maximum falls to 3 there and not earlier.
    const WindowCase cases[] = {
        { "old maximum leaves the window", 3, { 5, 1, 2, 3 }, { 5, 5, 5, 3 } },
        { "rising values", 2, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { "falling values", 2, { 4, 3, 2, 1 }, { 4, 4, 3, 2 } },
        { "window of one", 1, { 3, 7, 1 }, { 3, 7, 1 } },
        { "-inf is an ordinary value", 2, { 3, -inf, -inf }, { 3, 3, -inf } },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        RunningMaximum maximum;
        RunningMinimum minimum;
        maximum.initialize (tc.window, 1);
        minimum.initialize (tc.window, 1);

        const auto minInput = negated (tc.input);

        for (std::size_t i = 0; i < tc.input.size(); ++i)
        {
            maximum.addSample (tc.input[i], 0);
            minimum.addSample (minInput[i], 0);
            // The second argument is what an empty channel returns. 99 occurs in no input, so a
            // queue that wrongly ran empty would show, also in the case where -inf is the true
            // maximum.
            EXPECT_EQ (maximum.getExtremum (0, 99.0f), tc.expectedMax[i]) << "after " << i;
            EXPECT_EQ (minimum.getExtremum (0, 99.0f), -tc.expectedMax[i]) << "after " << i;
        }

        // The all-time extremum ignores the window: in the first case it stays 5 after the 5 has
        // left.
        EXPECT_EQ (maximum.channels[0].allTime, *std::max_element (tc.input.begin(), tc.input.end()));
        EXPECT_EQ (minimum.channels[0].allTime, *std::min_element (minInput.begin(), minInput.end()));
        EXPECT_EQ (maximum.channels[0].sampleCount, (std::int64_t) tc.input.size());
    }
}

TEST (RunningExtremum, EqualValueReplacesOlderOne)
{
    RunningMaximum maximum;
    maximum.initialize (3, 1);

    for (int i = 0; i < 3; ++i)
        maximum.addSample (2, 0);

    // Of equal values the newest is kept, as it stays in the window longest. Indices count from 1,
    // so the third 2 has index 3, and one entry stands for all three.
    const auto& q = maximum.channels[0].queue;
    ASSERT_EQ (q.size(), 1u);
    EXPECT_EQ (q.front().value, 2.0f);
    EXPECT_EQ (q.front().index, 3);
}

TEST (RunningExtremum, EmptyAndClearedChannels)
{
    RunningMaximum maximum;
    RunningMinimum minimum;
    maximum.initialize (4, 2);
    minimum.initialize (4, 2);

    // With nothing added the fallback comes back, while the all-time values start at the infinity
    // that any finite sample replaces: -inf for the maximum, inf for the minimum.
    EXPECT_EQ (maximum.getExtremum (0, -inf), -inf);
    EXPECT_EQ (maximum.channels[0].allTime, -inf);
    EXPECT_EQ (minimum.channels[1].allTime, inf);
    // A window of 4 can need at most four candidates, so the queue's room equals the window
    // length.
    EXPECT_EQ (maximum.channels[1].queue.capacity(), 4u);

    maximum.addSample (3, 1);
    minimum.addSample (3, 1);
    EXPECT_EQ (maximum.getExtremum (0, -inf), -inf) << "channels are independent";

    maximum.clear();
    minimum.clear();
    EXPECT_TRUE (maximum.channels[1].queue.empty());
    EXPECT_EQ (maximum.channels[1].sampleCount, 0);
    EXPECT_EQ (maximum.channels[1].allTime, -inf);
    EXPECT_EQ (minimum.channels[1].allTime, inf);
}

TEST (RunningExtremum, ShrinkExpiresAndGrowPreserves)
{
    RunningMaximum maximum;
    maximum.initialize (4, 1);

    for (float v : { 9.0f, 1.0f, 8.0f, 2.0f })
        maximum.addSample (v, 0);

    maximum.resize (2); // window now covers 8, 2
    EXPECT_EQ (maximum.windowLength, 2u);
    EXPECT_EQ (maximum.getExtremum (0, -inf), 8.0f);
    EXPECT_EQ (maximum.channels[0].queue.capacity(), 2u);

    // Growing brings nothing back: the window of five would reach the 9 again, but it was dropped
    // by the shrink, so 8 stays the maximum and the queue still holds 8 and 2.
    maximum.resize (5);
    EXPECT_EQ (maximum.getExtremum (0, -inf), 8.0f);
    EXPECT_EQ (maximum.channels[0].queue.size(), 2u);

    // The 8 (third value) stays until the window of five has moved past it; then the 2 is the largest left.
    for (int i = 0; i < 3; ++i)
        maximum.addSample (1, 0);
    // Seven values are in, so the window covers indices 3 to 7 and the 8 at index 3 is its oldest
    // value. The next sample moves it to 4 to 8, which begins with the 2.
    EXPECT_EQ (maximum.getExtremum (0, -inf), 8.0f);

    maximum.addSample (1, 0);
    EXPECT_EQ (maximum.getExtremum (0, -inf), 2.0f);
    // Neither the resizes nor the expiry touch the all-time maximum, so the 9 is still remembered
    // here.
    EXPECT_EQ (maximum.channels[0].allTime, 9.0f);
}

// A reset of the limiter's window after the block path shortened it in place
// (keeping its queue) empties it without allocating, and the window is the
// reset's; one that needs more room than the queues have builds them anew.
TEST (RunningExtremum, InitializingWithinTheQueuesRoomEmptiesWithoutAllocating)
{
    struct Case
    {
        const char* name;
        unsigned long firstWindow, shortened, window;
        bool allocates;
    };

    const Case cases[] {
        { "the same window again", 6, 6, 6, false },
        { "back to the window after a shortening", 6, 2, 6, false },
        { "a shorter window", 6, 6, 3, false },
        { "a longer window", 6, 6, 9, true },
    };

    for (const auto& tc : cases)
    {
        RunningMaximum maximum;
        maximum.initialize (tc.firstWindow, 2);
        // Fills the second channel, so that the checks after the next initialize show it emptied a
        // channel in use.
        for (float v : { 5.0f, 9.0f, 1.0f })
            maximum.addSample (v, 1);
        // Writes the field directly instead of calling resize(), which would also cut the queue's
        // room down to the new length.
        maximum.windowLength = tc.shortened; // as the limiter does between resets

        long allocations = 0;
        {
            testsupport::AllocationCount counter;
            maximum.initialize (tc.window, 2);
            // Read inside the scope, straight after initialize, so that no allocation made by the
            // expectations below enters the count.
            allocations = counter.count();
        }
        EXPECT_EQ (allocations > 0, tc.allocates) << tc.name;

        EXPECT_EQ (maximum.windowLength, tc.window) << tc.name;
        ASSERT_EQ (maximum.channels.size(), 2u) << tc.name;
        EXPECT_EQ (maximum.channels[1].sampleCount, 0) << tc.name;
        EXPECT_EQ (maximum.channels[1].allTime, -inf) << tc.name;
        EXPECT_EQ (maximum.getExtremum (1, -inf), -inf) << tc.name;

        // A window of exactly tc.window values.
        maximum.addSample (100.0f, 0);
        for (unsigned long i = 1; i < tc.window; ++i)
            maximum.addSample (1.0f, 0);
        // The 100 is now the oldest of exactly tc.window values and must still count; one more
        // sample must push it out. For a window of 9 that means eight ones keep it and the ninth
        // removes it.
        EXPECT_EQ (maximum.getExtremum (0, -inf), 100.0f) << tc.name;
        maximum.addSample (1.0f, 0);
        EXPECT_EQ (maximum.getExtremum (0, -inf), 1.0f) << tc.name;
    }
}

// Random values (some infinite), window changes and clears, against a direct
// scan over the values the window may still cover.
TEST (RunningExtremum, MatchesBruteForceOnRandomStream)
{
    std::mt19937 rng (4321);
    // Of 300 equally likely operations one clears, one resizes and the rest add a value to both
    // channels, so the streams usually grow well past the largest window of 40 between changes.
    std::uniform_int_distribution<int> valueDist (-50, 50), opDist (0, 299), windowDist (1, 40);

    constexpr int channels = 2;
    std::uint64_t window = 8;
    RunningMaximum maximum;
    RunningMinimum minimum;
    maximum.initialize (window, channels);
    minimum.initialize (window, channels);

    // Per channel, the values since the last clear and the first index a grown
    // window can still reach (values that left a smaller window are gone).
    std::vector<std::vector<float>> values (channels);
    std::vector<std::size_t> reach (channels, 0);

    for (int step = 0; step < 20000; ++step)
    {
        const int op = opDist (rng);

        if (op == 0)
        {
            maximum.clear();
            minimum.clear();
            for (auto& v : values)
                v.clear();
            std::fill (reach.begin(), reach.end(), 0);
        }
        else if (op == 1)
        {
            const auto newWindow = (std::uint64_t) windowDist (rng);
            // Uses the old window, so it has to run before window is overwritten. With 10 values
            // and a window of 8, the first two are gone for good and reach becomes 2, even if the
            // window then grows to 40. The maximum keeps an earlier, stricter limit from being
            // loosened.
            for (int c = 0; c < channels; ++c)
                if (values[(std::size_t) c].size() > window)
                    reach[(std::size_t) c] = std::max<std::size_t> (reach[(std::size_t) c], values[(std::size_t) c].size() - window);
            maximum.resize (newWindow);
            minimum.resize (newWindow);
            window = newWindow;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                const int r = valueDist (rng);
                // The two ends of the range stand for the infinities, each about once in 101
                // values, so they take part in the comparison as ordinary extremes.
                const float v = r == 50 ? inf : r == -50 ? -inf : (float) r;
                maximum.addSample (v, (unsigned long) c);
                minimum.addSample (v, (unsigned long) c);
                values[(std::size_t) c].push_back (v);
            }
        }

        for (int c = 0; c < channels; ++c)
        {
            const auto& v = values[(std::size_t) c];
            const auto n = v.size();
            // Sizes are unsigned, so n - window is formed only when n is larger; otherwise it
            // would wrap to a huge index.
            const auto from = std::max<std::size_t> (reach[(std::size_t) c], n > window ? n - window : 0);
            const auto first = v.begin() + (std::ptrdiff_t) from;

            // from reaches n only when the channel has no values, and then the fallback passed to
            // getExtremum is expected. Both fallbacks lie outside the finite range of -50 to 50.
            const float expectedMax = from < n ? *std::max_element (first, v.end()) : -99.0f;
            const float expectedMin = from < n ? *std::min_element (first, v.end()) : 99.0f;

            ASSERT_EQ (maximum.getExtremum ((unsigned long) c, -99.0f), expectedMax) << "step " << step;
            ASSERT_EQ (minimum.getExtremum ((unsigned long) c, 99.0f), expectedMin) << "step " << step;
            ASSERT_EQ (maximum.channels[(std::size_t) c].allTime, n ? *std::max_element (v.begin(), v.end()) : -inf);
            ASSERT_EQ (minimum.channels[(std::size_t) c].allTime, n ? *std::min_element (v.begin(), v.end()) : inf);
            // Each candidate belongs to a different sample of the window, so the queue can never
            // outgrow it, also right after a shrink.
            ASSERT_LE (maximum.channels[(std::size_t) c].queue.size(), window);
        }
    }
}

// A run of values added at once leaves the same queue, count and all-time
// extremum as the values added one by one, whatever the run lengths against
// the window and with clears between runs.
TEST (RunningExtremum, BatchAddsMatchOneByOne)
{
    struct Case
    {
        const char* name;
        unsigned long window;
        int longestRun, clearEvery; // clearEvery 0: never
    };
    const Case cases[] = {
        { "window of one", 1, 6, 0 },
        { "runs shorter than the window", 40, 9, 0 },
        { "runs past the window", 16, 70, 0 },
        { "clears between runs", 25, 30, 5 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        // The seed depends on the case alone, so a failing step can be reproduced.
        std::mt19937 rng (tc.window * 17 + (unsigned long) tc.longestRun);
        std::uniform_int_distribution<int> runDist (1, tc.longestRun), valueDist (-30, 30);

        RunningMaximum batchMax, singleMax;
        RunningMinimum batchMin, singleMin;
        batchMax.initialize (tc.window, 2);
        singleMax.initialize (tc.window, 2);
        batchMin.initialize (tc.window, 2);
        singleMin.initialize (tc.window, 2);

        const auto sameChannel = [] (const auto& b, const auto& s)
        {
            // The size comparison must come before std::equal, which takes its length from the
            // first queue and would otherwise read past the end of a shorter second one.
            return b.sampleCount == s.sampleCount && b.allTime == s.allTime && b.queue.size() == s.queue.size()
                && std::equal (b.queue.begin(), b.queue.end(), s.queue.begin(),
                               [] (const auto& x, const auto& y) { return x.value == y.value && x.index == y.index; });
        };

        std::vector<float> run;
        for (int step = 0; step < 300; ++step)
        {
            const unsigned long channel = (unsigned long) step % 2;
            // Runs have at least one value. In the case with a window of 16 they reach 70, so
            // values can enter and expire within a single call.
            run.resize ((std::size_t) runDist (rng));
            for (auto& v : run)
            {
                const int r = valueDist (rng);
                v = r == 30 ? inf : r == -30 ? -inf : (float) r;
            }

            batchMax.addSamples (run.data(), run.size(), channel);
            batchMin.addSamples (run.data(), run.size(), channel);
            for (const float v : run)
            {
                singleMax.addSample (v, channel);
                singleMin.addSample (v, channel);
            }

            // With clearEvery 5 this holds at steps 4, 9, 14 and so on, after both sides have
            // taken the same run.
            if (tc.clearEvery > 0 && step % tc.clearEvery == tc.clearEvery - 1)
            {
                batchMax.clear();
                singleMax.clear();
                batchMin.clear();
                singleMin.clear();
            }

            for (std::size_t c = 0; c < 2; ++c)
            {
                // Checks both channels although the step fed just one, so a batch that spilled
                // into the other channel would be noticed.
                ASSERT_TRUE (sameChannel (batchMax.channels[c], singleMax.channels[c])) << "step " << step;
                ASSERT_TRUE (sameChannel (batchMin.channels[c], singleMin.channels[c])) << "step " << step;
            }
        }
    }
}
} // namespace running_extremum_test
