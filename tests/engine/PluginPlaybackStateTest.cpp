/*
 * Drives one holder through a table of playback states, checking the getter and both timeline
 * predicates after each set.
 */
#include "engine/PluginPlaybackState.h"

#include "engine/LoudnessEnums.h"

#include <gtest/gtest.h>

namespace plugin_playback_state_test
{
// The framework's own setter stores the state; the predicates follow it.
TEST (PluginPlaybackStateBase, SetterStoresAndPredicatesFollow)
{
    struct Case
    {
        PlaybackState state;
        bool timeline, offline;
    };

    // Neighbouring rows expect opposite isTimeline() results, so a state left over from the
    // previous row fails.
    const Case cases[] = {
        { PLAYBACK_STATE_TIMELINE_OFFLINE, true, true },
        { PLAYBACK_STATE_NO_TIMELINE, false, false },
        { PLAYBACK_STATE_TIMELINE_REALTIME, true, false },
        { PLAYBACK_STATE_INITIAL, false, false },
    };

    PluginPlaybackState holder;
    EXPECT_EQ (holder.getPlaybackState(), PLAYBACK_STATE_INITIAL);

    for (const auto& c : cases)
    {
        holder.setPlaybackState (c.state);
        EXPECT_EQ (holder.getPlaybackState(), c.state);
        // EXPECT_EQ lets the loop continue after a failure; the streamed state tells which row
        // failed.
        EXPECT_EQ (holder.isTimeline(), c.timeline) << c.state;
        EXPECT_EQ (holder.isTimelineOffline(), c.offline) << c.state;
    }
}
} // namespace plugin_playback_state_test
