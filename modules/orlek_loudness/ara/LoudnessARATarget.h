// The common base of everything the plug-in levels inside an ARA host: the
// audio-source, audio-modification, playback-region and region-sequence
// targets. Each owns a private engine with its own parameters, an audio file
// bound to that engine (its loaded audio, analysis and frozen render), a
// loading thread, an editor task thread and one playback state per processor
// and placement. This class keeps the records behind their locks, the loading
// thread (LoudnessARATargetLoading.cpp), the editor task thread
// (LoudnessARATargetTasks.cpp), the playback states
// (LoudnessARATargetPlayback.cpp) and the deferred updates: model reactions
// that arrive while a task step runs are kept as bits and replayed on the
// message thread when it ends, always in the order saved state, shared
// change, changed input, restart of loading, persistent state.
//
// Threads: the message thread builds it, edits the model and runs the deferred
// updates; the loading thread and the editor task thread work on it; the audio
// thread renders through it with try-locks only. Locks, in the order they may
// be taken: the loading lock, the render lock, the target lock (held briefly,
// except around the playback-state walks), the engine's context lock before a
// playback state's own. The update lock is a leaf. The replay lock is held
// around a replay of the deferred updates, before all others: a host may
// destroy a target on its own thread while the message thread replays into it,
// so a going target waits for a running replay (stopDeferredUpdates) before
// any of it goes. Listeners that the loading
// and task threads notify (layoutChanged) must only post: the message thread
// joins those threads.
#pragma once

#include "ara/LoudnessARATypes.h"
#include "core/PluginProtector.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "ui/PluginProgressWindow.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;
class LoudnessARAAudioSource;
class LoudnessARAPlaybackRegion;

class LoudnessARATarget : public LoudnessListener, public juce::AsyncUpdater
{
public:
    // The unit of a target's persistent state and of the document archive.
    struct TargetState
    {
        juce::ValueTree parameters;       // "LoudnessParameterState"
        juce::ValueTree frozenParameters; // invalid unless frozen with other settings
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;

        // Called on a stored state: the playing one when its tree is valid and
        // it stands at the same stage, not NONE; else this one. Trees are shared.
        TargetState selectPlayingState (const TargetState& playing) const;
    };

    // One processor's playback: its main state, the placement keys (renderers,
    // or the processor itself) that prepared it, one state per region placing it.
    struct PlaybackStateEntry
    {
        std::unique_ptr<LoudnessAudioFilePlaybackState> state;
        std::set<const void*> keys;
        std::map<const LoudnessARAPlaybackRegion*, std::unique_ptr<LoudnessAudioFilePlaybackState>> placementStates;
    };

    // What the target lock guards.
    struct Target
    {
        std::string name;
        double sampleRate = 0.0; // of the last prepareToPlay; 0 once no processor plays the target

        // True while the frozen render is not in force: a frozen target then
        // plays live with its current settings.
        bool frozenSettingsReleased = true;
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        juce::ValueTree frozenParameters;

        // The last state reported as persistent.
        juce::ValueTree notifiedParameters;
        juce::ValueTree notifiedFrozenParameters;
        ARATargetStage notifiedStage = ARA_TARGET_STAGE_NONE;
        std::chrono::steady_clock::time_point lastPersistentChange {};

        // Set while a state is applied: the engine's notifications are the target's own.
        bool applyingState = false;

        std::map<LoudnessAudioProcessor*, PlaybackStateEntry> playbackStates;
        LoudnessAudioProcessor* currentProcessor = nullptr;
        LoudnessAudioProcessor* loadingProcessor = nullptr;

        // Visits each processor's main state (when present), then its region
        // states, processors and regions in address order. The caller holds the lock.
        using Visitor = std::function<void (LoudnessAudioProcessor*, LoudnessAudioFilePlaybackState&)>;
        void forEachPlaybackState (const Visitor& visit);
    };

    // The loading thread's record; the thread holds this lock for its whole run.
    struct LoadingResources
    {
        std::thread thread;
    };

    using TargetProtector = PluginProtector<Target, true, std::mutex>;
    using LoadingProtector = PluginProtector<LoadingResources, true, std::mutex>;
    using LoadingLock = LoadingProtector::Lock;

    // The scratch of block rendering, behind the render lock.
    struct RenderResources
    {
        juce::AudioBuffer<float> buffer;
        LoudnessAudioFilePlaybackState* lastState = nullptr;
        std::int64_t renderCount = 0;
        std::int64_t lastStateRenderCount = 0;
    };

    // The editor task record, behind the task record lock.
    struct EditorTaskThread
    {
        std::thread thread;
        std::function<void (bool)> onFinished;
        LoudnessAudioProcessor* processor = nullptr; // that started the task
        juce::String status;
        double progress = 0.0;
        ARATargetTask task = ARA_TARGET_TASK_NONE;
        bool cancelRequested = false;
        bool finished = false;
        bool succeeded = false;
    };

