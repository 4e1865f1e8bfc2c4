#include "LoudnessTimeline.h"

#include <climits>

void LoudnessTimeline::initialize (int newChannelCount)
{
    if (newChannelCount > 0 && newChannelCount == channelCount)
    {
        measurements.clear();
        blockCount = 0;
        measurements.reserve (reservedMeasurements);
        return;
    }

    blockCount = 0;
    std::vector<LoudnessMeasurement>().swap (measurements);

    if (newChannelCount < 0 || newChannelCount > maxChannelCount)
        return;

    channelCount = newChannelCount;
    stride = (newChannelCount + 1) * LOUDNESS_ALGORITHM_COUNT;

    if (newChannelCount > 0)
        measurements.reserve (reservedMeasurements);
}

bool LoudnessTimeline::ensureBlockCount (int newBlockCount)
{
    if (newBlockCount <= blockCount)
        return true;

    // 64 bits: the stride and the block count both come from outside.
    const auto size = (std::uint64_t) newBlockCount * (std::uint64_t) stride;
    if (size > (std::uint64_t) measurements.max_size())
        return false;

    measurements.resize ((std::size_t) size);
    blockCount = newBlockCount;
    return true;
}

int LoudnessTimeline::getChannelCount (LoudnessWindowType type) const noexcept
{
    return isLinkedLoudnessType (type) ? 1 : channelCount;
}

int LoudnessTimeline::getOffset (LoudnessWindowType type, int channel) const noexcept
{
    const bool known = (type >= 0 && type < LOUDNESS_TYPE_COUNT) || type == LOUDNESS_TYPE_ALL;
    if (! known || channel < 0 || channel >= getChannelCount (type))
        return -1;

    const auto algorithm = (std::int64_t) loudnessAlgorithmOf (type);
    const std::int64_t offset = isLinkedLoudnessType (type) ? LOUDNESS_ALGORITHM_COUNT * (std::int64_t) channelCount + algorithm
                                                            : algorithm * channelCount + channel;

    return offset < stride ? (int) offset : -1;
}

LoudnessMeasurement* LoudnessTimeline::getMeasurement (int block, LoudnessWindowType type, int channel) noexcept
{
    const int offset = getOffset (type, channel);
    if (block < 0 || block >= blockCount || offset < 0)
        return nullptr;

    return &measurements[(std::size_t) block * (std::size_t) stride + (std::size_t) offset];
}

LoudnessMeasurement* LoudnessTimeline::getBlockMeasurement (int block, LoudnessWindowType type, int channel)
{
    if (block < 0 || block == INT_MAX || getOffset (type, channel) < 0 || ! ensureBlockCount (block + 1))
        return nullptr;

    return getMeasurement (block, type, channel);
}

const LoudnessMeasurement* LoudnessTimeline::getMeasurement (int block, LoudnessWindowType type,
                                                             int channel) const noexcept
{
    return const_cast<LoudnessTimeline*> (this)->getMeasurement (block, type, channel);
}
