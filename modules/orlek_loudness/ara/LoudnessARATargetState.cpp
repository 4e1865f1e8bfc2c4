// A target's persistent state and its frozen result: applying a stored state,
// freezing, the questions asked about the frozen result, loading a clip's or
// track's persistent input and rebuilding its frozen render with the frozen
// parameters in a temporary engine, reading a frozen render for the levels
// above, and showing the target in a processor and its editor.

#include "ara/LoudnessARATarget.h"

#include "ara/LoudnessARAAudioSource.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginAudioParameterState.h"

#include <limits>

namespace
{
// Both thread-local parameter-state pointers at the processor's state while
// the processor publishes a target's values as its own silent change.
class ScopedSilentPublishing
{
public:
    // The previous pointers are saved in the initialisers before the body overwrites them, so
    // scopes may nest. As both pointers are thread-local, the object must end on the thread that
    // made it.
    explicit ScopedSilentPublishing (LoudnessAudioProcessor& processor)
        : silent (PluginAudioParameterState::s_silentChangeState),
          publishing (PluginAudioParameterState::s_publishingState)
    {
        auto* state = static_cast<PluginAudioParameterState*> (&processor);
        PluginAudioParameterState::s_silentChangeState = state;
        PluginAudioParameterState::s_publishingState = state;
    }

    // Puts back what was there before, not null, so an inner scope that ends leaves the outer one
    // still in force.
    ~ScopedSilentPublishing()
    {
        PluginAudioParameterState::s_silentChangeState = silent;
        PluginAudioParameterState::s_publishingState = publishing;
    }

    ScopedSilentPublishing (const ScopedSilentPublishing&) = delete;
    ScopedSilentPublishing& operator= (const ScopedSilentPublishing&) = delete;

private:
    PluginAudioParameterState* const silent;
    PluginAudioParameterState* const publishing;
};

// Moves a start offset on by the engine's latency and keeps it within what an int can hold. A base
// of 1000 with a latency of 512 gives 1512.
std::int64_t clampedOffset (std::int64_t base, int latency)
{
    // A start at or before zero gets no latency added: base 0 with latency 512 stays 0, and base
    // -5 becomes 0.
    if (base <= 0 || latency <= 0)
        return std::clamp<std::int64_t> (base, 0, std::numeric_limits<int>::max());
    // The sum is formed in 64 bits and clamped afterwards, so base 2147483600 plus 100 ends at
    // 2147483647 and does not wrap.
    return std::clamp<std::int64_t> (base + latency, 0, std::numeric_limits<int>::max());
}

int totalLatency (Loudness& engine)
{
    // Both parts are read under one hold of the context lock, so the sum never mixes two states.
    Loudness::Context::Lock lock (engine.context);
    return lock->processingDelaySamples + lock->extraLatency;
}

// The learned compensation the leveler holds, taken over from another engine.
void copyLearnedCompensation (Loudness& from, Loudness& to)
{
    // Both contexts stay locked for the whole copy, so the four values arrive as one set.
    Loudness::Context::Lock fromLock (from.context);
    Loudness::Context::Lock toLock (to.context);
    const auto& source = from.getProcessStateForUpdate();
    auto& destination = to.getProcessStateForUpdate();
    destination.globalCorrectionLearnState.liveGainDeltaDb = source.globalCorrectionLearnState.liveGainDeltaDb;
    destination.globalCorrectionLearnState.displayGainDeltaDb = source.globalCorrectionLearnState.displayGainDeltaDb;
    destination.globalCorrectionConfig.globalCorrectionGainDeltaDb = source.globalCorrectionConfig.globalCorrectionGainDeltaDb;
    destination.targetConfig.globalCorrectionGainDeltaDb = source.targetConfig.globalCorrectionGainDeltaDb;
}
} // namespace

//==============================================================================
void LoudnessARATarget::takeOverLearnedCompensation (Loudness& from, Loudness& to)
{
    copyLearnedCompensation (from, to);
}

