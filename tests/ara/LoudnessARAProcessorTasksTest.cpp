// The target tasks the processor drives (start, freeze, unfreeze, stop,
// settings changes of an attached target) through the fake host. These tests
// start the targets' loading and editor task threads.
#include "ARALevelsFixture.h"

#include "settings/LoudnessSettingsStore.h"

#include <thread>
#include <utility>

namespace loudness_ara_processor_tasks_test
{
namespace
{
constexpr double rate = 48000.0;

// Locks the task record for this one read, so a test can poll it while the task thread writes to
// it. A true result says that the thread's work is over; the target still has to be told through
// followEditorTaskThread(), as complete() does.
bool finished (LoudnessARATarget& target)
{
    return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->finished;
}

// Copies the stage out while the target's lock is held, so the result is a snapshot. The stop test
// also calls this from a task thread.
ARATargetStage stageOf (LoudnessARATarget& target)
{
    return LoudnessARATarget::TargetProtector::Lock (target.target)->stage;
}

// Counts the host notifications that the non-parameter state changed.
struct HostDisplayCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // ChangeDetails also carries flags for latency, parameter info and program changes. A
        // notification with just those set is not counted, so the tests can expect exact
        // differences such as before + 1.
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
    int nonParameterChanges = 0;
};

class ARATasksTest : public ARALevelsTest
{
protected:
    ARATasksTest() { processor.addListener (&counter); }
    // The counter is a member of this class and is destroyed before the base class with the
    // processor in it, so it has to leave the processor's listener list here.
    ~ARATasksTest() override { processor.removeListener (&counter); }

    // Waits for the target's task and completes it as its asynchronous update would.
    void complete (LoudnessARATarget& target)
    {
        // A failed ASSERT returns from this helper alone: after a timeout the update is skipped,
        // but the calling test runs on and reports its own failures too.
        ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
        target.followEditorTaskThread();
    }

    Source loadedSource()
    {
        // One second of stereo audio: 48000 samples at 48 kHz. The check below is an EXPECT
        // because an ASSERT does not compile in a function that returns a value.
        auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
        prepare (*source.target);
        EXPECT_TRUE (source.target->loaded);
        return source;
    }

    // A started clip of a loaded source, on a track, attached to the bound
    // processor as the interface attaches it.
    LoudnessARAPlaybackRegion* attachedClip()
    {
        auto source = loadedSource();
        const auto track = addTrack ("t");
        // The placement reads: start and duration on the timeline, then start and duration in the
        // source, all in seconds. This clip plays the first half second of the source at its
        // original speed.
        auto* clip = addClip (addModification (source), track, { 0.0, 0.5, 0.0, 0.5 });
        prepare (*clip);
        clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        const auto roles = ara::kARAPlaybackRendererRole;
        EXPECT_NE (processor.bindToARA (doc(), roles, roles), nullptr);

        // The three steps stand in for the interface: the clip is entered as the target of its
        // level, attached, and then recorded as the attached target. The check that follows shows
        // that the processor now points at the clip's audio file instead of another one.
        processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = clip;
        clip->attach (&processor, nullptr);
        processor.attachedTarget = clip;
        EXPECT_EQ (processor.audioFile, &clip->audioFile);
        return clip;
    }

    static juce::String statusOf (LoudnessARATarget& target)
    {
        return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->status;
    }

