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
        state = std::move (fresh);
    }
}
