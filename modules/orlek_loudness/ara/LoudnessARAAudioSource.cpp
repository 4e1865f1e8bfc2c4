/*
 * Loads a host audio source's samples into the source's own audio file, analyses them as its stage
 * requires, and renders them into the blocks of the clips that use it. A change reported by the
 * host runs through rebuildForChangedInput, which drops the old data, rebuilds the modifications,
 * clips and tracks above and restarts loading; load then does the work on the loading thread. The
 * loaded flag and the loadingResources lock tie that thread to processBlock, which only tries the
 * lock and so does not wait for a reload. Where the loaded audio cannot be used, renderPassThrough
 * places the unprocessed samples instead.
 */
#include "ara/LoudnessARAAudioSource.h"

#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "processor/LoudnessAudioProcessor.h"

#include "ara/ARADocumentController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>

namespace
{
std::int64_t clampedSourceLatencyOffset (std::int64_t base, Loudness& engine)
{
    int latency = 0;
    {
        Loudness::Context::Lock lock (engine.context);
        latency = lock->processingDelaySamples + lock->extraLatency;
    }
    // A base of zero or less gets no latency added, and both paths clamp to the range from 0 to
    // the largest int. With a latency of 512, a base of 1000 gives 1512, a base of 0 stays 0 and a
    // base of -5 becomes 0.
    if (base <= 0 || latency <= 0)
        return std::clamp<std::int64_t> (base, 0, std::numeric_limits<int>::max());
    return std::clamp<std::int64_t> (base + latency, 0, std::numeric_limits<int>::max());
}

// The audio-modification targets of source, in the source's order.
std::vector<LoudnessARAAudioModification*> modificationsOf (const ara::ARAAudioSource& source)
{
    std::vector<LoudnessARAAudioModification*> result;
    for (auto* modification : source.getAudioModifications())
        if (auto* target = dynamic_cast<LoudnessARAAudioModification*> (modification))
            result.push_back (target);
    return result;
}
} // namespace

LoudnessARAAudioSource::LoudnessARAAudioSource (ara::ARADocument* owningDocument,
                                                ara::ARAAudioSourceHostRef sourceHostRef)
    : ara::ARAAudioSource (owningDocument, sourceHostRef)
{
    // The source enters the list before the notice goes out, so that listeners checking their
    // targets against it already find it. Listening to itself is what brings the host's property,
    // content and access callbacks to the methods below.
    auto* owner = getLoudnessDocument();
    owner->audioSources.push_back (this);
    owner->notifyTargetsChanged();
    addListener (this);
}

LoudnessARAAudioSource::~LoudnessARAAudioSource()
{
    // Deferred updates and the editor task end before the source is taken apart. It then leaves
    // the list before the notice, so that listeners do not choose it again.
    stopDeferredUpdates();
    stopEditorTaskThread (nullptr);

    auto* owner = getLoudnessDocument();
    auto& list = owner->audioSources;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    owner->notifyTargetsChanged();
    removeListener (this);

    // load uses the engine, the audio file and other members from its own thread, so that thread
    // must have ended before they are destroyed.
    stopLoadingThread();

    PluginProtector<AnalysisRecord, true, std::mutex>::Lock record (analysisRecord);
    record->block.reset();
}

LoudnessARADocument* LoudnessARAAudioSource::getLoudnessDocument() const noexcept
{
    // Unchecked cast: a source may only be created in a LoudnessARADocument.
    return static_cast<LoudnessARADocument*> (getDocument());
}

//==============================================================================
void LoudnessARAAudioSource::startLoading (LoudnessAudioProcessor* processor)
{
    if (processor == nullptr || ! isSampleAccessEnabled() || loaded)
        return;

    {
        const std::lock_guard<std::mutex> update (updateMutex);
        // While the source is busy the request is only marked in pendingUpdates, and nothing
        // starts now.
        if (busyCount != 0)
        {
            pendingUpdates |= PENDING_UPDATE_RESTART_LOADING;
            return;
        }
    }

    // The conditions are tested again under the lock, because another thread may have started or
    // finished loading since the first test. If the lock is not obtained, this call starts
    // nothing. The job captures processor as a plain pointer, so the processor must outlive the
    // loading thread.
    auto lock = tryLockToStartLoading();
    if (lock.ownsLock() && ! loadingThreadRunning && ! loaded && isSampleAccessEnabled())
        startLoadingThread (lock, processor, {}, [this, processor] { return load (processor); });
}