// The order matters: parameters first, then the stage, which is judged against them, then the
// record of what counts as notified, and the listeners last.
void LoudnessARATarget::applyTargetState (TargetState& state)
{
    {
        // Held only to set the flag. The lock must be free again before restoreARATargetStage,
        // which takes it itself.
        TargetProtector::Lock lock (target);
        lock->applyingState = true;
    }

    LoudnessStateSerializationBase<false> serializer (&engine);
    serializer.processor = engine.araProcessor.load();
    serializer.applyParametersFromState (state.parameters);

    // Needs the parameters already in the engine: it compares the frozen ones with the current
    // ones, and would otherwise compare with the values from before this state.
    restoreARATargetStage (state.stage, state.frozenParameters);

    {
        TargetProtector::Lock lock (target);
        lock->applyingState = false;
    }

    // Read back from the target instead of copied from the argument, so the record holds what was
    // really taken on, including a frozen tree that was filled in from the current parameters.
    const auto applied = createTargetState();
    {
        TargetProtector::Lock lock (target);
        lock->notifiedParameters = applied.parameters;
        lock->notifiedFrozenParameters = applied.frozenParameters;
        lock->notifiedStage = applied.stage;
    }

    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.layoutChanged(); });

    // A processor that shows this engine listens to it and has told the host
    // of every value the state changed, once: nothing is published again here.
    engineSynced = true;
}

// A committed stage stored without frozen parameters takes the current ones as frozen, so nothing
// counts as changed. Every other stage leaves an invalid frozen tree and marks the settings as
// released.
void LoudnessARATarget::restoreARATargetStage (ARATargetStage stage, const juce::ValueTree& frozenParameters)
{
    const auto current = createParameterTree();

    juce::ValueTree frozen;
    bool released = true;
    if (stage == ARA_TARGET_STAGE_COMMITTED)
    {
        // ValueTree handles share their data, so without the copy a later edit of the caller's
        // tree would change the frozen parameters too.
        frozen = frozenParameters.isValid() ? frozenParameters.createCopy() : current;
        released = ! audioParametersMatch (frozen, current);
    }

    {
        // The three fields change under one hold of the lock, so hasPendingParameterChange cannot
        // see a committed stage beside an outdated frozen tree.
        TargetProtector::Lock lock (target);
        lock->frozenParameters = frozen;
        lock->stage = stage;
        lock->frozenSettingsReleased = released;
    }

    deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);
}

// Freezes at the current parameters, after which hasPendingParameterChange is false until one of
// them changes. It does not check that a render exists; restoreCommittedRender relies on its
// caller having finished the processing first.
void LoudnessARATarget::markCommitted()
{
    const auto current = createParameterTree();

    {
        TargetProtector::Lock lock (target);
        lock->frozenParameters = current;
        lock->stage = ARA_TARGET_STAGE_COMMITTED;
        lock->frozenSettingsReleased = false;
    }

    deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);
}

// Looks at the stage alone. A true result does not mean that the frozen render is loaded, which is
// why readCommittedRender checks further.
bool LoudnessARATarget::hasCommittedARAState()
{
    TargetProtector::Lock lock (target);
    return lock->stage == ARA_TARGET_STAGE_COMMITTED;
}

// True only when the target is frozen, has frozen parameters and the live ones no longer match
// them.
bool LoudnessARATarget::hasPendingParameterChange()
{
    const auto current = createParameterTree();

    TargetProtector::Lock lock (target);
    return lock->stage == ARA_TARGET_STAGE_COMMITTED && lock->frozenParameters.isValid()
           && ! audioParametersMatch (lock->frozenParameters, current);
}

