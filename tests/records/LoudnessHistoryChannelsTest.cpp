/*
 * Checks the per-channel loudness ring together with the statistics that must move with it: window
 * sum, windowed maximum and minimum, peaks and sample count. Each test initializes a history with
 * a channel count and a ring length, appends samples, and reads the public state directly. The
 * ring and the windows cover just the newest values, while the peaks and the sample count outlive
 * what the ring drops. Appended values are often consecutive integers, so a value also tells its
 * position in the sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "records/LoudnessHistoryChannels.h"

namespace loudness_history_channels_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Copies the ring oldest first, so index 0 is the next value to be dropped. The channel index is
// not checked here.
std::vector<float> ringOf (const LoudnessHistoryChannels& h, int channel)
{
    const auto& ring = h.channels[(size_t) channel].values;
    return { ring.begin(), ring.end() };
}
} // namespace

TEST (LoudnessHistoryChannels, FullRingKeepsItsLengthWhileCountAndWindowsFollow)
{
    LoudnessHistoryChannels h;
    h.initialize (2, 100);
    for (int i = 0; i < 150; ++i)
        h.addSample (1, (float) i);

    const auto& c = h.channels[1];
    EXPECT_EQ (c.values.size(), 100u);
    // Counts every append, including the 50 values the ring has already dropped.
    EXPECT_EQ (c.sampleCount, 150);
    EXPECT_EQ (c.values.front(), 50.0f);
    EXPECT_EQ (c.values.back(), 149.0f);
    // The ring holds 50 to 149: 100 values averaging 99.5, so the sum is 9950.
    EXPECT_DOUBLE_EQ (h.sums.channels[1].windowSum, (50.0 + 149.0) * 100.0 / 2.0);
    EXPECT_EQ (h.maxima.getExtremum (1, -inf), 149.0f);
    EXPECT_EQ (h.minima.getExtremum (1, inf), 50.0f);
    EXPECT_TRUE (h.channels[0].values.empty());
}

TEST (LoudnessHistoryChannels, PeaksFollowOnlyFiniteValues)
{
    struct Case
    {
        std::vector<float> values;
        float peakMax, peakMin;
    };
    // The first row appends five values to a ring of four, so -20 has left the ring and must still
    // be the maximum peak. The second has no finite value, so the peaks keep their inverted
    // starting pair.
    const Case cases[] = {
        { { -20.0f, notANumber, inf, -inf, -30.0f }, -20.0f, -30.0f },
        { { inf, -inf, notANumber }, -inf, inf },
        { { -5.0f }, -5.0f, -5.0f },
    };

    for (const auto& k : cases)
    {
        LoudnessHistoryChannels h;
        h.initialize (1, 4);
        for (float v : k.values)
            h.addSample (0, v);

        EXPECT_EQ (h.channels[0].values.size(), std::min<size_t> (k.values.size(), 4));
        EXPECT_EQ (h.channels[0].peakMax, k.peakMax);
        EXPECT_EQ (h.channels[0].peakMin, k.peakMin);

        h.resetPeaks();
        EXPECT_EQ (h.channels[0].peakMax, -inf);
        EXPECT_EQ (h.channels[0].peakMin, inf);
        EXPECT_EQ (h.channels[0].sampleCount, (std::int64_t) k.values.size());
    }
}

TEST (LoudnessHistoryChannels, NaNIsNoValueForTheWindowStatistics)
{
    LoudnessHistoryChannels h;
    h.initialize (1, 3);
    h.addSample (0, notANumber);
    EXPECT_TRUE (std::isnan (ringOf (h, 0).front())); // stored as it came

    // Three appends fill the ring of three and so push out the NaN stored first.
    for (float v : { -10.0f, -20.0f, -30.0f })
        h.addSample (0, v);

    // The NaN has left the window; a poisoned running sum would still show it.
    EXPECT_DOUBLE_EQ (h.sums.channels[0].windowSum, -60.0);
    EXPECT_EQ (h.maxima.getExtremum (0, -inf), -10.0f);
    EXPECT_EQ (h.minima.getExtremum (0, inf), -30.0f);
}

TEST (LoudnessHistoryChannels, ResizePadsTheOldestEndOrDropsOldestValues)
{
    struct Case
    {
        int length, appended, newLength;
        int padding; // leading minus infinities expected
    };
    const Case cases[] = {
        { 10, 5, 20, 15 },  // half filled, grown
        { 10, 10, 4, 0 },   // full, shrunk: the newest 4 stay
        { 10, 0, 3, 3 },    // empty: all padding
        { 10, 10, 10, 0 },  // unchanged
    };

    for (const auto& k : cases)
    {
        LoudnessHistoryChannels h;
        h.initialize (1, k.length);
        for (int i = 0; i < k.appended; ++i)
            h.addSample (0, (float) i);

        h.resize (0, k.newLength);

        const auto ring = ringOf (h, 0);
        // Must stop the test on failure, because the loop below indexes the ring up to newLength.
        ASSERT_EQ ((int) ring.size(), k.newLength);
        EXPECT_EQ ((int) h.channels[0].values.capacity(), k.newLength);
        for (int i = 0; i < k.newLength; ++i)
        {
            // Values count up from 0, so the newest is appended - 1. Growing 10 to 20 after 5
            // appends gives 5 - (20 - 15) = 0 at index 15 and 4 at index 19; shrinking to 4 after
            // 10 appends leaves 6 to 9.
            const float expected = i < k.padding ? -inf : (float) (k.appended - (k.newLength - i));
            EXPECT_EQ (ring[(size_t) i], expected) << k.length << "->" << k.newLength << " at " << i;
        }
        EXPECT_EQ ((int) h.sums.windowLength, k.newLength);
        EXPECT_EQ ((int) h.maxima.windowLength, k.newLength);
        EXPECT_EQ ((int) h.minima.windowLength, k.newLength);
        // Neither padding nor dropped values change the count of samples appended.
        EXPECT_EQ (h.channels[0].sampleCount, k.appended);
    }
}

TEST (LoudnessHistoryChannels, InitializeOfTheSameShapeOnlyClears)
{
    LoudnessHistoryChannels h;
    h.initialize (2, 8);
    h.addSample (0, -12.0f);
    // Compared after the second initialize to show that the channel stays at the same address when
    // the shape is unchanged.
    const auto* storage = &h.channels[0];

    h.initialize (2, 8);
    EXPECT_EQ (&h.channels[0], storage);
    EXPECT_TRUE (h.channels[0].values.empty());
    EXPECT_EQ (h.channels[0].sampleCount, 0);
    EXPECT_EQ (h.channels[0].peakMax, -inf);
    EXPECT_EQ (h.maxima.getExtremum (0, -inf), -inf);

    h.initialize (3, 5);
    EXPECT_EQ (h.getChannelCount(), 3);
    EXPECT_EQ (h.channels[2].values.capacity(), 5u);
    EXPECT_EQ (h.sums.channels.size(), 3u);
}

TEST (LoudnessHistoryChannels, ChannelsOutsideTheHistoryAreIgnored)
{
    LoudnessHistoryChannels h;
    h.initialize (1, 4);
    float value = 0.0f;

    // One below the valid range, the first index past it, and one far beyond.
    for (int channel : { -1, 1, 1000 })
    {
        h.addSample (channel, -1.0f);
        h.resize (channel, 2);
        EXPECT_FALSE (h.removeOldest (channel, value));
    }
    EXPECT_TRUE (h.channels[0].values.empty());
    // Still 4, so none of the resize calls to 2 reached the one real channel.
    EXPECT_EQ (h.channels[0].values.capacity(), 4u);
}
} // namespace loudness_history_channels_test
