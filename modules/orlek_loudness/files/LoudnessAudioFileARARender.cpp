// The frozen render of an ARA target's audio file: the whole loaded audio
// played offline through the engine's own context with the current settings
// (after a learn pass when compensation learning is on), the engine's latency
// taken out by a pre-roll, and, for a track whose clips overlap, the gain the
// leveler applied over every overlap, which turns each clip's own samples
// there into its rendered share. Runs inline on the target's task or loading
// thread; the audio thread does not play the target meanwhile.

#include "files/LoudnessAudioFile.h"

#include "engine/Loudness.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cstring>

namespace
{
// Clears the engine's offline-render flag on every way out.
struct OfflineRender
{
    // Holds the flag for the lifetime of the object, so it covers everything from the declaration
    // in performARARender to that method's last statement, cancelled renders included.
    explicit OfflineRender (Loudness& e) : engine (e) { engine.offlineRender = true; }
    ~OfflineRender() { engine.offlineRender = false; }
    Loudness& engine;
};

// Both terms are read under one hold of the context lock, so the sum does not mix values from
// before and after a change made under that lock.
int engineLatency (Loudness& engine)
{
    Loudness::Context::Lock lock (engine.context);
    return lock->processingDelaySamples + lock->extraLatency;
}
} // namespace

//==============================================================================
void LoudnessAudioFile::Parts::render (const std::vector<juce::AudioBuffer<float>>& gains)
{
    // Groups and gains are paired by index. An empty gain list, as passed when no clip gains were
    // computed, leaves every entry as it is.
    const size_t count = std::min (groups.size(), gains.size());
    for (size_t i = 0; i < count; ++i)
    {
        const auto& gain = gains[i];
        for (auto& entry : groups[i].entries)
        {
            auto& rendered = entry.rendered;
            rendered.setSize (entry.audio.getNumChannels(), entry.audio.getNumSamples());
            if (entry.audio.hasBeenCleared())
                rendered.clear();
            else
                rendered.makeCopyOf (entry.audio, true);

            // Entry sample 0 is scaled by gain sample 0, so an entry is taken to begin at its
            // group's start. Samples beyond the shorter length keep their own level: with 1000
            // entry samples and 800 gain samples, the last 200 stay unscaled.
            const int n = std::min (rendered.getNumSamples(), gain.getNumSamples());
            const int c = std::min (rendered.getNumChannels(), gain.getNumChannels());
            for (int ch = 0; ch < c; ++ch)
            {
                // A gain buffer flagged as cleared is zero gain, so the covered range becomes
                // silence without a multiplication.
                if (gain.hasBeenCleared())
                {
                    rendered.clear (ch, 0, n);
                    continue;
                }
                juce::FloatVectorOperations::multiply (rendered.getWritePointer (ch), gain.getReadPointer (ch), n);
            }
        }
    }
}

//==============================================================================
int LoudnessAudioFile::getRenderLength()
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    return renderBuffer.getNumSamples();
}

// Input and render are counted apart because renderMutex covers only renderBuffer and the entries'
// rendered buffers; the input sums are finished before it is taken.
LoudnessAudioFile::HeldSampleBytes LoudnessAudioFile::getHeldSampleBytes()
{
    // The cast comes first so the whole product is computed in 64 bits: 2 channels of 600,000,000
    // floats are 4.8 billion bytes, more than an int holds.
    const auto bytesOf = [] (const juce::AudioBuffer<float>& buffer)
    { return (std::int64_t) sizeof (float) * buffer.getNumChannels() * buffer.getNumSamples(); };

    HeldSampleBytes held;
    held.input = bytesOf (samples);
    for (const auto& group : parts.groups)
        for (const auto& entry : group.entries)
            held.input += bytesOf (entry.audio);

    const std::lock_guard<std::mutex> lock (renderMutex);
    held.render = bytesOf (renderBuffer);
    for (const auto& group : parts.groups)
        for (const auto& entry : group.entries)
            held.render += bytesOf (entry.rendered);
    return held;
}

juce::AudioBuffer<float> LoudnessAudioFile::copyARARenderBuffer (std::int64_t minLength)
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    // A render shorter than asked for gives an empty buffer, not a partial copy. A minimum of zero
    // or less counts as 1, so a missing render takes the same way out.
    if (renderBuffer.getNumSamples() < std::max<std::int64_t> (minLength, 1))
        return {};
    return juce::AudioBuffer<float> (renderBuffer);
}

// Hands the render over by move and leaves an empty buffer behind, after which getRenderLength
// gives 0 and copyARARender returns false. The rendered clip parts stay where they are.
juce::AudioBuffer<float> LoudnessAudioFile::takeARARender()
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    return std::exchange (renderBuffer, juce::AudioBuffer<float>());
}

