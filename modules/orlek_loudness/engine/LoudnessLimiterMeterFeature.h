// What the peak / gain-reduction meter shows: the limiter's gain reduction per
// channel and the largest reduction of the last finished block. Loudness
// inherits it; the block processing writes it on the audio thread while it
// publishes (under the context lock), the visualisation reads
// lastBlockMaxReductionDb, which is atomic for that reason, and resetting the
// meters clears it.
#pragma once

#include <atomic>
#include <vector>

class LoudnessLimiterMeterFeature
{
public:
    struct ChannelState
    {
        float gainReductionDb = 0.0f; // 0 or more
    };

    // Starts a block: no reduction among its channels yet.
    void beginMeterBlock() noexcept { blockMaxReductionDb = 0.0f; }

    // Starts channel c of a block with its target gain change before limiting;
    // grows the channel list (the only allocation, once per new channel).
    void beginMeterChannel (int c, float newTargetGainDeltaDb);

    // Makes the channel list hold channelCount channels at least (never
    // shrinks), so that the block path starting them allocates nothing. The
    // engine calls it with the context lock held when it resets a context.
    void prepareMeterChannels (int channelCount);

    // Updates the current channel's reduction from the gain ramp's target and
    // the gain it reached (appliedGainDb) and the limiter's immediate reduction,
    // and adds it to the block's maximum when the gain is finite. Returns the
    // channel's new reduction.
    float updateChannelReduction (float rampTargetDb, float appliedGainDb, float immediateReductionDb) noexcept;

    // Ends a block of channelCount channels: its maximum becomes the one shown.
    void endMeterBlock (int channelCount) noexcept;

    // Back to the initial state: no channel, no limiting, all reductions 0.
    void clearLimiterMeter() noexcept;

    std::vector<ChannelState> channels;
    int channel = -1;                       // the channel last written
    float targetGainDeltaDb = 0.0f;         // that channel's target gain change before limiting
    bool limiting = false;                  // the limiter ran for that channel
    float blockMaxReductionDb = 0.0f;       // largest reduction of the block in progress
    std::atomic<float> lastBlockMaxReductionDb { 0.0f }; // the same for the last finished block
};