    HostDisplayCounter counter;
};

// Sets "resetOnPresetLoad" for the scope and puts the previous value back.
class ScopedResetOnPresetLoad
{
public:
    explicit ScopedResetOnPresetLoad (bool value)
    {
        // Reads the old value and writes the new one under a single lock. The lock ends with the
        // constructor, so code inside the scope can take the settings lock itself.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        previous = std::exchange (settings->resetOnPresetLoad, value);
    }
    ~ScopedResetOnPresetLoad()
    {
        // Runs on an early return from a failed ASSERT as well, so the shared settings do not
        // carry the test's value into the next test.
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->resetOnPresetLoad = previous;
    }

private:
    bool previous = true;
};

// Marks a state restore of processor as running on this thread for the scope.
class ScopedRestoring
{
public:
    // Swaps the static pointer and keeps what it held, so that scopes can nest: the inner one puts
    // the outer processor back, not null.
    explicit ScopedRestoring (LoudnessAudioProcessor& processor)
        : previous (std::exchange (LoudnessAudioProcessor::s_restoringStateProcessor, &processor))
    {
    }
    ~ScopedRestoring() { LoudnessAudioProcessor::s_restoringStateProcessor = previous; }

private:
    LoudnessAudioProcessor* previous;
};

// Counts the parametersChanged notifications of an engine.
struct ParametersCounter : LoudnessListener
{
    void parametersChanged() override { ++count; }
    int count = 0;
};

// Converts the engine to its base for this preset type, so getPresetMatchHint() is called on
// exactly that instantiation of the template.
LoudnessPresets<PRESET_TYPE_PRESETS>& presetsOf (Loudness& engine) { return engine; }

TEST_F (ARATasksTest, ATaskIsRefusedWhileAnotherOfTheDocumentRuns)
{
    auto first = loadedSource();
    auto second = loadedSource();
    const auto track = addTrack ("t");
    addClip (addModification (first), track, { 0.0, 1.0, 0.0, 1.0 });
    addClip (addModification (second), track, { 1.0, 1.0, 0.0, 1.0 });
    const auto roles = ara::kARAPlaybackRendererRole;
    ASSERT_NE (processor.bindToARA (doc(), roles, roles), nullptr);

    std::atomic<bool> release { false };
    // The optimize task is started on the target directly, with work that just waits for the flag.
    // That keeps the document busy for as long as the test needs, independent of how long real
    // work would take.
    ASSERT_TRUE (first.target->startEditorTaskThread (ARA_TARGET_TASK_OPTIMIZE, &processor, nullptr,
                                                      [&] { return waitUntil ([&] { return release.load(); }); },
                                                      nullptr));
    // The busy target is the first source, so this refusal comes from the document's running task
    // and not from the second source's own state. The refused target must be left without a task.
    EXPECT_FALSE (processor.beginARATargetTask (second.target, ARA_TARGET_TASK_START));
    EXPECT_EQ (second.target->getEditorTask(), ARA_TARGET_TASK_NONE);
    release = true;
    complete (*first.target);
    // By now the first task is completed, so the refusal here is due to the null target.
    EXPECT_FALSE (processor.beginARATargetTask (nullptr, ARA_TARGET_TASK_START));
}

TEST_F (ARATasksTest, AFullyLoadedSourceStartsAndFreezesWithoutReadingTheHost)
{
    auto source = loadedSource();
    // Loading has already created readers, so the test compares with this count at its end instead
    // of with zero.
    const int reads = source.host->readerCreateCount;

    struct Case
    {
        ARATargetTask task;
        bool restart;
        ARATargetStage stage;
        const char* status; // the last the task reported
    };
    // The order matters: the freeze runs on the source that the first case left started. A start
    // restarts the loaded source, a freeze does not, and both reuse the audio in memory.
    for (const auto& c : { Case { ARA_TARGET_TASK_START, true, ARA_TARGET_STAGE_STARTED, "analyzing audio ..." },
                           Case { ARA_TARGET_TASK_COMMIT, false, ARA_TARGET_STAGE_COMMITTED,
                                  "analyzing and rendering frozen audio ..." } })
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        // This call just shows what a load would consist of: a null reader means that there is
        // nothing to fetch from the host. The task started below prepares its own load.
        ASSERT_TRUE (processor.prepareARATargetLoad (source.target, c.task == ARA_TARGET_TASK_COMMIT, load, reader));
        EXPECT_EQ (reader, nullptr);
        EXPECT_TRUE (load.reuseLoadedSource);
        EXPECT_EQ (load.restartSource, c.restart);

        ASSERT_TRUE (processor.beginARATargetTask (source.target, c.task));
        complete (*source.target);
        EXPECT_EQ (stageOf (*source.target), c.stage) << (int) c.task;
        EXPECT_EQ (statusOf (*source.target), c.status);
        EXPECT_TRUE (source.target->holdsLoadedAudio());
    }
    EXPECT_EQ (source.host->readerCreateCount, reads);
}

