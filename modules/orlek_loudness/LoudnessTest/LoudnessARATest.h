// The object every ARA self-test case runs on, made fresh for each case: the
// audio format manager with the basic formats, and the fixtures the cases
// build on. Through the fake host (LoudnessARATestHost.h) a case opens a clip
// document on the drum-loop fixture (the plug-in's own controller, a processor
// "OrlekTest" and the three level targets), drives the targets as a user
// would, renders the clip's timeline block by block and compares renders.
//
// Stages of the fixtures, one file each: the clip document and renderers
// (LoudnessARATestClip.cpp), target control (LoudnessARATestTargets.cpp),
// render comparison and archives (LoudnessARATestCompare.cpp), parity
// fixtures (LoudnessARATestParity.cpp); the plug-in registry and the cases of
// the "ARA Playback Region" group (LoudnessARATestRegistry.cpp,
// LoudnessARATestSidechain.cpp, LoudnessARATestStateChange.cpp).
//
// Threads: a case runs on a worker of the runner. Whatever the plug-in expects
// on the message thread runs there through PluginTests::callSync; the targets'
// loading and task threads are waited for by polling (10 ms, at most 60 s).
#pragma once

#include "LoudnessTest/LoudnessARATestHost.h"

#include "PluginTests/PluginTest.h"
#include "ara/LoudnessARADocumentListener.h"
#include "ara/LoudnessARATypes.h"
#include "engine/LoudnessEnums.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Loudness;
class LoudnessARAArchiveReader;
class LoudnessARAAudioModification;
class LoudnessARAAudioSource;
class LoudnessARAPlaybackRegion;
class LoudnessARAPlaybackRenderer;
class LoudnessARARegionSequence;
class LoudnessARATarget;
class LoudnessAudioFile;
class LoudnessAudioFilePlaybackState;
class PluginTests;

class LoudnessARATest
{
public:
    // The source the ARA cases' checks name.
    static constexpr const char* sourceName = "modules/orlek_loudness/LoudnessARATest/LoudnessARATest";

    // The 130 BPM drum loop under "test/" of the working directory; the stereo
    // file's name is the mono one's with "-stereo" before the extension.
    static constexpr const char* monoFixturePath = "test/ara-drum-loop-130bpm.wav";
    static constexpr const char* stereoFixturePath = "test/ara-drum-loop-130bpm-stereo.wav";

    // Two renders match within these (largest sample difference, RMS difference).
    static constexpr float matchPeakTolerance = 0.01f;
    static constexpr float matchRmsTolerance = 0.0025f;

    // A render whose peak is at most this counts as silent.
    static constexpr float minRenderedPeak = 0.001f;

    // Every wait polls this often and gives up once more than waitLimitMs passed.
    static constexpr int waitPollMs = 10;
    static constexpr std::uint32_t waitLimitMs = 59999;

    LoudnessARATest();
    ~LoudnessARATest();

    LoudnessARATest (const LoudnessARATest&) = delete;
    LoudnessARATest& operator= (const LoudnessARATest&) = delete;

    // Writes buffer as a 32-bit float WAV file at rate into the system's
    // temporary folder (a fresh name per call); deleted with the test object.
    juce::File writeTemporaryWav (const juce::AudioBuffer<float>& buffer, double rate);

    //==============================================================================
    // The plug-in edition's registry (LoudnessTest::queueAllTests there) and
    // the group "ARA Playback Region".

    // "Null", then (unless "--null-unit-tests") the common cases, the ARA
    // groups whose cases exist and "AudioProcessorState", in the suite's order.
    static void queueAllPluginTests (PluginTests* tests);
    static void startARAPlaybackRegionTests (PluginTests* tests);

    // Queues one case whose body runs on a fresh test object.
    static void queueARACase (PluginTests* tests, std::string group, std::string name,
                              std::function<void (LoudnessARATest&)> body);

    //==============================================================================
    // The clip document and its renderers (LoudnessARATestClip.cpp).