bool LoudnessARAAudioSource::load (LoudnessAudioProcessor* processor)
{
    ARATargetStage stage = ARA_TARGET_STAGE_NONE;
    {
        // The stage is copied out in a short scope, so the target lock is not held during the long
        // read.
        TargetProtector::Lock lock (target);
        stage = lock->stage;
    }
    const bool pendingChange = hasPendingParameterChange();
    const bool levels = stage == ARA_TARGET_STAGE_COMMITTED || stage == ARA_TARGET_STAGE_STARTED;
    // A started or committed source needs a second pass, so reading gets the first third of the
    // progress and analysis the rest. Halfway through reading the host sees about 0.17, halfway
    // through analysis 1/3 + 2/3 * 0.5, about 0.67. Without a second pass, reading covers the
    // whole range.
    const double weight = levels ? 1.0 / 3.0 : 1.0;

    ARAHostSourceReader reader (this);
    auto* state = getPlaybackState (processor, nullptr);
    // This return has to stay ahead of the Started notice. After that notice no path returns
    // before Completed is sent, so the host also sees the progress end after a failure or a stop.
    if (state == nullptr)
        return false;

    audioFile.describeLoadedAudio (reader);
    audioFile.prepareLoadedLayout (*state);
    state->latencyAdjustedOffset = clampedSourceLatencyOffset (state->baseOffset, engine);

    const auto* controller = getDocument()->getDocumentController();
    controller->notifyAudioSourceAnalysisProgress (*this, ara::kARAAnalysisProgressStarted, 0.0f);

    // The return value is how a stop request reaches the running pass: false as soon as
    // stopLoading is set.
    const LoudnessAudioFile::Progress reading = [this, controller, weight] (double p)
    {
        controller->notifyAudioSourceAnalysisProgress (*this, ara::kARAAnalysisProgressUpdated, (float) (p * weight));
        return ! stopLoading.load();
    };
    const LoudnessAudioFile::Progress analysing = [this, controller, weight] (double p)
    {
        controller->notifyAudioSourceAnalysisProgress (*this, ara::kARAAnalysisProgressUpdated,
                                                       (float) (weight + (1.0 - weight) * p));
        return ! stopLoading.load();
    };
    std::function<bool (double)> rendering = [this] (double) { return ! stopLoading.load(); };

    juce::String error;
    bool result = audioFile.performLoad (*state, reader, reading, error);
    // A committed source is analysed and then has its render restored, the second step only if the
    // first succeeded. A started one begins its audition, and with no stage reading alone is
    // enough.
    if (stage == ARA_TARGET_STAGE_COMMITTED && result)
        result = audioFile.performARAProcessing (*state, analysing, true)
                 && restoreCommittedRender (*state, reader, pendingChange, rendering);
    else if (result && stage == ARA_TARGET_STAGE_STARTED)
        result = audioFile.beginARAAudition (*state, analysing);

    controller->notifyAudioSourceAnalysisProgress (*this, ara::kARAAnalysisProgressCompleted, 1.0f);

    // stopLoading is tested once more, since a stop may arrive after the last progress call; such
    // a load does not count as loaded.
    if (result && ! stopLoading)
    {
        if (! levels)
            releaseEngine();
        loaded = true;
        prepareLoadedTargetPlaybackStates();
        return true;
    }

    loaded = false;
    return false;
}

void LoudnessARAAudioSource::invalidateAnalysis (bool dropAnalysisBlock)
{
    // Loading stops first, as a load still running could set loaded again after it is cleared
    // below.
    stopLoadingThread();

    if (dropAnalysisBlock)
    {
        PluginProtector<AnalysisRecord, true, std::mutex>::Lock record (analysisRecord);
        record->block.reset();
    }

    // Held while the data goes: processBlock uses the loaded audio only if it gets this same lock,
    // so it cannot render from a half-dropped state.
    LoadingLock loading (loadingResources);
    loaded = false;
    LoudnessARATarget::invalidateAnalysis();
}

