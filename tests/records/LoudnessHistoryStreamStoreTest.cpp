/*
 * Checks that the store hands out one stream per distinct key and drops streams that a frame did
 * not use. Both tests reach a stream through use, whose second argument is the frame number that
 * expire is later compared with. They write lastSample into a history so that a later lookup can
 * be recognised as the same stream.
 */
#include <gtest/gtest.h>

#include "records/LoudnessHistoryStreamStore.h"

namespace loudness_history_stream_store_test
{
using Key = LoudnessHistoryStreamStore::HistoryStreamKey;

TEST (LoudnessHistoryStreamStore, EveryKeyFieldNamesItsOwnStream)
{
    const Key base { 1, MEASUREMENT_TYPE_TARGET, false, LOUDNESS_TYPE_SHORT_TERM, false };
    auto other = [&base] (auto&& change) { Key k = base; change (k); return k; };

    // Each entry differs from the base in exactly one field. A field missing from the key
    // comparison would make two keys share a stream, and the final count would fall below 6.
    const Key others[] = {
        other ([] (Key& k) { k.channel = 2; }),
        other ([] (Key& k) { k.measurementType = MEASUREMENT_TYPE_OUTPUT; }),
        other ([] (Key& k) { k.delta = true; }),
        other ([] (Key& k) { k.windowType = LOUDNESS_TYPE_MOMENTARY; }),
        other ([] (Key& k) { k.sidechain = true; }),
    };

    LoudnessHistoryStreamStore store;
    auto& first = store.use (base, 1);
    EXPECT_EQ (first.history.lastSample, ResampledHistory::noSample);
    EXPECT_EQ (first.history.measurementType, MEASUREMENT_TYPE_TARGET);
    first.history.lastSample = 5;

    for (const auto& key : others)
    {
        EXPECT_EQ (store.use (key, 1).history.lastSample, ResampledHistory::noSample);
    }
    EXPECT_EQ (store.size(), 6u);
    EXPECT_EQ (store.use (base, 1).history.lastSample, 5u);
}

TEST (LoudnessHistoryStreamStore, ExpiryDropsRowsTheFrameDidNotDraw)
{
    LoudnessHistoryStreamStore store;
    const Key kept { 0, MEASUREMENT_TYPE_SOURCE, false, LOUDNESS_TYPE_MOMENTARY, false };
    const Key dropped { 1, MEASUREMENT_TYPE_SOURCE, false, LOUDNESS_TYPE_MOMENTARY, false };

    store.use (kept, 1);
    store.use (dropped, 1);
    // Using the row again in frame 2 renews it. The other row was last used in frame 1, so it goes
    // when expire runs for frame 2.
    store.use (kept, 2).history.lastSample = 9;
    store.expire (2);

    EXPECT_EQ (store.size(), 1u);
    ASSERT_NE (store.find (kept), nullptr);
    EXPECT_EQ (store.find (kept)->history.lastSample, 9u);
    EXPECT_EQ (store.find (dropped), nullptr);
}
} // namespace loudness_history_stream_store_test
