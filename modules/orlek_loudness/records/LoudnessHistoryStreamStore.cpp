/*
 * Keeps one resampled history per drawn row from frame to frame in a hash map. use stamps a row
 * with the frame number, and expire, called with that same number once the frame's rows are drawn,
 * drops the rows with another stamp.
 */
#include "records/LoudnessHistoryStreamStore.h"

#include <functional>

std::size_t LoudnessHistoryStreamStore::KeyHash::operator() (const HistoryStreamKey& key) const noexcept
{
    // Every field packed into one word: channels, types and flags are small.
    const auto packed = ((std::uint64_t) (std::uint32_t) key.channel << 32)
                      ^ ((std::uint64_t) (std::uint32_t) key.measurementType << 16)
                      ^ ((std::uint64_t) (std::uint32_t) key.windowType << 4)
                      ^ ((std::uint64_t) key.delta << 1) ^ (std::uint64_t) key.sidechain;
    return std::hash<std::uint64_t> {}(packed);
}

LoudnessHistoryStreamStore::LoudnessHistoryStreamStore()
{
    streams.max_load_factor (1.0f);
}

LoudnessHistoryStreamStore::HistoryStreamState& LoudnessHistoryStreamStore::use (const HistoryStreamKey& key,
                                                                                  std::int64_t frameNumber)
{
    // The reference survives later insertions, even a rehash, but not the entry's removal by
    // expire.
    auto& state = streams[key];
    state.frameNumber = frameNumber;
    state.history.measurementType = key.measurementType;
    return state;
}

const LoudnessHistoryStreamStore::HistoryStreamState* LoudnessHistoryStreamStore::find (const HistoryStreamKey& key) const
{
    // Leaves the frame stamp alone, so a lookup doesn't keep a row from expiring.
    const auto found = streams.find (key);
    return found != streams.end() ? &found->second : nullptr;
}

void LoudnessHistoryStreamStore::expire (std::int64_t frameNumber)
{
    std::erase_if (streams, [frameNumber] (const auto& entry) { return entry.second.frameNumber != frameNumber; });
}