TEST_F (ARATasksTest, ATrackWithoutRegionsFailsToStartAndKeepsItsStage)
{
    const auto ref = addTrack ("empty");
    auto* track = trackOf (ref);
    prepare (*track);

    LoudnessAudioProcessor::ARATargetLoad load;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Preparing succeeds even without regions and yields no reader. The failure therefore comes
    // later, inside the task, which is why beginARATargetTask() is expected to return true as
    // well.
    ASSERT_TRUE (processor.prepareARATargetLoad (track, false, load, reader));
    EXPECT_EQ (reader, nullptr);

    const int before = counter.nonParameterChanges;
    ASSERT_TRUE (processor.beginARATargetTask (track, ARA_TARGET_TASK_START));
    complete (*track);
    EXPECT_EQ (stageOf (*track), ARA_TARGET_STAGE_NONE);
    EXPECT_EQ (counter.nonParameterChanges, before + 1); // told even without a result
}

TEST_F (ARATasksTest, FinishingMovesStagesAsEachTaskAllows)
{
    auto source = loadedSource();

    struct Case
    {
        ARATargetTask task;
        ARATargetStage from;
        ARATargetStage to;
        bool result;
    };
    // A start lifts a target from none to started and leaves a higher stage alone, so a frozen
    // target stays frozen. A freeze ends in committed from either lower stage. A render task
    // changes no stage and returns false, although success is passed in.
    const Case cases[] {
        { ARA_TARGET_TASK_START, ARA_TARGET_STAGE_NONE, ARA_TARGET_STAGE_STARTED, true },
        { ARA_TARGET_TASK_START, ARA_TARGET_STAGE_COMMITTED, ARA_TARGET_STAGE_COMMITTED, true },
        { ARA_TARGET_TASK_START, ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_STARTED, true },
        { ARA_TARGET_TASK_COMMIT, ARA_TARGET_STAGE_NONE, ARA_TARGET_STAGE_COMMITTED, true },
        { ARA_TARGET_TASK_COMMIT, ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_COMMITTED, true },
        { ARA_TARGET_TASK_RENDER, ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_STARTED, false },
    };
    for (const auto& c : cases)
    {
        // Each row sets its own starting stage, because the row before has moved it. No thread
        // runs here: finishARATargetTask() is called directly, with the task's outcome as its last
        // argument.
        source.target->restoreARATargetStage (c.from, {});
        EXPECT_EQ (processor.finishARATargetTask (source.target, c.task, true), c.result);
        EXPECT_EQ (stageOf (*source.target), c.to) << (int) c.task << " from " << (int) c.from;
        // The start row that stays committed is left out; the two freeze rows must end with no
        // parameter change pending.
        if (c.to == ARA_TARGET_STAGE_COMMITTED && c.task == ARA_TARGET_TASK_COMMIT)
        {
            EXPECT_FALSE (source.target->hasPendingParameterChange());
        }
    }
}

// A source whose start or freeze load fails (here its reads) drops what it
// had loaded and loads from the host again at its next update, so it does
// not stay unloaded, and unable to start, until the host changes something.
TEST_F (ARATasksTest, ASourceWhoseTaskLoadFailedLoadsAgainFromTheHost)
{
    auto source = loadedSource();
    const int reads = source.host->readerCreateCount;

    // This reader takes the place of the host's. The load holds a plain pointer to it, so it has
    // to live until complete() has seen the task finish.
    ClaimingReader failing (2, 48000, true);
    LoudnessAudioProcessor::ARATargetLoad load;
    load.reader = &failing;
    load.range = { 0, 48000 };
    // Starts as true, so the false expected below proves that the load ran and reported its
    // failure. The task thread writes it, and the test reads it after the task has finished.
    bool result = true;
    ASSERT_TRUE (source.target->startEditorTaskThread (ARA_TARGET_TASK_START, &processor, nullptr,
                                                       [&] { return result = processor.runARATargetLoad (source.target, load); },
                                                       nullptr));
    complete (*source.target);
    EXPECT_FALSE (result);
    EXPECT_GT (failing.reads, 0);
    EXPECT_FALSE (source.target->loaded);

    // Runs the pending asynchronous update at once, without a message loop. With no update pending
    // the call does nothing, and the wait below would time out.
    source.target->handleUpdateNowIfNeeded();
    EXPECT_TRUE (waitUntil ([&] { return loadingThreadDone (*source.target) && source.target->loaded.load(); }));
    EXPECT_GT (source.host->readerCreateCount.load(), reads);
    EXPECT_TRUE (source.target->isReadyToLoad());
}

