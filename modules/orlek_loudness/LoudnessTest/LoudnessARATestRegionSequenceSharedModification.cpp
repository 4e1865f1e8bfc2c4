// Clips on one audio modification share its leveling settings. A clip that
// joins the modification (or a clone of it) takes over the level, the stage
// and the pending change of the clip already there at the moment it joins;
// a change made on one clip reaches the others at once, while it plays live,
// after it was frozen, and through a save and restore.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARATarget.h"

#include <cmath>
#include <mutex>
#include <sstream>
#include <vector>

namespace
{
constexpr float levelTolerance = 1.0e-4f;

float levelOf (LoudnessARATarget* target)
{
    return target->engine.floatValues[FloatParam::targetLoudnessV2];
}

// Frozen with a frozen tree the current settings no longer match.
bool hasPendingFrozenChange (LoudnessARATarget* target)
{
    return target->createTargetState().frozenParameters.isValid();
}

bool levelsAgree (float a, float b)
{
    return std::abs (a - b) <= levelTolerance; // false for a level that is not a number
}

// Lets the message thread deliver everything queued before it.
void drainMessageThread()
{
    PluginTests::callSync ([] {});
}
} // namespace

void LoudnessARATest::runARAJoinedClipSettingsTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARAJoinedClipSettingsTest";

    ARAClipDocument clip ("Joined Clip", "joined-clip");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    LoudnessARATarget* first = clip.playbackRegionTarget;
    auto& document = clip.document;

    std::vector<LoudnessARAPlaybackRegion*> joined;
    LoudnessARATestDocument::HostToken tokenA, tokenB, tokenC, cloneToken;
    const juce::ScopeGuard releaseJoined { [&]
    {
        for (auto* region : joined)
            static_cast<LoudnessARATarget*> (region)->releaseResources (&clip.processor, nullptr);
    } };

    const auto join = [&] (ara::ARAAudioModificationRef modification, LoudnessARATestDocument::HostToken& token)
    {
        auto* region = joinARAClip (clip, modification, token);
        if (region != nullptr)
            joined.push_back (region);
        return region;
    };

    const auto checkJoin = [&] (LoudnessARAPlaybackRegion* region, const char* label)
    {
        if (region == nullptr)
            return;

        LoudnessARATarget* target = region;
        const float level = levelOf (target);
        const float firstLevel = levelOf (first);
        const bool pending = hasPendingFrozenChange (target);
        const bool firstPending = hasPendingFrozenChange (first);

        std::ostringstream text;
        text << label << " takes the first clip's settings and stage: level=" << level << " (first " << firstLevel
             << "), stage=" << (int) stageOfARATarget (target) << " (first " << (int) stageOfARATarget (first)
             << "), pending=" << (pending ? 1 : 0) << " (first " << (firstPending ? 1 : 0) << ")";
        LOUDNESS_ARA_TEST_EXPECT (levelsAgree (level, firstLevel) && stageOfARATarget (target) == stageOfARATarget (first)
                                      && pending == firstPending,
                                  text.str().c_str(), function);
    };

    startARATargetWhenReady (clip.processor, first);
    adjustARATargetLevel (first->engine, 6.0f);

    checkJoin (join (document.audioModificationRef, tokenA), "clip joining a started and changed clip");

    const auto cloneName = clip.title + " Cloned Modification";
    const auto cloneID = clip.modificationID + "-clone";
    const ara::ARAAudioModificationProperties cloneProperties { sizeof (ara::ARAAudioModificationProperties),
                                                                cloneName.c_str(), cloneID.c_str() };
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.clonedAudioModificationRef = document.interfaceStruct->cloneAudioModification (
        document.documentControllerRef, document.audioModificationRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (cloneToken), &cloneProperties);
    document.interfaceStruct->endEditing (document.documentControllerRef);
    LOUDNESS_ARA_TEST_EXPECT (document.clonedAudioModificationRef != nullptr,
                              "document.clonedAudioModificationRef != nullptr", function);

    checkJoin (join (document.clonedAudioModificationRef, tokenB),
               "clip on a clone of a started and changed clip's modification");

    commitARATargetWhenReady (clip.processor, first);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioModificationTarget }),
                              "waitUntilARATargetsReady({ clip.audioModificationTarget })", function);

    PluginTests::callSync ([&] { clip.processor.uncommitARATarget (first); });
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ first }), "waitUntilARATargetsReady({ first })", function);

    adjustARATargetLevel (first->engine, 6.0f);
    LOUDNESS_ARA_TEST_EXPECT (! first->isCommitCurrent(), "first->isCommitPending()", function);

    checkJoin (join (document.audioModificationRef, tokenC), "clip joining a frozen clip with a change");
}