    // One clip on the drum loop: host source, modification and playback region
    // on one track, the processor "OrlekTest" that renders it and the plug-in
    // objects behind them. Destroyed in order: targets released, the fake
    // document, the processor, the host source.
    class ARAClipDocument
    {
    public:
        ARAClipDocument (const std::string& name, const std::string& id);
        ~ARAClipDocument();

        ARAClipDocument (const ARAClipDocument&) = delete;
        ARAClipDocument& operator= (const ARAClipDocument&) = delete;

        // Store with storeFilter (no edit) and restore with restoreFilter (in an edit).
        bool save (LoudnessARATestArchive& archive);
        bool reopen (LoudnessARATestArchive& archive);

        // Destroys the playback region in an edit and forgets it.
        void deleteClip();

        static constexpr std::array<const char*, 3> targetNames { "AudioSource", "PlaybackRegion", "RegionSequence" };

        std::string title;
        std::string sourceID;
        std::string modificationID;
        LoudnessARATestAudioSource audioSourceHost;
        LoudnessARATestDocument::HostToken audioModificationToken, playbackRegionToken;
        LoudnessAudioProcessor processor { "OrlekTest" };
        LoudnessARATestDocument document;
        int blockSize = 0;
        int channelCount = 0;
        int sampleCount = 0;
        int renderLength = 0;
        double sampleRate = 0.0;
        LoudnessARAAudioSource* audioSourceTarget = nullptr;
        LoudnessARAAudioModification* audioModificationTarget = nullptr;
        LoudnessARAPlaybackRegion* playbackRegionTarget = nullptr;
        LoudnessARARegionSequence* regionSequenceTarget = nullptr;
        std::array<LoudnessARATarget*, 3> targets {};

        ara::ARAStoreObjectsFilter storeFilter {};
        ara::ARARestoreObjectsFilter restoreFilter {};
        ara::ARAAudioSourceRef storedAudioSourceRef = nullptr;
        ara::ARAAudioModificationRef storedAudioModificationRef = nullptr;
        ara::ARAPersistentID archivedSourceID = nullptr;
        ara::ARAPersistentID archivedModificationID = nullptr;
    };

    // The plug-in's own playback renderer over the clip's regions (its first
    // one when none are given) for processor (the clip's when null), prepared
    // at the clip's rate, block size and channels. Destroy it before its clip.
    class ARAClipRenderer
    {
    public:
        ARAClipRenderer (ARAClipDocument& clip, LoudnessAudioProcessor* processor,
                         std::vector<ara::ARAPlaybackRegionRef> regions);
        ~ARAClipRenderer();

        ARAClipRenderer (const ARAClipRenderer&) = delete;
        ARAClipRenderer& operator= (const ARAClipRenderer&) = delete;

        ARAClipDocument& clip;
        std::vector<ara::ARAPlaybackRegionRef> playbackRegions;
        std::unique_ptr<LoudnessARAPlaybackRenderer> renderer;
    };

    using RenderBlock = std::function<void (juce::AudioBuffer<float>&, const juce::AudioPlayHead::PositionInfo&)>;

    // Opens the clip on the stereo (or mono) fixture with a stereo (or mono)
    // track; every failed precondition ends the case. Returns true whenever it returns.
    bool openARAClipDocument (ARAClipDocument& clip, TimingMode timingMode, int blockSize, bool monoSource,
                              bool monoTrack);

    // A second playback region on modification over the second half of the clip.
    static LoudnessARAPlaybackRegion* joinARAClip (ARAClipDocument& clip, ara::ARAAudioModificationRef modification,
                                                   LoudnessARATestDocument::HostToken& token);

    // Calls renderBlock for each block of a playing timeline from startSample
    // and collects numSamples samples of what it wrote.
    static juce::AudioBuffer<float> renderARATimeline (int numChannels, int numSamples, int blockSize,
                                                       const RenderBlock& renderBlock, std::int64_t startSample);

    static juce::AudioBuffer<float> renderARAClipOffline (ARAClipRenderer& renderer);
    static juce::AudioBuffer<float> renderARAClipTarget (ARAClipDocument& clip, LoudnessARATarget* target);

