// Rendering a block of a target's loaded audio on the host's audio thread:
// which target samples a placement plays in a host block, and one block of a
// playback state written into the host's buffer. Every level (source, clip,
// track) renders through these. A state is placed anew when the host jumps,
// when its placement moves, and when the target switches between its frozen
// render and live leveling; only the state that has rendered without a gap
// resets the engine's histories, so the interface follows one player.

#include "ara/LoudnessARATarget.h"

#include "processor/LoudnessAudioProcessor.h"

#include <cmath>
#include <limits>

namespace
{
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

bool usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

// Host samples from a placement's start to target samples, saturated.
std::int64_t toSourceSamples (std::int64_t placementOffset, double hostRate, double sourceRate) noexcept
{
    if (placementOffset < 1 || ! usableRate (hostRate) || ! usableRate (sourceRate))
        return 0;

    const long double scaled = (long double) placementOffset * (long double) sourceRate / (long double) hostRate;
    if (! (scaled < (long double) int64Max))
        return int64Max;
    return (std::int64_t) llroundl (scaled);
}

std::int64_t saturatedAdd (std::int64_t a, std::int64_t b) noexcept
{
    if (b > 0 && a > int64Max - b)
        return int64Max;
    return a + b;
}
} // namespace

juce::Range<std::int64_t> LoudnessARATarget::getValidPlaybackRenderRange (juce::Range<std::int64_t> clip,
                                                                          juce::Range<std::int64_t> targetRange,
                                                                          juce::Range<std::int64_t> block,
                                                                          juce::Range<std::int64_t> placement)
{
    const juce::Range<std::int64_t> none;
    if (clip.isEmpty() || targetRange.isEmpty() || block.isEmpty() || placement.isEmpty())
        return none;

    const auto covered = block.getIntersectionWith (placement);
    if (covered.isEmpty())
        return none;

    const double scale = (double) targetRange.getLength() / (double) placement.getLength();
    if (! std::isfinite (scale) || scale <= 0.0)
        return none;

    const auto map = [&] (std::int64_t p)
    {
        const double offset = std::ceil ((double) (p - placement.getStart()) * scale);
        return targetRange.getStart()
               + (std::int64_t) std::clamp (offset, 0.0, (double) targetRange.getLength());
    };

    const auto mappedStart = map (covered.getStart());
    const auto mappedEnd = map (covered.getEnd());
    const auto start = std::max (clip.getStart(), mappedStart);
    const auto end = std::min (std::max (mappedEnd, mappedStart), clip.getEnd());
    return { start, std::max (start, end) };
}