void LoudnessARAAudioSource::restartLoading()
{
    // Copied out so that the target lock is free again when startLoading runs. A null processor is
    // fine, as startLoading then returns at once.
    LoudnessAudioProcessor* processor = nullptr;
    {
        TargetProtector::Lock lock (target);
        processor = lock->currentProcessor;
    }
    startLoading (processor);
}

void LoudnessARAAudioSource::restartStoppedLoading()
{
    // What an interrupted load left behind is dropped before the next attempt, but the analysis
    // block is kept. A source that is already loaded passes through, since startLoading does
    // nothing for it.
    if (! loaded && ! holdsNoAudio())
        invalidateAnalysis (false);
    restartLoading();
}

bool LoudnessARAAudioSource::getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range)
{
    // source is set even when the result is false; range is written only if the source has
    // samples.
    source = this;
    if (getSampleCount() <= 0)
        return false;
    range = { 0, getSampleCount() };
    return true;
}

void LoudnessARAAudioSource::rebuildForChangedInput()
{
    {
        const std::lock_guard<std::mutex> update (updateMutex);
        // As in startLoading, a busy source only notes the request, here with its own bit, because
        // a rebuild does more than a restart of loading.
        if (busyCount != 0)
        {
            pendingUpdates |= PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT;
            return;
        }
    }

    // The order runs from the bottom up: this source's stale data goes first, then the targets
    // built on it are rebuilt, and only then does the new load begin.
    invalidateAnalysis (true);
    rebuildTargetsAbove();
    restartLoading();
}

void LoudnessARAAudioSource::rebuildTargetsAbove()
{
    const auto modifications = modificationsOf (*this);

    for (auto* modification : modifications)
    {
        modification->rebuildForChangedInput();
        for (auto* region : modification->getPlaybackRegions())
            if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
                clip->rebuildForChangedInput();
    }

    // Tracks come after all the clips, and each only once although several modifications may reach
    // it. With one modification on tracks T1 and T2 and another on T2 and T3, T2 is rebuilt a
    // single time.
    std::vector<LoudnessARARegionSequence*> tracks;
    for (auto* modification : modifications)
        for (auto* track : modification->getRegionSequences())
            if (std::find (tracks.begin(), tracks.end(), track) == tracks.end())
                tracks.push_back (track);

    for (auto* track : tracks)
        track->rebuildForChangedInput();
}

void LoudnessARAAudioSource::stopProcessing()
{
    // Reloads this source from the start without touching the modifications, clips and tracks
    // above it, unlike rebuildForChangedInput.
    invalidateAnalysis (true);
    restartLoading();
}

void LoudnessARAAudioSource::notifyPersistentStateChanged()
{
    // The scope names no affected content: the notice concerns the stored state, not the audio.
    if (auto* controller = getDocument()->getDocumentController())
        controller->notifyAudioSourceContentChanged (*this, ara::ARAContentUpdateScopes::nothingIsAffected());

    for (auto* modification : modificationsOf (*this))
        modification->notifyPersistentStateChanged();
}

void LoudnessARAAudioSource::didFailLoading()
{
    // A committed stage stands for a render that load was to restore, so after a failure the
    // source falls back to no stage. The stage is read under the lock, but the change is made
    // after its release. Other stages stay as they are.
    bool frozen = false;
    {
        TargetProtector::Lock lock (target);
        frozen = lock->stage == ARA_TARGET_STAGE_COMMITTED;
    }
    if (frozen)
        restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
}

//==============================================================================
void LoudnessARAAudioSource::willUpdateAudioSourceProperties (ara::ARAAudioSource*,
                                                              const ara::AudioSourceProperties& newProperties)
{
    // Has to be decided here, while the getters still return the old values; once the update is
    // done there is nothing left to compare. A new name alone does not set the flag.
    propertiesChanged = newProperties.sampleRate != getSampleRate() || newProperties.sampleCount != getSampleCount()
                        || newProperties.channelCount != getChannelCount();
}

void LoudnessARAAudioSource::takeHostName()
{
    // A missing name and an empty one both become "Unknown".
    setARATargetName (getName().has_value() && ! getName()->empty() ? *getName() : std::string ("Unknown"));
}