    // n raised to whole blocks of blockSize (0 for 0).
    static int roundUpToBlocks (int n, int blockSize) noexcept;

    //==============================================================================
    // Target control (LoudnessARATestTargets.cpp).

    static bool waitForARACondition (const std::function<bool()>& condition);
    static bool waitUntilARATargetsReady (std::initializer_list<LoudnessARATarget*> targets);
    static void startARATargetWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target);
    static void commitARATargetWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target);
    static void commitARATarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target);
    static bool beginARATargetTaskWhenReady (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                             ARATargetTask task);
    static bool waitForARATargetTask (LoudnessARATarget* target);
    static void stopARATargets (LoudnessAudioProcessor& processor, std::initializer_list<LoudnessARATarget*> targets);
    static void runWhileARATargetLoadingLocked (LoudnessARATarget* target, const std::function<void()>& function);
    static void startARATargetLoadingThread (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                             const std::function<void()>& function);
    static void prepareARACommitTestTarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                            const juce::AudioChannelSet& layout, TimingMode timingMode,
                                            float blockSize);
    static void setARAMainBusLayout (LoudnessAudioProcessor& processor, const juce::AudioChannelSet& layout);
    static void updateLoudnessPlayback (Loudness& loudness, const juce::AudioChannelSet& layout, double sampleRate,
                                        int blockSize);
    static void adjustARATargetLevel (Loudness& loudness, float deltaDb);

    // The compression threshold's parameter for a timing mode: "thresholdDBFS"
    // when the leveler's detector window is a peak window, else "thresholdLUFS".
    static int thresholdParameterFor (TimingMode timingMode, bool channelLink) noexcept;

    // Hears the document's target lists change.
    class ARATargetsListener : public LoudnessARADocumentListener
    {
    public:
        ~ARATargetsListener() override;
        void araTargetsChanged() override { onTargetsChanged(); }

        std::function<void()> onTargetsChanged;
    };

    // Counts a processor's non-parameter state changes; the notifying thread
    // writes the count while a worker reads it.
    class ARAStateChangeCounter : public juce::AudioProcessorListener
    {
    public:
        ~ARAStateChangeCounter() override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                count.fetch_add (1);
        }

        std::atomic<int> count { 0 };
    };

    //==============================================================================
    // Render comparison and archives (LoudnessARATestCompare.cpp).

    // The largest absolute difference and the RMS difference of render from
    // renderStart against reference from 0, over numSamples and the reference's channels.
    // A sample that is not a finite number on either side makes both NaN (and
    // is counted), so that every ordered comparison of them fails: a broken
    // render can neither match nor differ.
    struct RenderDelta
    {
        float peak = 0.0f;
        double rms = 0.0;
        int nonFinite = 0;

        // Within the match tolerances; false for a NaN delta.
        bool matches() const noexcept;
    };
    static RenderDelta measureRenderDelta (const juce::AudioBuffer<float>& render, int renderStart,
                                           const juce::AudioBuffer<float>& reference, int numSamples);

    // What expectRenderMatches reports: label, ": peakDelta=", peak, "/0.01,
    // rmsDelta=", RMS, "/0.0025", numbers as a text stream writes them.
    static std::string describeRenderMatch (const std::string& label, const RenderDelta& delta);

    static void expectRenderMatches (const juce::AudioBuffer<float>& render, int renderStart,
                                     const juce::AudioBuffer<float>& reference, int numSamples,
                                     const std::string& label);
    static void expectRenderDiffers (const juce::AudioBuffer<float>& render, int renderStart,
                                     const juce::AudioBuffer<float>& reference, int numSamples,
                                     const std::string& label, float minimumRms);
    // A reference that a silent product would give as well proves nothing:
    // the render's peak over [0, numSamples) must be above minRenderedPeak.
    static void expectRenderSounds (const juce::AudioBuffer<float>& render, int numSamples, const std::string& label);
    static juce::AudioBuffer<float> copyCommittedARARender (LoudnessARATarget* target, int channelCount,
                                                            std::int64_t sourceStart, int sampleCount);
    static std::pair<int, int> readARAArchiveHeader (LoudnessARAArchiveReader& archiveReader);
    static void writeARALittleEndian (unsigned char* data, size_t dataSize, size_t offset, std::uint64_t value,
                                      std::int64_t byteCount);

    // The largest absolute sample over all channels of samples [0, numSamples);
    // 0 for a buffer marked clear, NaN when a sample is not a finite number, so
    // that neither "sounds" (peak > x) nor "silent" (peak == 0) holds for it.
    static float peakOf (const juce::AudioBuffer<float>& buffer, int numSamples);
    // The same over samples [start, start + numSamples).
    static float peakOf (const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    // The larger of two peaks or differences, NaN when either is not a finite
    // number: std::max would drop a NaN, and a running maximum kept with this
    // stays NaN once a sample was broken.
    static float louderPeak (float a, float b) noexcept;

    //==============================================================================
    // Parity fixtures (LoudnessARATestParity.cpp).

    static void writeARATestWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                                     const juce::AudioChannelSet& layout);
    static void configureARAParityState (Loudness& loudness, TimingMode timingMode, int blockSize, double sampleRate);
    static juce::AudioBuffer<float> renderARAAudioFileDirect (LoudnessAudioFile& audioFile,
                                                              LoudnessAudioFilePlaybackState& playback,
                                                              int channelCount, int blockSize);
    static void syncARAParamRanges (Loudness* destination, const Loudness* source);
    static std::unique_ptr<juce::TemporaryFile> createRepeatedARASourceFile (juce::AudioFormatReader& reader,
                                                                             int repeatCount);

    //==============================================================================
    // The cases of "ARA Playback Region" built so far.

    // The plug-in registers no sidechain mode, and a state saved with the
    // sidechain on restores without it.
    void runARASidechainUnavailableTest();

    // An unbound plug-in processor set to play silence without ARA outputs
    // nothing, its sidechain channels included.
    void runARAUnboundSilenceTest();

    // Each level of a clip through Start, Stop, Freeze, Unfreeze and Stop,
    // played by the editor's instance and by another one.
    void runARAStateChangeTest();

    //==============================================================================
    // The group "ARA Persistence" (LoudnessARATestPersistence*.cpp), in its order.
    static void startARAPersistenceTests (PluginTests* tests);

    // One bare target's playback states shared by owner keys and processors.
    void runARATargetPlaybackOwnerTest();

    // Stores two unreadable sources, reads the archive back field by field and
    // restores it, hand-made and damaged copies of it and, after one source's
    // length changed, the stored archive once more.
    void runARAAudioSourcePersistenceArchiveTest();

    // Entry records with analysis blocks and trailing bytes, unplayable
    // parameter trees and restored values far outside their ranges.
    void runARAArchiveRecordTest();

    // A target saves the same settings with and without a processor, and a
    // restore changes no setting a save leaves out.
    void runARAParameterScopeTest();

    // Every level frozen with a later level change saves both settings and
    // reopens frozen with the change pending, its level and its renders.
    void runARAPendingChangePersistenceTest (TimingMode mode);

    // Each level's stage and settings changes reach the host as one content
    // notification; display settings, a save and a reopen as none.
    void runARASettingsChangeNotificationTest();

    // Two tracks with alike regions get their own archived states back by
    // name and order index; ties and renamed tracks restore nothing.
    void runARATrackRestoreMatchingTest();

    // Settings Apply and a preset reset return a level to pass-through with
    // the new settings; a save and reopen restores what each level saved.
    void runARASettingsApplyTest();

    // Stopped targets, a bound instance's own engine and targets never
    // started hold no engine channels; attaching gives the rate, no channels.
    void runARAEngineReleaseTest();

    // Host parameter changes reach an attached clip without an editor; a
    // plug-in state restore leaves it alone; a detached clip no longer follows.
    void runARAHostParametersWithoutEditorTest();

    // An offline render right after a host change, with the message thread
    // held, loads the frozen clip's change itself.
    void runARAOfflineChangeLoadTest();

    // Offline renders wait for host edits, start a pending load themselves
    // while host reads stall, and let the host edit while they wait.
    void runARAOfflineRenderEditTest();

    // An offline render started while a reopened frozen clip's modification
    // rebuilds waits for it and renders the Freeze.
    void runARAOfflineRenderAfterReopenTest();

    // A frozen clip's render is held once, by its modification, through a
    // Freeze, a save and reopen, a show, an Unfreeze and a second Freeze.
    void runARAFrozenResultMemoryTest();

    // Frozen playback renders unchanged while a save sits inside the clip's
    // modification entry, and the archive reopens to the same playback.
    void runARASaveDuringPlaybackTest();

    // A frozen clip's result held by its modification through a move, a
    // deferred trim, a store, a stop, a restore and a clone
    // (LoudnessARATestPersistenceModification.cpp).
    void runARAAudioModificationPersistenceTest();

    // Waits until the clip's three levels (and its modification, while that
    // holds a result) are ready, then plays the clip's timeline through the
    // renderer as the host's audio thread would.
    static juce::AudioBuffer<float> renderARAClipSettled (ARAClipRenderer& renderer);

    // On the message thread: attaches target to processor the way an editor
    // showing it would (unless the processor shows its engine already), and
    // back to the processor's own interface set.
    // Opens clip (Traditional timing), starts and freezes its playback
    // region and checks that it settles with no audio of its own; the
    // region's target. Checks report function.
    LoudnessARATarget* openFrozenClip (ARAClipDocument& clip, const char* function);

    static void attachARAClipTarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target);
    static void detachARATarget (LoudnessAudioProcessor& processor);
    // The group "ARA Audio Source" (LoudnessARATestAudioSource*.cpp).

    static void startARAAudioSourceTests (PluginTests* tests);

    // Plays every clip of target's source for one block into buffer: each
    // playback region of each modification, in the source's order, summed.
    static void processARASourceBlock (LoudnessARAAudioSource* target, LoudnessAudioProcessor& processor,
                                       juce::AudioBuffer<float>& buffer,
                                       const juce::AudioPlayHead::PositionInfo& position);

    // Threads a case starts itself: on every way out of the case the stop
    // flag is set and every thread joined, so none outlives the case. A body
    // that throws leaves its failure text here instead of ending the process.
    class ARACaseThreads
    {
    public:
        ARACaseThreads() = default;
        ~ARACaseThreads();

        ARACaseThreads (const ARACaseThreads&) = delete;
        ARACaseThreads& operator= (const ARACaseThreads&) = delete;

        void start (std::function<void()> body);
        void stopAndJoin();

        // The first failure a body reported; empty when none did.
        std::string getFailure();

        std::atomic<bool> stop { false };

    private:
        std::vector<std::thread> threads;
        std::mutex failureMutex;
        std::string failure;
    };

    void runARAAudioSourceParityTest (TimingMode timingMode);
    void runARALevelerCompensationLearnTest();
    void runARAHostReaderAccessTest();
    void runARASourceClipStartTest();
    void runARAMonoSourceTest();
    void runARAMonoSourceAnalysisTest();
    void runARAMonoTrackTest();
    void runARASourceRateTest();
    void runARASourceFormatChangeTest();

    // Clips of one source played at once, by their own instances side by
    // side and by one instance together (LoudnessARATestAudioSourceClips.cpp,
    // ...Join.cpp, ...OffGrid.cpp).
    void runARAOverlapTest (bool track);
    void runARAJoinedTrackTest();
    void runARAOffGridClipTest();

    // In one edit: a playback region on the clip's modification and track
    // playing modification seconds [modificationStart, + duration) from
    // timeline second playbackStart; recorded in the document's region list so
    // that its teardown removes it. Null when the plug-in refused it.
    static ara::ARAPlaybackRegionRef createARAClipRegion (ARAClipDocument& clip, double modificationStart,
                                                          double playbackStart, double duration,
                                                          const std::string& name,
                                                          LoudnessARATestDocument::HostToken& token);

    // Both renderers play the clip's timeline in one pass, block by block in
    // real time, the first before the second: returns the first's timeline
    // and leaves the second's in secondTimeline.
    static juce::AudioBuffer<float> renderARARenderersInStep (ARAClipRenderer& first, ARAClipRenderer& second,
                                                              juce::AudioBuffer<float>& secondTimeline);

    // Appends label + " (peakDelta=..., rmsDelta=...); " to failures when
    // render differs from reference beyond the match tolerances over numSamples.
    static void appendRenderMismatch (std::ostream& failures, const juce::AudioBuffer<float>& render,
                                      const juce::AudioBuffer<float>& reference, int numSamples,
                                      const std::string& label);

    // A track's whole render against the sum of its clips' shares: peak
    // difference at most 1e-5.
    static void expectTrackSharesSum (const juce::AudioBuffer<float>& whole, const juce::AudioBuffer<float>& shares,
                                      int numSamples, const std::string& stateWord);
    // A clip leveled through ARA against the plain file path fed with the same
    // slice: renders, timelines, caches and parameters agree; under the
    // traditional timing also a clip starting before its source
    // (LoudnessARATestRegionParity.cpp).
    void runARAPlaybackRegionParityTest (TimingMode timingMode);

    // A frozen clip whose span the host edits, shares, stores and restores
    // stays frozen and plays its modification's frozen render
    // (LoudnessARATestClipSpan.cpp).
    void runARAClipSpanEditTest (TimingMode timingMode);

    // A document of one clip: the document's createSourceModelClip, recorded
    // in its audioModificationRef and playbackRegionRef, every model ref
    // expected, then the source's sample access enabled.
    static void setUpARASourceClip (LoudnessARATestDocument& document, const std::string& title, const std::string& id,
                                    LoudnessARATestAudioSource& sourceHost,
                                    LoudnessARATestDocument::HostToken& modificationToken,
                                    LoudnessARATestDocument::HostToken& clipToken,
                                    ara::ARAPlaybackRegionProperties& properties, const char* function);

    // The group "ARA Region Sequence" (LoudnessARATestRegistry.cpp) and its
    // cases (LoudnessARATestRegionSequence*.cpp).
    static void startARARegionSequenceTests (PluginTests* tests);

    // A timing mode as case names show it ("Tight (25ms)" outside 1 to 4).
    static std::string timingModeDisplayName (TimingMode mode);

    // A track of two slices of the stereo loop with silence between them plays
    // what the same audio composed into a plain file plays, padding included.
    void runARARegionSequenceParityTest (TimingMode timingMode);

    // The parity case's track half: the track frozen, stored, played by two
    // processors, stopped, restored; its timeline render and its audio
    // file's own render.
    struct RegionSequenceTrack
    {
        double sampleRate;
        LoudnessARARegionSequence* target;
        TimingMode timingMode;
        juce::AudioChannelSet layout;
        int channelCount;
        std::int64_t sequenceSampleCount;
        std::int64_t firstSliceLength;
        LoudnessARATestDocument& document;
        const char* sourceID;
        const char* modificationID;
    };
    static std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
    renderARARegionSequenceTrack (const RegionSequenceTrack& track);

    // A frozen track of two clips whose placements the host renames, moves,
    // removes and adds back, then stores, stops and restores
    // (LoudnessARATestRegionSequenceTrackEdits.cpp). Built, not queued yet.
    void runARATrackPlacementEditTest (TimingMode timingMode);

    // A failed host read fails a clip's and a track's load without a stage
    // change; the same load succeeds once reads succeed.
    void runARAFailedReadTest();

    // Running out of memory in a load or a task leaves the target closed.
    void runARAOutOfMemoryTest();

    // A frozen source whose reload fails, cannot start or is interrupted
    // recovers; an offline render over it starts its load without the message thread.
    void runARAStalledLoadTest();

    // Selection, teardown orders, host-thread races, the live pass and the
    // reopen under an editor.

    void runARATargetSelectorTest();
    void runARAViewSelectionTest();
    void runARAMovedClipTest();
    void runARADocumentDestroyedFirstTest();
    void runARAClipDestroyedInRendererTest();
    void runARAAttachDuringHostReleaseTest();
    void runARAPrepareAsLoadEndsTest();
    void runARALivePassHostBlockStartTest();
    void runARAReopenUnderEditorTest();

    // Start and Freeze on the targets' own task threads freeze as the direct
    // path does; a Start cancelled, saved over, cut off by its processor's
    // release or by its clip's deletion ends in a defined state
    // (LoudnessARATestRegionSequenceTasks.cpp).
    void runARATaskThreadTest();

    // Clips on one modification share its settings: a clip joining takes the
    // level, stage and pending change of the clip there; a change of one clip
    // reaches the others, also after a freeze and a save and restore
    // (LoudnessARATestRegionSequenceSharedModification.cpp).
    void runARAJoinedClipSettingsTest();
    void runARASharedClipChangeTest();
    // Each level of one clip stack auditioned live, frozen, unfrozen, changed
    // and frozen again, also while another instance plays it; then bypassed
    // levels, a source frozen anew under the others and an archive round trip
    // (LoudnessARATestRegionSequenceAudition.cpp).
    void runARACommitAuditionTest (TimingMode timingMode);
    void runARACommitAuditionArchiveSteps (ARAClipDocument& clip, const juce::AudioBuffer<float>& committedSource,
                                           const juce::AudioBuffer<float>& committedRegion);

    // A track of two clips on two modifications of one source, its levels
    // stacked, frozen, rebuilt and restored; engines process blocks of 45
    // samples (LoudnessARATestRegionSequenceStacking.cpp).
    void runARATwoClipStackingTest (TimingMode timingMode);

    // Prepare, load and finish task (Start or Freeze) at once on the message
    // thread; whether the task finished (false for a null target or one not ready).
    static bool runARATargetTaskNow (LoudnessAudioProcessor& processor, LoudnessARATarget* target,
                                     ARATargetTask task);
    // Prepares and runs a load of target on the calling thread (the message
    // thread) without finishing a task, so its stage stays; whether it loaded.
    static bool loadARATargetNow (LoudnessAudioProcessor& processor, LoudnessARATarget* target, bool freeze);
    // The engine's listeners hear parametersChanged on the message thread; nothing changes.
    static void notifyEngineParametersChanged (Loudness& engine);
    // Fails with label, ": peak=", the peak and " (minimum 0.001)" unless render is audible.
    static void expectAudibleRender (const juce::AudioBuffer<float>& render, const std::string& label);
    static ARATargetStage stageOfARATarget (LoudnessARATarget* target);
    // Not isCommitCurrent: no frozen render with its settings in force.
    static bool isCommitPending (LoudnessARATarget* target);

    // How the checks' texts write a value: fixed with six decimals, and a flag as 1 or 0.
    static std::string fixed6 (double value)
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision (6) << value;
        return text.str();
    }

    static const char* flag (bool value) { return value ? "1" : "0"; }

    // Plays target for otherProcessor block after block from timeline sample 0,
    // wrapping at the clip's render length, counting blocks, until stop.
    static void playTargetOnOtherProcessor (ARAClipDocument& clip, LoudnessARATarget* target,
                                            LoudnessAudioProcessor& otherProcessor, const std::atomic<bool>& stop,
                                            std::atomic<int>& blockCount);

    juce::AudioFormatManager m_formatManager;

private:
    // The leveling settings the commit and parity set-ups share, in their order.
    static void applyLevelingSettings (Loudness& engine, TimingMode timingMode, float blockSize);

    std::vector<std::unique_ptr<juce::TemporaryFile>> temporaryFiles;
};

// A check of the ARA cases: the condition, the text a failure reports and the
// function that makes it.
#define LOUDNESS_ARA_TEST_EXPECT(condition, text, function) \
    PluginTest::expect (static_cast<bool> (condition), text, LoudnessARATest::sourceName, __LINE__, function)
