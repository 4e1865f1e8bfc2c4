// One committed clip result through the life of its audio modification: the
// modification holds it with the clip's source range, keeps it when the clip
// moves on the timeline, follows a trim that an editor task defers, returns
// to the first range with the first placement, stores it as one committed
// entry, drops it when the clip stops, has it back from the archive before
// the restore's edit ends (rebuilt through one host reader) and hands it to a
// clone, whose settings then change without touching the original.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

namespace
{
// Every sample position and length below is a multiple of this block: the slice starts 2 blocks
// into the file, spans up to 32 blocks, and the trim takes 3 blocks off the head and 2 off the
// tail. Keep new values on that grid, because the slice length is rounded down to it as well.
constexpr int modificationBlockSize = 1024;
constexpr std::int64_t sliceStart = 2048;
constexpr std::int64_t longestSlice = 32768;
constexpr std::int64_t movedPlaybackStart = 5120;
constexpr std::int64_t trimHead = 3072;
constexpr std::int64_t trimTail = 2048;
// 2048 + 3072 = 5120, a position in the source file. movedPlaybackStart has the same value by
// coincidence but counts from the start of the timeline.
constexpr std::int64_t trimmedSliceStart = sliceStart + trimHead;
// Cutting 3072 samples off the head of the moved clip without shifting its content would put its
// start at 5120 + 3072 = 8192. At 9216 the trim also moves the clip by one block, so the range and
// the position change in one edit.
constexpr std::int64_t trimmedPlaybackStart = 9216;

// Renders that must match differ by at most this in any sample; a processed
// render differs from its source by more.
constexpr float maximumRestoredDelta = 0.0001f;

// The one parameter that the clone section lowers on the clone and reads back from both
// modifications, to show that their settings are separate.
constexpr const char* probeParameterID = "sourceMinLUFS";

// The largest absolute difference between samples at the same channel and
// index, over the shorter length and the channels both hold; 0 when either
// buffer is empty.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    const int length = std::min (a.getNumSamples(), b.getNumSamples());
    const int channels = std::min (a.getNumChannels(), b.getNumChannels());
    float largest = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            largest = LoudnessARATest::louderPeak (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return largest;
}

} // namespace

