// The leveler's per-channel display state: what the last block's gain stage
// decided (gains, guard and low-level flags, the guard percentile) and a ring of
// the recent guard percentiles. A member of LoudnessHistory, guarded by the
// history mutex: the per-block processing writes it while dispersal is enabled
// and the visualisation reads it. The history resets it together with its own
// lengths; the leveler's update and lookup operations build on these fields.
#pragma once

#include <vector>

#include <boost/circular_buffer.hpp>

class LoudnessHistoryLevelerState
{
public:
    struct ChannelState
    {
        float gainDeltaLatestDb = 0.0f;        // gain applied in the channel's last block
        float gainDeltaTargetLatestDb = 0.0f;  // target gain change before the guard
        float guardedTargetGainDeltaDb = 0.0f; // target gain change after the guard
        bool tailGuardActive = false;
        bool transientGuardActive = false;
        bool lowLevelActive = false;
        float currentPercentile = 0.0f; // 0 ... 100
        bool percentileValid = false;
        boost::circular_buffer<float> percentileHistory; // the last guardHistoryCount percentiles; NaN for none
    };

    // Makes every channel a default state whose percentile ring holds up to
    // guardLength values (a negative length counts as 0). The vector is rebuilt
    // only when the channel count changed.
    void reset (int channelCount, int guardLength);

    int guardHistoryCount = 0;
    std::vector<ChannelState> channels;
};