//==============================================================================
LoudnessARATarget::LoadResult LoudnessARATarget::loadPersistentTarget (LoudnessAudioFilePlaybackState& state,
                                                                       juce::AudioFormatReader& reader,
                                                                       juce::MemoryBlock&, ARATargetStage stage)
{
    // Asked once, before the load begins; the answer later decides whether the frozen render has
    // to be made separately.
    const bool pendingChange = hasPendingParameterChange();

    audioFile.describeLoadedAudio (reader);
    audioFile.prepareLoadedLayout (state);
    state.latencyAdjustedOffset = clampedOffset (state.baseOffset, totalLatency (engine));

    // The reported fraction is ignored; only the return value counts. False asks the running step
    // to give up, which lets stopLoadingThread finish its join without waiting for a whole load.
    std::function<bool (double)> progress = [this] (double) { return ! stopLoading.load(); };

    LoadResult result;
    juce::String error;
    if (! audioFile.performLoad (state, reader, progress, error))
        return result;

    bool loadedStage = false;
    // The live processing must succeed before the frozen render is looked at. Without a pending
    // change, its result is itself the frozen render.
    if (stage == ARA_TARGET_STAGE_COMMITTED)
        loadedStage = audioFile.performARAProcessing (state, progress, false)
                      && restoreCommittedRender (state, reader, pendingChange, progress);
    else
        loadedStage = audioFile.beginARAAudition (state, progress);

    // A stop that arrives after the last progress call still makes the load count as unsuccessful.
    result.succeeded = loadedStage && ! stopLoading;
    return result;
}

bool LoudnessARATarget::restoreCommittedRender (LoudnessAudioFilePlaybackState& state,
                                                juce::AudioFormatReader& reader, bool hasPendingChange,
                                                std::function<bool (double)>& progress)
{
    // The live settings equal the frozen ones, so what performARAProcessing has just made can
    // stand as the frozen render. If a setting was frozen at 3 and now stands at 5, the live
    // result was made with 5, and the code below renders again with 3.
    if (! hasPendingChange)
    {
        markCommitted();
        return true;
    }

    juce::ValueTree frozen;
    {
        // The tree is copied under the lock and the lock released, so the long render below does
        // not block other users of the target.
        TargetProtector::Lock lock (target);
        if (lock->frozenParameters.isValid())
            frozen = lock->frozenParameters.createCopy();
    }

    bool accepted = false;
    {
        // The frozen render is made with the frozen settings beside the live engine.
        auto temporary = std::make_unique<Loudness>();
        temporary->resetParams (true, true, true);
        // The live engine's state comes first and the frozen parameters are applied over it; the
        // other way round, the live values could replace the frozen ones.
        temporary->syncState (&engine, false);
        temporary->araProcessor = engine.araProcessor.load();
        temporary->araEngine = true;
        temporary->restoredRender = true;
        LoudnessStateSerializationBase<false> (temporary.get()).applyParametersFromState (frozen);
        temporary->loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });

        auto file = std::make_unique<LoudnessAudioFile> (*temporary);
        file->fadeEnabled = false;
        file->progressReceiver = audioFile.progressReceiver;
        auto player = std::make_unique<LoudnessAudioFilePlaybackState> (state.getOwner());

        file->describeLoadedAudio (reader);
        file->prepareLoadedLayout (*player);
        // Uses the temporary engine's own latency, as the frozen settings may give another one
        // than the live settings. With a base of 10000, latencies of 2000 live and 3000 frozen
        // give 12000 and 13000.
        player->latencyAdjustedOffset = clampedOffset (player->baseOffset, totalLatency (*temporary));

        juce::String error;
        // The same progress function is passed on, so a stop request ends this second render too
        // and leaves it unaccepted.
        if (file->performLoad (*player, reader, progress, error) && file->performARAProcessing (*player, progress, false))
        {
            auto render = file->takeARARender();
            // The render may be longer than the audio but not shorter, and both files must agree
            // on the length. For 100000 samples, a render of 100512 is taken and one of 99999 is
            // refused.
            if (render.getNumSamples() >= audioFile.getLength() && file->getLength() == audioFile.getLength())
            {
                audioFile.adoptARARender (std::move (render), file->parts);
                // With learning on, the live engine takes the compensation learned during the
                // frozen render, so that it belongs to the render now in use.
                if (temporary->getCompensationLearn())
                    copyLearnedCompensation (*temporary, engine);
                accepted = true;
            }
        }

        // The temporary player and file go before their engine.
        player.reset();
        file.reset();
    }

    // A refused render leaves the stage and the frozen parameters untouched. An accepted one is
    // marked as released, because this path is reached only when the live settings differ from the
    // frozen ones.
    if (accepted)
    {
        TargetProtector::Lock lock (target);
        lock->stage = ARA_TARGET_STAGE_COMMITTED;
        lock->frozenSettingsReleased = true;
    }

    return accepted;
}

