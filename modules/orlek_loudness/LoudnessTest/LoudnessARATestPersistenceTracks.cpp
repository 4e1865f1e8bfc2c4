// Two tracks whose regions are alike in every way, told apart only by name
// and order index, frozen with levels of their own and restored in six ways:
// each track must get its own archived state back where its identity still
// matches, and none where the match is a tie or nothing was restored.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <cmath>
#include <mutex>
#include <sstream>

// One document holds one source, one modification and two tracks with a clip each. Each track is
// committed at its own level, and the state goes into three archives. Then the scenarios run on
// these same live objects: reset both tracks, restore, compare with the levels noted at the
// commit. Their order matters, because a rename stays in force until the next one.
void LoudnessARATest::runARATrackRestoreMatchingTest()
{
    constexpr const char* function = "runARATrackRestoreMatchingTest";
    // Held until the function returns, so two calls in one process run one after the other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    // The fixture path is resolved against the working directory, so the test depends on where the
    // process was started.
    const auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // Serves the null check and the channel layout below; audioSourceHost opens the same file for
    // itself.
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);
    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    const double sampleRate = audioSourceHost.sampleRate;
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (sampleRate, 1024);
    // The controller gets host refs made from these tokens. Locals go in reverse order, so tokens
    // declared before the document stay alive until the document is gone.
    LoudnessARATestDocument::HostToken secondTrackToken, secondClipToken;

    LoudnessARATestDocument document ("ARA Track Matching Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // Both IDs are used twice: as the persistent IDs of the live objects and, further down, in the
    // restore filters. The strings must agree, since ARA finds archived objects by persistent ID.
    const char* sourceID = "orlek-ara-track-matching-source";
    const char* modificationID = "orlek-ara-track-matching-modification";
    // The cast keeps the division from being done in integers: 66150 samples at 44100 Hz give 1.5
    // seconds.
    const double seconds = (double) audioSourceHost.sampleCount / sampleRate;

    // The musical context ref is read when the lambda is called, so a call before the context
    // exists would put a null ref into the properties.
    const auto trackProperties = [&] (const char* name, int orderIndex)
    {
        return ara::ARARegionSequenceProperties { sizeof (ara::ARARegionSequenceProperties), name, orderIndex,
                                                  document.musicalContextRef, nullptr };
    };
    // Whole source, timeline start 0 and a fixed name for either clip, so the track ref is the one
    // field that differs. Modification and playback durations are equal, which fits the flag for
    // no transformation: nothing is stretched.
    const auto clipProperties = [&] (ara::ARARegionSequenceRef track)
    {
        return ara::ARAPlaybackRegionProperties { sizeof (ara::ARAPlaybackRegionProperties),
                                                  ara::kARAPlaybackTransformationNoChanges,
                                                  0.0,
                                                  seconds,
                                                  0.0,
                                                  seconds,
                                                  nullptr,
                                                  track,
                                                  "ARA Track Matching Playback Region",
                                                  nullptr };
    };

    // ARA allows changes to the model only between beginEditing and endEditing. Each creation
    // below is guarded by the refs it needs, so a failure skips what depends on it and the cycle
    // is still closed.
    documentControllerInterface->beginEditing (documentControllerRef);
    {
        const ara::ARAMusicalContextProperties context { sizeof (ara::ARAMusicalContextProperties),
                                                         "ARA Track Matching Context", 0, nullptr };
        document.musicalContextRef = documentControllerInterface->createMusicalContext (
            documentControllerRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (document.musicalContextToken), &context);
    }
    if (document.musicalContextRef != nullptr)
    {
        // Name and order index together are what the archive can know a track by here: Drums at 0
        // and Bass at 1 are the saved pairs that the later renames depart from.
        const auto drums = trackProperties ("Drums", 0);
        document.regionSequenceRef = documentControllerInterface->createRegionSequence (
            documentControllerRef,
            LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (document.regionSequenceToken), &drums);

        const ara::ARAAudioSourceProperties source { sizeof (ara::ARAAudioSourceProperties),
                                                     "ARA Track Matching Source",
                                                     sourceID,
                                                     audioSourceHost.sampleCount,
                                                     sampleRate,
                                                     audioSourceHost.channelCount,
                                                     ara::kARAFalse };
        document.audioSourceRef = documentControllerInterface->createAudioSource (
            documentControllerRef, audioSourceHost.getHostRef(), &source);

        const auto bass = trackProperties ("Bass", 1);
        // The document has one slot for a first track and a vector for more. The second track is
        // the vector's only entry, which is why front() is used for it from here on.
        document.regionSequenceRefs.push_back (documentControllerInterface->createRegionSequence (
            documentControllerRef, LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (secondTrackToken),
            &bass));
    }
    if (document.audioSourceRef != nullptr)
    {
        const ara::ARAAudioModificationProperties modification { sizeof (ara::ARAAudioModificationProperties),
                                                                 "ARA Track Matching Modification", modificationID };
        document.audioModificationRef = documentControllerInterface->createAudioModification (
            documentControllerRef, document.audioSourceRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (document.audioModificationToken),
            &modification);
    }
    // The vector is still empty if the context could not be created, and front() on an empty
    // vector is undefined, so empty() has to be asked first.
    if (document.audioModificationRef != nullptr && document.regionSequenceRef != nullptr
        && ! document.regionSequenceRefs.empty() && document.regionSequenceRefs.front() != nullptr)
    {
        const auto first = clipProperties (document.regionSequenceRef);
        document.playbackRegionRef = documentControllerInterface->createPlaybackRegion (
            documentControllerRef, document.audioModificationRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (document.playbackRegionToken), &first);
        // Same modification and same range as the first clip: nothing about the audio can tell the
        // two tracks apart.
        const auto second = clipProperties (document.regionSequenceRefs.front());
        document.playbackRegionRefs.push_back (documentControllerInterface->createPlaybackRegion (
            documentControllerRef, document.audioModificationRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (secondClipToken), &second));
    }
    // Closed before the next check, so a failed check does not leave the edit cycle open.
    documentControllerInterface->endEditing (documentControllerRef);

    // Testing the clips is enough: they are created only when the context, source, modification
    // and both tracks exist.
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRef != nullptr && ! document.playbackRegionRefs.empty()
                                  && document.playbackRegionRefs.front() != nullptr,
                              "document.playbackRegionRef != nullptr && !document.playbackRegionRefs.empty() && document.playbackRegionRefs.front() != nullptr",
                              function);

    // The lookups return the plug-in's own objects for the host's refs. A dynamic_cast to the
    // wrong class gives null, so all six pointers are checked together before one is used.
    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    auto* audioModificationTarget = dynamic_cast<LoudnessARAAudioModification*> (
        controller->getAudioModification (document.audioModificationRef));
    auto* firstClip = dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (document.playbackRegionRef));
    auto* secondClip = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRefs.front()));
    auto* firstTrack = dynamic_cast<LoudnessARARegionSequence*> (controller->getRegionSequence (document.regionSequenceRef));
    auto* secondTrack = dynamic_cast<LoudnessARARegionSequence*> (
        controller->getRegionSequence (document.regionSequenceRefs.front()));
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr && audioModificationTarget != nullptr && firstClip != nullptr
                                  && secondClip != nullptr && firstTrack != nullptr && secondTrack != nullptr,
                              "audioSourceTarget != nullptr && audioModificationTarget != nullptr && firstClip != nullptr && secondClip != nullptr && firstTrack != nullptr && secondTrack != nullptr",
                              function);

    // Plain pointers to objects that the document's controller owns, collected under their common
    // base so that one loop can release them.
    const std::array<LoudnessARATarget*, 6> preparedTargets { audioModificationTarget, audioSourceTarget, firstClip,
                                                              secondClip,              firstTrack,        secondTrack };
    // Set up before the first prepare call, so targets are released on each way out from here.
    // Being declared after the processor and the document, it also runs before either is
    // destroyed.
    const juce::ScopeGuard releaseGuard { [&]
    {
        for (auto* target : preparedTargets)
            target->releaseResources (&processor, nullptr);
    } };

    // The casts are needed because a braced list in a range-based for must have elements of one
    // type. The modification is missing from the list on purpose: it gets a bare prepareToPlay
    // after the loop.
    for (auto* target : { static_cast<LoudnessARATarget*> (audioSourceTarget), static_cast<LoudnessARATarget*> (firstClip),
                          static_cast<LoudnessARATarget*> (secondClip), static_cast<LoudnessARATarget*> (firstTrack),
                          static_cast<LoudnessARATarget*> (secondTrack) })
        prepareARACommitTestTarget (processor, target, sourceReader->getChannelLayout(), TIMING_MODE_TRADITIONAL, 1024.0f);
    static_cast<LoudnessARATarget*> (audioModificationTarget)->prepareToPlay (&processor, sampleRate, nullptr);
    // The plug-in may read the source's samples only while the host grants access, so this has to
    // come before the wait for the source to become ready.
    documentControllerInterface->enableAudioSourceSamplesAccess (documentControllerRef, document.audioSourceRef,
                                                                 ara::kARATrue);
    document.samplesAccessEnabled = true;
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    // One row for each track under test. The target is not owned, raise is the change made before
    // the commit, and savedLevel is filled in afterwards as the reference for the scenarios.
    struct Track
    {
        LoudnessARARegionSequence* target;
        const char* label;
        float raise;
        float savedLevel = 0.0f;
    };
    // The raises differ, so a track that received the other one's state would show up with the
    // wrong level.
    std::array<Track, 2> tracks { Track { firstTrack, "first track", 6.0f }, Track { secondTrack, "second track", 12.0f } };

    for (auto& track : tracks)
    {
        // Start, adjust, commit and then read: savedLevel is the value the engine holds after the
        // commit, not a sum worked out from raise.
        startARATargetWhenReady (processor, track.target);
        adjustARATargetLevel (track.target->engine, track.raise);
        commitARATarget (processor, track.target);
        track.savedLevel = track.target->engine.floatValues[FloatParam::targetLoudnessV2];
    }

    // One archive for both objects and one for each object alone, all written from the same
    // committed state before the first reset.
    LoudnessARATestArchive archive, sourceArchive, modificationArchive;
    // ARA's filters list audio sources and modifications and have no field for tracks or clips.
    // Track state therefore has to travel with a listed object or with the document data, which
    // all three filters include.
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1,
                                                   &document.audioSourceRef, 1, &document.audioModificationRef };
    const ara::ARAStoreObjectsFilter sourceStoreFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1,
                                                         &document.audioSourceRef, 0, nullptr };
    const ara::ARAStoreObjectsFilter modificationStoreFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 0,
                                                               nullptr, 1, &document.audioModificationRef };
    LOUDNESS_ARA_TEST_EXPECT (document.store (archive, &storeFilter), "document.store(archive, storeFilter)", function);
    LOUDNESS_ARA_TEST_EXPECT (document.store (sourceArchive, &sourceStoreFilter)
                                  && document.store (modificationArchive, &modificationStoreFilter),
                              "document.store(sourceArchive, sourceStoreFilter) && document.store(modificationArchive, modificationStoreFilter)",
                              function);

    // The filter wants a pointer to an array of IDs. A named variable provides the address, and a
    // count of 1 makes it an array of one.
    const ara::ARAPersistentID archivedSourceID = sourceID;
    const ara::ARAPersistentID archivedModificationID = modificationID;
    // The null after each ID list means that no mapping to other IDs is given: the live objects
    // carry the archived IDs unchanged.
    const ara::ARARestoreObjectsFilter fullFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1,
                                                    &archivedSourceID, nullptr, 1, &archivedModificationID, nullptr };
    const ara::ARARestoreObjectsFilter sourceOnlyFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1,
                                                          &archivedSourceID, nullptr, 0, nullptr, nullptr };
    const ara::ARARestoreObjectsFilter modificationOnlyFilter {
        sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 0, nullptr, nullptr, 1, &archivedModificationID, nullptr
    };

    using Restore = std::pair<LoudnessARATestArchive*, const ara::ARARestoreObjectsFilter*>;

    // Both updates share one edit cycle. Going from Drums 0 and Bass 1 to Drums 1 and Bass 0, both
    // tracks have index 1 between the two calls, a state that must not be taken for the final one.
    const auto rename = [&] (const char* firstName, int firstOrder, const char* secondName, int secondOrder)
    {
        const auto first = trackProperties (firstName, firstOrder);
        const auto second = trackProperties (secondName, secondOrder);
        documentControllerInterface->beginEditing (documentControllerRef);
        documentControllerInterface->updateRegionSequenceProperties (documentControllerRef, document.regionSequenceRef,
                                                                     &first);
        documentControllerInterface->updateRegionSequenceProperties (documentControllerRef,
                                                                     document.regionSequenceRefs.front(), &second);
        documentControllerInterface->endEditing (documentControllerRef);
    };

    // Clears both tracks before restoring, so that a scenario cannot pass on what the previous one
    // left. The restores run in the order listed, inside a single edit cycle.
    const auto resetAndRestore = [&] (std::initializer_list<Restore> restores)
    {
        for (auto& track : tracks)
        {
            LoudnessARATarget* target = track.target;
            stopARATargets (processor, { target });
            // Moves the level away from the saved one: a restore that marks the track committed
            // but does not bring the level back then fails in expectOwnLevels.
            adjustARATargetLevel (target->engine, -12.0f);
            LOUDNESS_ARA_TEST_EXPECT (! target->hasCommittedARAState(), "!track->hasCommittedARAState()", "operator()");
        }

        documentControllerInterface->beginEditing (documentControllerRef);
        // After a failed restore the rest are skipped by the short circuit. The result is checked
        // only after endEditing, so the cycle is closed in either case.
        bool restored = true;
        for (const auto& [archiveToRestore, filter] : restores)
            restored = restored
                       && documentControllerInterface->restoreObjectsFromArchive (
                              documentControllerRef, archiveToRestore->getReaderRef(), filter)
                              != ara::kARAFalse;
        documentControllerInterface->endEditing (documentControllerRef);
        LOUDNESS_ARA_TEST_EXPECT (restored,
                                  "documentControllerInterface->restoreObjectsFromArchive(documentControllerRef, reinterpret_cast<ARA::ARAArchiveReaderHostRef>(archiveToRestore), filter) != ARA::kARAFalse",
                                  "operator()");
    };

    // Asks for both halves of a restored state, the committed flag and the level, and names the
    // track and both levels in the failure text.
    const auto expectOwnLevels = [&] (const std::string& scenario)
    {
        for (auto& track : tracks)
        {
            const bool committed = track.target->hasCommittedARAState();
            const float level = track.target->engine.floatValues[FloatParam::targetLoudnessV2];
            std::ostringstream text;
            text << scenario << ": the " << track.label << " reopens frozen with its own level: committed=" << committed
                 << ", level=" << level << " (saved " << track.savedLevel << ")";
            // Tolerance for rounding on the way through the archive: 0.00005 off passes, 0.001 off
            // fails.
            LOUDNESS_ARA_TEST_EXPECT (committed && std::abs (level - track.savedLevel) <= 0.0001f, text.str().c_str(),
                                      "operator()");
        }
        // The restored tracks must also become ready, and they are waited for here before the next
        // scenario stops them.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ firstTrack, secondTrack }),
                                  "waitUntilARATargetsReady({ firstTrack, secondTrack })", "operator()");
    };

    // Looks at the committed flag alone: after the reset there is no saved level that an unmatched
    // track could be compared with.
    const auto expectNoSavedState = [&] (const std::string& scenario)
    {
        for (auto& track : tracks)
        {
            const auto text = scenario + ": the " + track.label + " takes no saved state";
            LOUDNESS_ARA_TEST_EXPECT (! track.target->hasCommittedARAState(), text.c_str(), "operator()");
        }
    };

    resetAndRestore ({ { &archive, &fullFilter } });
    expectOwnLevels ("Tracks as saved");

    // Neither archive holds both objects, and the modification comes before its source, so the
    // tracks must come out right from two partial restores.
    resetAndRestore ({ { &modificationArchive, &modificationOnlyFilter }, { &sourceArchive, &sourceOnlyFilter } });
    expectOwnLevels ("Tracks saved in an archive for each object");

    // The modification is restored twice in one cycle, and the second pass must not disturb what
    // the first one gave the tracks.
    resetAndRestore ({ { &archive, &fullFilter }, { &modificationArchive, &modificationOnlyFilter } });
    expectOwnLevels ("Tracks saved in two archives");

    // Names stay and indexes swap. Matching by index would hand Drums, now at 1, the state saved
    // for Bass, so the name has to decide.
    rename ("Drums", 1, "Bass", 0);
    resetAndRestore ({ { &archive, &fullFilter } });
    expectOwnLevels ("Tracks reordered");

    // Neither the names nor the indexes 2 and 3 occur among the saved pairs, and the clips are
    // alike, so either saved state would fit either track equally well.
    rename ("Lead", 2, "Pad", 3);
    resetAndRestore ({ { &archive, &fullFilter } });
    expectNoSavedState ("Tracks renamed and reordered");

    // There is no restore between the rename and the check: getting the old names back must not,
    // by itself, pull in state that found no match earlier.
    rename ("Drums", 0, "Bass", 1);
    expectNoSavedState ("Tracks renamed back after reopening");
}
