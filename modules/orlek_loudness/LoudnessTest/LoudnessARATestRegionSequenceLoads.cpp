// Loads that go wrong under a clip document: host reads that fail, a load or
// task that runs out of memory, and a frozen source whose reload fails, meets
// a held loading lock, loses sample access for a moment or is waited for by an
// offline render while the message thread is held. None of them may leave a
// target loading, half loaded or stuck.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"

#include <chrono>
#include <future>
#include <mutex>
#include <new>

namespace
{
// The load step the Start and Freeze tasks share, run on the message thread.
bool runFreezeLoadStep (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    // Stays false when prepareARATargetLoad refuses, because the && below then never calls
    // runARATargetLoad; a caller cannot tell from the result which of the two steps failed.
    bool loaded = false;
    PluginTests::callSync ([&]
    {
        // Both objects live just as long as the lambda, so the reader is destroyed on the message
        // thread, after the load step that may read through it has returned.
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        loaded = processor.prepareARATargetLoad (target, true, load, reader) && processor.runARATargetLoad (target, load);
    });
    return loaded;
}
} // namespace

// Sends the same two targets through runFreezeLoadStep twice, first with the host's reads failing
// and then with them working. Using the same targets again shows that a failed load leaves nothing
// behind that keeps a later one from succeeding.
void LoudnessARATest::runARAFailedReadTest()
{
    // Function-local, so it keeps two runs of this case apart but does not hold back the cases
    // below, which have mutexes of their own.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAFailedReadTest";

    ARAClipDocument clip ("Failed Read", "failed-read");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    struct Level
    {
        const char* label;
        LoudnessARATarget* target;
    };
    const Level levels[] { { "clip", clip.playbackRegionTarget }, { "track", clip.regionSequenceTarget } };

    clip.audioSourceHost.failReads = true;
    for (const auto& level : levels)
    {
        const bool loaded = runFreezeLoadStep (clip.processor, level.target);
        const bool fileLoaded = level.target->holdsLoadedAudio();
        const auto stage = stageOfARATarget (level.target);
        const auto text = std::string (level.label) + " with a failed host read: loaded=" + flag (loaded)
                          + ", fileLoaded=" + flag (fileLoaded) + ", stage=" + std::to_string ((int) stage);
        // A false result alone is not enough: the target must also hold no loaded audio and be
        // back at ARA_TARGET_STAGE_NONE, so a partly filled file or a leftover stage fails the
        // case too.
        LOUDNESS_ARA_TEST_EXPECT (! loaded && ! fileLoaded && stage == ARA_TARGET_STAGE_NONE, text.c_str(), function);
    }

    clip.audioSourceHost.failReads = false;
    for (const auto& level : levels)
    {
        const bool loaded = runFreezeLoadStep (clip.processor, level.target);
        const auto text = std::string (level.label) + " loads once the host's reads succeed";
        LOUDNESS_ARA_TEST_EXPECT (loaded && level.target->holdsLoadedAudio(), text.c_str(), function);
    }
}

