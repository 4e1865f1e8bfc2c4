// The product's audio processor: what the plug-in wrappers and the standalone
// application's holder create. It owns one Loudness engine (which is also its
// parameter store) and everything of one processing instance: the A/B/C state
// slots, the registry of live editors and the hooks of file mode, capture and
// the gain-change write. Every audio block, host parameter change and saved
// state passes through it; it is the interface manager that hands the engine
// to the interface.
//
// Threads: the message thread (or the host's calling thread) builds, prepares
// and destroys it and runs the reactions; the audio thread and the file export
// run processBlockImpl, which takes no lock of the processor outside capture mode.
#pragma once

#include "ara/LoudnessARAAudioProcessor.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "interface/LoudnessInterfaceManager.h"
#include "capture/PluginCaptureVideo.h"
#include "processor/LoudnessGainChangeWriteFeature.h"
#include "processor/LoudnessStateSlots.h"
#include "processor/PluginAudioProcessor.h"
#include "processor/PluginEditorInstances.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>

class LoudnessAudioProcessor : public PluginAudioProcessor,
                               public LoudnessARAAudioProcessor,
                               public LoudnessInterfaceManager,
                               public LoudnessListener,
                               public juce::AsyncUpdater
{
public:
    // What the processor asks of a live editor. The product editor derives from
    // it: requestRefresh sets a pending flag and posts the command only when the
    // flag was clear, and the editor clears the flags when it handles the command,
    // so a burst of notifications posts one command of each kind.
    class EditorLink
    {
    public:
        enum Command : int
        {
            COMMAND_REFRESH_PARAMETERS = 0,
            COMMAND_REFRESH_LAYOUT = 1,
            COMMAND_PARAMS_RESET = 3,
            COMMAND_SHOW_RESTORE_REPORT = 5 // shows what the last restore could not take, once
        };

        virtual ~EditorLink() = default;

        // Delivers the command later on the message thread (postCommandMessage).
        virtual void postCommand (int command) = 0;

        // The message thread, under the registry's lock: the title of the window
        // the editor sits in (the open file's name).
        virtual void showTitle (const juce::String& /*title*/) {}

        // Any thread: asks the interface to catch up with the parameters and, with
        // layout, with the layout. At most one message of each kind is queued.
        void requestRefresh (bool withLayout)
        {
            if (withLayout && ! layoutRefreshPending.exchange (true))
                postCommand (COMMAND_REFRESH_LAYOUT);
            if (! parametersRefreshPending.exchange (true))
                postCommand (COMMAND_REFRESH_PARAMETERS);
        }

        // Capture mode: whether frames can be captured (the GL context is attached),
        // the capture of one frame, and the image of a capture type.
        virtual bool canCaptureFrames() const { return false; }
        virtual bool captureFrame() { return false; } // false: no frame in time, skip it
        virtual juce::Image getCaptureImage (int /*captureType*/) { return {}; }

        std::atomic<bool> parametersRefreshPending { false };
        std::atomic<bool> layoutRefreshPending { false };
    };

    // The look-ahead window of each "timingModeV3" in ms; any other mode has mode 0's.
    static constexpr std::array<float, 5> lookaheadWindowsMs { 25.0f, 100.0f, 400.0f, 3000.0f, 300.0f };
    static constexpr int timingModeCount = static_cast<int> (lookaheadWindowsMs.size());
    static float getLookaheadWindowMs (int timingMode) noexcept;

    // The longest limiter look-ahead the host range offers, in ms.
    static constexpr float maxLimiterLookaheadMs = 40.0f;

    explicit LoudnessAudioProcessor (const char* productId = PluginAudioProcessor::productIdentifier);
    ~LoudnessAudioProcessor() override;

    LoudnessAudioProcessor (const LoudnessAudioProcessor&) = delete;
    LoudnessAudioProcessor& operator= (const LoudnessAudioProcessor&) = delete;

    PluginParams& getPluginParams() override;
    const PluginParams& getPluginParams() const override;

    //==============================================================================
    // Buses and blocks

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;

    // The engine half of the preparation, for the engine the interface shows
    // (the processor's own or an attached ARA target's): nothing while the
    // audio file the interface shows holds a file or is loading one. Under the
    // prepare lock.
    void prepareEngine (double sampleRate, int maximumBlockSize);
    int getPreparedBlockSize();
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    // The VST3 edition's bypass is the product's own "Bypass": a VST3 host needs
    // one parameter flagged as the bypass, and the wrapper adds one of its own
    // for a processor that names none, which the host would list beside ours.
    // The LV2 wrapper would drive a named one from its "enabled" port on every
    // block, overriding the host's automation of ours: it names none there.
    juce::AudioProcessorParameter* getBypassParameter() const override;

    // The block path; timelinePosition -1 means none. File export calls the float
    // form with the block's position in the file and offlineRender set.
    template <typename T>
    void processBlockImpl (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi, std::int64_t timelinePosition,
                           bool bypassed, bool offlineRender);

    // Main input and main output equal and not disabled; the sidechain bus may be anything.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // True when the processor adds the "Sidechain" input bus: outside the
    // standalone application, that is in the plug-in edition.
    static bool hasSidechainBus();

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    // ARA: a bound instance renders nothing but the playback of the regions the
    // host assigned it (LoudnessARAAudioProcessor holds the binding and targets).

    // Shows the one clip a single-clip instance without an editor plays, else the own engine.
    void attachRenderedARAClip() override;

    // The clip target this instance renders: its playback renderer holds exactly
    // one region, the document lists it as a clip and its engine is synced; else
    // null (also unbound or without a document).
    LoudnessARATarget* findRenderedARAClip() const;

    // Takes back the processor's own interface set {own engine, its look-and-feel,
    // this processor, own audio file} with editor and its parts (none when null),
    // announced to the observers.
    void showOwnInterfaces (LoudnessAudioProcessorEditor* editor);

    // True while the interface shows the processor's own engine.
    bool showsOwnEngine() const noexcept { return getShownEngine() == &engine; }

    // The engine the interface shows and the host automates: an attached
    // ARA target's, else the processor's own.
    Loudness& shownEngine() noexcept
    {
        auto* shown = getShownEngine();
        return shown != nullptr ? *shown : engine;
    }

    // The interface set's engine (null only while the processor is built), safe
    // to read on any thread: the set itself changes on the message thread or a
    // host thread's preparation, under the prepare lock, while host threads
    // automate and restore the shown engine without that lock.
    Loudness* getShownEngine() const noexcept { return shownEnginePointer.load (std::memory_order_acquire); }

    // An unbound plug-in instance hands its input on unchanged; with this set it
    // outputs silence instead (tests and the self-test of that behaviour).
    std::atomic<bool> silenceWithoutARA { false };

    //==============================================================================
    // ARA target tasks: start leveling, freeze, unfreeze and stop a target. Tasks
    // run on the target's editor task thread (one per document at a time) and
    // complete on the message thread, where stages move, clips and tracks
    // publish their persistent state and the host hears that the non-parameter
    // state changed.

    // One load carried to a target's editor task thread.
    struct ARATargetLoad
    {
        juce::AudioFormatReader* reader = nullptr; // not owned
        juce::Range<std::int64_t> range;           // of the reader
        juce::Range<std::int64_t> sourceRange;     // of the audio source the load covers
        bool reportSourceRange = false;
        bool reuseLoadedSource = false; // no reader: the source target's loaded audio again
        bool restartSource = false;     // with reuseLoadedSource: restart, not process again
        bool freeze = false;
    };

    // Builds load and, where one is needed, reader. False only for a null
    // target or one not ready to load; true also when no reader could be made.
    bool prepareARATargetLoad (LoudnessARATarget* target, bool freeze, ARATargetLoad& load,
                               std::unique_ptr<juce::AudioFormatReader>& reader);

    // On the editor task thread, as a task step of the target.
    bool runARATargetLoad (LoudnessARATarget* target, const ARATargetLoad& load);

    // True when the task was started.
    bool beginARATargetTask (LoudnessARATarget* target, ARATargetTask task);

    // Completes a task on the message thread: moves the stage and publishes.
    bool finishARATargetTask (LoudnessARATarget* target, ARATargetTask task, bool succeeded);

    // "Stop leveling": cancels a running task first; callback (may be empty)
    // applies staged settings after the analysis went.
    void stopARATarget (LoudnessARATarget* target, const std::function<void()>& callback);

    // "Unfreeze": a frozen target plays live with its settings and keeps its render.
    void uncommitARATarget (LoudnessARATarget* target);

    // Stops the attached target's work and closes its audio; false when no
    // attached target is shown.
    bool closeAttachedARATarget();

    // Runs a settings change (program change, preset) and publishes the
    // attached target's state when the change reset it.
    void changeSettings (const std::function<void()>& change);

    // The target's persistent state to its modification (clips) or itself
    // (tracks); then the host hears that the non-parameter state changed.
    void publishARATargetState (LoudnessARATarget* target);

    // Set by a parameter reset that reset the attached target.
    bool attachedTargetReset = false;

    //==============================================================================
    // Programs: the presets of the presets list.

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Matches the current parameters against the presets again and, when the
    // match changed, tells the host its program changed (tellHostOfProgramChange).
    // After every restore; after parameter edits from the message thread's poll
    // (programMatchFollower), since edits also come on the audio thread, where
    // matching must not run.
    void refreshProgramMatch();

    // Tells the host of a program change not yet told, only on the message
    // thread and only while that is a thread of the host's (isHostsMessageThread);
    // the poll tries again at every tick.
    void tellHostOfProgramChange();

    // The message thread, and not one this library started: the host's (or the
    // application's) own.
    static bool isHostsMessageThread() noexcept;

    // How often the poll looks for edits that may have changed the match.
    static constexpr int programMatchPollHz = 10;

    //==============================================================================
    // Store to host, host to store.

    void floatChanged (int index, float oldValue, float newValue, bool silent) override;
    void intChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override;

    // A host parameter change reaches the shown engine (shownEngine); while this
    // processor restores its state on the calling thread with an ARA target
    // attached, the restore's own updates never reach the target's engine.
    void parameterValueChangedImpl (int hostIndex, float normalisedValue) override;
    PluginParams& getAutomatedParams() override { return shownEngine(); }
    void parameterValueChangedCompleted (int hostIndex, float normalisedValue) override;
    // Whether the host change being applied came with a block on a host's thread.
    bool isHostBlockChange() const;
    void parameterGestureChanged (int hostIndex, bool gestureIsStarting) override;
    bool isAudioParameterStatePropertyIgnored (int kind, int index) const override;

    // Recomputes the host ranges of "lookaheadMs", "lookaheadMsV2" and
    // "limiterLookaheadMs" from the timing at the engine's sample rate.
    void updateLookaheadRange();
    void leaveLookaheadRangeToWorker() noexcept;

    // Taken by the thread that moves the look-ahead ranges (see updateLookaheadRange).
    std::mutex lookaheadRangeMutex;

    // Re-announces the three look-ahead parameters to the host, silently, when
    // a range change left one's plain value in place; once, wherever it runs
    // first. Every block starts with it. The message thread runs it too, except
    // in the VST3 and LV2 editions: what a block announces reaches the host
    // with that block, the VST3 controller belongs to the host's threads, and
    // the LV2 wrapper's record of what the host is setting is the audio
    // thread's own.
    void announceLookaheadRanges();
    void handleAsyncUpdate() override;
    void postLookaheadAnnouncement();

    // What a host's audio thread left for the reaction worker, which runs it
    // after the engine's own reactions: the look-ahead announcement's message
    // and the editors' refresh.
    void runAudioThreadLeftovers();

    // The LV2 edition: the format's wrapper tells its host only of the values
    // the plug-in changes after it was made, so a new or restored instance
    // tells it of every host parameter once, silently, with its next block.
    void requestHostValuesAnnouncement() noexcept;
    void announceHostValues();

    // Values the plug-in moves in answer to a host's change (a first version's
    // twin, the low-latency switch a first timing mode sets, a look-ahead the
    // timing clamps) are published from inside that change, where the
    // format's wrapper ignores them, or from the reaction worker. The VST3 and
    // LV2 editions remember each (valuePublished, any thread, neither locking
    // nor allocating) and tell the host of their current values, silently,
    // with the next block (announceMovedValues): both formats pass what a
    // block call publishes to the host as that block's output, the thread
    // either allows for it, and neither needs the host's message thread.
    void valuePublished (int hostIndex, bool insideChange) noexcept override;
    void announceMovedValues();
    // Whether a value this thread publishes now reaches the host later, with
    // a block: JUCE's VST3 controller is the host's threads', and the
    // plug-in's own threads (its message thread, the reaction worker) never
    // call it; nor does the reaction worker reach JUCE's LV2 wrapper, which
    // hears values on the block's thread alone.
    bool isHostToldLater() const noexcept override;
    // This thread is the reaction worker's, running reactions.
    static inline thread_local bool s_onReactionWorker = false;
    // This thread is the VST3 host view keeper's, writing a controller's
    // values itself: what the controller passes on then is no host's change.
    static inline thread_local bool s_keeperWritesController = false;

    // A VST3 host may hand a block's output changes only to the plug-in's
    // controller and keep a view of its own (JUCE's hosting does): the VST3
    // bundle's keeper (plugin/PluginVst3HostView.cpp) sees the host hand a
    // told value over, on the host's thread, and makes it an edit of that one
    // value there. It is told of every listener the wrapper adds or removes
    // (its controller among them) and of the processor's end; set once when
    // the bundle loads, null elsewhere.
    class HostViewKeeper
    {
    public:
        virtual ~HostViewKeeper() = default;
        virtual void listenerAdded (LoudnessAudioProcessor& processor, juce::AudioProcessorListener& listener) = 0;
        virtual void listenerRemoved (LoudnessAudioProcessor& processor, juce::AudioProcessorListener& listener) = 0;
        virtual void processorEnding (LoudnessAudioProcessor& processor) = 0;
        // On a host's thread: the values the processor moved on it that its
        // wrapper leaves to a block (takeMovedOnHostsThread) reach the host
        // now, as edits of the controller's.
        virtual void tellMovedNow (LoudnessAudioProcessor& processor) = 0;
    };
    static inline std::atomic<HostViewKeeper*> hostViewKeeper { nullptr };

    void addListener (juce::AudioProcessorListener* listener) override;
    void removeListener (juce::AudioProcessorListener* listener) override;

    // The keeper tells the processor the thread the host calls its controller
    // on (on that thread: the host's own).
    void noteControllerThread() noexcept;

    // What a value of that host index the host hands the controller now (on
    // the host's thread) is, against the values told to it as block outputs.
    // A host like JUCE's keeps one slot per parameter for what it hands over:
    // the host's own sets and the plug-in's outputs, each overwriting the
    // last, handed over a moment later.
    enum class HandOver
    {
        // A told value no value of the host's came after: the last told
        // (moveCount: the moves it told), or an older one while later ones are
        // still on their way. The host's view should show what the controller
        // holds: a newer value follows with its own hand-over.
        told,
        olderTold,
        // A told value the host set a value of its own over since: the host's
        // view keeps the host's, and the controller goes back to restoreValue.
        stale,
        // The host's own (or a told value handed over again): every value
        // told so far is older than it.
        hosts
    };
    HandOver takeHandOver (int hostIndex, float normalisedValue, std::uint32_t& moveCount, float& restoreValue) noexcept;

    // The keeper makes the host edit a told value (on the host's thread): the
    // host hands the same value back as its own change with a later block,
    // possibly after the instance told a newer one. expectEditEcho is called
    // before the edit, boundEditEcho after it: the value comes back with the
    // next block whose changes the host gathers after the edit, or never
    // (another change of the host's overtakes it), and is no longer waited
    // for after that.
    void expectEditEcho (int hostIndex, float normalisedValue, std::uint32_t moveCount) noexcept;
    void boundEditEcho (int hostIndex) noexcept;

    // Takes (on the host's thread) whether a program was loaded
    // (setCurrentProgram) since it was last taken.
    bool takeProgramLoad() noexcept { return programLoaded.exchange (false, std::memory_order_acq_rel); }


    // Counts every start and end of a block: odd while a block runs.
    std::uint32_t getBlockPhase() const noexcept { return blockPhase.load (std::memory_order_acquire); }

    // A registered float's host default in plain units; an unregistered one's
    // current engine value; 0 for an index outside the store.
    float getFloatParamDefaultValue (int index) const;

    //==============================================================================
    // Interface manager and engine listener.

    void interfacesChanging() override;
    void interfacesChanged() override;
    void observerDetaching (LoudnessInterfaceObserver* observer) override;

    void paramsResetting (bool mainGroup, bool blockSizeGroup, bool silent) override;
    void paramsReset (bool mainGroup, bool blockSizeGroup, bool silent) override;
    void channelSetChanged (std::optional<juce::AudioChannelSet> channelSet) override;
    // Remembers the engine's latency and reports what the host hears (reportLatency).
    void latencySamplesChanged (int samples) override;
    void parametersChanged() override;
    void layoutChanged() override;
    void latencyChanged (int inputChannels, int outputChannels, double sampleRate, bool force) override;

    //==============================================================================
    // Latency: the host compensates the delay of what it hears, so the processor
    // reports the engine's latency only while its output is the engine's.

    // True where the host hears the engine's delayed output: the standalone
    // application. The plug-in hands its input on unchanged (0 delay) until its
    // ARA renderers play the engine's output; binding will answer here and call
    // reportLatency.
    bool isEngineOutputHeard() const noexcept;

    // Tells the host the delay of what it hears: the engine's last announced
    // latency when isEngineOutputHeard, else 0.
    void reportLatency();

    // The latency the engine last announced, whether or not the host hears it.
    int getEngineLatencySamples() const noexcept { return engineLatencySamples.load (std::memory_order_relaxed); }

    //==============================================================================
    // File mode: the audio file and its player (audioFileModel, filePlayback).

    // Opens the files (the editor's drop, the capture driver's paths).
    void loadAudioFiles (const juce::StringArray& paths);

    // Closes the open file, resets the meters and asks for a new layout.
    void closeAudioFile();

    // The audio file's state: 0 no file, 2 or higher a file loaded.
    int getAudioFileState() const;

    //==============================================================================
    // Capture mode.

    // The file-name suffix of a capture type's output.
    static juce::String getCaptureSuffix (int captureType);

    //==============================================================================
    // Gain-change write (gainChangeWriteFeature below); these are
    // the points where the processor hands it the applied gain and clears it.

    // Audio thread, after each block: the applied gain in dB, the index of the
    // block's last sample and the play head's playing flag.
    void updateGainChangeWrite (float appliedGainDb, int lastSampleIndex, bool hostPlaying);

    // Clears the pending write and, when "gainChangeWrite" is registered, sets its
    // host value (without telling the host) and the engine's float to 0 silently.
    // After construction, state restores and slot switches.
    void clearGainChangeWrite();

    //==============================================================================
    // Saved state and the A/B/C slots.
    // [section: state]

    // The saved state: every registered parameter by id, the editor size, the
    // snapshots, the A/B/C slots and the preset loader's hints, as binary XML of
    // the state tree. Both run under stateLock on whatever thread the host uses.
    void getStateInformation (juce::MemoryBlock& destData) override;

    // A block whose root is the product's tree (letter case aside) replaces the
    // state tree; then slots, hints, parameters (latency ones first), editor size,
    // latency and snapshots follow it, every value is republished to the host and
    // the undo history is cleared. Anything else changes nothing. The outcome,
    // with what could not be taken, becomes the last restore report.
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The restore's snapshot step, under the snapshot mutex: every set emptied and
    // re-armed from its enable parameter, then the state's "Snapshots" child (if
    // any) taken with the engine's channel count; what it could not take is added
    // to notTaken.
    void restoreSnapshots (const juce::ValueTree& snapshotTree, juce::StringArray& notTaken);

    // Publishes the values of the engine the interface shows (the processor's
    // own, or an attached ARA target's) to the host parameters, latency parameters
    // first. With a valid tree only the ids it holds with a differing value are
    // published; an invalid tree publishes everything.
    void syncAudioParametersFromLoudness (const juce::ValueTree& tree);

    // The active A/B/C slot (a StateSlot); the setter takes 0..2 only.
    int getActiveState() const noexcept { return activeSlot; }
    void setActiveState (int slot) noexcept { activeSlot = LoudnessStateSlots::validSlot (slot); }

    // The A/B/C buttons: saves the active slot, loads the target (an empty target
    // keeps the current values) and makes it active. Nothing for the active slot.
    // Answers whether a snapshot was applied.
    bool switchStateSlot (StateSlot target);

    // The copy button: A active copies A over B and switches to B, B active the
    // other way round; C active does nothing.
    void copyStateSlot();

    // The processor whose setStateInformation runs on this thread, if any.
    static inline thread_local LoudnessAudioProcessor* s_restoringStateProcessor = nullptr;

    //==============================================================================
    // Members, in construction order.

    PluginEditorInstances<EditorLink> editors;
    Loudness engine;

    // Writes the applied gain to the host parameter "gainChangeWrite".
    LoudnessGainChangeWriteFeature gainChangeWriteFeature { *this };

    // The bridge's stateLock also guards every opening and closing of the audio file.

    // Guards prepareToPlay against releaseResources.
    std::recursive_mutex prepareLock;

    // The block size of the last preparation (0: none yet), under prepareLock:
    // an engine shown later is prepared with it.
    int preparedBlockSize = 0;

    // A bound instance's double-precision blocks render through it (sized by
    // prepareToPlay, grown by larger blocks).
    juce::AudioBuffer<float> scratchBuffer;

    LoudnessStateSlots stateSlots;
    int activeSlot = 0;

    // The file of file mode and its player; opened and closed under stateLock.
    LoudnessAudioFile audioFileModel { engine, *this };
    LoudnessAudioFilePlaybackState filePlayback { *this };

    // Capture mode's frames, video files and screenshot; idle outside capture mode.
    PluginCaptureVideo captureVideo;

    // The engine's latency as last announced (latencySamplesChanged, any thread).
    std::atomic<int> engineLatencySamples { 0 };

    // Set by every stored parameter change (any thread, the audio thread too);
    // the poll re-matches the presets on the message thread when it finds it set.
    std::atomic<bool> programMatchStale { false };

    // Set when the match changed and the host has not been told yet.
    std::atomic<bool> programChangeUntold { false };

    class ProgramMatchFollower : public juce::Timer
    {
    public:
        explicit ProgramMatchFollower (LoudnessAudioProcessor& p) : processor (p) {}
        ~ProgramMatchFollower() override { stopTimer(); }

        // Never matches while a restore or slot switch holds stateLock.
        void timerCallback() override;

        // Stops the poll for good. A host may destroy the processor on its own
        // thread while the poll's tick runs on the plug-in's message thread:
        // this returns once no tick is running, and a later one does nothing.
        void stopForGood();

    private:
        LoudnessAudioProcessor& processor;
        std::atomic<bool> stopped { false };
        std::atomic<int> ticksRunning { 0 };
    };

    ProgramMatchFollower programMatchFollower { *this };

    // Set (release) when the look-ahead ranges need announcing again; whoever
    // announces takes it (acquire), so the new ranges are in place when it reads them.
    std::atomic<bool> lookaheadAnnouncementPending { false };

    // Set (release) when every host parameter needs announcing (LV2 only); the
    // next block takes it (acquire), after the values it announces are in place.
    std::atomic<bool> hostValuesAnnouncementPending { false };

    // Host indices of the values to tell the host with the next block (one bit
    // each, set with a release), and whether any is set; the block takes them.
    static constexpr int maxHostParameters =
        static_cast<int> (FloatParam::count) + static_cast<int> (IntParam::count) + static_cast<int> (BoolParam::count);
    std::array<std::atomic<std::uint64_t>, (maxHostParameters + 63) / 64> movedValues {};
    std::atomic<bool> movedValuesPending { false };

    std::atomic<std::uint32_t> blockPhase { 0 };

    // Per host index: how often the instance moved it itself (valuePublished,
    // a look-ahead range), and the value last told with the moves it told
    // (the value's bits low, the count high; 0 none told).
    std::array<std::atomic<std::uint32_t>, maxHostParameters> moveCounts {};
    std::array<std::atomic<std::uint64_t>, maxHostParameters> toldMoves {};
    // The told value the keeper's edit sends back, with its moves, and the
    // last block phase it may come back in, plus one (0 none; unboundedEcho
    // until the edit is made).
    // The last few edits' each: the keeper may edit again (a newer tell, a
    // range move) before the host has sent an earlier edit back; the last
    // expected is the one boundEditEcho bounds.
    static constexpr std::uint64_t unboundedEcho = ~std::uint64_t { 0 };
    static constexpr std::size_t editEchoes = 4;
    std::array<std::array<std::atomic<std::uint64_t>, editEchoes>, maxHostParameters> echoedMoves {};
    std::array<std::array<std::atomic<std::uint64_t>, editEchoes>, maxHostParameters> echoUntil {};
    std::array<std::atomic<std::uint32_t>, maxHostParameters> echoesExpected {};

    // Per host index, of its tells: how many so far; the latest sixteen (value
    // bits low, the tell's count high, in the place its count picks); every
    // tell up to which count is older than a value of the host's own; the
    // tell up to which the host has handed every one over or overwritten
    // it; the host's own value handed to the controller that the store has
    // not taken yet (bits low, the phase it was handed over in plus one high;
    // 0 none); and the last host's value the store took (bits plus one). A
    // host hands a told value over late, at most once and never after a
    // later one.
    static constexpr std::size_t recentTells = 16;
    std::array<std::atomic<std::uint32_t>, maxHostParameters> tellCounts {};
    std::array<std::array<std::atomic<std::uint64_t>, recentTells>, maxHostParameters> tells {};
    std::array<std::atomic<std::uint32_t>, maxHostParameters> supersededTells {};
    std::array<std::atomic<std::uint32_t>, maxHostParameters> handedOverTells {};
    std::array<std::atomic<std::uint64_t>, maxHostParameters> hostValueOnItsWay {};
    std::array<std::atomic<std::uint64_t>, maxHostParameters> hostValueTaken {};
    // The thread the host runs its blocks on (0 before the first), when the
    // last block started (the millisecond counter), and the thread the host
    // calls the controller on (0 until the keeper has seen it).
    std::atomic<std::uintptr_t> blockThread { 0 };
    std::atomic<std::uint32_t> lastBlockStartMs { 0 };
    std::atomic<std::uintptr_t> controllerThread { 0 };
    // A host change the host's controller passes on (JUCE's passes on what it
    // is handed while the host is not playing) while the host runs blocks.
    void noteBlockStart() noexcept;
    bool isOffTheBlockThread() const noexcept;
    bool isControllerPassOnWhileBlocksRun() const noexcept;
    bool isHostChangeLeftToBlocks() const noexcept override;
    // Host indices whose own value a change left to the blocks has set (one
    // bit each), settled on the held value at the start of the next block,
    // after the block's own changes: a value the host set comes with a block,
    // and a told one of an older look-ahead range or one the instance moved
    // on from never stays in a saved state.
    void hostChangeLeftToBlocks (int hostIndex, float normalisedValue) noexcept override;
    void settleChangesLeftToBlocks() noexcept;
    std::array<std::atomic<std::uint64_t>, (maxHostParameters + 63) / 64> changesLeftToBlocks {};
    std::atomic<bool> changesLeftToBlocksPending { false };
    // Per host index, the change left to the blocks that no block has
    // settled yet (value bits plus one low, the order it came in high; 0
    // none): a host that stops its blocks and sets values has them taken on
    // its next call that reads or replaces the instance's values.
    void takeHostChangesLeftToBlocks() override { takeHostChangesLeftToBlocks (false); }
    void takeHostChangesLeftToBlocks (bool mayWait);
    void dropHostChangesLeftToBlocks() noexcept;
    // Per host index, the value a block brought new to the store (bits plus
    // one; 0 none), which a host like JUCE's hands its controller a moment
    // later, when the host may have set another since: the controller's pass
    // of it changes nothing. Cleared once it came back (blockValueCameBack,
    // the keeper's for one the wrapper passes on to no one).
    std::array<std::atomic<std::uint64_t>, maxHostParameters> blockValuesComingBack {};
    bool isBlockValueComingBack (int hostIndex, float normalisedValue) noexcept override;
    void blockValueCameBack (int hostIndex, float normalisedValue) noexcept;
    std::array<std::atomic<std::uint64_t>, maxHostParameters> changesLeftUntaken {};
    // The host indices of the values moved on a host's thread that is not the
    // framework's message thread (JUCE's VST3 wrapper hands those to the next
    // block's outputs only), taken once: a host that runs no block after its
    // change still shows what the change moved.
    std::bitset<maxHostParameters> takeMovedOnHostsThread() noexcept;
    void noteMovedOnHostsThread (int hostIndex) noexcept;
    std::array<std::atomic<std::uint64_t>, (maxHostParameters + 63) / 64> movedOnHostsThread {};
    std::atomic<std::uint32_t> leftChangeArrivals { 0 };
    std::atomic<bool> changesLeftUntakenPending { false };

    // The oldest tell of that value still on its way to the host that no
    // value of the host's own came after, else one it came after (superseded);
    // 0 none.
    std::uint64_t findTellOnItsWay (std::size_t slot, std::uint32_t bits, bool& superseded) const noexcept;
    bool isHostValueOnItsWay (std::uint64_t onItsWay) const noexcept;
    // The store took a value of the host's own: every tell so far is older.
    void hostValueTakenByStore (int hostIndex) noexcept;
    // After a restore: no tell is on its way, and the instance holds what the host is handed.
    void settleTellsAfterRestore() noexcept;

    // Counts a move of the instance's own (moveCounts).
    void countMove (int hostIndex) noexcept;
    // Tells the host a value as an output of the running block, silently
    // (inside the announcements), recorded for the keeper (toldMoves).
    void tellHostValue (int hostIndex);

    // Whether a host change hands back a value the instance told, older than
    // its own now: the last told one, or the one the keeper's edit sends back
    // (expectEditEcho; the expectation is taken either way). Such a change is
    // not applied: the instance keeps its value and tells it (republishStoreValue).
    bool isStaleToldValue (int hostIndex, float normalisedValue) noexcept;
    // Publishes the store's value of that parameter again, silently.
    void republishStoreValue (int kind, int index);

    std::atomic<bool> programLoaded { false };

    // Left by a host's audio thread for the reaction worker (runAudioThreadLeftovers).
    std::atomic<bool> lookaheadRangePending { false };
    std::atomic<bool> lookaheadPostPending { false };
    std::atomic<bool> editorRefreshPending { false };

    // Guards the two flags of the message thread's announcement.
    std::mutex asyncMutex;
    bool asyncPending = false;
    bool asyncRunning = false;

    // Samples a capture run fed the engine again after a rebuild: the video's
    // frames follow the input's own time, which leaves them out.
    std::uint64_t captureSamplesFedAgain = 0;

private:
    // The set's engine, published by interfacesChanged (getShownEngine).
    std::atomic<Loudness*> shownEnginePointer { nullptr };

    // Stereo "Input" and "Output", and the stereo "Sidechain" where it belongs.
    static BusesProperties makeBuses();

    // The bodies of getStateInformation and setStateInformation, which run them
    // so that running out of memory never reaches the host.
    void writeStateInformation (juce::MemoryBlock& destData);
    void restoreStateInformation (const void* data, int sizeInBytes);

    // Engine listeners, under the shared lock of the engine's list.
    template <typename Op>
    void notifyEngineListeners (Op&& op)
    {
        engine.loudnessListeners.notify (op);
    }

    // The output channel count the engine's own context was configured with.
    int getContextOutputChannelCount() const noexcept;

    // File mode hooks, bodies with the audio file: whether the file playback is
    // fading, the audio file's load (stateLock held) and close (stateLock held,
    // playback stopped), and the playback's re-initialisation for a new layout.
    bool isFilePlaybackFading() const;
    bool loadFilesLocked (const juce::StringArray& paths);
    void closeFileLocked();
    void reinitialiseFilePlayback (const std::optional<juce::AudioChannelSet>& channelSet);

    // Capture hooks, bodies with capture mode: the outputs for this block and the
    // frames up to the processed sample position.
    void prepareCapture();
    void captureFrames (EditorLink& editor);

    // The block of a bound instance: the ARA render (through scratchBuffer for double).
    template <typename T>
    void renderARABlock (juce::AudioBuffer<T>& buffer);

    // Before destruction: shows the own engine again and gives every target of
    // the document back the playback states it kept for this processor.
    void releaseARAPlaybackStates();

    // Gain-change write hook: ends a pending compatibility write, before destruction.
    void endGainChangeWrite();
};