// Replaces the render and the clips' rendered shares under one lock, so that a reader holding
// renderMutex cannot see the new render beside old shares. The shares are moved out of the given
// parts, which lose them.
void LoudnessAudioFile::adoptARARender (juce::AudioBuffer<float> rendered, Parts& from)
{
    const std::lock_guard<std::mutex> lock (renderMutex);
    renderBuffer = std::move (rendered);

    // Groups and entries are matched by position alone, so both sides must list the same clips in
    // the same order. Where the counts differ, the surplus entries here keep what they had.
    for (size_t g = 0; g < std::min (parts.groups.size(), from.groups.size()); ++g)
    {
        auto& entries = parts.groups[g].entries;
        auto& given = from.groups[g].entries;
        for (size_t e = 0; e < std::min (entries.size(), given.size()); ++e)
            entries[e].rendered = std::move (given[e].rendered);
    }
}

bool LoudnessAudioFile::copyARARender (float* const* destinations, int numChannels, int destStart, int renderStart,
                                       int count)
{
    const std::lock_guard<std::mutex> lock (renderMutex);

    // The range is served whole or not at all: with 48000 rendered samples, a request for 200 from
    // 47900 is refused and nothing is written. Widening before the addition keeps a large start
    // plus count from overflowing.
    if (renderStart < 0 || count <= 0 || destStart < 0 || (std::int64_t) renderStart + count > renderBuffer.getNumSamples())
        return false;

    // Destination channels beyond the render's own are left untouched and the call still succeeds,
    // so the caller must fill them. Null destinations are skipped in the same way.
    const int copied = std::min (renderBuffer.getNumChannels(), numChannels);
    for (int c = 0; c < copied; ++c)
    {
        if (destinations[c] == nullptr)
            continue;
        if (renderBuffer.hasBeenCleared())
            std::fill (destinations[c] + destStart, destinations[c] + destStart + count, 0.0f);
        else
            std::memcpy (destinations[c] + destStart, renderBuffer.getReadPointer (c, renderStart),
                         (size_t) count * sizeof (float));
    }

    return true;
}

//==============================================================================
bool LoudnessAudioFile::renderARA (LoudnessAudioFilePlaybackState& state)
{
    return runARATask (state, "freezing audio ...", [this, &state] (PluginProgressWindow& window)
    {
        window.setStatusMessage ("rendering frozen audio ...");
        return performARARender (state, [&window] (double fraction)
        {
            // Returning false is how a stop request reaches the render: the pass loop and the gain
            // loop both ask before each block, so at most the current block is still finished.
            if (window.shouldStop())
                return false;
            window.setProgress (fraction);
            return true;
        });
    });
}

bool LoudnessAudioFile::performARARender (LoudnessAudioFilePlaybackState& state, const Progress& progress)
{
    const int blockSize = engine.getBlocksize();
    // A block size of zero would also keep the pass loop from ever advancing.
    if (! holdsLoadedAudio() || blockSize <= 0)
        return false;

    {
        std::optional<juce::AudioChannelSet> engineLayout;
        {
            Loudness::Context::Lock lock (engine.context);
            engineLayout = engine.channelLayout;
        }
        // The engine's layout is copied under the lock, which is released again before
        // updateChannelSet runs. Comparing has_value first ensures that both optionals are set
        // when they are dereferenced.
        if (engineLayout.has_value() != layout.has_value() || (layout.has_value() && *engineLayout != *layout))
            engine.updateChannelSet (layout);
    }

    // The render runs through the engine's own context.
    state.frozenMode = false;
    state.releasedMode = false;
    state.positioned = false;

    const OfflineRender offline (engine);

    juce::AudioBuffer<float> output (channels, samples.getNumSamples());
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    block.clear();

    const int passCount = engine.getCompensationLearn() ? 2 : 1;
    // Clip gains need overlap groups and an engine without a sidechain, since the gain run feeds
    // the track's own audio as the detector signal. With learning on, restoredRender must be set
    // as well.
    const bool clipGains = ! parts.groups.empty() && ! engine.getSidechain()
                           && (! engine.getCompensationLearn() || engine.restoredRender.load());
    // The gain run counts as one more pass in the progress: after one pass it starts at 1/2, after
    // two at 2/3. Without it the passes fill the whole range.
    const double share = clipGains ? (double) passCount / (double) (passCount + 1) : 1.0;

    // With learning on, the measuring pass learns as a first Freeze would, over
    // any value an earlier one holds; the final pass plays what it measured, and
    // that value stays held: live play, a change of mode and a rebuild keep it
    // until the level is stopped.
    auto& hold = engine.getProcessStateForUpdate().globalCorrectionLearnState.holdCommitted;
    const bool held = hold.load();
    const bool learning = engine.getCompensationLearn();
    const bool rendered = renderCompensated ([&] (bool learn)
    {
        // The hold is open while the measuring pass learns and closed for the final pass. With
        // learning off it is not touched.
        if (learning)
            hold = ! learn;
        return renderARAPass (state, learn, passCount, share, output, block, progress);
    });
    // A Freeze that stores nothing holds nothing: the hold goes back to what
    // it was, wherever the render stops.
    const auto stopped = [&hold, held]
    {
        hold = held;
        return false;
    };
    if (! rendered)
        return stopped();

    std::vector<juce::AudioBuffer<float>> gains;
    if (clipGains)
    {
        // Maps the gain run's own 0 to 1 onto what the passes left: with a share of 2/3, its
        // halfway point reports 5/6.
        const auto gainProgress = [&progress, share] (double p)
        { return progress == nullptr || progress (share + (1.0 - share) * p); };
        if (! renderARAPartsGain (state.ownContextStore, gains, gainProgress))
            return stopped();
    }

    // The last point at which a stop is honoured. Nothing has been stored so far, so a stopped
    // render leaves the previous render and clip shares in place.
    if (progress != nullptr && ! progress (1.0))
        return stopped();

    {
        // The new render and the shares derived from it are published under one lock. The old
        // shares are dropped first because parts.render skips groups without gains, and stale
        // audio would otherwise survive beside the new render.
        const std::lock_guard<std::mutex> lock (renderMutex);
        renderBuffer = std::move (output);
        for (auto& group : parts.groups)
            for (auto& entry : group.entries)
                entry.rendered = juce::AudioBuffer<float>();
        parts.render (gains);
    }

    // The passes have moved the playback state through the whole file, so it is set up anew and
    // left paused. The meters and histograms are then put back too, as the offline blocks ran
    // through the engine's live context.
    initializePlayback (state, layout);
    pausePlayback (state, true);
    state.seekRequest = 0;
    engine.resetMeters();
    engine.restoreHistogramSnapshot();
    return true;
}

