// A frozen clip rendered offline while the host works on the document: a
// settings change loaded by the render itself with the message thread held,
// renders that meet host edits and stalled host reads, a render right after a
// reopen while the modification rebuilds, and frozen playback while a save
// sits inside the modification's entry.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARenderers.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{
// The longest the case waits for the message thread to take its blocking
// callback, and the longest that callback holds it.
constexpr int messageThreadHoldLimitMs = 60000;

// Holds the message thread inside a posted callback from block() until
// release() or the end of the scope, so that nothing posted meanwhile runs.
// The callback gives up after the limit, so that a broken case cannot hang
// the runner; then whatever waited for the message thread has run after all,
// and release() says so.
class MessageThreadHold
{
public:
    ~MessageThreadHold() { release(); }

    // True once the message thread runs the callback (within the limit).
    bool block()
    {
        juce::MessageManager::callAsync ([shared = state]
        {
            shared->blocked.signal();
            if (! shared->released.wait (messageThreadHoldLimitMs))
            {
                auto expected = holding;
                shared->phase.compare_exchange_strong (expected, expired);
            }
        });
        return state->blocked.wait (messageThreadHoldLimitMs);
    }

    // Lets the message thread go; true when it was still held until now, false
    // when the callback had given up by itself (or release() came before).
    bool release()
    {
        auto expected = holding;
        const bool held = state->phase.compare_exchange_strong (expected, releasedInTime);
        state->released.signal();
        return held;
    }

private:
    enum Phase
    {
        holding,
        releasedInTime,
        expired
    };

    // Shared with the callback, which may outlive the case when it came late.
    // Of release() and an expiring callback, the one that leaves "holding"
    // first decides whether the hold lasted.
    struct State
    {
        juce::WaitableEvent blocked, released;
        std::atomic<Phase> phase { holding };
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

constexpr const char* heldMessageThreadText = "the message thread takes the blocking callback within 60 s";
constexpr const char* stillHeldText = "the message thread was still held when the offline render returned";

// Once the clip's load has ended (its loading step included), renders the
// clip offline again: changeRender, the render made while the change loaded,
// must match it and differ from the Freeze. Checks report function.
void expectSettledRender (LoudnessARATest::ARAClipRenderer& renderer, LoudnessARATarget* playbackRegionTarget,
                          const juce::AudioBuffer<float>& changeRender, const std::string& changeRenderLabel,
                          const juce::AudioBuffer<float>& frozenRender, const char* function)
{
    LOUDNESS_ARA_TEST_EXPECT (LoudnessARATest::waitForARACondition ([&] { return playbackRegionTarget->isReady(); }),
                              "waitForARACondition([&] { return playbackRegionTarget->isReady(); })", function);
    {
        const LoudnessARATarget::LoadingProtector::Lock lock (playbackRegionTarget->loadingResources);
    }
    const auto settledRender = LoudnessARATest::renderARAClipOffline (renderer);

    const int length = renderer.clip.sampleCount;
    LoudnessARATest::expectRenderMatches (settledRender, 0, changeRender, length,
                                          "PlaybackRegion after its load versus " + changeRenderLabel);
    LoudnessARATest::expectRenderDiffers (changeRender, 0, frozenRender, length,
                                          "PlaybackRegion offline render after a change versus its frozen render",
                                          0.01f);
}

// Sets the processor's host parameter "targetLoudnessV2" to the target's own
// value plus change, on the calling thread, as the host's automation would.
void changeHostLevel (LoudnessAudioProcessor& processor, LoudnessARATarget* target, float change)
{
    auto* parameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    const float value = target->engine.floatValues[FloatParam::targetLoudnessV2] + change;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

LoudnessARATarget* LoudnessARATest::openFrozenClip (ARAClipDocument& clip, const char* function)
{
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                              "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)", function);
    LoudnessARATarget* playbackRegionTarget = clip.playbackRegionTarget;

    startARATargetWhenReady (clip.processor, playbackRegionTarget);
    commitARATargetWhenReady (clip.processor, playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget, static_cast<LoudnessARATarget*> (clip.audioModificationTarget) }),
                              "waitUntilARATargetsReady({ playbackRegionTarget, clip.audioModificationTarget })",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->holdsNoAudio(), "playbackRegionTarget->getAudioFile()->isFileClosed()",
                              function);
    return playbackRegionTarget;
}

