#include "processor/LoudnessAudioProcessor.h"

#include "editor/LoudnessAudioProcessorEditor.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARARenderers.h"
#include "ara/LoudnessARATarget.h"

#include "engine/LoudnessAudioThreadScope.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "vdsp/OrlekVectorOps.h"

#include <algorithm>
#include <optional>

namespace
{
int busChannelCount (const juce::AudioProcessor& processor, bool isInput, int busIndex)
{
    return busIndex < processor.getBusCount (isInput) ? processor.getChannelCountOfBus (isInput, busIndex) : 0;
}
} // namespace

juce::AudioProcessor::BusesProperties LoudnessAudioProcessor::makeBuses()
{
    auto buses = juce::AudioProcessor::BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    if (LoudnessAudioProcessor::hasSidechainBus())
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);

    return buses;
}

//==============================================================================
LoudnessAudioProcessor::LoudnessAudioProcessor (const char* productId)
    : PluginAudioProcessor (makeBuses(), PluginAudioParameterState::ParameterCounts {})
{
    // Publish the set: the processor's own interfacesChanged subscribes it to the
    // engine; nobody is attached yet, so nothing is pushed.
    interfacesChanging();
    loudness = &engine;
    lookAndFeelManager = engine.lookAndFeelManagerInUse;
    LoudnessInterfaceManager::processor = this;
    audioFile = nullptr;
    editor = nullptr;
    guiStandard = nullptr;
    guiComponents = nullptr;
    guiRanges = nullptr;
    interfacesChanged();

    static_cast<LoudnessGlobals&> (engine).processor = this;

    // The plug-in hands its audio on without the engine until something binds
    // it: an instance builds no processing buffers for a preparation before then.
    engine.setBuffersWanted (! PluginEdition::isPlugin());

    getStateTree() = juce::ValueTree (juce::Identifier (productId));

    registerParameters (engine);

    // What the engine hands from the audio thread to its reaction worker (a
    // rebuild, then the host ranges that follow the latency) changes the
    // parameters and ranges that restores, programs and preparations change
    // on host threads: the worker waits for those calls and they for it.
    engine.setReactionGuard ([this] (const std::function<void()>& reactions)
                             {
                                 const std::lock_guard state (stateLock);
                                 const std::lock_guard prepare (prepareLock);
                                 const juce::ScopedValueSetter<bool> worker (s_onReactionWorker, true);
                                 reactions();
                                 runAudioThreadLeftovers();
                             });

    // The reset runs the processor's own reactions: no file stays open and all
    // three slots hold the reset values; the default preset follows it.
    engine.resetParams (true, true, true);
    static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (engine).loadDefaultPresetAfterReset();

    // A fresh instance starts with nothing to undo.
    writeHostParametersToStateTree();
    undoManager.clearUndoHistory();

    clearGainChangeWrite();
    gainChangeWriteFeature.start();

    // The program a fresh instance shows is the preset its defaults match.
    refreshProgramMatch();
    programMatchFollower.startTimerHz (programMatchPollHz);
    requestHostValuesAnnouncement();
}

LoudnessAudioProcessor::~LoudnessAudioProcessor()
{
    holdMessageThreadWhileTakenApart();

    if (auto* keeper = hostViewKeeper.load())
        keeper->processorEnding (*this);

    releaseARAPlaybackStates();

    // Reactions handed on from the audio thread tell this processor of what
    // they changed: none may run while it is taken apart.
    engine.stopReactionWorker();

    programMatchFollower.stopForGood();
    endGainChangeWrite();
    clearGainChangeWrite();

    {
        const std::lock_guard<std::recursive_mutex> lock (stateLock);
        closeFileLocked();
    }

    bool pending = false;
    bool running = false;
    {
        const std::lock_guard<std::mutex> lock (asyncMutex);
        pending = asyncPending;
        running = asyncRunning;
    }

    // A re-announcement on its way or running on the message thread must not
    // reach a destroyed processor: cancel it while holding the message-thread lock.
    if ((pending || running) && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! juce::MessageManager::existsAndIsCurrentThread())
    {
        for (;;)
        {
            const juce::MessageManagerLock messageLock;
            if (messageLock.lockWasGained())
            {
                cancelPendingUpdate();
                break;
            }
        }
    }
    else
    {
        cancelPendingUpdate();
    }

    // The engine goes before the bases; it must not call back into a processor
    // that is being taken apart.
    interfacesChanging();
}

PluginParams& LoudnessAudioProcessor::getPluginParams() { return engine; }
const PluginParams& LoudnessAudioProcessor::getPluginParams() const { return engine; }

bool LoudnessAudioProcessor::hasSidechainBus()
{
    return PluginEdition::isPlugin();
}

