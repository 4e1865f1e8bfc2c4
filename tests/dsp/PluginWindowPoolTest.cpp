/*
 * Exercises a pool of fixed-length sample windows, and a crossfade function that works on plain
 * arrays. Blocks written to a channel enter a history as long as the interval, and acquiring a
 * window hands out memory holding that history as it stood then, or null once none is free.
 * Releasing a window makes it available again, and a reset zeroes the history.
 */
#include "dsp/PluginWindowPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace plugin_window_pool_test
{
TEST (PluginWindowPoolTest, StrideRoundsTheIntervalUpToThirtyTwoSamplesAndWindowsAre64ByteAligned)
{
    // Intervals and strides count samples, so 100 rounds up to 128 and 1 to 32, while 128 and 256
    // are multiples already. The third constructor argument is how many windows a channel can hand
    // out, which the inner loop uses up.
    for (const auto& [interval, stride] : { std::pair { 128, 128 }, { 256, 256 }, { 100, 128 }, { 1, 32 } })
    {
        PluginWindowPool pool (interval, 4, 3, 2);
        EXPECT_EQ (pool.getStride(), stride);

        for (std::size_t c = 0; c < pool.getNumChannels(); ++c)
        {
            std::set<float*> windows;

            for (int j = 0; j < 3; ++j)
            {
                float* window = pool.getChannel (c).acquire();
                ASSERT_NE (window, nullptr);
                EXPECT_EQ (reinterpret_cast<std::uintptr_t> (window) % 64, 0u);
                windows.insert (window);
            }

            EXPECT_EQ (windows.size(), 3u);
            // No window is left: null, and the channel's current window is null too.
            EXPECT_EQ (pool.getChannel (c).acquire(), nullptr);
            EXPECT_EQ (pool.getChannel (c).getCurrent(), nullptr);
        }
    }
}

TEST (PluginWindowPoolTest, WindowsHoldTheHistoryAtTheirAcquisitionAndAReleasedOneIsHandedOutNext)
{
    PluginWindowPool pool (8, 3, 4, 1);
    auto& channel = pool.getChannel (0);
    std::vector<float*> windows;

    for (int k = 0; k < 4; ++k)
    {
        const float block[3] = { (float) k, (float) k, (float) k };
        channel.write (block, 3);
        windows.push_back (channel.acquire());
        EXPECT_EQ (channel.getCurrent(), windows.back());
    }

    // Handed out from the last window of the block down.
    EXPECT_EQ (windows[0], channel.getStorage() + 3 * pool.getStride());

    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 8; ++i)
        {
            // Position in the written stream of sample i of window k, which covers the last 8
            // samples after k + 1 blocks of 3. For k = 3, t runs from 4 to 11 and the window reads
            // 1 1 2 2 2 3 3 3; for k = 0 it starts at -5, where the history is still zero. Reading
            // after the last write also shows that later blocks leave earlier windows unchanged.
            const int t = (k + 1) * 3 - 8 + i;
            EXPECT_EQ (windows[(std::size_t) k][i], t < 0 ? 0.0f : (float) (t / 3)) << k << " " << i;
        }

    channel.release (windows[1]);
    // The other three windows are still out, so the released one is the only one free.
    EXPECT_EQ (channel.acquire(), windows[1]);
}

TEST (PluginWindowPoolTest, WritesOfNothingKeepTheHistoryANullWriteClearsItAndALongBlockReplacesIt)
{
    PluginWindowPool pool (4, 2, 2, 1);
    auto& channel = pool.getChannel (0);
    const float samples[6] = { 1, 2, 3, 4, 5, 6 };

    channel.write (samples, 2);
    channel.write (samples, 0);
    EXPECT_EQ (channel.getHistory(), (std::vector<float> { 0, 0, 1, 2 }));

    channel.write (samples, 6);
    EXPECT_EQ (channel.getHistory(), (std::vector<float> { 3, 4, 5, 6 }));

    channel.write (nullptr, 6);
    EXPECT_EQ (channel.getHistory(), (std::vector<float> { 0, 0, 0, 0 }));

    channel.write (samples, 6);
    channel.reset();
    EXPECT_EQ (channel.getHistory(), (std::vector<float> { 0, 0, 0, 0 }));
    EXPECT_EQ (channel.getCurrent(), nullptr);
}

TEST (PluginWindowPoolTest, RampCrossfadeFollowsItsRampAndHoldsTheTarget)
{
    constexpr int n = 8;
    const std::vector<float> from (n, 0.0f), to (n, 1.0f);
    std::vector<float> out (n);

    struct Case
    {
        float start, step, result;
        std::vector<float> samples;
    };
    // With from at 0 and to at 1, each output sample equals its mix ratio: start + (i + 1) * step,
    // held within 0 to 1. A step of 2 / 8 from 0 gives 0.25, 0.5, 0.75, 1 and then stays at 1. The
    // returned ratio is that of the last sample.
    const Case cases[] = {
        { 0.0f, 1.0f / n, 1.0f, { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f } },
        { 0.0f, 2.0f / n, 1.0f, { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f } },
        { 0.0f, 0.5f / n, 0.5f, { 0.0625f, 0.125f, 0.1875f, 0.25f, 0.3125f, 0.375f, 0.4375f, 0.5f } },
        { 1.0f, -1.0f / n, 0.0f, { 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f } },
        { 1.0f, -2.0f / n, 0.0f, { 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { 0.5f, 0.0f, 0.5f, std::vector<float> (n, 0.5f) },
        { 1.0f, 0.0f, 1.0f, std::vector<float> (n, 1.0f) },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (rampCrossfade (from.data(), to.data(), out.data(), n, c.start, c.step), c.result, 1e-6f);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (out[(std::size_t) i], c.samples[(std::size_t) i], 1e-6f) << c.start << " " << c.step << " " << i;
    }

    // Nothing to write: the start ratio comes back.
    EXPECT_EQ (rampCrossfade (from.data(), to.data(), out.data(), 0, 0.25f, 0.1f), 0.25f);
}
} // namespace plugin_window_pool_test