// The stages share one document and one regionProperties, and each starts from the state the
// previous one left: the archive is written only after the first placement is back, the clip is
// stopped only after the archive exists, and the clone is taken from the restored result. A stage
// moved or removed changes what the later ones check.
void LoudnessARATest::runARAAudioModificationPersistenceTest()
{
    constexpr const char* function = "runARAAudioModificationPersistenceTest";
    // Function-local and static, so all calls in the process share it and two runs of this case
    // cannot overlap. It does not hold off the other cases, which lock mutexes of their own.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    //==============================================================================
    // The source and its slice.
    const auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // A reader of the test's own, for the unprocessed samples that renders are compared with.
    // audioSourceHost opens the same file separately below, so reads made here do not count as the
    // host's. createReaderFor() returns null for a file it cannot open, hence the check before the
    // first use.
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);

    const int sourceChannelCount = (int) sourceReader->numChannels;
    const double sourceSampleRate = sourceReader->sampleRate;
    // Whole blocks after sliceStart, capped at 32768. The division comes before the multiplication
    // and drops the remainder: a file of 20000 samples leaves 17952, which is 17 blocks, so 17408.
    // A file shorter than sliceStart gives 0 instead of a negative length.
    const std::int64_t sliceLength =
        std::min (longestSlice, std::max<std::int64_t> (0, sourceReader->lengthInSamples - sliceStart)
                                    / modificationBlockSize * modificationBlockSize);
    // A full slice leaves 32768 - 3072 - 2048 = 27648 samples, or 27 blocks.
    const std::int64_t trimmedSliceLength = sliceLength - trimHead - trimTail;
    LOUDNESS_ARA_TEST_EXPECT (sourceChannelCount == 2, "sourceChannelCount == 2", function);
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleRate > 0.0, "sourceSampleRate > 0.0", function);
    // At least 16 blocks, so the file needs 2048 + 16384 = 18432 samples. With the shortest slice
    // accepted, the trim still leaves 11264 samples, so the trimmed length cannot reach zero or go
    // negative.
    LOUDNESS_ARA_TEST_EXPECT (sliceLength >= modificationBlockSize * 16LL, "sliceLength >= blockSize * 16LL", function);

    // Declared before the document, like the token and the processor below. Locals are destroyed
    // in reverse order, so these still exist while the document is torn down.
    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    //==============================================================================
    // The document: one clip playing the slice from time 0.
    LoudnessARATestDocument::HostToken clonedModificationToken;
    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATestDocument document ("ARA Modification Persistence Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // Has to equal the persistent ID that setUpARASourceClip() gives the modification: the archive
    // entry is compared with it, and the restore filter selects the entry by it. The filter keeps
    // only a pointer to its characters, so the string must stay unchanged until the restore has
    // returned.
    const std::string modificationID = "orlek-ara-modification-persistence-modification";
    // ARA places regions in seconds while this case thinks in samples. At 48000 Hz the slice start
    // of 2048 samples becomes about 0.04267 s; the target's sample ranges have to convert back to
    // exactly 2048.
    const auto seconds = [sourceSampleRate] (std::int64_t samples) { return (double) samples / sourceSampleRate; };
    // In order: start and duration in the modification, then start and duration on the timeline.
    // Both durations are equal and no transformation is allowed, so one source sample plays as one
    // timeline sample.
    ara::ARAPlaybackRegionProperties regionProperties { sizeof (ara::ARAPlaybackRegionProperties),
                                                        ara::kARAPlaybackTransformationNoChanges,
                                                        seconds (sliceStart),
                                                        seconds (sliceLength),
                                                        0.0,
                                                        seconds (sliceLength),
                                                        nullptr,
                                                        nullptr,
                                                        "ARA Modification Persistence Region",
                                                        nullptr };
    // Copied before the clip is set up, so its regionSequenceRef is still null. Whoever puts this
    // copy back has to fill in the document's region sequence first.
    const auto firstRegionProperties = regionProperties;

    // The controller lookups below depend on this call: it leaves the refs of the source, the
    // modification and the region in the document.
    setUpARASourceClip (document, "ARA Modification Persistence", "modification-persistence", audioSourceHost,
                        document.audioModificationToken, document.playbackRegionToken, regionProperties, function);

    // The host's refs are resolved to the plug-in's own objects, which the case then inspects
    // directly. dynamic_cast gives null for an object of another class, so the three checks cover
    // a wrong type as well as a missing object.
    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    auto* audioModificationTarget = dynamic_cast<LoudnessARAAudioModification*> (
        controller->getAudioModification (document.audioModificationRef));
    auto* playbackRegionTarget = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRef));
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr, "audioSourceTarget != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget != nullptr, "audioModificationTarget != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget != nullptr, "playbackRegionTarget != nullptr", function);

    //==============================================================================
    // Prepared for the processor, the clip set to level hard with traditional timing.
    processor.setRateAndBufferSizeDetails (sourceSampleRate, modificationBlockSize);
    // From the source over the modification to the region; the release at the end goes the other
    // way. The casts give the list one element type, which a braced list in a range-for needs.
    for (LoudnessARATarget* target : { static_cast<LoudnessARATarget*> (audioSourceTarget),
                                       static_cast<LoudnessARATarget*> (audioModificationTarget),
                                       static_cast<LoudnessARATarget*> (playbackRegionTarget) })
        target->prepareToPlay (&processor, sourceSampleRate, nullptr);
    // The source has to be ready before the settings change and the clip is committed.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    auto& clipEngine = playbackRegionTarget->engine;
    // The settings have to alter the audio clearly. The baseline check demands a render that
    // differs from the source, and without that difference the later comparisons could not tell
    // the committed result from raw audio.
    applyLevelingSettings (clipEngine, TIMING_MODE_TRADITIONAL, (float) modificationBlockSize);
    clipEngine.setFloat (thresholdParameterFor (TIMING_MODE_TRADITIONAL, false), -48.0f, false);
    // Sent after the last setting, so a listener that reads the engine in parametersChanged()
    // finds the final values.
    clipEngine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });

    //==============================================================================
    // Freeze: the modification holds the clip's committed result and range.
    commitARATarget (processor, playbackRegionTarget);
    // Compares start and length in source samples, not timeline samples. The text is handed
    // through, so a failure shows the expression of the stage that called it.
    const auto expectPersistentRange = [&] (std::int64_t start, std::int64_t length, const char* text)
    {
        LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->getPersistentSourceRange()
                                      == juce::Range<std::int64_t>::withStartAndLength (start, length),
                                  text, function);
    };
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentResult(),
                              "audioModificationTarget->hasPersistentResult()", function);
    expectPersistentRange (sliceStart, sliceLength,
                           "audioModificationTarget->getPersistentSourceRange() == Range<int64>::withStartAndLength(sliceStart, sliceLength)");
    // Holding a result and having its audio loaded are two separate states. The result and its
    // range are checked straight after the commit, while holdsLoadedAudio() is asked only once the
    // modification is ready.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->holdsLoadedAudio(),
                              "audioModificationTarget->getAudioFile()->isFileLoaded()", function);

    // The clip's span of the timeline, played from its start.
    const auto renderRegion = [&]
    {
        // Both targets are reset before every render, so that no playback state from an earlier
        // one reaches the samples being compared.
        playbackRegionTarget->resetPlayback (&processor);
        audioModificationTarget->resetPlayback (&processor);
        // Taken anew on each call, so the same lambda follows the edits: 0 to 32768 at first, from
        // 5120 after the move, and 27648 samples from 9216 after the trim, for a full slice.
        const auto span = playbackRegionTarget->getPlaybackSampleRange (sourceSampleRate);
        // The span's start is passed as the first play position, while the returned buffer begins
        // with the clip's first sample. Renders made at different places on the timeline can
        // therefore be compared index by index.
        return renderARATimeline (
            sourceChannelCount, (int) span.getLength(), modificationBlockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { playbackRegionTarget->processBlock (&processor, block, position); },
            span.getStart());
    };
    // Sends whatever regionProperties holds at the moment of the call, so a stage changes the
    // fields first and then calls this.
    const auto editPlacement = [&] { document.updatePlaybackRegion (document.playbackRegionRef, regionProperties); };

    // The same source samples that the clip plays, unprocessed and starting at index 0, to line up
    // with the baseline.
    juce::AudioBuffer<float> rawSource (sourceChannelCount, (int) sliceLength);
    LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&rawSource, 0, static_cast<int> (sliceLength), sliceStart, true, true),
                              "sourceReader->read(&rawSource, 0, static_cast<int>(sliceLength), sliceStart, true, true)",
                              function);
    // The reference for the render after the move, the one after the return to the first placement
    // and the one after the restore. It must not be overwritten in between.
    const auto baseline = renderRegion();
    {
        // Two conditions make the baseline worth comparing with: a silent render would differ from
        // the source too, so the peak must exceed 0.001, and a render equal to the source would
        // let a lost result go unnoticed.
        const float committedPeak = peakOf (baseline, baseline.getNumSamples());
        const float processedDelta = largestDifference (baseline, rawSource);
        std::ostringstream text;
        text << "committedPeak=" << committedPeak << ", processedDelta=" << processedDelta;
        LOUDNESS_ARA_TEST_EXPECT (committedPeak > 0.001f, text.str().c_str(), function);
        LOUDNESS_ARA_TEST_EXPECT (processedDelta > maximumRestoredDelta, text.str().c_str(), function);
    }

    //==============================================================================
    // A move on the timeline keeps the result and the audio.
    regionProperties.startInPlaybackTime = seconds (movedPlaybackStart);
    editPlacement();
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->getPlaybackSampleRange (sourceSampleRate).getStart()
                                  == movedPlaybackStart,
                              "playbackRegionTarget->getStartInPlaybackSamples(sourceSampleRate) == movedPlaybackStart",
                              function);
    // No wait comes between the edit and these checks, so a move that made the region or the
    // modification load again could be caught here as not ready.
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->isFrozenResultReady(), "playbackRegionTarget->isFrozenResultReady()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->isReady(), "audioModificationTarget->isReady()", function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentResult(),
                              "audioModificationTarget->hasPersistentResult()", function);
    expectPersistentRange (sliceStart, sliceLength,
                           "audioModificationTarget->getPersistentSourceRange() == Range<int64>::withStartAndLength(sliceStart, sliceLength)");
    {
        const float movedDelta = largestDifference (renderRegion(), baseline);
        const auto text = "movedDelta=" + fixed6 (movedDelta);
        LOUDNESS_ARA_TEST_EXPECT (movedDelta <= maximumRestoredDelta, text.c_str(), function);
    }

    //==============================================================================
    // A trim while an editor task holds the clip waits for the task, then
    // moves the result's range and plays the committed audio of the trimmed span.
    regionProperties.startInModificationTime = seconds (trimmedSliceStart);
    regionProperties.durationInModificationTime = seconds (trimmedSliceLength);
    regionProperties.startInPlaybackTime = seconds (trimmedPlaybackStart);
    regionProperties.durationInPlaybackTime = seconds (trimmedSliceLength);
    // Declared outside the scope so that the value read while the task was held can be checked
    // after the task has ended.
    bool trimDeferred = false;
    {
        // Holds the clip until the closing brace. The edit and the query must both happen inside
        // this scope, since the deferred change may be applied as soon as the task is gone.
        const LoudnessARATarget::EditorTask editorTask (*playbackRegionTarget);
        editPlacement();
        trimDeferred = playbackRegionTarget->hasDeferredInputChange();
    }
    LOUDNESS_ARA_TEST_EXPECT (trimDeferred, "trimDeferred", function);
    // The change is applied some time after the task ends, so the spans and the persistent range
    // mean nothing until the flag has cleared.
    LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&] { return ! playbackRegionTarget->hasDeferredInputChange(); }),
                              "waitForARACondition([&] { return !playbackRegionTarget->hasDeferredInputChange(); })",
                              function);
    // The region holds no audio of its own after the trim either, so what it renders below has to
    // come from the modification.
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->holdsNoAudio(), "playbackRegionTarget->getAudioFile()->isFileClosed()",
                              function);
    // For a full slice the span must run from 2048 + 3072 = 5120 to 2048 + 32768 - 2048 = 32768,
    // which is 27648 samples.
    const auto trimmedModificationSpan = playbackRegionTarget->getSourceSampleRange (sourceSampleRate);
    LOUDNESS_ARA_TEST_EXPECT (trimmedModificationSpan.getStart() == sliceStart + trimHead,
                              "playbackRegionTarget->getStartInAudioModificationSamples() == sliceStart + trimHead",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (trimmedModificationSpan.getEnd() == sliceStart + sliceLength - trimTail,
                              "playbackRegionTarget->getEndInAudioModificationSamples() == sliceStart + sliceLength - trimTail",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->getPlaybackSampleRange (sourceSampleRate).getStart()
                                  == trimmedPlaybackStart,
                              "playbackRegionTarget->getStartInPlaybackSamples(sourceSampleRate) == trimmedPlaybackStart",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentResult(),
                              "audioModificationTarget->hasPersistentResult()", function);
    // Unlike the move, the trim changes the part of the source in use, and the persistent range
    // has to follow it.
    expectPersistentRange (trimmedSliceStart, trimmedSliceLength,
                           "audioModificationTarget->getPersistentSourceRange() == Range<int64>::withStartAndLength(trimmedSliceStart, trimmedSliceLength)");
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);
    // The trim must leave the earlier commit valid: nothing has been committed again since the
    // freeze.
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->isCommitCurrent(), "audioModificationTarget->isCommitCurrent()",
                              function);
    {
        const auto trimmedRender = renderRegion();
        juce::AudioBuffer<float> trimmedSource (sourceChannelCount, (int) trimmedSliceLength);
        LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&trimmedSource, 0, static_cast<int> (trimmedSliceLength),
                                                      trimmedSliceStart, true, true),
                                  "sourceReader->read(&trimmedSource, 0, static_cast<int>(trimmedSliceLength), trimmedSliceStart, true, true)",
                                  function);
        // Copied from the modification by source position, 5120, whereas trimmedRender was played
        // from timeline position 9216. They match only if the region maps the timeline to the
        // right source samples.
        const auto committed = copyCommittedARARender (audioModificationTarget, sourceChannelCount, trimmedSliceStart,
                                                       (int) trimmedSliceLength);
        const float trimmedDelta = largestDifference (committed, trimmedRender);
        const float trimmedProcessedDelta = largestDifference (trimmedRender, trimmedSource);
        std::ostringstream text;
        text << "trimmedDelta=" << trimmedDelta << ", trimmedProcessedDelta=" << trimmedProcessedDelta;
        // Both halves are needed. Agreement between the two alone would also hold if both had
        // fallen back to unprocessed audio; the difference from the source rules that out.
        LOUDNESS_ARA_TEST_EXPECT (trimmedDelta <= maximumRestoredDelta && trimmedProcessedDelta > maximumRestoredDelta,
                                  text.str().c_str(), function);
    }

    //==============================================================================
    // The first placement brings back the first range and audio.
    regionProperties = firstRegionProperties;
    // The saved copy has a null region sequence, so the document's own is set before the edit goes
    // out.
    regionProperties.regionSequenceRef = document.regionSequenceRef;
    editPlacement();
    // The range must be back as soon as the edit returns; only the audio is given time to become
    // ready.
    expectPersistentRange (sliceStart, sliceLength,
                           "audioModificationTarget->getPersistentSourceRange() == Range<int64>::withStartAndLength(sliceStart, sliceLength)");
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);
    {
        // Covers the full slice, including the 3072 samples at the head and the 2048 at the tail
        // that the trimmed range left out. The trim must therefore not have lost them for good.
        const float resetPlacementDelta = largestDifference (renderRegion(), baseline);
        const auto text = "resetPlacementDelta=" + fixed6 (resetPlacementDelta);
        LOUDNESS_ARA_TEST_EXPECT (resetPlacementDelta <= maximumRestoredDelta, text.c_str(), function);
    }

    //==============================================================================
    // The archive holds the modification as one committed entry.
    LoudnessARATestArchive archive;
    const ara::ARAAudioModificationRef storedModifications[] = { document.audioModificationRef };
    // Asks for the document data, no audio sources and this one modification. The two counts read
    // from the archive header below follow from this filter.
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 0, nullptr, 1,
                                                   storedModifications };
    {
        // The duration and the archive size only go into the failure text; no limit is set on
        // them.
        const auto storeStart = juce::Time::getMillisecondCounter();
        const bool stored = document.store (archive, &storeFilter);
        const auto storeDurationMs = juce::Time::getMillisecondCounter() - storeStart;
        std::ostringstream text;
        text << "stored=" << (stored ? 1 : 0) << ", archiveBytes=" << archive.bytes.size()
             << ", storeDurationMs=" << storeDurationMs;
        LOUDNESS_ARA_TEST_EXPECT (stored, text.str().c_str(), function);
    }
    LOUDNESS_ARA_TEST_EXPECT (archive.bytes.size() > static_cast<size_t> (LoudnessARAArchiveFormat::headerBytes),
                              "archive.bytes.size() > static_cast<size_t>(LoudnessARAArchiveFormat::headerBytes)",
                              function);
    {
        // The false makes the stream read archive.bytes in place instead of copying it, so the
        // bytes must not change while the reader is in use.
        juce::MemoryInputStream archiveStream (archive.bytes.data(), archive.bytes.size(), false);
        LoudnessARAArchiveReader archiveReader (archiveStream);
        // Reading the header leaves the reader at the first entry. With no sources stored, that
        // entry is the modification's.
        const auto [archivedSourceCount, archivedModificationCount] = readARAArchiveHeader (archiveReader);
        LOUDNESS_ARA_TEST_EXPECT (archivedSourceCount == 0, "archivedSourceCount == 0", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedModificationCount == 1, "archivedModificationCount == 1", function);

        std::int64_t entryEndPosition = 0;
        std::string archivedPersistentID;
        // Start values that none of the checks accept, so a read that left its variable untouched
        // would fail the comparison after it.
        std::int64_t archivedSourceRangeStart = -1, archivedSourceRangeLength = -1;
        int archivedCommitted = -1;
        // The fields are read in the order they were stored: persistent ID, range start, range
        // length, committed flag. A change to the entry's layout has to be followed here.
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.beginSizedBlock (entryEndPosition),
                                  "archiveReader.beginSizedBlock(entryEndPosition)", function);
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readString (archivedPersistentID),
                                  "archiveReader.readString(archivedPersistentID)", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedPersistentID == modificationID,
                                  "archivedPersistentID == audioModificationProperties.persistentID", function);
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt64 (archivedSourceRangeStart),
                                  "archiveReader.readInt64(archivedSourceRangeStart)", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedSourceRangeStart == sliceStart, "archivedSourceRangeStart == sliceStart",
                                  function);
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt64 (archivedSourceRangeLength),
                                  "archiveReader.readInt64(archivedSourceRangeLength)", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedSourceRangeLength == sliceLength, "archivedSourceRangeLength == sliceLength",
                                  function);
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt (archivedCommitted), "archiveReader.readInt(archivedCommitted)",
                                  function);
        LOUDNESS_ARA_TEST_EXPECT (archivedCommitted == 1, "archivedCommitted == 1", function);
        // The end position from beginSizedBlock() is handed back here, so the entry can be closed
        // without this case reading what may follow the committed flag.
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.endSizedBlock (entryEndPosition),
                                  "archiveReader.endSizedBlock(entryEndPosition)", function);
    }

    //==============================================================================
    // Stopping the clip drops the result.
    stopARATargets (processor, { playbackRegionTarget });
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->holdsNoAudio(), "playbackRegionTarget->getAudioFile()->isFileClosed()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (! audioModificationTarget->hasPersistentResult(),
                              "!audioModificationTarget->hasPersistentResult()", function);

    //==============================================================================
    // The restore brings it back inside its edit; the rebuild reads the host's
    // audio once, however often the modification is prepared meanwhile.
    audioSourceHost.readerCreateCount = 0;
    const ara::ARAPersistentID restoredModificationIDs[] = { modificationID.c_str() };
    // One modification ID as stored in the archive. The null after it, in place of a list of
    // current IDs, means that the document's object has the same ID.
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 0,
                                                       nullptr, nullptr, 1, restoredModificationIDs, nullptr };
    const auto restoreStart = juce::Time::getMillisecondCounter();
    // ARA allows a restore only within an edit, so the call sits between beginEditing() and
    // endEditing().
    documentControllerInterface->beginEditing (documentControllerRef);
    const bool restored = documentControllerInterface->restoreObjectsFromArchive (documentControllerRef,
                                                                                  archive.getReaderRef(), &restoreFilter)
                          != ara::kARAFalse;
    // Read while the edit is still open but checked after it has closed, as the restored flag is,
    // so no check runs in the middle of an edit.
    const bool committedBeforeEndEditing = audioModificationTarget->hasPersistentResult();
    documentControllerInterface->endEditing (documentControllerRef);
    // Two further preparations while the rebuild may still be running. Neither may start another
    // rebuild, which the reader count would show as more than 1.
    for (int i = 0; i < 2; ++i)
        static_cast<LoudnessARATarget*> (audioModificationTarget)->prepareToPlay (&processor, sourceSampleRate, nullptr);
    // Measures the restore call, the end of the edit and the two preparations, but not the wait
    // for the rebuild, which is timed separately below.
    const auto restoreQueueDurationMs = juce::Time::getMillisecondCounter() - restoreStart;

    LOUDNESS_ARA_TEST_EXPECT (restored, "restored", function);
    LOUDNESS_ARA_TEST_EXPECT (committedBeforeEndEditing, "committedBeforeEndEditing", function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentResult(),
                              "audioModificationTarget->hasPersistentResult()", function);
    // The restore gives the result to the modification alone; the region that was stopped stays
    // empty.
    LOUDNESS_ARA_TEST_EXPECT (playbackRegionTarget->holdsNoAudio(), "playbackRegionTarget->getAudioFile()->isFileClosed()",
                              function);
    {
        const auto rebuildStart = juce::Time::getMillisecondCounter();
        const bool rebuilt = waitUntilARATargetsReady ({ audioModificationTarget });
        const auto rebuildDurationMs = juce::Time::getMillisecondCounter() - rebuildStart;
        std::ostringstream text;
        text << "restored=" << (restored ? 1 : 0) << ", restoreQueueDurationMs=" << restoreQueueDurationMs
             << ", rebuildDurationMs=" << rebuildDurationMs;
        LOUDNESS_ARA_TEST_EXPECT (rebuilt, text.str().c_str(), function);
    }
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->holdsLoadedAudio(),
                              "audioModificationTarget->getAudioFile()->isFileLoaded()", function);
    // Counted only after the wait, when the rebuild has finished and its reader has been created.
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.readerCreateCount.load() == 1,
                              "audioSourceHost.readerCreateCount.load() == 1", function);
    {
        const float restoredDelta = largestDifference (renderRegion(), baseline);
        std::ostringstream text;
        text << "restoredDelta=" << restoredDelta << ", maximumRestoredDelta=" << maximumRestoredDelta;
        LOUDNESS_ARA_TEST_EXPECT (restoredDelta <= maximumRestoredDelta, text.str().c_str(), function);
    }

    //==============================================================================
    // A clone starts with the same result, range and analysis.
    const ara::ARAAudioModificationProperties clonedModificationProperties {
        sizeof (ara::ARAAudioModificationProperties), "ARA Modification Persistence Clone",
        "orlek-ara-modification-persistence-clone"
    };
    documentControllerInterface->beginEditing (documentControllerRef);
    // Cloning creates an object in the document, so it too takes place within an edit. The host
    // token passed along was declared before the document and outlives it.
    document.clonedAudioModificationRef = documentControllerInterface->cloneAudioModification (
        documentControllerRef, document.audioModificationRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (clonedModificationToken),
        &clonedModificationProperties);
    documentControllerInterface->endEditing (documentControllerRef);
    LOUDNESS_ARA_TEST_EXPECT (document.clonedAudioModificationRef != nullptr,
                              "document.clonedAudioModificationRef != nullptr", function);
    auto* clonedModification = dynamic_cast<LoudnessARAAudioModification*> (
        controller->getAudioModification (document.clonedAudioModificationRef));
    LOUDNESS_ARA_TEST_EXPECT (clonedModification != nullptr, "clonedModification != nullptr", function);
    // Checked right after the edit without a wait: the clone must have the result from the start
    // rather than compute it.
    LOUDNESS_ARA_TEST_EXPECT (clonedModification->hasPersistentResult(), "clonedModification->hasPersistentResult()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (clonedModification->getPersistentSourceRange()
                                  == audioModificationTarget->getPersistentSourceRange(),
                              "clonedModification->getPersistentSourceRange() == audioModificationTarget->getPersistentSourceRange()",
                              function);
    // Compares the sizes of the two analysis states, not their contents.
    LOUDNESS_ARA_TEST_EXPECT (clonedModification->getPersistentAnalysisStateSize()
                                  == audioModificationTarget->getPersistentAnalysisStateSize(),
                              "clonedModification->getPersistentAnalysisStateSize() == audioModificationTarget->getPersistentAnalysisStateSize()",
                              function);

    //==============================================================================
    // New settings on the clone, without a render, leave it without a result
    // and leave the original as it was.
    auto clonedParameters = clonedModification->createPersistentParameterState();
    // Read before the clone is touched, as the value the original must still have at the end.
    const float originalProbeValue =
        static_cast<float> (audioModificationTarget->createPersistentParameterState().getProperty (probeParameterID));
    // One lower than the original, but not below -70: -40 becomes -41, and -69.5 becomes -70.
    const float clonedProbeValue = std::max (originalProbeValue - 1.0f, -70.0f);
    if (clonedParameters.isValid())
        clonedParameters.setProperty (probeParameterID, clonedProbeValue, nullptr);
    // Carries only the parameters: the analysis is empty and the stage is none, so there is
    // nothing in it that could count as a committed result.
    const LoudnessARATarget::TargetState clonedState { clonedParameters, {}, ARA_TARGET_STAGE_NONE };
    // The lambda uses locals by reference and the checks below rely on its effect, so the call has
    // to be finished when callSync() returns.
    PluginTests::callSync ([&]
    {
        // The clone's own range is passed back unchanged, so it is the new state and not a
        // different range that costs it the result.
        clonedModification->restoreStateFromArchive (clonedState, clonedModification->getPersistentSourceRange(), {});
    });
    LOUDNESS_ARA_TEST_EXPECT (! clonedModification->hasPersistentResult(), "!clonedModification->hasPersistentResult()",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasPersistentResult(),
                              "audioModificationTarget->hasPersistentResult()", function);
    // Exact equality is intended: the float is stored and read back without arithmetic in between,
    // so no tolerance is needed.
    LOUDNESS_ARA_TEST_EXPECT (
        static_cast<float> (clonedModification->createPersistentParameterState().getProperty (probeParameterID))
            == clonedProbeValue,
        "static_cast<float>(clonedModification->createPersistentParameterState().getProperty(probeParameterID)) == clonedProbeValue",
        function);
    LOUDNESS_ARA_TEST_EXPECT (
        static_cast<float> (audioModificationTarget->createPersistentParameterState().getProperty (probeParameterID))
            == originalProbeValue,
        "static_cast<float>(audioModificationTarget->createPersistentParameterState().getProperty(probeParameterID)) == originalProbeValue",
        function);

    // The reverse of the order in which the targets were prepared. The clone is not in the list
    // because this case never prepared it.
    for (LoudnessARATarget* target : { static_cast<LoudnessARATarget*> (playbackRegionTarget),
                                       static_cast<LoudnessARATarget*> (audioModificationTarget),
                                       static_cast<LoudnessARATarget*> (audioSourceTarget) })
        target->releaseResources (&processor, nullptr);
}