float LoudnessAudioProcessor::getLookaheadWindowMs (int timingMode) noexcept
{
    return timingMode >= 0 && timingMode < timingModeCount ? lookaheadWindowsMs[static_cast<std::size_t> (timingMode)]
                                                           : lookaheadWindowsMs[0];
}

//==============================================================================
void LoudnessAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const std::lock_guard<std::recursive_mutex> lock (prepareLock);

    if (isBoundToARA())
    {
        if (auto* renderer = getPlaybackRenderer<LoudnessARAPlaybackRenderer>())
            renderer->processor = this;
        if (auto* renderer = getEditorRenderer<LoudnessARAEditorRenderer>())
            renderer->processor = this;
        prepareToPlayForARA (sampleRate, maximumExpectedSamplesPerBlock, busChannelCount (*this, true, 0),
                             getProcessingPrecision(), false);
        attachRenderedARAClip();
    }

    const int channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    scratchBuffer.setSize (channels, std::max (maximumExpectedSamplesPerBlock, 0));

    prepareEngine (sampleRate, maximumExpectedSamplesPerBlock);
}

void LoudnessAudioProcessor::prepareEngine (double sampleRate, int maximumBlockSize)
{
    const std::lock_guard<std::recursive_mutex> lock (prepareLock);
    preparedBlockSize = maximumBlockSize;

    // The engine the interface shows: the processor's own, or an attached target's.
    auto& shown = loudness != nullptr ? *loudness : engine;

    // An open or loading file configures the engine for its own playback.
    auto* file = audioFile != nullptr ? audioFile : (&shown == &engine ? &audioFileModel : nullptr);
    std::unique_lock<std::mutex> filePreparation;
    if (file != nullptr)
    {
        filePreparation = file->lockEngineForPreparation();
        if (! filePreparation.owns_lock())
            return;
    }

    int inputChannels = busChannelCount (*this, true, 0);
    int outputChannels = busChannelCount (*this, false, 0);

    // A bound instance's engine processes nothing of the host's buses; one that
    // holds an analysis keeps its playback.
    if (isBoundToARA())
    {
        if (shown.getOptimizationState() > 2)
            return;
        inputChannels = 0;
        outputChannels = 0;
    }

    shown.updatePlayback (sampleRate, maximumBlockSize, inputChannels, outputChannels);

    std::optional<juce::AudioChannelSet> layout;
    if (inputChannels > 0)
        layout = getChannelLayoutOfBus (true, 0);
    else if (getBusCount (false) > 0)
        layout = getChannelLayoutOfBus (false, 0);

    shown.updateChannelSet (layout);

    // A listener may start a load of the shown target.
    if (filePreparation.owns_lock())
        filePreparation.unlock();

    shown.loudnessListeners.notify ([] (LoudnessListener& l) { l.parametersChanged(); });
    shown.loudnessListeners.notify ([] (LoudnessListener& l) { l.layoutChanged(); });
}

int LoudnessAudioProcessor::getPreparedBlockSize()
{
    const std::lock_guard<std::recursive_mutex> lock (prepareLock);
    return preparedBlockSize;
}

void LoudnessAudioProcessor::releaseResources()
{
    // The engine keeps its configuration until the next preparation.
    const std::lock_guard<std::recursive_mutex> lock (prepareLock);

    if (isBoundToARA())
    {
        releaseResourcesForARA();
        if (auto* renderer = getPlaybackRenderer<LoudnessARAPlaybackRenderer>())
            renderer->processor = nullptr;
        if (auto* renderer = getEditorRenderer<LoudnessARAEditorRenderer>())
            renderer->processor = nullptr;
    }

    scratchBuffer.setSize (0, 0);
}

void LoudnessAudioProcessor::attachRenderedARAClip()
{
    if (! isBoundToARA())
        return;

    // A host thread's prepareToPlay makes the same choice: one at a time. An
    // open editor (counted on the message thread) chooses what is shown itself.
    const std::lock_guard<std::recursive_mutex> prepare (prepareLock);
    if (editorCount.load() > 0)
        return;

    if (auto* target = findRenderedARAClip())
    {
        if (loudness != &target->engine)
            target->attach (this, nullptr);
        attachedTarget = target;
        return;
    }

    if (! showsOwnEngine())
        showOwnInterfaces (nullptr);
    attachedTarget = nullptr;
}

LoudnessARATarget* LoudnessAudioProcessor::findRenderedARAClip() const
{
    if (! isBoundToARA() || araDocument == nullptr)
        return nullptr;

    auto* renderer = getPlaybackRenderer();
    if (renderer == nullptr || renderer->getPlaybackRegions().size() != 1)
        return nullptr;

    auto* target = dynamic_cast<LoudnessARATarget*> (renderer->getPlaybackRegions().front());
    const auto& clips = araDocument->clipTargets;
    if (target == nullptr || std::find (clips.begin(), clips.end(), target) == clips.end()
        || ! target->engineSynced.load())
        return nullptr;
    return target;
}