bool LoudnessARATarget::renderLoadedTargetBlock (juce::AudioBuffer<float>& output, RenderResources& resources,
                                                 LoudnessAudioFilePlaybackState& state, juce::Range<int> outputRange,
                                                 std::int64_t placementOffset, double hostSampleRate,
                                                 double sourceSampleRate, std::int64_t sourceStart)
{
    // Continuity of the states that share the engine.
    const auto n = ++resources.renderCount;
    if (resources.lastState != nullptr && resources.lastStateRenderCount >= state.lastRenderCount)
    {
        state.primary = resources.lastState == &state;
        if (state.primary)
            resources.lastStateRenderCount = n;
    }
    else
    {
        resources.lastState = &state;
        state.primary = true;
        resources.lastStateRenderCount = n;
    }
    state.lastRenderCount = n;

    const bool frozen = isCommitCurrent();
    const bool released = ! frozen && engine.getChannelCount() == 0;

    if (! state.positioned || placementOffset != state.expectedPlacementOffset
        || sourceStart != state.expectedSourceStart || frozen != state.frozenMode || released != state.releasedMode)
    {
        auto* resampler = state.getResampler();
        if (resampler != nullptr)
            resampler->setSourceReadPosition (state.getNextReadPosition());
        state.seekRequest = -1;
        state.frozenMode = frozen;
        state.releasedMode = released;
        state.positioned = true;

        const auto position = saturatedAdd (std::max<std::int64_t> (sourceStart, 0),
                                            toSourceSamples (placementOffset, hostSampleRate, sourceSampleRate));
        const auto clamped = std::clamp<std::int64_t> (position, 0, std::numeric_limits<int>::max());

        if (! frozen && ! released)
        {
            if (state.primary)
            {
                {
                    const std::lock_guard lock (engine.historyMutex);
                    engine.history.resetMeasurementHistory (true, false);
                }
                engine.restoreHistogramSnapshot();
            }
            engine.restoreHistogramSnapshot (state.ownContextStore, clamped);
            engine.resetLearnContext (state.ownContextStore);
        }

        state.expectedPlacementOffset = -1;
        state.expectedSourceStart = -1;
        if (resampler != nullptr)
            resampler->setSourceReadPosition (clamped);
        else
            state.setNextReadPosition (clamped);

        // Whatever the last block left, this one starts over: the state's
        // context is flushed and, live, the engine's latency is played first.
        state.previousBlockEnd = -1;
        if (frozen || released)
        {
            state.preRoll = 0;
        }
        else
        {
            Loudness::Context::Lock lock (engine.context);
            state.preRoll = std::max (lock->processingDelaySamples + lock->extraLatency, 0);
        }
    }

    if (outputRange.isEmpty() || placementOffset < 0 || sourceStart < 0 || outputRange.getStart() < 0
        || outputRange.getEnd() > output.getNumSamples())
        return false;

    const std::int64_t blockSize = std::max (engine.getBlocksize(), 0);
    const std::int64_t available = std::max<std::int64_t> (blockSize, 32) + audioFile.getLength() - sourceStart;
    if (available <= 0 || ! usableRate (hostSampleRate) || ! usableRate (sourceSampleRate))
        return false;

    // The largest count whose end still lies within the loaded audio plus a
    // tail in which the engine's look-ahead drains.
    int low = 0;
    int high = outputRange.getLength();
    while (low < high)
    {
        const int middle = low + (high - low + 1) / 2;
        if (toSourceSamples (saturatedAdd (placementOffset, middle), hostSampleRate, sourceSampleRate) <= available)
            low = middle;
        else
            high = middle - 1;
    }
    const int count = low;
    if (count == 0)
        return false;

    const int mapped = (int) state.getChannelMap().size();
    const bool remaps = ! state.isIdentityMap();
    // The player writes every channel its map names: a state laid out wider
    // than the output (a mono track's clip laid out by a 7.1 instance) needs
    // them all, so that the output can take the channels its audio went to.
    const int scratchChannels = std::max (output.getNumChannels(), mapped);

    auto& scratch = resources.buffer;
    if (scratch.getNumChannels() != scratchChannels || scratch.getNumSamples() != count)
        scratch.setSize (scratchChannels, count, false, false, true);
    scratch.clear();

    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);
    audioFile.processBlock (state, scratch, false);

    state.expectedPlacementOffset = saturatedAdd (placementOffset, count);
    state.expectedSourceStart = sourceStart;

    const int loadedChannels = audioFile.getChannelCount();
    const auto& map = state.getChannelMap();
    const bool silent = scratch.hasBeenCleared();
    const int at = outputRange.getStart();

    for (int i = 0; i < output.getNumChannels(); ++i)
    {
        // An output channel the player wrote nothing into (a mono state under
        // a wider output) is looked up like a remapped one: mono plays left
        // and right.
        int from = i;
        if (scratch.getNumChannels() > output.getNumChannels() || remaps || i >= (int) map.size())
        {
            const int wanted = i < loadedChannels ? i : (loadedChannels == 1 && i == 1 ? 0 : -1);
            const auto found = wanted < 0 ? map.end() : std::find (map.begin(), map.end(), wanted);
            if (found != map.end())
                from = (int) (found - map.begin());
        }

        if (! silent && from < scratch.getNumChannels())
            output.copyFrom (i, at, scratch, from, 0, count);
        else if (! output.hasBeenCleared())
            output.clear (i, at, count);
    }

    return true;
}
