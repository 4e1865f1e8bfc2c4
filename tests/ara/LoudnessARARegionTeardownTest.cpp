// A playback region the host destroys while instances still play or preview it:
// it leaves every renderer before the document's listeners hear that it goes,
// so that nothing they do then can reach it through a renderer. And one the
// host destroys on its own thread while the message thread replays an update
// the region deferred: the region waits for a running replay before any of it
// goes (the sanitiser step checks that the two threads share nothing unguarded).
#include "ARATestSupport.h"
#include "LoudnessARATest.h"
#include "LoudnessARATestRegionSequenceModel.h"

#include "ara/ARADocumentController.h"
#include "ara/AudioProcessorARAExtension.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_ara_region_teardown_test
{
namespace
{
struct BareInstance : ara::AudioProcessorARAExtension
{
};

bool holds (const ara::ARARenderer* renderer, const ara::ARAPlaybackRegion* region)
{
    const auto& regions = renderer->getPlaybackRegions();
    return std::find (regions.begin(), regions.end(), region) != regions.end();
}

// What the renderers hold when the document's listeners hear the region go.
struct RendererWatch : LoudnessARADocumentListener
{
    void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion* region) override
    {
        ++heard;
        playbackHeld = holds (playback->getPlaybackRenderer(), region);
        editorHeld = holds (editor->getEditorRenderer(), region);
    }

    BareInstance* playback = nullptr;
    BareInstance* editor = nullptr;
    int heard = 0;
    bool playbackHeld = true;
    bool editorHeld = true;
};
} // namespace

TEST (LoudnessARARegionTeardown, ADestroyedRegionLeavesEveryRendererBeforeListenersHear)
{
    // A second of stereo audio that nobody reads here.
    LoudnessARATestAudioSource hostSource;
    hostSource.sampleCount = 48000;
    hostSource.sampleRate = 48000.0;
    hostSource.channelCount = 2;

    BareInstance player, previewer;
    LoudnessARATestDocument document ("teardown");
    ASSERT_TRUE (document.isValid());
    const LoudnessARATestInstance playing (player, document, ara::kARAPlaybackRendererRole);
    const LoudnessARATestInstance previewing (previewer, document, ara::kARAEditorRendererRole);
    ASSERT_TRUE (playing.isBound() && previewing.isBound());

    LoudnessARATestModel::createSourceClipModel (document, hostSource, "Teardown", "teardown");
    ASSERT_NE (document.playbackRegionRef, nullptr);
    playing.addToPlaybackRenderer (document.playbackRegionRef);
    previewing.addToEditorRenderer (document.playbackRegionRef);

    auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
    auto* loudnessDocument = dynamic_cast<LoudnessARADocument*> (controller->getDocument());
    ASSERT_NE (loudnessDocument, nullptr);
    RendererWatch watch;
    watch.playback = &player;
    watch.editor = &previewer;
    loudnessDocument->addDocumentListener (&watch);

    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.interfaceStruct->destroyPlaybackRegion (document.documentControllerRef, document.playbackRegionRef);
    document.playbackRegionRef = nullptr;
    document.interfaceStruct->endEditing (document.documentControllerRef);
    loudnessDocument->removeDocumentListener (&watch);

    EXPECT_EQ (watch.heard, 1);
    EXPECT_FALSE (watch.playbackHeld);
    EXPECT_FALSE (watch.editorHeld);
    EXPECT_TRUE (player.getPlaybackRenderer()->getPlaybackRegions().empty());
    EXPECT_TRUE (previewer.getEditorRenderer()->getPlaybackRegions().empty());
}

TEST (LoudnessARARegionTeardown, ARegionDestroyedOnAHostThreadWaitsForTheReplayOfItsUpdates)
{
    LoudnessARATestAudioSource hostSource;
    hostSource.sampleCount = 48000;
    hostSource.sampleRate = 48000.0;
    hostSource.channelCount = 2;

    constexpr int documents = 12;
    std::atomic<int> replayed { 0 };
    std::atomic<bool> finished { false };

    // The host's thread: per document, a clip whose setting changes twice; the
    // message thread replays the check of its saved state that each change
    // defers. The first check is awaited, the second may run as the document goes.
    std::thread host ([&]
    {
        for (int i = 0; i < documents; ++i)
        {
            LoudnessARATestDocument document ("replay");
            if (! document.isValid())
                break;
            LoudnessARATestModel::createSourceClipModel (document, hostSource, "Replay", "replay");
            auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
            auto* clip = dynamic_cast<LoudnessARATarget*> (controller->getPlaybackRegion (document.playbackRegionRef));
            if (clip == nullptr)
                break;

            const auto change = [clip] (float value)
            {
                clip->engine.setFloat (FloatParam::targetLoudnessV2, value);
                clip->parametersChanged();
            };

            change (-20.0f);
            const bool checked = waitUntil ([clip]
            {
                LoudnessARATarget::TargetProtector::Lock lock (clip->target);
                return lock->notifiedParameters.isValid();
            });
            replayed += checked ? 1 : 0;

            change (-18.0f);
        }
        finished = true;
    });

    while (! finished.load())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();
    host.join();

    // What is still queued reaches no target.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    EXPECT_EQ (replayed.load(), documents);
}
} // namespace loudness_ara_region_teardown_test