void LoudnessAudioProcessor::showOwnInterfaces (LoudnessAudioProcessorEditor* shownEditor)
{
    LoudnessInterfaceSet set;
    if (shownEditor != nullptr)
        set = shownEditor->getInterfaces();
    set.loudness = &engine;
    set.lookAndFeelManager = engine.lookAndFeelManagerInUse;
    set.processor = this;
    set.audioFile = &audioFileModel;
    set.editor = shownEditor;

    // A host thread may be preparing this processor meanwhile: the engine and
    // audio file it prepares change only under the prepare lock.
    const std::lock_guard<std::recursive_mutex> prepare (prepareLock);
    interfacesChanging();
    setInterfaces (set);
    interfacesChanged();
}

void LoudnessAudioProcessor::releaseARAPlaybackStates()
{
    if (! showsOwnEngine())
        showOwnInterfaces (nullptr);
    attachedTarget = nullptr;

    if (araDocument == nullptr)
        return;

    araDocument->removeDocumentListener (this);
    for (const auto* list : { &araDocument->trackTargets, &araDocument->clipTargets, &araDocument->sourceTargets })
        for (auto* target : *list)
            if (target != nullptr)
                target->releaseProcessor (this);
    for (auto* modification : araDocument->audioModifications)
        if (modification != nullptr)
            modification->releaseProcessor (this);
    araDocument = nullptr;
}

