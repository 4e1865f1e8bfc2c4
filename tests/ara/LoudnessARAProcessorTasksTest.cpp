// The target tasks the processor drives (start, freeze, unfreeze, stop,
// settings changes of an attached target) through the fake host. These tests
// start the targets' loading and editor task threads.
#include "ARALevelsFixture.h"

#include <thread>

namespace
{
constexpr double rate = 48000.0;

bool finished (LoudnessARATarget& target)
{
    return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->finished;
}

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
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
    int nonParameterChanges = 0;
};

class ARATasksTest : public ARALevelsTest
{
protected:
    ARATasksTest() { processor.addListener (&counter); }
    ~ARATasksTest() override { processor.removeListener (&counter); }

    // Waits for the target's task and completes it as its asynchronous update would.
    void complete (LoudnessARATarget& target)
    {
        ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
        target.followEditorTaskThread();
    }

    Source loadedSource()
    {
        auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
        prepare (*source.target);
        EXPECT_TRUE (source.target->loaded);
        return source;
    }

    HostDisplayCounter counter;
};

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
    ASSERT_TRUE (first.target->startEditorTaskThread (ARA_TARGET_TASK_OPTIMIZE, &processor, nullptr,
                                                      [&] { return waitUntil ([&] { return release.load(); }); },
                                                      nullptr));
    EXPECT_FALSE (processor.beginARATargetTask (second.target, ARA_TARGET_TASK_START));
    EXPECT_EQ (second.target->getEditorTask(), ARA_TARGET_TASK_NONE);
    release = true;
    complete (*first.target);
    EXPECT_FALSE (processor.beginARATargetTask (nullptr, ARA_TARGET_TASK_START));
}

TEST_F (ARATasksTest, AFullyLoadedSourceStartsAndFreezesWithoutReadingTheHost)
{
    auto source = loadedSource();
    const int reads = source.host->readerCreateCount;

    struct Case
    {
        ARATargetTask task;
        bool restart;
        ARATargetStage stage;
    };
    for (const auto& c : { Case { ARA_TARGET_TASK_START, true, ARA_TARGET_STAGE_STARTED },
                           Case { ARA_TARGET_TASK_COMMIT, false, ARA_TARGET_STAGE_COMMITTED } })
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        ASSERT_TRUE (processor.prepareARATargetLoad (source.target, c.task == ARA_TARGET_TASK_COMMIT, load, reader));
        EXPECT_EQ (reader, nullptr);
        EXPECT_TRUE (load.reuseLoadedSource);
        EXPECT_EQ (load.restartSource, c.restart);

        ASSERT_TRUE (processor.beginARATargetTask (source.target, c.task));
        complete (*source.target);
        EXPECT_EQ (stageOf (*source.target), c.stage) << (int) c.task;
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
        source.target->restoreARATargetStage (c.from, {});
        EXPECT_EQ (processor.finishARATargetTask (source.target, c.task, true), c.result);
        EXPECT_EQ (stageOf (*source.target), c.to) << (int) c.task << " from " << (int) c.from;
        if (c.to == ARA_TARGET_STAGE_COMMITTED && c.task == ARA_TARGET_TASK_COMMIT)
        {
            EXPECT_FALSE (source.target->hasPendingParameterChange());
        }
    }
}

TEST_F (ARATasksTest, StopCancelsARunningTaskBeforeTheStageReturnsToNone)
{
    auto source = loadedSource();
    source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});

    std::atomic<bool> cancelled { false };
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
    clip->closeLoadedAudio();
    ASSERT_TRUE (clip->holdsNoAudio());

    processor.uncommitARATarget (clip);
    EXPECT_TRUE (LoudnessARATarget::TargetProtector::Lock (clip->target)->frozenSettingsReleased);
    EXPECT_TRUE (decltype (clip->clipState)::Lock (clip->clipState)->playsLiveWhileFrozen);
    EXPECT_TRUE (waitUntil ([clip] { return ! clip->loadingThreadRunning && ! clip->holdsNoAudio(); }));
    EXPECT_EQ (stageOf (*clip), ARA_TARGET_STAGE_COMMITTED);
}

TEST_F (ARATasksTest, AResettingSettingsChangeOfTheAttachedClipPublishesOnce)
{
    auto source = loadedSource();
    const auto track = addTrack ("t");
    auto* clip = addClip (addModification (source), track, { 0.0, 0.5, 0.0, 0.5 });
    prepare (*clip);
    clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    const auto roles = ara::kARAPlaybackRendererRole;
    ASSERT_NE (processor.bindToARA (doc(), roles, roles), nullptr);

    // The host's document goes before the processor (the fixture's order): the
    // processor must not keep showing the clip's engine past it.
    processor.levelTarget (ARA_TARGET_MODE_PLAYBACK_REGION) = clip;
    clip->attach (&processor, nullptr);
    processor.attachedTarget = clip;
    ASSERT_EQ (processor.audioFile, &clip->audioFile);

    const int before = counter.nonParameterChanges;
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
} // namespace