// A failed freeze of a frozen target loads it again (its frozen result is no
// longer trusted); a failed first freeze of a started one leaves it alone.
TEST_F (ARATasksTest, AFailedFreezeOfAFrozenTargetLoadsItAgain)
{
    auto source = loadedSource();

    struct Case
    {
        ARATargetStage stage;
        bool reloads;
    };
    for (const auto& c : { Case { ARA_TARGET_STAGE_COMMITTED, true }, Case { ARA_TARGET_STAGE_STARTED, false } })
    {
        source.target->restoreARATargetStage (c.stage, {});
        // Counted anew for each case, because the frozen case makes the host create another
        // reader. The started case must leave this number unchanged.
        const int reads = source.host->readerCreateCount;

        EXPECT_FALSE (processor.finishARATargetTask (source.target, ARA_TARGET_TASK_COMMIT, false)) << (int) c.stage;
        // In the frozen case this waits for the new load. In the started case the source is still
        // loaded and no load runs, so the wait ends at once.
        EXPECT_TRUE (waitUntil ([&] { return loadingThreadDone (*source.target) && source.target->loaded.load(); }))
            << (int) c.stage;
        EXPECT_EQ (source.host->readerCreateCount.load() > reads, c.reloads) << (int) c.stage;
        EXPECT_EQ (stageOf (*source.target), c.stage);
    }
}

TEST_F (ARATasksTest, StopCancelsARunningTaskBeforeTheStageReturnsToNone)
{
    auto source = loadedSource();
    source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});

    std::atomic<bool> cancelled { false };
    // The work stands for a long task that ends when it is asked to cancel. It then reads the
    // stage from the task thread: still started means that stopARATarget() has not moved the stage
    // while the task is alive.
    ASSERT_TRUE (source.target->startEditorTaskThread (
        ARA_TARGET_TASK_OPTIMIZE, &processor, nullptr,
        [&]
        {
            waitUntil ([&] { return LoudnessARATarget::EditorTaskProtector::Lock (source.target->editorTask)->cancelRequested; });
            cancelled = stageOf (*source.target) == ARA_TARGET_STAGE_STARTED;
            return false;
        },
        nullptr));

    const int before = counter.nonParameterChanges;
    bool appliedWithoutTask = false;
    // No complete() is needed here: the call itself waits for the task to end. The callback notes
    // whether the task was already gone when it ran, so a change made there cannot meet a running
    // task.
    processor.stopARATarget (source.target, [&]
                             { appliedWithoutTask = source.target->getEditorTask() == ARA_TARGET_TASK_NONE; });
    EXPECT_TRUE (cancelled);
    EXPECT_TRUE (appliedWithoutTask);
    EXPECT_EQ (source.target->getEditorTask(), ARA_TARGET_TASK_NONE);
    EXPECT_EQ (stageOf (*source.target), ARA_TARGET_STAGE_NONE);
    EXPECT_EQ (counter.nonParameterChanges, before + 1);
}

TEST_F (ARATasksTest, UnfreezingAClosedFrozenClipLoadsItForLivePlaying)
{
    auto source = loadedSource();
    const auto track = addTrack ("t");
    auto* clip = addClip (addModification (source), track, { 0.0, 0.5, 0.0, 0.5 });
    prepare (*clip);
    clip->restoreARATargetStage (ARA_TARGET_STAGE_COMMITTED, {});
    // Drops the audio while the stage stays committed, so the unfreeze below finds nothing to play
    // and has to start a load.
    clip->closeLoadedAudio();
    ASSERT_TRUE (clip->holdsNoAudio());

    processor.uncommitARATarget (clip);
    // Unfreezing sets one flag in the target and one in the clip state, each behind its own lock.
    // The stage stays committed throughout, so these flags tell a clip that plays live from one
    // that plays its frozen render.
    EXPECT_TRUE (LoudnessARATarget::TargetProtector::Lock (clip->target)->frozenSettingsReleased);
    EXPECT_TRUE (decltype (clip->clipState)::Lock (clip->clipState)->playsLiveWhileFrozen);
    EXPECT_TRUE (waitUntil ([clip] { return loadingThreadDone (*clip) && ! clip->holdsNoAudio(); }));
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_COMMITTED);
}