    using EditorTaskProtector = PluginProtector<EditorTaskThread, true, std::mutex>;

    // One task step on the target, for its lifetime: the task lock held
    // exclusively and one more busy step counted. Its end ends the step.
    class EditorTask
    {
    public:
        explicit EditorTask (LoudnessARATarget& target);
        ~EditorTask();

        EditorTask (const EditorTask&) = delete;
        EditorTask& operator= (const EditorTask&) = delete;

        LoudnessARATarget* target;
        std::shared_mutex* lock;
        bool ownsLock;
    };

    // An entry of a track's list of clips for the interface.
    struct ARATargetListEntry
    {
        LoudnessARATarget* target = nullptr;
        std::string label;
    };

    // What a clip's or track's load of its persistent state gives back. The
    // analysis block stays empty: analyses are not kept with the project.
    struct LoadResult
    {
        juce::MemoryBlock analysis;
        bool succeeded = false;
    };

    // Polling interval of a load waiting for frozen inputs.
    static constexpr int inputPollMs = 10;

    LoudnessARATarget();
    ~LoudnessARATarget() override;

    LoudnessARATarget (const LoudnessARATarget&) = delete;
    LoudnessARATarget& operator= (const LoudnessARATarget&) = delete;

    //==============================================================================
    // The interface the kinds of targets fill in.
    virtual bool isReady() { return true; }
    virtual bool hasAudioToProcess() { return true; }
    virtual bool isLoadInProgress() { return isLoadingThreadBusy() || restartPending; }
    // A loading thread runs its load, or has finished it and still holds the
    // loading lock: until it lets go, the audio side cannot take that lock
    // and plays silence.
    bool isLoadingThreadBusy() const { return loadingThreadRunning || loadingThreadsHoldingLock > 0; }
    virtual void restartLoading() {}
    virtual void restartStoppedLoading() { restartLoading(); }
    virtual bool getARAAudioSourceRange (LoudnessARAAudioSource*&, juce::Range<std::int64_t>&) { return false; }
    virtual std::vector<LoudnessARATarget*> getCommittedInputs() { return {}; }
    virtual void invalidateAnalysis();
    virtual void rebuildForChangedInput() {}
    virtual void reapplySavedState() {}
    virtual void followSharedChange() {}
    virtual void rebuildTargetsAbove() {}
    virtual void stopProcessing() { invalidateAnalysis(); }
    virtual std::vector<ARATargetListEntry> getARATargetListEntries() { return {}; }
    virtual bool isARATargetStarted();
    virtual bool isShownFrozen();
    virtual bool isFrozenResultReady();
    virtual void didLoadSourceRange (juce::Range<std::int64_t>) {}
    virtual void notifyPersistentStateChanged() {}
    virtual void parametersChangedWhileClosed() {}
    virtual void shareSavedStateChange() {}
    virtual bool getCommittedRenderRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range)
    {
        return getARAAudioSourceRange (source, range);
    }
    virtual void didFailLoading() {}

    // The engine's parameter notification (any thread): a change of a frozen
    // target's audio settings releases its frozen render; display settings
    // changed on the message thread do not.
    void parametersChanged() override;

    // Replays the deferred updates on the message thread once no task step runs.
    void handleAsyncUpdate() override;

    //==============================================================================
    void setARATargetName (const std::string& name);
    std::string getARATargetName();

    // Whether two parameter trees agree in every parameter that reaches the
    // audio. An invalid tree matches only an invalid one; a parameter only one
    // tree holds is ignored.
    static bool audioParametersMatch (const juce::ValueTree& a, const juce::ValueTree& b);

    // The engine's registered parameters as a new "LoudnessParameterState" tree.
    juce::ValueTree createParameterTree();

    // The current parameters, the frozen tree only when frozen with other
    // settings, and the stage.
    TargetState createTargetState();

    // The tree that stands for the target when no other is at hand: a copy of
    // the frozen tree when frozen with one, else the engine's current values.
    juce::ValueTree createARAParameterState();

    // Stage frozen, a frozen render present and its settings in force.
    bool isCommitCurrent();

    // Whether a changed input (a trim, a move) arrived while a task step ran
    // and still waits for the steps to end (under the update lock).
    bool hasDeferredInputChange();

    //==============================================================================
    // State, freezing and attaching (LoudnessARATargetState.cpp).

    // Applies a stored state to the engine and the stage (message thread); the
    // applied state itself is not reported as a change.
    void applyTargetState (TargetState& state);

    // The stage and the frozen tree: a frozen stage without a tree freezes the
    // current parameters; any other stage releases the frozen settings.
    void restoreARATargetStage (ARATargetStage stage, const juce::ValueTree& frozenParameters);

    // The current parameters become the frozen ones, in force.
    void markCommitted();

    bool hasCommittedARAState();

    // Frozen, with a frozen tree whose audio settings differ from the current ones.
    bool hasPendingParameterChange();

    // Loads a clip's or track's input from reader on the loading thread and,
    // for a frozen stage, makes its frozen render current.
    LoadResult loadPersistentTarget (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader& reader,
                                     juce::MemoryBlock& analysis, ARATargetStage stage);

    // After a load: the fresh analysis is the frozen result when the
    // parameters did not move on; otherwise the frozen render is made again
    // with the frozen parameters in a temporary engine, and the target stays
    // frozen with its settings released.
    bool restoreCommittedRender (LoudnessAudioFilePlaybackState& state, juce::AudioFormatReader& reader,
                                 bool hasPendingChange, std::function<bool (double)>& progress);

    // Copies what the frozen render holds of [startSample, startSample +
    // numSamples) of the target's source (its committed range, at the source's
    // own rate) into the non-null destinations at the matching offsets.
    bool readCommittedRender (float* const* destinations, int numChannels, std::int64_t startSample, int numSamples);

    // Copies the learned compensation gain of one engine's leveler into another's.
    static void takeOverLearnedCompensation (Loudness& from, Loudness& to);

    // Shows the target in processor and, when given, its editor (message thread).
    void attach (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor);

    //==============================================================================
    // Rendering a block of loaded audio on the audio thread (LoudnessARATargetRender.cpp).

    // The target samples that the part of block covered by placement plays
    // (placement plays target), clipped to clip; the empty range at 0 when none.
    static juce::Range<std::int64_t> getValidPlaybackRenderRange (juce::Range<std::int64_t> clip,
                                                                   juce::Range<std::int64_t> targetRange,
                                                                   juce::Range<std::int64_t> block,
                                                                   juce::Range<std::int64_t> placement);

    // Renders state into output at outputRange (block-relative): placementOffset
    // host samples into a placement that begins at target sample sourceStart.
    // True when samples were written. The caller holds the render lock.
    bool renderLoadedTargetBlock (juce::AudioBuffer<float>& output, RenderResources& resources,
                                  LoudnessAudioFilePlaybackState& state, juce::Range<int> outputRange,
                                  std::int64_t placementOffset, double hostSampleRate, double sourceSampleRate,
                                  std::int64_t sourceStart);

    //==============================================================================
    // Loading (LoudnessARATargetLoading.cpp).

    // Starts a load: the caller holds lock on the loading lock and no load runs.
    // The thread waits for the frozen inputs among inputs, then runs load.
    void startLoadingThread (LoadingLock& lock, LoudnessAudioProcessor* processor,
                             std::vector<LoudnessARATarget*> inputs, std::function<bool()> load);

    // The loading lock, when it was free at once. When someone else holds it
    // and no load runs, the load is restarted later (restartPending).
    LoadingLock tryLockToStartLoading();

    // Ready, and no frozen input without its frozen result.
    bool isReadyToLoad();

    // Stops every playback state and empties the audio file.
    void closeLoadedAudio();

    // Stops the loading thread, then drops audio, analysis and engine buffers
    // under the loading and render locks.
    void closeLoadedEngine();

    // Shrinks the engine to no channels; every playback state follows.
    void releaseEngine();

    // Gives back the engine's block-path state (meters, FIFOs, running sums)
    // and that of every playback state, and keeps the engine's analysis: for
    // a level that plays another level's render but still shows what its own
    // analysis found. The next load builds the engine for its layout again.
    void releaseBlockPath();

    // Sets stopLoading, joins the loading thread and clears loadingThreadRunning.
    void stopLoadingThread();

    //==============================================================================
    // Editor tasks (LoudnessARATargetTasks.cpp).

    // Runs taskFunction on a new thread when no task runs; false (arguments
    // dropped) otherwise, and when no thread could be started (the record is
    // then idle again). reader lives until taskFunction has returned.
    bool startEditorTaskThread (ARATargetTask task, LoudnessAudioProcessor* processor,
                                std::unique_ptr<juce::AudioFormatReader> reader, std::function<bool()> taskFunction,
                                std::function<void (bool)> onFinished);

    // Asks the running task to stop and joins it (a null processor: any task;
    // otherwise only a task that processor started). The task is completed by
    // the next followEditorTaskThread.
    void stopEditorTaskThread (LoudnessAudioProcessor* processor);

    // Completes a finished task on the message thread: joins it, ends its step
    // and calls its finish callback.
    void followEditorTaskThread();

    // The running task (ARA_TARGET_TASK_NONE when idle).
    ARATargetTask getEditorTask();

    //==============================================================================
    // Playback states (LoudnessARATargetPlayback.cpp).
    LoudnessAudioFilePlaybackState* getPlaybackState (LoudnessAudioProcessor* processor, const void* key);

    // The main state of processor, or null; never creates one.
    LoudnessAudioFilePlaybackState* findPlaybackState (LoudnessAudioProcessor* processor);

    // Whether owner (processor itself when null) is the only key left on
    // processor's entry, or the entry has none; false without an entry.
    bool isLastPlaybackOwner (LoudnessAudioProcessor* processor, const void* owner = nullptr);

    // The rate of the last prepareToPlay; 0 while no processor holds an entry.
    double getARATargetSampleRate();

    LoudnessAudioFilePlaybackState* getPlacementPlaybackState (LoudnessAudioProcessor* processor,
                                                               const LoudnessARAPlaybackRegion* region);
    void prepareToPlay (LoudnessAudioProcessor* processor, double sampleRate, const void* key);
    void preparePlayback (LoudnessAudioProcessor* processor, const LoudnessARAPlaybackRegion* region);
    void releaseResources (LoudnessAudioProcessor* processor, const void* key);
    void releaseProcessor (LoudnessAudioProcessor* processor);
    void releasePlacementPlayback (const LoudnessARAPlaybackRegion* region);
    void resetPlayback (LoudnessAudioProcessor* processor);
    void prepareLoadedTargetPlaybackState (LoudnessAudioProcessor* processor, LoudnessAudioFilePlaybackState& state,
                                           bool force);
    void prepareLoadedTargetPlaybackStates();

    //==============================================================================
    // Whether the audio file holds loaded audio (state 2 or more), or nothing (0).
    bool holdsLoadedAudio() const noexcept { return audioFile.getState() >= AUDIO_FILE_STATE_READY; }
    bool holdsNoAudio() const noexcept { return audioFile.getState() == AUDIO_FILE_STATE_NONE; }

    // Sets a deferred-update bit and triggers the asynchronous update.
    void deferUpdate (ARATargetPendingUpdate bit);

    // The first step of every kind of target's destructor, on whatever thread
    // the host destroys it: no deferred update is replayed from now on, and one
    // running on the message thread has ended when this returns.
    void stopDeferredUpdates();

    // Tells the engine's listeners layoutChanged (they only post).
    void notifyLayoutChanged();

    // True (with the bit set) while a task step runs on the target: the
    // reaction named by bit is then replayed when the step ends.
    bool deferWhileBusy (ARATargetPendingUpdate bit);

    //==============================================================================
    TargetProtector target;
    LoadingProtector loadingResources;
    PluginProtector<RenderResources, true, std::mutex> renderResources;

    // A running task step holds it exclusively; the audio thread only tries it shared.
    std::shared_mutex taskLock;

    // The deferred-update state (the update lock).
    std::mutex updateMutex;
    std::int32_t busyCount = 0;      // task steps running on the target
    std::int32_t pendingUpdates = 0; // ARATargetPendingUpdate bits

    // Held while the message thread replays the deferred updates (the replay
    // lock); recursive, since a replay may pump messages that end in a destructor.
    std::recursive_mutex replayMutex;

    EditorTaskProtector editorTask;

    // Starts the thread of an editor task; it throws (std::system_error) when
    // the system has no thread to give. Replaceable, so that a test can refuse.
    std::function<std::thread (std::function<void()>)> startTaskThread = [] (std::function<void()> body)
    { return std::thread (std::move (body)); };

    // Hands the audio file's task reports to the task record while a task runs.
    PluginProgressWindow::Receiver progressReceiver;

    Loudness engine;
    LoudnessAudioFile audioFile { engine };

    std::atomic<bool> engineSynced { false };
    std::atomic<bool> stopLoading { false };
    std::atomic<bool> loadingThreadRunning { false };
    // Loading threads between taking the loading lock and having let go of it,
    // which is after loadingThreadRunning is cleared. A count: a thread that
    // was stopped and not yet joined may still be letting go when the next
    // one takes the lock.
    std::atomic<int> loadingThreadsHoldingLock { 0 };
    std::atomic<bool> loaded { false };
    std::atomic<bool> loadStale { false };
    std::atomic<bool> restartPending { false };
    std::atomic<bool> destroying { false };

private:
    void runLoad (const std::vector<LoudnessARATarget*>& inputs, const std::function<bool()>& load);
    LoudnessARATarget* findBlockingInput (const std::vector<LoudnessARATarget*>& inputs);
    void runEditorTask (std::unique_ptr<juce::AudioFormatReader>& reader, const std::function<bool()>& taskFunction);
    void checkPersistentState();
    Loudness* getProcessorEngine (LoudnessAudioProcessor* processor) const;
};
