// A pending change: a frozen level whose settings changed after the Freeze
// keeps its frozen render and committed settings but plays the change live.
// Saved in that condition and reopened after the live document moved on,
// every level of a clip comes back frozen with the change pending, the saved
// level and the same committed and live renders.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <cmath>
#include <mutex>
#include <sstream>

// The steps depend on their order: each level is frozen and then changed, reference renders are
// taken, the clip is saved, the live document is disturbed and the archive reopened.
// savedLoudness, pendingRenders and committedRenders are filled before the save and share one
// index with targets and ARAClipDocument::targetNames, so the last loop compares each level with
// its own reference.
void LoudnessARATest::runARAPendingChangePersistenceTest (TimingMode mode)
{
    constexpr const char* function = "runARAPendingChangePersistenceTest";
    static std::mutex functionMutex;
    // The mutex is static and held until the function returns, so two calls, for instance with
    // different timing modes, run one after the other.
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Pending Change", "pending-change");
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, mode, 1024, false, false),
                              "openARAClipDocument(clip, mode, 1024, false, false)", function);
    auto& processor = clip.processor;
    const auto& targets = clip.targets;
    constexpr size_t levels = 3;

    const auto committedRenderOf = [&] (LoudnessARATarget* target)
    { return copyCommittedARARender (target, clip.channelCount, 0, clip.sampleCount); };

    std::array<float, levels> savedLoudness {};
    for (size_t level = 0; level < levels; ++level)
    {
        auto* target = targets[level];
        const std::string name = ARAClipDocument::targetNames[level];

        startARATargetWhenReady (processor, target);
        commitARATarget (processor, target);
        LOUDNESS_ARA_TEST_EXPECT (target->isFrozenResultReady(), "target->isFrozenResultReady()", function);
        // Right after the commit the live settings still equal the frozen ones, so
        // frozenParameters has to be an invalid tree. The same field must be valid once the level
        // has been changed, with the stage still committed; that pair is how a saved state
        // expresses a pending change.
        LOUDNESS_ARA_TEST_EXPECT (! target->createTargetState().frozenParameters.isValid(),
                                  (name + " frozen state saves no pending change").c_str(), function);

        adjustARATargetLevel (target->engine, 6.0f);
        if (target == clip.playbackRegionTarget)
            PluginTests::callSync ([&] { clip.playbackRegionTarget->loadModificationResult (&processor, false); });
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);
        // Read back from the engine instead of being worked out from the 6.0f step, so the check
        // after reopening holds for whatever value the adjustment arrived at.
        savedLoudness[level] = target->engine.floatValues[FloatParam::targetLoudnessV2];

        const auto state = target->createTargetState();
        LOUDNESS_ARA_TEST_EXPECT (! target->isCommitCurrent(), "target->isCommitPending()", function);
        LOUDNESS_ARA_TEST_EXPECT (state.stage == ARA_TARGET_STAGE_COMMITTED && state.frozenParameters.isValid(),
                                  (name + " pending change saves the committed settings beside it").c_str(), function);
    }

    // Rendering gets its own pass because the archive is written with all three levels changed. A
    // render taken inside the loop above would have been made while later levels were still
    // unfrozen and unchanged.
    std::array<juce::AudioBuffer<float>, levels> pendingRenders, committedRenders;
    for (size_t level = 0; level < levels; ++level)
    {
        const std::string name = ARAClipDocument::targetNames[level];
        pendingRenders[level] = renderARAClipTarget (clip, targets[level]);
        committedRenders[level] = committedRenderOf (targets[level]);
        // Without this difference the matches after reopening would prove little: if both renders
        // were alike, a reopen that mixed up the frozen and the live settings would still pass.
        expectRenderDiffers (pendingRenders[level], 0, committedRenders[level], clip.sampleCount,
                             name + " pending change versus committed render", 0.01f);
    }

    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", function);

    // The live document moves away from what was saved.
    stopARATargets (processor, { clip.regionSequenceTarget, clip.playbackRegionTarget });
    clip.audioSourceTarget->invalidateAnalysis();
    clip.audioSourceTarget->restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
    for (auto* target : targets)
    {
        // No target may hold a commit at this point. One left over in the live document could
        // otherwise be mistaken for a commit that the archive brought back.
        LOUDNESS_ARA_TEST_EXPECT (! target->hasCommittedARAState(), "!targets[targetIndex]->hasCommittedARAState()",
                                  function);
        // The live level is moved as well, so a reopen that left it alone would miss
        // savedLoudness.
        adjustARATargetLevel (target->engine, -12.0f);
    }

    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ static_cast<LoudnessARATarget*> (clip.audioSourceTarget),
                                                          clip.audioModificationTarget, clip.regionSequenceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget, audioModificationTarget, regionSequenceTarget })",
                              function);
    auto* playbackRegionTarget = clip.playbackRegionTarget;
    // The playback region is waited for separately because being ready is not enough here: it must
    // also hold its loaded audio before it is rendered below.
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&]
                                                   { return playbackRegionTarget->isReady()
                                                            && playbackRegionTarget->holdsLoadedAudio(); }),
                              "waitForARACondition([&] { return playbackRegionTarget->isReady() && playbackRegionTarget->getAudioFile()->isFileLoaded(); })",
                              function);
    {
        // Nothing is done under this lock. Acquiring it waits until a current holder of
        // loadingResources has let go, and the lock is dropped again at the end of the block.
        const LoudnessARATarget::LoadingProtector::Lock loadingLock (playbackRegionTarget->loadingResources);
    }

    for (size_t level = 0; level < levels; ++level)
    {
        auto* target = targets[level];
        const std::string name = ARAClipDocument::targetNames[level];
        const bool committed = target->hasCommittedARAState();
        const bool pending = ! target->isCommitCurrent();
        const float loudness = target->engine.floatValues[FloatParam::targetLoudnessV2];

        std::ostringstream text;
        text << name << " reopens unfrozen with its pending change: committed=" << committed << ", pending=" << pending
             << ", level=" << loudness << " (saved " << savedLoudness[level] << ")";
        // All three must hold together. A level that came back with the right loudness but with
        // isCommitCurrent() true would have lost the pending change, and one without a commit
        // would have lost the freeze.
        LOUDNESS_ARA_TEST_EXPECT (committed && pending && std::abs (loudness - savedLoudness[level]) <= 0.0001f,
                                  text.str().c_str(), function);

        expectRenderMatches (committedRenderOf (target), 0, committedRenders[level], clip.sampleCount,
                             name + " committed render after reopening versus before saving");
        expectRenderMatches (renderARAClipTarget (clip, target), 0, pendingRenders[level], clip.sampleCount,
                             name + " live playback after reopening versus before saving");
    }
}