// Plays the file once from its start into output and returns false only when progress asks to
// stop. Whatever an earlier pass left in the engine is reset first, so the passes do not run into
// each other.
bool LoudnessAudioFile::renderARAPass (LoudnessAudioFilePlaybackState& state, bool learn, int passCount, double share,
                                       juce::AudioBuffer<float>& output, juce::AudioBuffer<float>& block,
                                       const Progress& progress)
{
    // Index of the pass: the learning pass is 0 and the final one passCount - 1. With learning off
    // the only pass is 0 as well, so it captures the snapshots below instead of restoring them.
    const int k = learn ? 0 : passCount - 1;
    const int blockSize = block.getNumSamples();

    initializePlayback (state, layout);
    state.previousBlockEnd = -1;
    state.markers[0] = state.markers[1] = -1;
    if (fadeEnabled && (state.getOwner().isNonRealtime() || state.fade.getState() != AUDIO_FADE_STATE_STEADY))
        state.startFadeOut (state.getDeviceRate());
    state.seekRequest = 0;

    // The engine's latency is played and dropped first: output sample h is
    // the leveled input sample h.
    state.preRoll = std::max (engineLatency (engine), 0);
    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);

    {
        // The context lock and historyMutex are taken one after the other, each in its own scope,
        // and are not nested here.
        Loudness::Context::Lock lock (engine.context);
        engine.resetLoudness (*lock, {});
        engine.resetFifos (*lock, 0, 0.0);
    }
    {
        const std::lock_guard lock (engine.historyMutex);
        engine.history.resetMeasurementHistory (true, false);
    }
    engine.resetLearnContext (engine.context);

    if (k != 0)
    {
        // The final pass starts from the histograms the analysis left.
        engine.restoreHistogramSnapshot();
    }
    else
    {
        // The three snapshots are captured under one hold of historyMutex, so they belong to the
        // same moment.
        const std::lock_guard lock (engine.historyMutex);
        engine.history.getLoudnessHistograms().captureSnapshot();
        auto& windows = engine.history.getRollingWindows();
        windows.guardWindow.histograms.captureSnapshot();
        windows.learnWindow.histograms.captureSnapshot();
    }

    const std::int64_t total = length;
    if (total < 1)
        return true;

    for (std::int64_t h = 0; h < total; h += blockSize)
    {
        // Position within this pass plus the passes before it, scaled to the share of all passes.
        // Halfway through the second of two passes with a share of 2/3 gives (0.5 + 1) * 2/3 / 2 =
        // 0.5.
        if (progress != nullptr && ! progress (((double) h / (double) total + k) * share / passCount))
            return false;

        // The block still carries the previous output and must go in silent; the flag saves
        // zeroing it twice.
        if (! block.hasBeenCleared())
            block.clear();

        processBlock (state, block, false);

        // A full block is processed even at the end, but only the samples inside the file are
        // kept: with 1000 samples and blocks of 512, the second block stores 488.
        const int n = (int) std::min<std::int64_t> (total - h, blockSize);
        for (int c = 0; c < channels; ++c)
        {
            if (block.hasBeenCleared() || c >= block.getNumChannels())
                output.clear (c, (int) h, n);
            else
                output.copyFrom (c, (int) h, block, c, 0, n);
        }
    }

    return true;
}

