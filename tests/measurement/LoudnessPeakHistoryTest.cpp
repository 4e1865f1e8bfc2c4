/*
 * Feeds blocks of peak levels to a history and checks which peak it still holds. Each block of
 * positive length moves a sample clock on, and its peak is stored under the clock's value at the
 * end of the block. An entry counts while its time is greater than the clock minus the hold
 * length. The tests read the history's fields directly, so they also fix its ring size and the
 * order of its entries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "measurement/LoudnessPeakHistory.h"

namespace loudness_peak_history_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// The test indexes expectedHeld with the position in peaks, so both lists need the same length.
struct HoldCase
{
    const char* name;
    int hold;
    int blockSamples;
    std::vector<float> peaks;
    std::vector<float> expectedHeld; // after each block
};
} // namespace

TEST (LoudnessPeakHistory, HoldsAndExpiresPeaks)
{
    // First case: -6 is stored at time 1000. After block 3 it still counts, as 1000 > 3000 - 3000;
    // after block 4 it is gone, as 1000 > 4000 - 3000 fails.
    const HoldCase cases[] = {
        { "held for the hold length", 3000, 1000, { -6, -20, -20, -20 }, { -6, -6, -6, -20 } },
        { "silence advances time", 1000, 500, { -3, -inf, -inf, -inf }, { -3, -3, -inf, -inf } },
        { "a louder peak replaces quieter ones", 3000, 1000, { -20, -10, -15, -30, -30 }, { -20, -10, -10, -10, -15 } },
        { "an equal peak restarts its hold", 2000, 1000, { -5, -5, -9, -9 }, { -5, -5, -5, -9 } },
        { "hold 1 keeps only the latest block", 1, 256, { -1, -2, -inf }, { -1, -2, -inf } },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        LoudnessPeakHistory history;
        history.setHoldSamples (tc.hold);

        for (std::size_t i = 0; i < tc.peaks.size(); ++i)
        {
            history.addPeak (tc.peaks[i], tc.blockSamples);
            EXPECT_EQ (history.getHeldPeak(), tc.expectedHeld[i]) << "after block " << i;
            EXPECT_EQ (history.latest, tc.peaks[i]);
        }

        EXPECT_EQ (history.totalSamples, (std::int64_t) (tc.blockSamples * (int) tc.peaks.size()));

        // Oldest first, strictly falling, all inside the hold.
        for (std::size_t i = 0; i < history.entries.size(); ++i)
        {
            EXPECT_GT (history.entries[i].time, history.totalSamples - tc.hold);
            if (i > 0)
            {
                // With strictly falling peaks the oldest entry is the held one, so a newcomer has
                // to remove entries that are equal or quieter.
                EXPECT_LT (history.entries[i].peak, history.entries[i - 1].peak);
            }
        }
    }
}

TEST (LoudnessPeakHistory, AllTimeMaxAndIgnoredBlocks)
{
    LoudnessPeakHistory history;
    // A block of zero or negative length is dropped whole: the clock, the latest peak and the
    // block size stay as they were.
    history.addPeak (-3, 0);
    history.addPeak (-3, -10);
    EXPECT_EQ (history.totalSamples, 0);
    EXPECT_EQ (history.latest, -inf);
    EXPECT_EQ (history.blockSize, 0);

    history.addPeak (-inf, 100);
    EXPECT_EQ (history.allTimeMax, -inf);
    EXPECT_TRUE (history.entries.empty());

    history.addPeak (-12, 100);
    history.addPeak (-4, 100);
    history.addPeak (-8, 100);
    EXPECT_EQ (history.allTimeMax, -4.0f) << "the largest survives its expiry";
    // No hold was set, so the initial one of 1 sample applies and just the latest block counts.
    EXPECT_EQ (history.getHeldPeak(), -8.0f);
}

TEST (LoudnessPeakHistory, BlockSizeSwitchGrowsRing)
{
    const int hold = 10000;
    LoudnessPeakHistory history;
    history.setHoldSamples (hold);

    history.addPeak (-1, 512);
    EXPECT_EQ (history.blockSize, 512);
    // Blocks per hold, rounded up, plus one: 10511 / 512 + 1 = 21. Blocks of 100 need 10099 / 100
    // + 1 = 101.
    EXPECT_EQ (history.entries.capacity(), (std::size_t) ((hold + 511) / 512 + 1));

    history.addPeak (-2, 100);
    EXPECT_EQ (history.blockSize, 100);
    EXPECT_EQ (history.entries.capacity(), (std::size_t) ((hold + 99) / 100 + 1));

    history.addPeak (-3, 512);
    EXPECT_EQ (history.blockSize, 100) << "only a smaller block changes it";

    // Ninety more falling peaks stay inside the hold; a ring sized for blocks of
    // 512 would push the held peak out.
    for (int i = 0; i < 90; ++i)
        history.addPeak (-50.0f - (float) i, 100);
    // The clock is at 512 + 100 + 512 + 9000 = 10124, so the entry of time 512 is still above
    // 10124 - 10000 = 124.
    EXPECT_EQ (history.getHeldPeak(), -1.0f);
}

TEST (LoudnessPeakHistory, SetHoldSamples)
{
    LoudnessPeakHistory history;
    history.setHoldSamples (4000);

    for (float p : { -1.0f, -2.0f, -3.0f, -4.0f })
        history.addPeak (p, 1000);
    EXPECT_EQ (history.getHeldPeak(), -1.0f);

    history.setHoldSamples (2000); // keeps the entries of times 3000 and 4000
    EXPECT_EQ (history.holdSamples, 2000);
    // Shortening the hold expires entries at once, without waiting for another block.
    EXPECT_EQ (history.getHeldPeak(), -3.0f);
    EXPECT_EQ (history.entries.size(), 2u);
    // The ring keeps the room of the longest hold (5 entries): a shorter hold
    // fits in it, and shortening one never reallocates.
    EXPECT_EQ (history.entries.capacity(), 5u);

    history.setHoldSamples (0);
    EXPECT_EQ (history.holdSamples, 1);
    EXPECT_EQ (history.getHeldPeak(), -4.0f);

    // A hold near the int limit must not overflow the ring size.
    LoudnessPeakHistory big;
    big.addPeak (-1, 1 << 30);
    big.setHoldSamples (std::numeric_limits<int>::max());
    // (2147483647 + 1073741823) / 1073741824 + 1 = 3, where the sum no longer fits in an int.
    EXPECT_EQ (big.entries.capacity(), 3u);
    EXPECT_EQ (big.getHeldPeak(), -1.0f);
}

TEST (LoudnessPeakHistory, ClearReturnsToJustMade)
{
    LoudnessPeakHistory history;
    history.setHoldSamples (5000);
    history.addPeak (-2, 700);
    // The hold length is reset too, so a caller has to set it again after clearing.
    history.clear();

    EXPECT_TRUE (history.entries.empty());
    EXPECT_EQ (history.totalSamples, 0);
    EXPECT_EQ (history.holdSamples, 1);
    EXPECT_EQ (history.blockSize, 0);
    EXPECT_EQ (history.latest, -inf);
    EXPECT_EQ (history.allTimeMax, -inf);
    EXPECT_EQ (history.getHeldPeak(), -inf);
}
} // namespace loudness_peak_history_test