TEST_F (ARATasksTest, AResettingSettingsChangeOfTheAttachedClipPublishesOnce)
{
    auto* clip = attachedClip();

    const int before = counter.nonParameterChanges;
    // The reset inside the callback stops the leveling of the clip, which takes its stage back to
    // none. The settings change and the reset must reach the host as one notification, and the
    // reset mark must be cleared by the time the call returns.
    processor.changeSettings ([&] { clip->engine.resetParams (true, true, true); });

    EXPECT_EQ (counter.nonParameterChanges, before + 1);
    EXPECT_FALSE (processor.attachedTargetReset);
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_NONE);

    // A change that resets nothing publishes nothing.
    processor.changeSettings ([] {});
    EXPECT_EQ (counter.nonParameterChanges, before + 1);

    // An open editor keeps the clip shown until the document goes.
    processor.editorCount = 1;
}
TEST_F (ARATasksTest, TheOptimiseTaskReportsThroughTheTaskRecordAndNeedsLoadedAudio)
{
    // Without loaded audio the task fails before it optimises anything.
    const auto empty = addTrack ("empty");
    auto* track = trackOf (empty);
    // The task is accepted and fails on its own thread. The empty status shows that it gave up
    // before it reported any step.
    ASSERT_TRUE (processor.beginARATargetTask (track, ARA_TARGET_TASK_OPTIMIZE));
    complete (*track);
    EXPECT_EQ (statusOf (*track), juce::String());

    // Started, the source's audio file holds its analysed audio.
    auto source = loadedSource();
    ASSERT_TRUE (processor.beginARATargetTask (source.target, ARA_TARGET_TASK_START));
    complete (*source.target);
    ASSERT_GE (source.target->audioFile.getState(), AUDIO_FILE_STATE_READY);
    const int before = counter.nonParameterChanges;
    ASSERT_TRUE (processor.beginARATargetTask (source.target, ARA_TARGET_TASK_OPTIMIZE));
    complete (*source.target);
    EXPECT_EQ (statusOf (*source.target), "optimizing loudness ...");
    EXPECT_GE (counter.nonParameterChanges, before + 1); // told whatever the outcome
    EXPECT_EQ (source.target->getEditorTask(), ARA_TARGET_TASK_NONE);
}

TEST_F (ARATasksTest, AProgramChangeGoesToTheAttachedClipAndPublishesItOnce)
{
    const ScopedResetOnPresetLoad reset (true);
    auto* clip = attachedClip();

    // A program other than "Full Reset" (the first) and the one the own engine shows.
    const auto list = processor.engine.getPresetsList();
    const auto ownHint = presetsOf (processor.engine).getPresetMatchHint();
    int program = 1;
    while (program < list.size() && list[program].getProperty ("name", {}).toString().toStdString() == ownHint)
        ++program;
    ASSERT_LT (program, list.size());
    const auto name = list[program].getProperty ("name", {}).toString().toStdString();

    const int before = counter.nonParameterChanges;
    processor.setCurrentProgram (program);

    EXPECT_EQ (presetsOf (clip->engine).getPresetMatchHint(), name);
    EXPECT_EQ (presetsOf (processor.engine).getPresetMatchHint(), ownHint);
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_NONE); // the reset stopped leveling it
    EXPECT_EQ (counter.nonParameterChanges, before + 1);
    EXPECT_FALSE (processor.attachedTargetReset);

    processor.editorCount = 1;
}