// Throws std::bad_alloc from inside two kinds of background work, a load of the track and a commit
// task of the clip, and then looks at what each target kept. The exceptions have to end inside the
// targets' code, since nothing in this case catches them.
void LoudnessARATest::runARAOutOfMemoryTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAOutOfMemoryTest";

    ARAClipDocument clip ("Out Of Memory", "out-of-memory");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    // A load whose work runs out of memory.
    LoudnessARATarget* track = clip.regionSequenceTarget;
    // The track must hold audio first; on a track that was closed from the beginning, the closed
    // check after the failed load would prove nothing.
    startARATargetWhenReady (clip.processor, track);
    LOUDNESS_ARA_TEST_EXPECT (! track->holdsNoAudio(), "!track->audioFile.isFileClosed()", function);

    startARATargetLoadingThread (clip.processor, track, [] { throw std::bad_alloc(); });
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([track] { return ! track->loadingThreadRunning.load(); }),
                              "waitForARACondition([track] { return !track->m_loading; })", function);

    const bool trackClosed = track->holdsNoAudio();
    const bool trackLoaded = track->loaded.load();
    const auto loadText = std::string ("load out of memory leaves its track closed and not loaded: closed=")
                          + flag (trackClosed) + ", loaded=" + flag (trackLoaded);
    LOUDNESS_ARA_TEST_EXPECT (trackClosed && ! trackLoaded, loadText.c_str(), function);

    // A task whose work runs out of memory. The finish callback may outlive
    // the case when a check fails first, so what it writes is shared.
    LoudnessARATarget* region = clip.playbackRegionTarget;
    startARATargetWhenReady (clip.processor, region);
    LOUDNESS_ARA_TEST_EXPECT (! region->holdsNoAudio(), "!region->audioFile.isFileClosed()", function);

    struct TaskOutcome
    {
        std::atomic<bool> finished { false };
        std::atomic<bool> succeeded { true }; // a callback that never runs cannot pass
    };
    const auto outcome = std::make_shared<TaskOutcome>();

    bool started = false;
    PluginTests::callSync ([&]
    {
        started = region->startEditorTaskThread (
            ARA_TARGET_TASK_COMMIT, &clip.processor, nullptr, []() -> bool { throw std::bad_alloc(); },
            [outcome] (bool succeeded)
            {
                // The result is stored before finished, so whoever sees finished as true also sees
                // the final value of succeeded.
                outcome->succeeded = succeeded;
                outcome->finished = true;
            });
    });
    LOUDNESS_ARA_TEST_EXPECT (started, "started", function);
    // Waits on the target's task rather than on outcome->finished: a task that ended without
    // calling back then shows up as finished=false below instead of as a timeout here.
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([region] { return region->getEditorTask() == ARA_TARGET_TASK_NONE; }),
                              "waitForARACondition([region] { return !region->isEditorTaskThreadRunning(); })", function);

    const bool finished = outcome->finished;
    const bool succeeded = outcome->succeeded;
    const bool regionClosed = region->holdsNoAudio();
    const auto taskText = std::string ("task out of memory fails and leaves its clip closed: finished=") + flag (finished)
                          + ", succeeded=" + flag (succeeded) + ", closed=" + flag (regionClosed);
    LOUDNESS_ARA_TEST_EXPECT (finished && ! succeeded && regionClosed, taskText.c_str(), function);
}

