/*
 * Tracks how much gain the limiter takes from each channel and publishes the largest value of a
 * block. A block runs beginMeterBlock, then beginMeterChannel and updateChannelReduction for each
 * channel, then endMeterBlock. Channel reductions persist between blocks so that a release can be
 * followed.
 */
#include "LoudnessLimiterMeterFeature.h"

#include <algorithm>
#include <cmath>

void LoudnessLimiterMeterFeature::beginMeterChannel (int c, float newTargetGainDeltaDb)
{
    if (c < 0)
        return;

    if ((std::size_t) c >= channels.size())
        channels.resize ((std::size_t) c + 1);

    channel = c;
    targetGainDeltaDb = newTargetGainDeltaDb;
    // Nothing in this class sets limiting to true, so the caller must do so after this call and
    // before updateChannelReduction, or the reduction becomes 0.
    limiting = false;
}

void LoudnessLimiterMeterFeature::prepareMeterChannels (int channelCount)
{
    if (channelCount > 0 && (std::size_t) channelCount > channels.size())
        channels.resize ((std::size_t) channelCount);
}

float LoudnessLimiterMeterFeature::updateChannelReduction (float rampTargetDb, float appliedGainDb,
                                                           float immediateReductionDb) noexcept
{
    if (channel < 0 || (std::size_t) channel >= channels.size())
        return 0.0f;

    auto& reduction = channels[(std::size_t) channel].gainReductionDb;
    const bool finite = std::isfinite (appliedGainDb);

    // Leaving here keeps an infinite pending value out of the block maximum.
    if (! finite)
    {
        reduction = 0.0f;
        return reduction;
    }

    // What the ramp still has to give back, and what the limiter took.
    const float pending = std::max (targetGainDeltaDb - appliedGainDb, 0.0f);

    // With target 6, ramp target 2, applied 3 and immediate -1, r is 4, pending 3 and the
    // reduction 4. Once r drops to 0 with applied at 5, pending is 1 and the reduction falls to 1;
    // the minimum keeps it from rising during release.
    if (! limiting)
        reduction = 0.0f;
    else if (const float r = std::max ({ targetGainDeltaDb - rampTargetDb, -immediateReductionDb, 0.0f }); r >= 0.001f)
        reduction = std::max (pending, r);
    else if (std::abs (reduction) >= 0.001f)
        reduction = std::min (pending, reduction);
    else
        reduction = 0.0f;

    blockMaxReductionDb = std::max (blockMaxReductionDb, reduction);
    return reduction;
}

void LoudnessLimiterMeterFeature::endMeterBlock (int channelCount) noexcept
{
    // The running maximum is not cleared here; beginMeterBlock does that for the next block.
    lastBlockMaxReductionDb = channelCount > 0 ? blockMaxReductionDb : 0.0f;
}

void LoudnessLimiterMeterFeature::clearLimiterMeter() noexcept
{
    channel = -1;
    targetGainDeltaDb = 0.0f;
    limiting = false;
    blockMaxReductionDb = 0.0f;
    lastBlockMaxReductionDb = 0.0f;

    for (auto& c : channels)
        c.gainReductionDb = 0.0f;
}