void LoudnessARAAudioSource::didUpdateAudioSourceProperties (ara::ARAAudioSource*)
{
    takeHostName();

    if (propertiesChanged)
    {
        // Cleared before the rebuild, so that a later update that changes only the name does not
        // rebuild again.
        propertiesChanged = false;
        rebuildForChangedInput();
    }

    getLoudnessDocument()->notifyTargetsChanged();
}

void LoudnessARAAudioSource::didUpdateAudioSourceContent (ara::ARAAudioSource*, ara::ARAContentUpdateScopes)
{
    rebuildForChangedInput();
}

void LoudnessARAAudioSource::willEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable)
{
    // Withdrawal of access is handled before it takes effect and granting after it, in
    // didEnableAudioSourceSamplesAccess, so that samples are read only while the host allows it.
    if (enable)
        return;

    // The loading thread reads through a host reader, so it stops before the modifications are
    // told and the readers are closed.
    stopLoadingThread();

    for (auto* modification : modificationsOf (*this))
        modification->updateAudioSourceSamplesAccess (false);

    ReaderRegistry::Lock registry (readerRegistry);
    registry->samplesAccessEnabled = false;
    for (auto* reader : registry->hostReaders)
        reader->setSampleAccess (false);
}

void LoudnessARAAudioSource::didEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable)
{
    if (! enable)
        return;

    {
        // The reverse of the withdrawal: the readers open first, and then the modifications, which
        // may want to read, are told.
        ReaderRegistry::Lock registry (readerRegistry);
        registry->samplesAccessEnabled = true;
        for (auto* reader : registry->hostReaders)
            reader->setSampleAccess (true);
    }

    for (auto* modification : modificationsOf (*this))
        modification->updateAudioSourceSamplesAccess (true);

    if (audioFile.getState() >= AUDIO_FILE_STATE_READY && loaded)
        return;

    bool hasProcessor = false;
    {
        TargetProtector::Lock lock (target);
        hasProcessor = lock->currentProcessor != nullptr;
    }

    if (hasProcessor)
    {
        // Reached with loaded still set when the audio file is not ready. The flag must fall
        // first, since startLoading returns at once for a loaded source.
        loaded = false;
        restartStoppedLoading();
    }
}

