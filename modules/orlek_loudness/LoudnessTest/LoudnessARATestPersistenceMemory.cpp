// Where a frozen clip's audio lives: its render is held once, by the clip's
// audio modification, while the clip keeps no audio of its own and shows its
// frozen view from the analysis its engine keeps; through a Freeze, a save and
// reopen, showing the clip again, an Unfreeze and a second Freeze.
#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessTestHostListener.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <mutex>
#include <sstream>

namespace
{
// Bytes held by one target, split by purpose: loaded input, rendered result and the engine's
// measurement timeline. Keeping them apart lets a check say which kind must be empty and which
// must not.
struct HeldMemory
{
    std::int64_t input = 0;
    std::int64_t render = 0;
    std::int64_t timeline = 0;

    std::string describe() const
    {
        std::ostringstream text;
        text << "input=" << input << " render=" << render << " timeline=" << timeline;
        return text.str();
    }
};

// Takes a snapshot of a target's memory. The sample bytes are read before the timeline lock is
// taken, so the figures form a consistent whole only when the target is idle; the checks below
// wait for readiness first.
HeldMemory heldMemoryOf (LoudnessARATarget* target)
{
    const auto held = target->audioFile.getHeldSampleBytes();
    HeldMemory memory { held.input, held.render, 0 };
    const Loudness::TimelineProtector::Lock lock (target->engine.timeline);
    // Uses the capacity, not the size, because a cleared vector can keep its allocation. A
    // timeline with size 0 but room for 1000 measurements still counts as 1000 times the size of
    // one.
    memory.timeline = (std::int64_t) (lock->timeline.getCapacity() * sizeof (LoudnessMeasurement));
    return memory;
}
} // namespace

// The live render is the starting reference. The first frozen render must match it, and every
// later render is compared with that frozen one, so the sound has to stay the same through all the
// stages.
void LoudnessARATest::runARAFrozenResultMemoryTest()
{
    constexpr const char* function = "runARAFrozenResultMemoryTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Frozen Result Memory", "frozen-result-memory");
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                              "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)", function);
    auto& processor = clip.processor;
    auto* region = clip.playbackRegionTarget;
    // Both names point to the same clip: region gives access to the questions only a playback
    // region answers, and the base pointer suits the helpers that take any target.
    LoudnessARATarget* playbackRegionTarget = region;
    LoudnessARATarget* audioModificationTarget = clip.audioModificationTarget;

    ARAStateChangeCounter stateChanges;
    // Declared after the counter and the processor it is given, so it is destroyed before either
    // of them.
    const LoudnessTestHostListener attached (processor, stateChanges);

    // A render of some size must be present, with no input copy and no timeline beside it. The
    // commit must also be current, so a render left over from older settings does not pass.
    const auto expectModificationHoldsOnlyItsRender = [&] (const std::string& label)
    {
        const auto memory = heldMemoryOf (audioModificationTarget);
        const auto text = "AudioModification " + label + " holds only its render: " + memory.describe();
        LOUDNESS_ARA_TEST_EXPECT (memory.input == 0 && memory.render != 0 && memory.timeline == 0
                                      && audioModificationTarget->isCommitCurrent(),
                                  text.c_str(), "operator()");
    };

    // The clip must hold no samples but still have an engine that is at least analysed, since the
    // frozen view is drawn from that analysis. The timeline size appears in the message only and
    // is not part of the condition.
    const auto expectRegionFrozenView = [&] (const std::string& label)
    {
        const auto memory = heldMemoryOf (playbackRegionTarget);
        const auto text = "PlaybackRegion " + label + " shows its frozen view without audio of its own: "
                          + memory.describe();
        LOUDNESS_ARA_TEST_EXPECT (region->isShownFrozen() && region->isFrozenResultReady() && region->holdsNoAudio()
                                      && memory.input == 0 && memory.render == 0
                                      && region->engine.getOptimizationState() >= OPTIMIZATION_STATE_ANALYZED,
                                  text.c_str(), "operator()");
    };

    const auto render = [&] { return renderARAClipTarget (clip, playbackRegionTarget); };

    startARATargetWhenReady (processor, playbackRegionTarget);
    const auto live = render();
    expectRenderSounds (live, clip.sampleCount, "PlaybackRegion live");

    const int stateChangesBeforeFreeze = stateChanges.count.load();
    commitARATargetWhenReady (processor, playbackRegionTarget);
    // Both targets are awaited because a Freeze ends in two places: the render in the modification
    // and the view in the clip.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget, audioModificationTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget, audioModificationTarget })", function);
    // Asks for more than before, not for an exact number, so a Freeze may report its state change
    // more than once.
    LOUDNESS_ARA_TEST_EXPECT (stateChanges.count.load() > stateChangesBeforeFreeze,
                              "stateChanges.count > stateChangesBeforeFreeze", function);
    expectModificationHoldsOnlyItsRender ("after Freeze");
    expectRegionFrozenView ("after Freeze");

    const auto frozen = render();
    expectRenderMatches (frozen, 0, live, clip.sampleCount, "PlaybackRegion frozen versus live");

    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    // The clip is not in this list: its view is loaded further down. The render check that follows
    // thus shows that playback needs only the modification's result.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ static_cast<LoudnessARATarget*> (clip.audioSourceTarget),
                                                          audioModificationTarget }),
                              "waitUntilARATargetsReady({ clip.audioSourceTarget, audioModificationTarget })", function);
    expectModificationHoldsOnlyItsRender ("after reopen");
    expectRenderMatches (render(), 0, frozen, clip.sampleCount, "PlaybackRegion after reopen versus before");

    // Brings back the clip's frozen view from the modification's result. The checks after it make
    // sure that showing the clip neither gives it audio of its own nor adds to what the
    // modification holds.
    PluginTests::callSync ([&] { region->loadModificationResult (&processor, false); });
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget })", function);
    expectRegionFrozenView ("shown after reopen");
    expectModificationHoldsOnlyItsRender ("with the clip shown after reopen");
    expectRenderMatches (render(), 0, frozen, clip.sampleCount, "PlaybackRegion shown after reopen versus before");

    PluginTests::callSync ([&] { processor.uncommitARATarget (playbackRegionTarget); });
    // Checked before the wait: the clip must leave its frozen view as soon as the Unfreeze call
    // returns, not only once its audio has loaded.
    LOUDNESS_ARA_TEST_EXPECT (! region->isShownFrozen(), "!playbackRegionTarget->isShownFrozen()", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget })", function);
    const auto liveText = "PlaybackRegion plays live after Unfreeze: " + heldMemoryOf (playbackRegionTarget).describe();
    // The opposite of the frozen state: the clip now holds loaded audio itself and its commit no
    // longer counts as current. The settings are unchanged, so its live render must still equal
    // the frozen one.
    LOUDNESS_ARA_TEST_EXPECT (region->holdsLoadedAudio() && ! region->isCommitCurrent(), liveText.c_str(), function);
    expectRenderMatches (render(), 0, frozen, clip.sampleCount, "PlaybackRegion unfrozen versus frozen");

    // The second Freeze starts from a clip that holds audio again, so the same checks now also
    // prove that this audio is released.
    commitARATargetWhenReady (processor, playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ playbackRegionTarget, audioModificationTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget, audioModificationTarget })", function);
    expectModificationHoldsOnlyItsRender ("after Freeze again");
    expectRegionFrozenView ("after Freeze again");
    expectRenderMatches (render(), 0, frozen, clip.sampleCount, "PlaybackRegion frozen again versus before");
}