void LoudnessARATest::runARAOfflineChangeLoadTest()
{
    constexpr const char* function = "runARAOfflineChangeLoadTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Offline Change Load", "offline-change-load");
    LoudnessARATarget* playbackRegionTarget = openFrozenClip (clip, function);
    ARAClipRenderer renderer (clip, nullptr, {});
    const auto frozenRender = renderARAClipOffline (renderer);

    attachARAClipTarget (clip.processor, playbackRegionTarget);
    const juce::ScopeGuard detachGuard { [&] { detachARATarget (clip.processor); } };

    MessageThreadHold hold;
    LOUDNESS_ARA_TEST_EXPECT (hold.block(), heldMessageThreadText, function);

    changeHostLevel (clip.processor, playbackRegionTarget, -3.0f);
    const auto loadingRender = renderARAClipOffline (renderer);
    LOUDNESS_ARA_TEST_EXPECT (hold.release(), stillHeldText, function);

    expectSettledRender (renderer, playbackRegionTarget, loadingRender, "the offline render that loaded it",
                         frozenRender, function);
}

void LoudnessARATest::runARAOfflineRenderEditTest()
{
    constexpr const char* function = "runARAOfflineRenderEditTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Offline Render Edit", "offline-render-edit");
    LoudnessARATarget* playbackRegionTarget = openFrozenClip (clip, function);
    auto& document = clip.document;
    ARAClipRenderer renderer (clip, nullptr, {});
    const auto frozenRender = renderARAClipOffline (renderer);

    // A render that begins inside a host edit waits for its end.
    juce::AudioBuffer<float> editRender;
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    std::thread editRenderThread ([&] { editRender = renderARAClipOffline (renderer); });
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    document.interfaceStruct->endEditing (document.documentControllerRef);
    editRenderThread.join();
    expectRenderMatches (editRender, 0, frozenRender, clip.sampleCount,
                         "PlaybackRegion offline render that started during a host edit versus one without the edit");

    // A render that waits for a change's load lets the host edit meanwhile.
    attachARAClipTarget (clip.processor, playbackRegionTarget);
    const juce::ScopeGuard detachGuard { [&] { detachARATarget (clip.processor); } };

    MessageThreadHold hold;
    LOUDNESS_ARA_TEST_EXPECT (hold.block(), heldMessageThreadText, function);

    std::unique_lock<std::mutex> readsStalled (clip.audioSourceHost.readMutex);
    std::atomic<bool> loadRenderEnded { false }, editEnded { false };
    juce::AudioBuffer<float> loadRender;
    std::thread loadRenderThread, editThread;
    const auto resumeAndJoin = [&]
    {
        if (readsStalled.owns_lock())
            readsStalled.unlock();
        if (loadRenderThread.joinable())
            loadRenderThread.join();
        if (editThread.joinable())
            editThread.join();
    };
    const juce::ScopeGuard joinGuard { resumeAndJoin };

    changeHostLevel (clip.processor, playbackRegionTarget, -3.0f);
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->isReady(), "playbackRegionTarget->isReady()", function);

    loadRenderThread = std::thread ([&]
    {
        auto render = renderARAClipOffline (renderer);
        loadRender = std::move (render);
        loadRenderEnded.store (true);
    });
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return ! playbackRegionTarget->isReady(); }),
                              "waitForARACondition([&] { return !playbackRegionTarget->isReady(); })", function);

    editThread = std::thread ([&]
    {
        document.interfaceStruct->beginEditing (document.documentControllerRef);
        document.interfaceStruct->endEditing (document.documentControllerRef);
        editEnded.store (true);
    });
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return editEnded.load(); }),
                              "waitForARACondition([&] { return editEnded.load(); })", function);
    LOUDNESS_ARA_TEST_EXPECT (! playbackRegionTarget->isReady(), "!playbackRegionTarget->isReady()", function);
    LOUDNESS_ARA_TEST_EXPECT (! loadRenderEnded.load(), "!loadRenderEnded.load()", function);

    resumeAndJoin();
    LOUDNESS_ARA_TEST_EXPECT (hold.release(), stillHeldText, function);

    expectSettledRender (renderer, playbackRegionTarget, loadRender, "the offline render that waited for it",
                         frozenRender, function);
}