TEST_F (ARATasksTest, HostParametersReachTheAttachedClipButNotFromARestore)
{
    auto* clip = attachedClip();
    ParametersCounter heard;
    clip->engine.loudnessListeners.attach (&heard);

    const int index = FloatParam::targetLoudnessV2;
    auto* parameter = processor.getFloatParameter (index);
    ASSERT_NE (parameter, nullptr);
    const float own = processor.engine.floatValues[index];
    // Picks a target that differs from the own engine's value: -18 if that is -20, otherwise -20.
    // If the two were equal, a write to the wrong engine would go unseen.
    const float value = own == -20.0f ? -18.0f : -20.0f;

    // The host works with values from 0 to 1, so the loudness goes through the parameter's range
    // and back. The clip's value is therefore compared with a tolerance, while the own engine,
    // which nothing writes, must match exactly.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    EXPECT_NEAR (clip->engine.floatValues[index], value, 1.0e-3f);
    EXPECT_EQ (processor.engine.floatValues[index], own);
    EXPECT_GE (heard.count, 1);

    {
        const ScopedRestoring restoring (processor);
        // The same call as before, 3 below the first value. While a restore is marked as running,
        // it must reach neither the clip's engine nor the own one.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value - 3.0f));
    }
    EXPECT_NEAR (clip->engine.floatValues[index], value, 1.0e-3f);
    EXPECT_EQ (processor.engine.floatValues[index], own);

    // The counter is a local variable and the clip's engine outlives it, so it has to be detached
    // before the test ends.
    clip->engine.loudnessListeners.detach (&heard);
    processor.editorCount = 1;
}

TEST_F (ARATasksTest, AStateRestoreWithAnAttachedClipSetsTheOwnEngineAndTheShownSnapshots)
{
    const int index = FloatParam::targetLoudnessV2;
    processor.engine.setFloat (index, -21.0f, false, nullptr);
    const int counts[] { 1, 2, 3, 4 };
    processor.engine.snapshots.initialize (2);
    processor.engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, 4, counts, false);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // Moves the own engine away from what was saved. With -21 in the state, -15 here and -12 on
    // the clip, each value found after the restore tells where it came from.
    processor.engine.setFloat (index, -15.0f, false, nullptr);
    processor.engine.snapshots.clear();
    auto* clip = attachedClip();
    clip->engine.setFloat (index, -12.0f, false, nullptr);

    processor.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (processor.engine.floatValues[index], -21.0f);
    EXPECT_FLOAT_EQ (clip->engine.floatValues[index], -12.0f);
    EXPECT_NEAR (processor.getFloatParameter (index)->get(), -12.0f, 1.0e-3f); // the host sees the shown engine
    // The restored parameters went to the own engine, but the four captured buckets go to the clip
    // that is shown. The own snapshots were cleared above and stay empty.
    EXPECT_EQ (clip->engine.snapshots.getMeasurementData (MEASUREMENT_TYPE_SOURCE).captured.bucketCount, 4);
    EXPECT_EQ (processor.engine.snapshots.getMeasurementData (MEASUREMENT_TYPE_SOURCE).captured.bucketCount, 0);

    processor.editorCount = 1;
}

// What the user captured on the attached clip's engine is what a host saves
// and what its reload puts back; the processor's own snapshots stay as they are.
TEST_F (ARATasksTest, ASaveAndRestoreWithAnAttachedClipKeepsTheClipsSnapshots)
{
    // Three buckets here against four on the clip, with no value in common, so both the count and
    // the contents tell whose snapshots were saved and restored.
    const int own[] { 5, 6, 7 };
    processor.engine.snapshots.initialize (2);
    processor.engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, 3, own, false);

    auto* clip = attachedClip();
    const int captured[] { 1, 2, 3, 4 };
    clip->engine.snapshots.initialize (2);
    clip->engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, 0, 4, captured, false);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());

    const auto& shown = clip->engine.snapshots.getMeasurementData (MEASUREMENT_TYPE_SOURCE).captured;
    // The count and the pointer are asserted first because the next line reads the fourth bucket,
    // the last of { 1, 2, 3, 4 }.
    ASSERT_EQ (shown.bucketCount, 4);
    ASSERT_NE (shown.buckets[0], nullptr);
    EXPECT_EQ (shown.buckets[0][3], 4);
    const auto& kept = processor.engine.snapshots.getMeasurementData (MEASUREMENT_TYPE_SOURCE).captured;
    ASSERT_EQ (kept.bucketCount, 3);
    ASSERT_NE (kept.buckets[0], nullptr);
    EXPECT_EQ (kept.buckets[0][2], 7);

    processor.editorCount = 1;
}
} // namespace
} // namespace loudness_ara_processor_tasks_test