bool LoudnessARATarget::readCommittedRender (float* const* destinations, int numChannels, std::int64_t startSample,
                                             int numSamples)
{
    if (! hasCommittedARAState() || destinations == nullptr || numSamples <= 0)
        return false;

    LoudnessARAAudioSource* source = nullptr;
    juce::Range<std::int64_t> range;
    if (! getCommittedRenderRange (source, range) || source == nullptr)
        return false;
    // The render is copied sample for sample, without resampling or stretching, so its length and
    // rate must match the range and the source exactly.
    if (range.getLength() != audioFile.getLength() || audioFile.getSampleRate() != source->getSampleRate())
        return false;

    const auto wanted = juce::Range<std::int64_t> (startSample, startSample + numSamples);
    // Only the overlap is copied. With a range of 1000 to 5000, a request for 300 samples from 900
    // overlaps at 1000 to 1200: 200 samples from render offset 0, written 100 samples into the
    // destination.
    const auto overlap = wanted.getIntersectionWith (range);
    if (overlap.isEmpty())
        return false;

    const std::int64_t offset = overlap.getStart() - range.getStart();
    if (offset < 0 || offset > std::numeric_limits<int>::max())
        return false;

    return audioFile.copyARARender (destinations, numChannels, (int) (overlap.getStart() - startSample), (int) offset,
                                    (int) overlap.getLength());
}

//==============================================================================
void LoudnessARATarget::attach (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor)
{
    if (processor == nullptr)
        return;

    // Fetched before the interfaces are exchanged, since the new engine may have to take its state
    // from the one shown until now.
    auto* shown = processor->getShownEngine();
    engine.araProcessor = processor;

    LoudnessInterfaceSet set;
    if (editor != nullptr)
    {
        editor->updateInterfaces (&engine, processor, &audioFile, editor);
        set = editor->getInterfaces();
    }
    // Set after the editor's own set was fetched, so these fields name this target with or without
    // an editor.
    set.loudness = &engine;
    set.lookAndFeelManager = engine.lookAndFeelManagerInUse;
    set.processor = processor;
    set.audioFile = &audioFile;
    set.editor = editor;

    {
        // A host thread may be preparing the processor meanwhile: the engine and
        // audio file it prepares change only under its prepare lock.
        const std::lock_guard<std::recursive_mutex> prepare (processor->prepareLock);
        processor->interfacesChanging();
        processor->setInterfaces (set);
        processor->interfacesChanged();
    }

    // Only a target that has neither had a stored state applied nor been attached before takes
    // over the shown engine's state. Otherwise its own values would be lost.
    if (! engineSynced && shown != &engine)
        engine.syncState (shown, false);
    engineSynced = true;

    // The host's parameters show the target's values from now on: what
    // differs from what they hold is published.
    {
        juce::ValueTree hostValues ("LoudnessParameterState");
        LoudnessStateSerializationBase<false> (&processor->engine)
            .writeParametersToState (hostValues, processor, nullptr, LoudnessStateSerializationCommon::HostValue::lastGiven);
        // Lives only to the end of this block, so the thread's earlier pointers are back before
        // the engine is prepared below.
        const ScopedSilentPublishing publishing (*processor);
        processor->syncAudioParametersFromLoudness (hostValues);
    }

    // The engine shown before may be loading on its own thread: the host's
    // block size comes from the processor.
    const int blockSize = processor->getPreparedBlockSize();
    // Skipped while the processor has no prepared block size, and for a target that already holds
    // audio.
    if (blockSize > 0 && holdsNoAudio())
        processor->prepareEngine (processor->getSampleRate(), blockSize);
}