//==============================================================================
void LoudnessARAAudioSource::processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                           const juce::AudioPlayHead::PositionInfo& position,
                                           LoudnessARAPlaybackRegion& region)
{
    // Every lock is held by its guard: each return below releases what was taken.
    std::shared_lock<std::shared_mutex> task (taskLock, std::try_to_lock);
    // The audio thread does not wait for a task that holds this lock exclusively; the block
    // becomes silence instead.
    if (! task.owns_lock())
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // This lock does wait: blocks of several clips share the scratch buffer in renderResources and
    // must take turns. The loading lock is only tried, as a reload can hold it for long.
    PluginProtector<RenderResources, true, std::mutex>::Lock render (renderResources);
    LoadingLock loading (loadingResources, std::try_to_lock);

    double targetRate = 0.0;
    bool started = false;
    {
        TargetProtector::Lock lock (target);
        targetRate = lock->sampleRate;
        started = lock->stage != ARA_TARGET_STAGE_NONE;
    }
    const double processorRate = processor != nullptr ? processor->getSampleRate() : 0.0;
    const bool offline = processor != nullptr && processor->isNonRealtime();
    // If the host gives no sample position, the block is rendered as if it began at 0.
    const std::int64_t blockStart = position.getTimeInSamples().orFallback (0);

    bool loadedCopy = loading.ownsLock();

    if (loaded && ! loading.ownsLock())
    {
        // A reload runs: offline, an unstarted source reads the host; otherwise silence.
        if (! (offline && ! started))
        {
            if (! buffer.hasBeenCleared())
                buffer.clear();
            return;
        }
        loadedCopy = false;
    }
    else if (loading.ownsLock() && audioFile.getState() >= AUDIO_FILE_STATE_READY)
    {
        const double loadedRate = audioFile.getSampleRate();
        // The target's own rate counts first, then the processor's; the loaded rate serves only if
        // neither is known.
        const double hostRate = targetRate > 0.0 ? targetRate : (processorRate > 0.0 ? processorRate : loadedRate);
        const double sourceRate = getSampleRate();

        if (loadedRate > 0.0 && hostRate > 0.0)
        {
            const auto G = LoudnessARAPlaybackRegion::toSamples (region.getStartInPlaybackTime(), hostRate);
            // An end before the start is raised to the start, so such a region is empty and writes
            // nothing.
            const auto H = LoudnessARAPlaybackRegion::toSamples (
                std::max (region.getEndInPlaybackTime(), region.getStartInPlaybackTime()), hostRate);
            if (H <= G)
                return;

            const auto I = LoudnessARAPlaybackRegion::toSamples (region.getStartInAudioModificationTime(), sourceRate);
            const auto J = LoudnessARAPlaybackRegion::toSamples (region.getEndInAudioModificationTime(), sourceRate);
            const double r = hostRate / loadedRate;

            // The loaded audio is used only for a clip that is not stretched. The tolerance, one
            // loaded sample in host samples plus one, absorbs rounding of the edges. At equal
            // rates, 96000 source samples on 96001 host samples pass; on 96010 they do not, and
            // the block goes to renderPassThrough.
            if (J > I && std::abs ((double) (J - I) * r - (double) (H - G)) <= r + 1.0)
            {
                const double scale = (double) (H - G) / (double) (J - I);
                const auto toHost = [&] (std::int64_t x)
                {
                    // Maps a source sample to the first host sample at or after it, kept within
                    // the clip.
                    return G + std::clamp<std::int64_t> ((std::int64_t) std::ceil ((double) (x - I) * scale), 0, H - G);
                };

                // A clip may reach beyond either end of the source; only the part that has samples
                // is rendered.
                const auto from = std::max<std::int64_t> (I, 0);
                const auto to = std::min<std::int64_t> (J, audioFile.getLength());
                const auto windowStart = std::max (toHost (from), blockStart);
                const auto windowEnd = std::min (toHost (std::max (from, to)), blockStart + buffer.getNumSamples());
                if (to <= from || windowEnd <= windowStart)
                    return;

                // Counted in host samples from the first source sample used, so the lead-in of a
                // clip that begins before the source is taken off. With scale 1, I = -100, G =
                // 1000 and a window starting at 1100, the offset is 100 - 100 = 0.
                auto offset = windowStart - G;
                if (I < 0)
                    offset -= std::clamp<std::int64_t> ((std::int64_t) std::ceil ((double) -I * scale), 0, H - G);

                // A missing state or a render that returns false does not end the block; it falls
                // through to renderPassThrough.
                if (auto* state = getPlacementPlaybackState (processor, &region))
                    if (renderLoadedTargetBlock (buffer, *render, *state,
                                                 { (int) (windowStart - blockStart), (int) (windowEnd - blockStart) },
                                                 offset, hostRate, loadedRate, from))
                        return;
            }
        }
    }

    // With nothing loaded the lock is given back early, so that a load can take the resources
    // while this block renders. For a loaded source it stays held, because renderPassThrough reads
    // the audio file.
    if (! loaded && loading.ownsLock())
    {
        loading.unlock();
        loadedCopy = false;
    }

    const double hostRate = targetRate > 0.0 ? targetRate : (processorRate > 0.0 ? processorRate : getSampleRate());
    renderPassThrough (processor, buffer, blockStart, hostRate, region, loadedCopy, *render);
}