void LoudnessARATest::runARAOfflineRenderAfterReopenTest()
{
    constexpr const char* function = "runARAOfflineRenderAfterReopenTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Offline Render After Reopen", "offline-render-after-reopen");
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                              "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)", function);
    LoudnessARATarget* playbackRegionTarget = clip.playbackRegionTarget;
    LoudnessARATarget* audioModificationTarget = clip.audioModificationTarget;

    startARATargetWhenReady (clip.processor, playbackRegionTarget);
    commitARATargetWhenReady (clip.processor, playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget, audioModificationTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget, audioModificationTarget })", function);

    ARAClipRenderer renderer (clip, nullptr, {});
    const auto frozenRender = renderARAClipOffline (renderer);
    expectRenderSounds (frozenRender, clip.sampleCount, "frozen clip rendered offline");

    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);

    clip.audioSourceHost.readDelayMs = 10;
    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return ! audioModificationTarget->isReady(); }),
                              "waitForARACondition([&] { return !audioModificationTarget->isReady(); })", function);

    juce::AudioBuffer<float> reopenRender;
    std::thread reopenRenderThread ([&] { reopenRender = renderARAClipOffline (renderer); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    clip.audioSourceHost.readDelayMs = 0;
    reopenRenderThread.join();

    expectRenderMatches (reopenRender, 0, frozenRender, clip.sampleCount,
                         "offline render started while a reopened frozen clip's modification rebuilds, versus its Freeze");
}

void LoudnessARATest::runARASaveDuringPlaybackTest()
{
    constexpr const char* function = "runARASaveDuringPlaybackTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Save During Playback", "save-during-playback");
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                              "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)", function);
    LoudnessARATarget* playbackRegionTarget = clip.playbackRegionTarget;

    startARATargetWhenReady (clip.processor, playbackRegionTarget);
    commitARATargetWhenReady (clip.processor, playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget, static_cast<LoudnessARATarget*> (clip.audioModificationTarget) }),
                              "waitUntilARATargetsReady({ playbackRegionTarget, clip.audioModificationTarget })",
                              function);

    const auto beforeRender = renderARAClipTarget (clip, playbackRegionTarget);
    expectRenderSounds (beforeRender, clip.sampleCount, "PlaybackRegion frozen playback");

    // The save is held at its first write after the modification's ID while
    // the frozen clip renders on a thread of its own.
    bool idSeen = false;
    bool renderedDuringSave = false;
    std::atomic<bool> done { false };
    std::thread playbackThread;
    juce::AudioBuffer<float> duringRender;
    const juce::ScopeGuard joinGuard { [&]
    {
        if (playbackThread.joinable())
            playbackThread.join();
    } };

    LoudnessARATestArchive archive;
    archive.writeObserver = [&] (const unsigned char* data, size_t size)
    {
        if (! idSeen)
        {
            idSeen = size == clip.modificationID.size() && std::memcmp (data, clip.modificationID.data(), size) == 0;
            return;
        }
        if (playbackThread.joinable())
            return;

        playbackThread = std::thread ([&]
        {
            auto render = renderARAClipTarget (clip, playbackRegionTarget);
            duringRender = std::move (render);
            done.store (true);
        });
        const auto start = juce::Time::getMillisecondCounter();
        while (! done.load() && juce::Time::getMillisecondCounter() - start <= waitLimitMs)
            std::this_thread::sleep_for (std::chrono::milliseconds (waitPollMs));
        renderedDuringSave = done.load();
    };

    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);
    const bool saveHeld = playbackThread.joinable();
    LOUDNESS_ARA_TEST_EXPECT (saveHeld, "saveHeld", function);
    playbackThread.join();
    LOUDNESS_ARA_TEST_EXPECT (renderedDuringSave,
                              "PlaybackRegion frozen playback renders while a save writes its modification's state",
                              function);
    expectRenderMatches (duringRender, 0, beforeRender, clip.sampleCount,
                         "PlaybackRegion frozen playback during a save versus without one");

    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ static_cast<LoudnessARATarget*> (clip.audioSourceTarget), clip.audioModificationTarget }),
                              "waitUntilARATargetsReady({ clip.audioSourceTarget, clip.audioModificationTarget })",
                              function);
    const auto afterRender = renderARAClipTarget (clip, playbackRegionTarget);
    expectRenderMatches (afterRender, 0, beforeRender, clip.sampleCount,
                         "PlaybackRegion after reopening the save made during playback versus before");
}