void LoudnessARATest::runARASharedClipChangeTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    constexpr const char* function = "runARASharedClipChangeTest";

    ARAClipDocument clip ("Shared Clip", "shared-clip");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    LoudnessARATarget* first = clip.playbackRegionTarget;
    LoudnessARATestDocument::HostToken changedToken, joiningToken;
    LoudnessARATarget* changed = joinARAClip (clip, clip.document.audioModificationRef, changedToken);
    if (changed == nullptr)
        return;
    const juce::ScopeGuard releaseChanged { [&] { changed->releaseResources (&clip.processor, nullptr); } };

    float changedLevel = 0.0f;
    const auto checkLevel = [&] (LoudnessARATarget* target, const char* label)
    {
        const float level = levelOf (target);
        std::ostringstream text;
        text << label << " plays the sibling's change: level=" << level << " (changed " << changedLevel << ")";
        LOUDNESS_ARA_TEST_EXPECT (levelsAgree (level, changedLevel), text.str().c_str(), function);
    };

    startARATargetWhenReady (clip.processor, changed);
    adjustARATargetLevel (changed->engine, 6.0f);
    drainMessageThread();
    changedLevel = levelOf (changed);
    checkLevel (first, "first clip beside a started clip's change");

    if (LoudnessARATarget* joining = joinARAClip (clip, clip.document.audioModificationRef, joiningToken))
    {
        checkLevel (joining, "clip joining after a sibling's change");
        joining->releaseResources (&clip.processor, nullptr);
    }

    commitARATargetWhenReady (clip.processor, changed);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioModificationTarget, first, changed }),
                              "waitUntilARATargetsReady({ clip.audioModificationTarget, first, changed })", function);

    // The first clip plays the modification's frozen render, having none of
    // its own, so its commit counts as pending before the change too: what
    // the change turns is the first clip's settings against the frozen ones,
    // and with them its display.
    LOUDNESS_ARA_TEST_EXPECT (first->isShownFrozen() && ! first->hasPendingParameterChange(),
                              "first->isShownFrozen() && !first->hasPendingParameterChange() before the frozen clip's change",
                              function);

    adjustARATargetLevel (changed->engine, -6.0f);
    drainMessageThread();
    changedLevel = levelOf (changed);
    checkLevel (first, "first clip beside a frozen clip's change");

    const bool pending = ! first->isCommitCurrent();
    LOUDNESS_ARA_TEST_EXPECT (pending && ! first->isShownFrozen(), "first->isCommitPending() && !first->isShownFrozen()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (first->hasPendingParameterChange(), "first->hasPendingParameterChange()", function);

    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "storeObjectsToArchive(clip)", function);
    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "restoreObjectsFromArchive(clip)", function);

    checkLevel (first, "reopened first clip");

    // +6 then -6 ends on the level the clips started with, which is also what
    // a restore that lost the setting would give: a second save holds a
    // change, and the level moves back before it is restored.
    adjustARATargetLevel (changed->engine, 6.0f);
    drainMessageThread();
    changedLevel = levelOf (changed);
    checkLevel (first, "first clip beside a change saved with it");

    LoudnessARATestArchive changedArchive;
    LOUDNESS_ARA_TEST_EXPECT (clip.save (changedArchive), "storeObjectsToArchive(clip)", function);
    adjustARATargetLevel (changed->engine, -6.0f);
    drainMessageThread();
    LOUDNESS_ARA_TEST_EXPECT (clip.reopen (changedArchive), "restoreObjectsFromArchive(clip)", function);

    checkLevel (first, "first clip reopened from a save that holds a change");
}