// The first scenario has a document of its own, which is gone before the next one opens. The other
// three share a document, and each must leave the source loaded for the one after it.
// frozenRender, taken once, is the yardstick for the lock and sample access steps, while the
// offline step takes a reference of its own.
void LoudnessARATest::runARAStalledLoadTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAStalledLoadTest";

    // A frozen source reloading while every host read fails, a started clip above it.
    {
        ARAClipDocument clip ("Failed Frozen Load", "failed-frozen-load");
        if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
            return;

        LoudnessARATarget* source = clip.audioSourceTarget;
        startARATargetWhenReady (clip.processor, source);
        commitARATargetWhenReady (clip.processor, source);
        startARATargetWhenReady (clip.processor, clip.playbackRegionTarget);

        clip.audioSourceHost.failReads = true;
        PluginTests::callSync ([&] { clip.audioSourceTarget->rebuildForChangedInput(); });

        const std::array<LoudnessARATarget*, 4> all { clip.audioModificationTarget, source, clip.playbackRegionTarget,
                                                      clip.regionSequenceTarget };
        const bool settled = waitForARACondition ([&all]
        {
            for (auto* target : all)
                if (target->isLoadInProgress())
                    return false;
            return true;
        });
        // Reads work again before the check, which may end the case, and before the document is
        // torn down.
        clip.audioSourceHost.failReads = false;

        const auto stage = stageOfARATarget (source);
        const auto text = std::string ("frozen source whose host fails its reads, under a started clip: settled=")
                          + flag (settled) + ", sourceStage=" + std::to_string ((int) stage);
        LOUDNESS_ARA_TEST_EXPECT (settled && stage == ARA_TARGET_STAGE_NONE, text.c_str(), function);
    }

    ARAClipDocument clip ("Stalled Frozen Load", "stalled-frozen-load");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto* source = clip.audioSourceTarget;
    auto& document = clip.document;
    const int length = clip.sampleCount;

    // A restart that meets a held loading lock is not lost.
    startARATargetWhenReady (clip.processor, source);
    commitARATargetWhenReady (clip.processor, source);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ source }), "waitUntilARATargetsReady({ source })", function);
    const auto frozenRender = renderARAClipTarget (clip, source);
    expectRenderSounds (frozenRender, length, "frozen AudioSource");

    PluginTests::callSync ([source] { source->invalidateAnalysis (false); });
    // The restart is asked for while the source's loading lock is held, and the case calls
    // restartLoading just this once, so a source that becomes ready below must have carried the
    // request past the lock.
    runWhileARATargetLoadingLocked (source, [source] { PluginTests::callSync ([source] { source->restartLoading(); }); });

    const bool loaded = waitUntilARATargetsReady ({ source });
    const auto restartText = std::string ("frozen source whose load could not start: loaded=") + flag (loaded)
                             + ", commitCurrent=" + flag (source->isCommitCurrent());
    LOUDNESS_ARA_TEST_EXPECT (loaded && source->isCommitCurrent(), restartText.c_str(), function);
    expectRenderMatches (renderARAClipTarget (clip, source), 0, frozenRender, length,
                         "AudioSource frozen render after a load that could not start at first");

    // Sample access withdrawn and returned, the ready flag lost meanwhile.
    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARAFalse);
    document.samplesAccessEnabled = false;
    // Cleared by hand between the two host calls, so returning access has to bring back the ready
    // state and not merely keep it.
    source->loaded.exchange (false);
    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARATrue);
    document.samplesAccessEnabled = true;

    const bool resumed = waitUntilARATargetsReady ({ source });
    const auto resumeText = std::string ("frozen source whose render a withdrawal of sample access stopped: resumed=")
                            + flag (resumed) + ", commitCurrent=" + flag (source->isCommitCurrent());
    LOUDNESS_ARA_TEST_EXPECT (resumed && source->isCommitCurrent(), resumeText.c_str(), function);
    expectRenderMatches (renderARAClipTarget (clip, source), 0, frozenRender, length,
                         "AudioSource frozen render after sample access returned");

    // An offline render over a clip that waits for the frozen source, while
    // the message thread is held: the render has to start the source's load.
    auto* region = clip.playbackRegionTarget;
    startARATargetWhenReady (clip.processor, region);
    ARAClipRenderer renderer (clip, nullptr, {});
    const auto reference = renderARAClipOffline (renderer);
    expectRenderSounds (reference, length, "clip rendered offline");

    // The events outlive the case: the posted call may run only after a
    // failed wait. Release is signalled on every way out.
    struct Hold
    {
        juce::WaitableEvent entered;
        juce::WaitableEvent release;
    };
    const auto hold = std::make_shared<Hold>();
    // Declared after clip, renderer and hold, so it is destroyed before them: the message thread
    // is let go before teardown begins, and the reference into hold is still valid.
    struct ReleaseOnExit
    {
        Hold& hold;
        ~ReleaseOnExit() { hold.release.signal(); }
    } releaseOnExit { *hold };

    // wait (-1) has no time limit, so the message thread stays blocked until release is signalled.
    juce::MessageManager::callAsync ([hold]
    {
        hold->entered.signal();
        hold->release.wait (-1);
    });
    // Without this wait the steps below could run before the message thread is really held, and a
    // load could then be served by it.
    LOUDNESS_ARA_TEST_EXPECT (hold->entered.wait ((int) waitLimitMs + 1),
                              "the message thread took the held call within 60 s", function);

    // Called straight from this thread. PluginTests::callSync would wait for the message thread,
    // which is held until release.
    source->invalidateAnalysis (false);
    clip.playbackRegionTarget->rebuildForChangedInput();
    runWhileARATargetLoadingLocked (source, [source] { source->restartLoading(); });

    auto pendingRender = std::async (std::launch::async, [&renderer] { return renderARAClipOffline (renderer); });
    const bool rendered = pendingRender.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    // get() below waits without limit, so after 30 seconds the region's loading thread is stopped
    // first, to end a wait that would otherwise hold up the case.
    if (! rendered)
        static_cast<LoudnessARATarget*> (region)->stopLoadingThread();

    const auto render = pendingRender.get();
    // Released only once the render is back, so the message thread had no part in it. The guard
    // signals again at the end of the scope, when nobody waits any more.
    hold->release.signal();

    const bool sourceReady = source->isReady();
    const auto renderText = std::string ("offline render over a clip waiting for a frozen source whose load could not "
                                         "start: rendered=")
                            + flag (rendered) + ", sourceReady=" + flag (sourceReady);
    // The render must finish by itself in time, and the source must be ready as well, because a
    // render that gave up waiting could also return.
    LOUDNESS_ARA_TEST_EXPECT (rendered && sourceReady, renderText.c_str(), function);
    expectRenderMatches (render, 0, reference, length,
                         "PlaybackRegion offline render that started its source's load versus one with the source loaded");
}