// Finds the gain by leveling a constant 1.0 while the real audio drives the detector: what comes
// out is the gain itself. It runs in the context passed in, so the one used by the passes is not
// played through again.
bool LoudnessAudioFile::renderARAPartsGain (PluginProtector<LoudnessContext, true, PriorityInheritanceMutex>& context,
                                            std::vector<juce::AudioBuffer<float>>& gains, const Progress& progress)
{
    const int blockSize = std::max (engine.getBlocksize(), 1);
    const int latency = std::max (engineLatency (engine), 0);

    gains.clear();
    for (const auto& group : parts.groups)
    {
        // Every group gets a buffer, an inverted one a buffer of length zero, so that index i
        // means the same group in both lists. Positions the loop does not reach keep zero gain.
        gains.emplace_back (channels, std::max (group.end - group.start, 0));
        gains.back().clear();
    }

    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);
    // The context must start from the restored histograms with no learned or buffered remains, so
    // all three calls come before the first block.
    engine.restoreHistogramSnapshot (context, 0);
    engine.resetLearnContext (context);
    engine.flush (context);

    if (parts.groups.empty())
        return true;

    // The last group's end is taken as the furthest one, so the groups must be ordered that way;
    // an earlier group reaching further would be cut off.
    const std::int64_t lastEnd = std::min<std::int64_t> (parts.groups.back().end, length);
    // Output lags input by the latency, so the run goes on that much longer: with a latency of
    // 1000 and an end at 5000, it takes 6000 samples to get the gain up to 5000.
    const std::int64_t total = latency + lastEnd;

    juce::AudioBuffer<float> detector (channels, latency + blockSize);
    juce::AudioBuffer<float> unit (channels, latency + blockSize);

    for (std::int64_t v = 0; v < total;)
    {
        if (progress != nullptr && ! progress ((double) v / (double) total))
            return false;

        // The longer first block swallows the latency, which puts later output on whole block
        // boundaries of the file. With latency 100 and blocks of 512, the first covers positions
        // -100 to 512 and the next, at v = 612, covers 512 to 1024.
        const int n = v == 0 ? latency + blockSize : blockSize;

        const int available = (int) std::clamp<std::int64_t> (samples.getNumSamples() - v, 0, n);
        for (int c = 0; c < channels; ++c)
        {
            if (available > 0 && ! samples.hasBeenCleared())
                detector.copyFrom (c, 0, samples, c, (int) v, available);
            // Past the end of the audio the detector hears silence while the ones continue, which
            // pushes the last gains out of the delay.
            if (available < n)
                detector.clear (c, available, n - available);
            // Refilled for each block because the engine writes its output over the same buffer.
            juce::FloatVectorOperations::fill (unit.getWritePointer (c), 1.0f, n);
        }

        // Views of exactly n samples over the same memory: the buffers are sized for the longer
        // first block, and later blocks must not process the rest.
        juce::AudioBuffer<float> unitView (unit.getArrayOfWritePointers(), channels, 0, n);
        juce::AudioBuffer<float> detectorView (detector.getArrayOfWritePointers(), channels, 0, n);
        engine.processBlockImpl<float> (context, false, channels, channels, unitView, detectorView, unitView,
                                        (long long) v, false);

        // Output sample x of the block belongs to position v - latency + x.
        const std::int64_t from = v - latency;
        const std::int64_t to = from + n;
        for (size_t i = 0; i < parts.groups.size(); ++i)
        {
            const auto& group = parts.groups[i];
            // Only the overlap of block and group is stored. For a group from 600 to 900 and a
            // block covering 512 to 1024, 300 samples go from offset 88 of the block to offset 0
            // of the gain. The negative positions of the first block fall away here for a group
            // starting at 0 or later.
            const std::int64_t start = std::max<std::int64_t> (group.start, from);
            const std::int64_t end = std::min<std::int64_t> (group.end, to);
            if (start >= end)
                continue;

            for (int c = 0; c < channels; ++c)
            {
                if (unitView.hasBeenCleared())
                    gains[i].clear (c, (int) (start - group.start), (int) (end - start));
                else
                    gains[i].copyFrom (c, (int) (start - group.start), unitView, c, (int) (start - from),
                                       (int) (end - start));
            }
        }

        // Advances by the length really processed, since the first step is longer than blockSize.
        v += n;
    }

    return true;
}