// Places the source's unprocessed samples on the host's time line by linear interpolation. scratch
// must stay locked by the caller throughout, and loadedCopy may be true only while the caller also
// holds loadingResources.
void LoudnessARAAudioSource::renderPassThrough (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                                std::int64_t blockStart, double hostRate,
                                                LoudnessARAPlaybackRegion& region, bool loadedCopy,
                                                RenderResources& scratch)
{
    const double sourceRate = getSampleRate();
    const auto count = getSampleCount();

    // Written as negated comparisons so that a rate that is not a number is caught too. This exit
    // silences the buffer, whereas the later ones leave it as it came.
    if (! (hostRate > 0.0) || ! isSampleAccessEnabled() || count <= 0 || ! (sourceRate > 0.0))
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    const auto G = LoudnessARAPlaybackRegion::toSamples (region.getStartInPlaybackTime(), hostRate);
    const auto H = LoudnessARAPlaybackRegion::toSamples (
        std::max (region.getEndInPlaybackTime(), region.getStartInPlaybackTime()), hostRate);
    const auto I = LoudnessARAPlaybackRegion::toSamples (region.getStartInAudioModificationTime(), sourceRate);
    const auto J = LoudnessARAPlaybackRegion::toSamples (region.getEndInAudioModificationTime(), sourceRate);
    const auto blockEnd = blockStart + buffer.getNumSamples();
    if (H <= G || J <= I || blockEnd <= blockStart)
        return;

    const double scale = (double) (H - G) / (double) (J - I);
    if (! std::isfinite (scale) || ! (scale > 0.0))
        return;

    const auto toHost = [&] (std::int64_t x)
    { return G + std::clamp<std::int64_t> ((std::int64_t) std::ceil ((double) (x - I) * scale), 0, H - G); };

    const auto from = std::max<std::int64_t> (I, 0);
    const auto to = std::min<std::int64_t> (J, count);
    if (to <= from)
        return;

    const auto windowStart = std::max (toHost (from), blockStart);
    const auto windowEnd = std::min (toHost (to), blockEnd);
    if (windowEnd <= windowStart)
        return;

    // At equal rates a difference of up to two samples is rounding, not stretching. For 48000
    // source samples on 48001 host samples the step is then exactly 1, every position is whole and
    // the samples are copied unchanged.
    const bool plain = sourceRate == hostRate && std::abs ((double) (J - I) - (double) (H - G)) <= 2.0;
    const double step = plain ? 1.0 : (double) (J - I) / (double) (H - G);

    const double first = (double) I + (double) (windowStart - G) * step;
    // Limits the count so that the last position stays below to. With to = 100, first = 99.2 and
    // step 0.5, ceil (0.8 / 0.5) = 2 samples are made, at 99.2 and 99.7.
    const auto n = (int) std::min<double> ((double) (windowEnd - windowStart), std::ceil (((double) to - first) / step));
    if (n <= 0)
        return;

    const auto readStart = std::max<std::int64_t> ((std::int64_t) std::floor (first), 0);
    // The 2 covers the right-hand neighbour of the last position and the exclusive end. From first
    // = 10.5 with step 0.5 and n = 4 the last position is 12, so samples 10 to 13 are read, unless
    // to comes earlier.
    const auto readEnd = std::min<std::int64_t> ((std::int64_t) std::floor (first + (double) (n - 1) * step) + 2, to);
    if (readEnd <= readStart)
        return;

    const int channels = buffer.getNumChannels();
    const int span = (int) (readEnd - readStart);
    scratch.buffer.setSize (channels, span, false, false, true);
    // setSize may reuse the memory with old samples in it, so it is cleared before the read.
    scratch.buffer.clear();

    bool read = loadedCopy && audioFile.readARASourceSamples (scratch.buffer, (int) readStart, span);

    // The host is read from here only in offline rendering; in real time, a block without a loaded
    // copy writes nothing.
    if (! read && processor != nullptr && processor->isNonRealtime())
    {
        ARAHostSourceReader reader (this);
        read = reader.read (scratch.buffer.getArrayOfWritePointers(), channels, readStart, span);
        // A mono source fills the first channel only, so it is copied to the second to sound on
        // both sides.
        if (read && reader.numChannels == 1 && channels > 1)
            scratch.buffer.copyFrom (1, 0, scratch.buffer, 0, 0, span);
    }

    if (! read)
        return;

    const int outStart = (int) (windowStart - blockStart);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = scratch.buffer.getReadPointer (c);
        float* out = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const double at = first + (double) i * step - (double) readStart;
            const int a = std::clamp ((int) std::floor (at), 0, span - 1);
            // At the end of the span the neighbour is the last sample itself, so the value is held
            // and nothing is read past the buffer. Inside it, at = 2.25 mixes 0.75 of sample 2
            // with 0.25 of sample 3.
            const int b = std::min (a + 1, span - 1);
            const float frac = (float) std::clamp (at - (double) a, 0.0, 1.0);
            out[outStart + i] = in[a] + (in[b] - in[a]) * frac;
        }
    }
}
