#include "LoudnessHistoryLevelerState.h"

#include <algorithm>

void LoudnessHistoryLevelerState::reset (int channelCount, int guardLength)
{
    guardHistoryCount = std::max (guardLength, 0);
    const auto count = (std::size_t) std::max (channelCount, 0);

    if (channels.size() != count)
    {
        channels.clear();
        channels.resize (count);
    }

    for (auto& state : channels)
    {
        // The ring keeps its storage; everything else starts over.
        ChannelState fresh;
        fresh.percentileHistory = std::move (state.percentileHistory);
        fresh.percentileHistory.clear();
        fresh.percentileHistory.set_capacity ((std::size_t) guardHistoryCount);
        // The audio thread appends to the ring every block: mapped in here.
        while (! fresh.percentileHistory.full())
            fresh.percentileHistory.push_back (0.0f);
        fresh.percentileHistory.clear();
        state = std::move (fresh);
    }
}