template <typename T>
void LoudnessAudioProcessor::renderARABlock (juce::AudioBuffer<T>& buffer)
{
    juce::AudioPlayHead::PositionInfo position;
    if (auto* hostPlayHead = getPlayHead())
        if (const auto info = hostPlayHead->getPosition())
            position = *info;

    const auto realtime = isNonRealtime() ? Realtime::no : Realtime::yes;

    if constexpr (std::is_same_v<T, float>)
    {
        processBlockForARA (buffer, realtime, position);
    }
    else
    {
        const int channels = buffer.getNumChannels();
        const int samples = buffer.getNumSamples();
        if (scratchBuffer.getNumChannels() < channels || scratchBuffer.getNumSamples() < samples)
            scratchBuffer.setSize (std::max (channels, scratchBuffer.getNumChannels()),
                                   std::max (samples, scratchBuffer.getNumSamples()), false, false, true);

        juce::AudioBuffer<float> block (scratchBuffer.getArrayOfWritePointers(), channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                block.getWritePointer (c)[i] = (float) buffer.getReadPointer (c)[i];

        processBlockForARA (block, realtime, position);

        for (int c = 0; c < channels; ++c)
        {
            const float* from = block.getReadPointer (c);
            double* to = buffer.getWritePointer (c);
            for (int i = 0; i < samples; ++i)
                to[i] = (double) from[i];
        }
    }

    gainChangeWriteFeature.clearForBlock();
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

juce::AudioProcessorParameter* LoudnessAudioProcessor::getBypassParameter() const
{
    if (wrapperType != wrapperType_VST3)
        return nullptr;
    return getBoolParameter (BoolParam::bypass);
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

template <typename T>
void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<T>& buffer, juce::MidiBuffer&,
                                               std::int64_t timelinePosition, bool bypassed, bool offlineRender)
{
    // Odd from here to every way out (see getBlockPhase).
    blockPhase.fetch_add (1, std::memory_order_acq_rel);
    struct BlockEnd
    {
        std::atomic<std::uint32_t>& phase;
        ~BlockEnd() { phase.fetch_add (1, std::memory_order_acq_rel); }
    } const blockEnd { blockPhase };

    // Restores the floating-point control word on every way out.
    const juce::ScopedNoDenormals noDenormals;

    // The host's (or the device's) render thread, for this call only:
    // parameter changes made within it react without allocating or waiting.
    // The same thread's changes outside a block call react there and then (an
    // export renders on a worker of its own and is not marked at all).
    std::optional<LoudnessAudioThreadScope> audioThread;
    if (! offlineRender)
    {
        audioThread.emplace();
        noteBlockStart();
    }

    settleChangesLeftToBlocks();
    announceLookaheadRanges();
    announceHostValues();
    announceMovedValues();

    const bool offlineProcessing = isNonRealtime();
    const bool fading = isFilePlaybackFading();
    const bool capture = isCapture();

    if (capture)
        prepareCapture();

    juce::Optional<double> hostBpm;
    juce::Optional<std::int64_t> hostTime;
    bool hostPlaying = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            hostBpm = position->getBpm();
            hostPlaying = position->getIsPlaying();
            hostTime = position->getTimeInSamples();
        }
    }

    const PluginParams& params = engine;

    if (params.boolValues[BoolParam::hostBPM] && hostBpm.hasValue())
        engine.setRealtimeBpm (static_cast<float> (*hostBpm));
    else
        engine.setRealtimeBpm (params.floatValues[FloatParam::bpm]);

    if (hostPlaying && hostTime.hasValue())
        timelinePosition = *hostTime;

    if (timelinePosition == -1)
        engine.setPlaybackState (PLAYBACK_STATE_NO_TIMELINE);
    else if (offlineRender || fading || offlineProcessing)
        engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);
    else
        engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);

    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    T* const* channels = buffer.getArrayOfWritePointers();

    const int mainInputChannels = std::min (busChannelCount (*this, true, 0), bufferChannels);
    const int mainOutputChannels = std::min (busChannelCount (*this, false, 0), bufferChannels);

    // Views on the buffer's channels; up to 32 channels they allocate nothing.
    juce::AudioBuffer<T> input (channels, mainInputChannels, numSamples);
    juce::AudioBuffer<T> output (channels, mainOutputChannels, numSamples);

    const bool sidechainOn = params.boolValues[BoolParam::sidechain];
    const int sidechainOffset = sidechainOn ? mainInputChannels : 0;
    const int sidechainChannels = std::clamp (busChannelCount (*this, true, sidechainOn ? 1 : 0), 0,
                                              bufferChannels - sidechainOffset);
    juce::AudioBuffer<T> sidechain (channels + sidechainOffset, sidechainChannels, numSamples);

    // Output channels the engine does not write keep the host's samples.
    int engineWritten = 0;

    if (isBoundToARA())
    {
        // The block becomes the render; the host's input and sidechain are not used.
        renderARABlock (buffer);
        engineWritten = mainOutputChannels;
    }
    else if (PluginEdition::isPlugin())
    {
        // Silence is every channel the host handed over, the sidechain's too.
        if (silenceWithoutARA.load (std::memory_order_relaxed))
            buffer.clear();

        // The plug-in edition renders through its ARA renderers; until they exist
        // it hands the main input on unchanged.
        for (int channel = mainInputChannels; channel < mainOutputChannels; ++channel)
            output.clear (channel, 0, numSamples);

        // Nothing is written to the host here either: whatever the host wrote
        // into "Gain change write" goes back to 0, as after a bound block.
        gainChangeWriteFeature.clearForBlock();
    }
    else
    {
        const int inputChannels = std::min (mainInputChannels, engine.getChannelCount());
        const int outputChannels = std::min (mainOutputChannels, getContextOutputChannelCount());

        engine.processBlockImpl<T> (engine.context, true, inputChannels, outputChannels, input, sidechain, output,
                                    static_cast<long long> (timelinePosition), bypassed);
        engineWritten = std::max (std::min (inputChannels, outputChannels), 0);

        // Only the application's engine applies gain; the plug-in posts nothing.
        updateGainChangeWrite (engine.lastAppliedGainDb.load (std::memory_order_relaxed), numSamples - 1,
                               hostPlaying);
    }

    // What goes back to the host carries no NaN or infinity, also where the
    // host's own samples pass through.
    for (int channel = engineWritten; channel < mainOutputChannels; ++channel)
        if (T* samples = output.getWritePointer (channel); ! OrlekVectorOps::allFinite (samples, numSamples))
            OrlekVectorOps::zeroNonFinite (samples, numSamples);

    if (capture)
        if (auto* editorLink = editors.first(); editorLink != nullptr && editorLink->canCaptureFrames())
            captureFrames (*editorLink);
}

template void LoudnessAudioProcessor::processBlockImpl<float> (juce::AudioBuffer<float>&, juce::MidiBuffer&,
                                                               std::int64_t, bool, bool);
template void LoudnessAudioProcessor::processBlockImpl<double> (juce::AudioBuffer<double>&, juce::MidiBuffer&,
                                                                std::int64_t, bool, bool);

bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainInput = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses.getReference (0);
    const auto mainOutput = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses.getReference (0);

    return mainInput == mainOutput && mainInput.size() >= 1;
}

//==============================================================================
juce::AudioProcessorEditor* LoudnessAudioProcessor::createEditor()
{
    // The editor opens at the size remembered for it (the default until a saved state says otherwise).
    auto* created = new LoudnessAudioProcessorEditor (*this, (int) PluginEditorState::width, (int) PluginEditorState::height);
    editors.add (created);
    engine.editorOpen.store (true);
    engine.lastEditor.store (created);
    return created;
}

bool LoudnessAudioProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
int LoudnessAudioProcessor::getContextOutputChannelCount() const noexcept
{
    // The engine mirrors only its context's input count. The processor prepares
    // it with equal main input and output layouts, so both counts agree.
    return engine.getChannelCount();
}
