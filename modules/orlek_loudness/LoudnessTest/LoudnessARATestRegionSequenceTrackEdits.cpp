// A frozen track of two clips of one source whose placements the host edits.
// A rename rebuilds nothing: the track is ready and current at once and plays
// its render to the last sample. A move, a removal and an addition each keep
// the track frozen and shown frozen while it rebuilds with its frozen level,
// give a render unlike the one before, and freeze again to that render; the
// clip back at its first place gives the first render back. A stored archive
// brings the stopped track back frozen with the render it had.
//
// Geometry (samples): L is a third of the source in whole 1024-sample blocks;
// clip 1 plays source [0, L) at timeline 0, clip 2 source [2L, 3L) at L; every
// render covers the timeline [0, 3L).
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"
#include "engine/Loudness.h"

#include <array>
#include <mutex>
#include <sstream>

// Builds the model, freezes the track and keeps that render as the reference. Each edit then goes
// through checkEdit, which takes the render before the edit and returns the one after it, so the
// steps form a chain and cannot be reordered freely. The timing mode only affects how the source,
// clip and track targets are prepared.
void LoudnessARATest::runARATrackPlacementEditTest (TimingMode timingMode)
{
    // The two timing-mode runs follow each other.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> caseLock (mutex);

    constexpr const char* function = "runARATrackPlacementEditTest";
    constexpr int blockSize = 1024;

    // Resolved against the working directory, so the process has to be started where the relative
    // fixture path leads to the file.
    const auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);

    const int channelCount = (int) sourceReader->numChannels;
    const double sampleRate = sourceReader->sampleRate;
    const auto layout = sourceReader->getChannelLayout();
    const auto sourceLength = (std::int32_t) sourceReader->lengthInSamples;
    // The division comes first and drops the remainder, which keeps each clip on whole blocks. A
    // source of 100000 samples gives 100000 / 3072 = 32, so a clip has 32768 samples and the
    // timeline 98304; the last 1696 source samples are not used.
    const int clipLength = sourceLength / 3072 * 1024;
    const int timelineLength = 3 * clipLength;
    // 24576 is 8 times 3072, so each clip has at least 8192 samples, or eight blocks.
    LOUDNESS_ARA_TEST_EXPECT (sourceLength >= 24576, "sourceLength >= 24576", function);

    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    // The host's tokens outlive the document that hands them to the plug-in.
    std::array<LoudnessARATestDocument::HostToken, 2> modificationTokens, clipTokens;
    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATestDocument document ("ARA Track Placement Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // Every host edit is one edit of its own.
    const auto edit = [&] (const std::function<void()>& change)
    {
        // ARA wants changes to the model graph made between these two calls, so creating and
        // destroying clips directly goes through this helper.
        documentControllerInterface->beginEditing (documentControllerRef);
        change();
        documentControllerInterface->endEditing (documentControllerRef);
    };

    // ARA gives placements in seconds while the case counts in samples; every position and length
    // passes through here.
    const auto seconds = [sampleRate] (int samples) { return (double) samples / sampleRate; };
    const char* const sourceID = "orlek-ara-track-placement-source";
    const std::array<const char*, 2> clipNames { "ARA Placement Clip 1", "ARA Placement Clip 2" };
    const std::array<const char*, 2> modificationIDs { "orlek-ara-track-placement-modification-1",
                                                       "orlek-ara-track-placement-modification-2" };
    // The case's own copies of the clips' properties; clip 2 is edited through its copy.
    std::array<ara::ARAPlaybackRegionProperties, 2> clipProperties {};
    // The first start and length lie in the source material, the second pair on the timeline. For
    // i = 1 and a clip of 32768 samples, the clip reads from sample 65536 and plays at 32768. Both
    // lengths are equal, in keeping with the flag that asks for no time stretching.
    for (size_t i = 0; i < 2; ++i)
        clipProperties[i] = { sizeof (ara::ARAPlaybackRegionProperties),
                              ara::kARAPlaybackTransformationNoChanges,
                              seconds ((int) (2 * i) * clipLength),
                              seconds (clipLength),
                              seconds ((int) i * clipLength),
                              seconds (clipLength),
                              nullptr,
                              nullptr,
                              clipNames[i],
                              nullptr };

    // Reads the properties when it is called, not when it is defined, so a clip created later gets
    // whatever placement the copy holds by then.
    const auto createClip = [&] (size_t i)
    { return document.createPlaybackRegion (document.audioModificationRefs[i], clipTokens[i], clipProperties[i]); };

    // The order follows the dependencies: the source first, then for each clip a modification,
    // then the region that refers to it. Pushing back in step keeps index i the same clip in the
    // refs, tokens and properties.
    edit ([&]
    {
        document.createSourceTrack ("ARA Track Placement Context", "ARA Track Placement Sequence",
                                    "ARA Track Placement Source", sourceID, audioSourceHost);
        for (size_t i = 0; i < 2; ++i)
        {
            document.audioModificationRefs.push_back (
                document.createAudioModification (clipNames[i], modificationIDs[i], modificationTokens[i]));
            document.playbackRegionRefs.push_back (createClip (i));
        }
    });

    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs.back() != nullptr,
                              "document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs.back() != nullptr",
                              function);

    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    // The track is reached through the clip that lies on it. If the clip's cast fails the track
    // stays null as well, so the check below needs to test only the track.
    auto* clipTarget = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRefs[0]));
    auto* track = clipTarget != nullptr ? dynamic_cast<LoudnessARARegionSequence*> (clipTarget->getRegionSequence())
                                        : nullptr;
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr && track != nullptr,
                              "audioSourceTarget != nullptr && regionSequenceTarget != nullptr", function);
    // An entry stays null if its cast fails; the loops that prepare and release these targets skip
    // it.
    std::array<LoudnessARATarget*, 2> modificationTargets {};
    for (size_t i = 0; i < 2; ++i)
        modificationTargets[i] = dynamic_cast<LoudnessARAAudioModification*> (
            controller->getAudioModification (document.audioModificationRefs[i]));

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    for (LoudnessARATarget* target : std::initializer_list<LoudnessARATarget*> { audioSourceTarget, clipTarget, track })
        prepareARACommitTestTarget (processor, target, layout, timingMode, (float) blockSize);
    for (auto* target : modificationTargets)
        if (target != nullptr)
            target->prepareToPlay (&processor, sampleRate, nullptr);

    // The plug-in may read samples only after the host grants access, so this comes before the
    // wait for the source. The call goes straight to the interface, which is why the document's
    // flag is set by hand below.
    documentControllerInterface->enableAudioSourceSamplesAccess (documentControllerRef, document.audioSourceRef,
                                                                 ara::kARATrue);
    document.samplesAccessEnabled = true;
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    //==============================================================================
    const auto renderTrack = [&]
    {
        // Calls the track's processBlock directly and covers the whole timeline, including
        // stretches without a clip. All renders therefore have the same length and can be compared
        // sample by sample from 0.
        return renderARATimeline (
            channelCount, timelineLength, blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { track->processBlock (&processor, block, position, {}); },
            0);
    };

    // The track has to be ready before it is committed; firstRender is taken after the commit and
    // is thus a frozen render.
    startARATargetWhenReady (processor, track);
    commitARATarget (processor, track);
    LOUDNESS_ARA_TEST_EXPECT (track->isCommitCurrent(), "regionSequenceTarget->isCommitCurrent()", function);

    // The track's settings: its target level and a second member that stays 0.
    const std::pair<float, float> frozenSettings { track->engine.floatValues[FloatParam::targetLoudnessV2], 0.0f };
    const auto firstRender = renderTrack();

    // After an edit that moves what the track plays.
    const auto checkEdit = [&] (const juce::AudioBuffer<float>& before, const std::string& label)
    {
        // At once, before the rebuild can have ended.
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        {
            // The inner scope frees the lock before the wait further down. Only the stage is
            // copied out, and the expectations come after both values are read, so that as little
            // time as possible passes since the edit.
            const LoudnessARATarget::TargetProtector::Lock lock (track->target);
            stage = lock->stage;
        }
        const bool shownFrozen = track->isShownFrozen();
        LOUDNESS_ARA_TEST_EXPECT (stage == ARA_TARGET_STAGE_COMMITTED, (label + " keeps the track frozen").c_str(),
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (shownFrozen, (label + " shows the track frozen while it rebuilds").c_str(),
                                  "operator()");

        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ track }), "waitUntilARATargetsReady({ regionSequenceTarget })",
                                  "operator()");
        // No new commit has been made at this point: the track must have become current again
        // through its rebuild alone.
        LOUDNESS_ARA_TEST_EXPECT (track->isCommitCurrent(), "regionSequenceTarget->isCommitCurrent()", "operator()");

        // Compared exactly, without tolerance, because the level is meant to be carried over and
        // not worked out anew.
        const std::pair<float, float> current { track->engine.floatValues[FloatParam::targetLoudnessV2], 0.0f };
        std::ostringstream settings;
        settings << label << " keeps the track's settings: " << current.first << ", " << current.second
                 << " (frozen with " << frozenSettings.first << ", " << frozenSettings.second << ")";
        LOUDNESS_ARA_TEST_EXPECT (current.first == frozenSettings.first && frozenSettings.second == 0.0f,
                                  settings.str().c_str(), "operator()");

        // Taken before the new commit, so it is the output of the rebuild itself. It must differ
        // from the earlier render, or an edit that never reached the track would pass unnoticed.
        auto rebuilt = renderTrack();
        expectRenderDiffers (rebuilt, 0, before, timelineLength, label + " rebuilt render versus the render before the edit",
                             0.01f);

        // Freezing again must not alter the sound, so the new frozen render is held against the
        // rebuilt one. The latter is returned to serve as the render before the next edit.
        commitARATarget (processor, track);
        expectRenderMatches (renderTrack(), 0, rebuilt, timelineLength, label + " frozen again versus rebuilt render");
        return rebuilt;
    };

    //==============================================================================
    // Rename: nothing to rebuild.
    {
        // Renames a copy, so the case's own properties keep the first name, and the later move and
        // re-creation use that name again.
        auto renamed = clipProperties[1];
        renamed.name = "ARA Placement Clip 2 renamed";
        document.updatePlaybackRegion (document.playbackRegionRefs[1], renamed);
        // Asked without any wait, since a rebuild set off by the rename would be expected to show
        // as a track not yet ready or not current.
        LOUDNESS_ARA_TEST_EXPECT (track->isReady(), "regionSequenceTarget->isReady()", function);
        LOUDNESS_ARA_TEST_EXPECT (track->isCommitCurrent(), "regionSequenceTarget->isCommitCurrent()", function);

        // The peak of the difference must be exactly zero: the same frozen samples are played, not
        // merely similar ones.
        const float peakDelta = measureRenderDelta (renderTrack(), 0, firstRender, timelineLength).peak;
        const auto text = "renamed clip keeps the track's frozen render: peakDelta=" + std::to_string (peakDelta);
        LOUDNESS_ARA_TEST_EXPECT (peakDelta == 0.0f, text.c_str(), function);
    }

    // Move clip 2 to the end of the timeline.
    clipProperties[1].startInPlaybackTime = seconds (2 * clipLength);
    // Only the timeline start changes. Clip 2 now fills the last third and ends on the last
    // rendered sample, while the middle third is left without a clip.
    document.updatePlaybackRegion (document.playbackRegionRefs[1], clipProperties[1]);
    const auto movedRender = checkEdit (firstRender, "moved clip");

    // Remove it.
    edit ([&] { documentControllerInterface->destroyPlaybackRegion (documentControllerRef, document.playbackRegionRefs[1]); });
    document.playbackRegionRefs[1] = nullptr;
    const auto removedRender = checkEdit (movedRender, "removed clip");

    // Add it back at its first place.
    clipProperties[1].startInPlaybackTime = seconds (clipLength);
    // The start was set back from two clip lengths to one just before, because createClip reads it
    // now. This is a new region, so its ref replaces the null left by the removal.
    edit ([&] { document.playbackRegionRefs[1] = createClip (1); });
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs[1] != nullptr, "document.playbackRegionRefs[1] != nullptr",
                              function);
    const auto addedRender = checkEdit (removedRender, "added clip");
    // The placements are again those of the beginning, so the render must be too; a trace left by
    // the move or the removal would show here.
    expectRenderMatches (addedRender, 0, firstRender, timelineLength,
                         "clip added back at its first placement versus the first frozen render");

    //==============================================================================
    // Store, stop, restore.
    LoudnessARATestArchive archive;
    // The filter holds pointers and counts, not the refs themselves, so this local has to live
    // until the store is done. One source and both modifications are named.
    ara::ARAAudioSourceRef storedSource = document.audioSourceRef;
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1, &storedSource,
                                                   2, document.audioModificationRefs.data() };
    LOUDNESS_ARA_TEST_EXPECT (document.store (archive, &storeFilter), "document.store(archive, storeFilter)", function);

    // The track is stopped and checked to have lost its committed state, so that a frozen track
    // after the restore can only owe it to the archive.
    stopARATargets (processor, { track });
    LOUDNESS_ARA_TEST_EXPECT (! track->hasCommittedARAState(), "!regionSequenceTarget->hasCommittedARAState()", function);

    ara::ARAPersistentID archivedSourceID = sourceID;
    std::array<ara::ARAPersistentID, 2> archivedModificationIDs { modificationIDs[0], modificationIDs[1] };
    // Each ID array is passed twice, as the archived and as the current IDs, so every object gets
    // back its own state.
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter),
                                                       ara::kARATrue,
                                                       1,
                                                       &archivedSourceID,
                                                       &archivedSourceID,
                                                       2,
                                                       archivedModificationIDs.data(),
                                                       archivedModificationIDs.data() };
    LOUDNESS_ARA_TEST_EXPECT (document.restore (archive, &restoreFilter), "document.restore(archive, restoreFilter)",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ track }), "waitUntilARATargetsReady({ regionSequenceTarget })",
                              function);
    // Nothing commits the track between the restore and this check; both the state and its being
    // current must come from restoring.
    LOUDNESS_ARA_TEST_EXPECT (track->hasCommittedARAState() && track->isCommitCurrent(), "reopened track is frozen",
                              function);
    expectRenderMatches (renderTrack(), 0, addedRender, timelineLength, "reopened track versus the render before saving");

    // Gives back the targets prepared earlier for this processor, while the document still owns
    // them. The casts bring the list to one pointer type, and a modification whose cast failed is
    // skipped.
    for (auto* target : { modificationTargets[0], modificationTargets[1], static_cast<LoudnessARATarget*> (audioSourceTarget),
                          static_cast<LoudnessARATarget*> (clipTarget), static_cast<LoudnessARATarget*> (track) })
        if (target != nullptr)
            target->releaseResources (&processor, nullptr);
}
