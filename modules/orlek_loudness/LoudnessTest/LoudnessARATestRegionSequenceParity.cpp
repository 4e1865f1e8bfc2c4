// A track of two slices of the stereo loop with silence between them, against
// the same signal composed into a plain WAV file: the track's host-timeline
// render and its audio file's own render must equal the plain file's two
// renders. On the way the track is frozen, stored (its section right after the
// entries, and none when the stored objects leave out what it plays), played
// by two prepared processors, stopped, restored from a damaged and an intact
// archive, and its analysis dropped.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <sstream>

namespace
{
// One block size serves the engines, the host-timeline renders and the direct renders, so the
// compared buffers are cut at the same places.
constexpr int blockSize = 1024;
constexpr float maxAllowedDelta = 0.0001f;

// The largest |a - b| over a's channels and numSamples samples; b's samples
// outside [0, numSamples) count as 0 when shifted by offset.
float maxDelta (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numSamples, int offset = 0)
{
    // Zero is also the result for no channels or no samples. b needs at least a's channels and
    // numSamples samples, since getSample is called without a check of its size.
    float largest = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            // With numSamples 4096 and offset 1024, a's sample 0 meets b's sample 1024, sample
            // 3071 meets 4095, and from sample 3072 on a is compared with 0.
            const int j = i + offset;
            const float other = j >= 0 && j < numSamples ? b.getSample (channel, j) : 0.0f;
            largest = LoudnessARATest::louderPeak (largest, std::abs (a.getSample (channel, i) - other));
        }
    return largest;
}

// Tests for at least the analysed state, so later states count too; this relies on the order of
// the enum's values.
bool isAnalyzed (const Loudness& engine)
{
    return engine.getOptimizationState() >= OPTIMIZATION_STATE_ANALYZED;
}
} // namespace

// Runs one signal down two roads and compares four buffers. It cuts two slices from the loop,
// writes them with a gap to a WAV file and places the same slices as playback regions on a track.
// renderPlainFile and renderARARegionSequenceTrack each return a pair of renders, made with the
// same engine setup calls, and the checks at the end compare them across the roads and within each
// road. The geometry checks come first, because the later comparisons mean nothing when a slice is
// too short or lies outside the loop.
void LoudnessARATest::runARARegionSequenceParityTest (TimingMode timingMode)
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> caseLock (mutex);
    constexpr const char* function = "runARARegionSequenceParityTest";
    constexpr int regionCount = 2;

    // The source.
    const auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);
    const int sourceChannelCount = (int) sourceReader->numChannels;
    const double sourceSampleRate = sourceReader->sampleRate;
    const std::int64_t sourceSampleCount = sourceReader->lengthInSamples;
    LOUDNESS_ARA_TEST_EXPECT (sourceChannelCount == 2, "sourceChannelCount == 2", function);
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleRate > 0.0, "sourceSampleRate > 0.0", function);
    // Just above this limit, at 24577 samples, the slices of the formulas below still fit at any
    // rate: the first takes 6144 samples from 2730 on, the second 4915 samples from 12970 on.
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleCount > blockSize * 24LL, "sourceSampleCount > blockSize * 24LL", function);
    const auto layout = sourceReader->getChannelLayout();

    juce::AudioBuffer<float> sourceBuffer (sourceChannelCount, (int) sourceSampleCount);
    LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&sourceBuffer, 0, (int) sourceSampleCount, 0, true, true),
                              "sourceReader->read(&sourceBuffer, 0, static_cast<int>(sourceSampleCount), 0, true, true)",
                              function);

    // Two slices with a gap; products with the rate truncate to whole samples.
    const auto samplesOf = [sourceSampleRate] (double seconds) { return (std::int64_t) (sourceSampleRate * seconds); };
    // Worked through for 10 s at 48 kHz, 480000 samples: the first slice starts at 53333 and lasts
    // 21600, the gap is 4800, and the second slice lasts 14400 and starts at 240000. The composed
    // signal is then 40800 samples long.
    const std::int64_t firstSliceStart = std::max<std::int64_t> (1024, sourceSampleCount / 9);
    const std::int64_t firstSliceLength = std::min (sourceSampleCount / 4, std::max<std::int64_t> (6144, samplesOf (0.45)));
    const std::int64_t gapLength = std::max<std::int64_t> (3072, samplesOf (0.1));
    const std::int64_t secondSliceLength = std::min (sourceSampleCount / 5, std::max<std::int64_t> (5120, samplesOf (0.3)));
    // At least 4096 source samples are left out between the slices, so the second slice is not
    // simply the continuation of the first.
    const std::int64_t secondSliceStartMin = firstSliceStart + firstSliceLength + 4096;
    const std::int64_t secondSliceStartMax = sourceSampleCount - secondSliceLength - 2048;
    // Half-way into the source if that fits. The upper limit is applied first and the lower one
    // last, so a range turned inside out would break the upper limit; the check on min and max
    // below rules that out.
    const std::int64_t secondSliceStart = std::max (secondSliceStartMin, std::min (sourceSampleCount / 2, secondSliceStartMax));
    const std::int64_t sequenceSampleCount = firstSliceLength + gapLength + secondSliceLength;
    LOUDNESS_ARA_TEST_EXPECT (firstSliceLength > blockSize * 4LL, "firstSliceLength > blockSize * 4LL", function);
    LOUDNESS_ARA_TEST_EXPECT (secondSliceLength > blockSize * 3LL, "secondSliceLength > blockSize * 3LL", function);
    LOUDNESS_ARA_TEST_EXPECT (secondSliceStartMax > secondSliceStartMin, "secondSliceStartMax > secondSliceStartMin", function);
    LOUDNESS_ARA_TEST_EXPECT (secondSliceStart > (firstSliceStart + firstSliceLength),
                              "secondSliceStart > (firstSliceStart + firstSliceLength)", function);
    LOUDNESS_ARA_TEST_EXPECT ((secondSliceStart + secondSliceLength) <= sourceSampleCount,
                              "(secondSliceStart + secondSliceLength) <= sourceSampleCount", function);

    // The composed file.
    juce::AudioBuffer<float> sequenceBuffer (sourceChannelCount, (int) sequenceSampleCount);
    // The two copies leave the gap untouched, and a new AudioBuffer's samples are not initialised,
    // so the silence comes from this call.
    sequenceBuffer.clear();
    for (int channel = 0; channel < sourceChannelCount; ++channel)
    {
        sequenceBuffer.copyFrom (channel, 0, sourceBuffer, channel, (int) firstSliceStart, (int) firstSliceLength);
        // The destination skips the first slice and the gap: 21600 + 4800 = 26400 in the example
        // above.
        sequenceBuffer.copyFrom (channel, (int) (firstSliceLength + gapLength), sourceBuffer, channel,
                                 (int) secondSliceStart, (int) secondSliceLength);
    }
    juce::TemporaryFile sequenceFile (".wav");
    writeARATestWavFile (sequenceFile.getFile(), sequenceBuffer, sourceSampleRate, layout);

    // The host reads the loop itself: the track has to rebuild the composed signal.
    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    // The host objects' tokens outlive the document that hands them out.
    std::array<LoudnessARATestDocument::HostToken, regionCount> regionTokens;
    LoudnessARATestDocument::HostToken modificationToken;
    LoudnessARATestDocument document ("ARA Region Sequence Parity Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    const char* const sourceID = "orlek-ara-region-sequence-source";
    const char* const modificationID = "orlek-ara-region-sequence-modification";
    std::array<ara::ARAPlaybackRegionRef, regionCount> regionRefs {};

    // No check sits between beginEditing and endEditing: a failing one ends the case and would
    // leave the edit open. The references are tested after the edit instead.
    documentControllerInterface->beginEditing (documentControllerRef);
    document.createSourceTrack ("ARA Region Sequence Parity Context", "ARA Region Sequence Parity",
                                "ARA Region Sequence Source", sourceID, audioSourceHost);
    document.audioModificationRef =
        document.createAudioModification ("ARA Region Sequence Modification", modificationID, modificationToken);
    if (document.audioModificationRef != nullptr)
    {
        struct Slice
        {
            const char* name;
            std::int64_t modificationStart, playbackStart, length;
        };
        // Modification start is where the slice lies in the loop, playback start where it lies in
        // the composed file; in the example slice B goes from 240000 to 26400.
        const Slice slices[regionCount] { { "ARA Region Sequence Playback Region A", firstSliceStart, 0, firstSliceLength },
                                          { "ARA Region Sequence Playback Region B", secondSliceStart,
                                            firstSliceLength + gapLength, secondSliceLength } };
        for (size_t i = 0; i < (size_t) regionCount; ++i)
        {
            const auto& slice = slices[i];
            // ARA places regions in seconds, so sample positions are divided by the rate. Equal
            // durations on both sides mean no stretching. The record names neither context nor
            // track; the region count checked further down shows that both regions are on the
            // track all the same.
            ara::ARAPlaybackRegionProperties region { sizeof (ara::ARAPlaybackRegionProperties),
                                                      0,
                                                      (double) slice.modificationStart / sourceSampleRate,
                                                      (double) slice.length / sourceSampleRate,
                                                      (double) slice.playbackStart / sourceSampleRate,
                                                      (double) slice.length / sourceSampleRate,
                                                      nullptr,
                                                      nullptr,
                                                      slice.name,
                                                      nullptr };
            regionRefs[i] = document.createPlaybackRegion (document.audioModificationRef, regionTokens[i], region);
            document.playbackRegionRefs.push_back (regionRefs[i]);
        }
    }
    documentControllerInterface->endEditing (documentControllerRef);

    LOUDNESS_ARA_TEST_EXPECT (document.musicalContextRef != nullptr, "document.musicalContextRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.regionSequenceRef != nullptr, "document.regionSequenceRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.audioSourceRef != nullptr, "document.audioSourceRef != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (document.audioModificationRef != nullptr, "document.audioModificationRef != nullptr", function);
    for (auto ref : regionRefs)
        LOUDNESS_ARA_TEST_EXPECT (ref != nullptr, "playbackRegionRef != nullptr", function);

    documentControllerInterface->enableAudioSourceSamplesAccess (documentControllerRef, document.audioSourceRef,
                                                                 ara::kARATrue);
    document.samplesAccessEnabled = true;

    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    // The cast yields null for an object of another class as well as for a missing one, and the
    // checks below cover both.
    auto* regionSequenceTarget = dynamic_cast<LoudnessARARegionSequence*> (
        controller->getRegionSequence (document.regionSequenceRef));
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    LOUDNESS_ARA_TEST_EXPECT (regionSequenceTarget != nullptr, "regionSequenceTarget != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr, "audioSourceTarget != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (regionSequenceTarget->getPlaybackRegions().size() == regionCount,
                              "regionSequenceTarget->getPlaybackRegions().size() == regionCount", function);

    // The plain file, through the same loading road the targets take.
    const auto renderPlainFile = [&]
    {
        LoudnessAudioProcessor processor ("OrlekTest");
        processor.setRateAndBufferSizeDetails (sourceSampleRate, blockSize);
        // renderARARegionSequenceTrack makes the same two calls for the track's engine with the
        // same arguments. They must stay in step, or the comparison measures a difference in
        // settings instead of one in the signal.
        configureARAParityState (processor.engine, timingMode, blockSize, sourceSampleRate);
        updateLoudnessPlayback (processor.engine, layout, sourceSampleRate, blockSize);
        auto& audioFile = processor.audioFileModel;
        auto& playbackState = processor.filePlayback;
        audioFile.fadeEnabled = false;

        // Owned here and lent to loadARA as a raw pointer, so it must stay alive through the load;
        // it is released after closeAudioFile, when the lambda returns.
        std::unique_ptr<juce::AudioFormatReader> sequenceReader (m_formatManager.createReaderFor (sequenceFile.getFile()));
        LOUDNESS_ARA_TEST_EXPECT (sequenceReader != nullptr, "sequenceReader != nullptr", "operator()");

        PluginTests::callSync ([&]
        {
            audioFile.loadARA (playbackState, sequenceReader.get(),
                               { 0, std::max<std::int64_t> (0, sequenceSampleCount) }, true);
        });
        LOUDNESS_ARA_TEST_EXPECT (audioFile.getState() >= AUDIO_FILE_STATE_READY, "audioFile->isFileLoaded()", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (audioFile.getLength() == sequenceSampleCount,
                                  "audioFile->getSampleCount() == sequenceSampleCount", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (isAnalyzed (processor.engine), "loudness->isAnalyzed()", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (audioFile.getRenderLength() > 0, "audioFile->isARARendered()", "operator()");

        // Played from its start, then again after a restart: both must agree.
        auto render = renderARAAudioFileDirect (audioFile, playbackState, sourceChannelCount, blockSize);
        auto direct = renderARAAudioFileDirect (audioFile, playbackState, sourceChannelCount, blockSize);

        // Closed on the message thread while the processor and the reader still exist.
        PluginTests::callSync ([&] { processor.closeAudioFile(); });
        return std::make_pair (std::move (render), std::move (direct));
    };
    const auto [nonARARender, nonARADirectRender] = renderPlainFile();

    // firstSliceLength tells the track's function how far to look for an audible block, and the
    // two IDs go into its restore filter.
    const auto [araRender, araDirectRender] = renderARARegionSequenceTrack (
        { sourceSampleRate, regionSequenceTarget, timingMode, layout, sourceChannelCount, sequenceSampleCount,
          firstSliceLength, document, sourceID, modificationID });

    // Sizes are compared before any sample, because the loops below index both buffers with the
    // counts of the first.
    LOUDNESS_ARA_TEST_EXPECT (nonARARender.getNumChannels() == araRender.getNumChannels(),
                              "nonARARender.getNumChannels() == araRender.getNumChannels()", function);
    LOUDNESS_ARA_TEST_EXPECT (nonARARender.getNumSamples() == araRender.getNumSamples(),
                              "nonARARender.getNumSamples() == araRender.getNumSamples()", function);
    LOUDNESS_ARA_TEST_EXPECT (nonARADirectRender.getNumChannels() == araDirectRender.getNumChannels(),
                              "nonARADirectRender.getNumChannels() == araDirectRender.getNumChannels()", function);
    LOUDNESS_ARA_TEST_EXPECT (nonARADirectRender.getNumSamples() == araDirectRender.getNumSamples(),
                              "nonARADirectRender.getNumSamples() == araDirectRender.getNumSamples()", function);

    const int renderSampleCount = nonARARender.getNumSamples();
    const float renderedPeak = peakOf (araRender, renderSampleCount);

    // Records where the largest difference lies for the failure text. The strict comparison keeps
    // the first of equal maxima, lowest channel first, and both indices stay 0 when the renders
    // are identical.
    float renderMaxDelta = 0.0f;
    int sample = 0;
    int channel = 0;
    for (int c = 0; c < nonARARender.getNumChannels(); ++c)
        for (int i = 0; i < renderSampleCount; ++i)
            if (const float delta = std::abs (nonARARender.getSample (c, i) - araRender.getSample (c, i)); delta > renderMaxDelta)
            {
                renderMaxDelta = delta;
                sample = i;
                channel = c;
            }

    // Only the failure text uses it: a render off by a whole block shows here.
    int bestOffset = 0;
    // Starting at FLT_MAX lets the first offset set a real value; after that, a tie keeps the
    // offset tried earlier.
    float bestOffsetDelta = FLT_MAX;
    // An offset of 1024 compares plain sample i with track sample i + 1024, so if that one wins,
    // the track seems to play a block late.
    for (const int offset : { -blockSize, 0, blockSize })
        if (const float delta = maxDelta (nonARARender, araRender, renderSampleCount, offset); delta < bestOffsetDelta)
        {
            bestOffset = offset;
            bestOffsetDelta = delta;
        }

    // With renderMaxDelta these form a square: track against file for each kind of render, and the
    // two renders of each side against each other. The pair that breaks tells whether one side or
    // one way of playing is off.
    const float directMaxDelta = maxDelta (nonARADirectRender, araDirectRender, renderSampleCount);
    const float processVsDirectMaxDelta = maxDelta (araRender, araDirectRender, renderSampleCount);
    const float nonARAProcessVsDirectMaxDelta = maxDelta (nonARARender, nonARADirectRender, renderSampleCount);

    // Two silent renders would agree perfectly, so the track must be audible before the small
    // differences count for anything.
    LOUDNESS_ARA_TEST_EXPECT (renderedPeak > minRenderedPeak, "renderedPeak > minRenderedPeak", function);

    std::ostringstream diagnostic;
    diagnostic << "renderMaxDelta=" << renderMaxDelta << ", directMaxDelta=" << directMaxDelta
               << ", processVsDirectMaxDelta=" << processVsDirectMaxDelta
               << ", nonARAProcessVsDirectMaxDelta=" << nonARAProcessVsDirectMaxDelta
               << ", maxAllowedDelta=" << maxAllowedDelta << ", sample=" << sample << ", channel=" << channel
               << ", bestOffset=" << bestOffset << ", bestOffsetDelta=" << bestOffsetDelta
               << ", renderSampleCount=" << renderSampleCount;
    const auto text = diagnostic.str();
    LOUDNESS_ARA_TEST_EXPECT (renderMaxDelta < maxAllowedDelta, text.c_str(), function);
    LOUDNESS_ARA_TEST_EXPECT (directMaxDelta < maxAllowedDelta, text.c_str(), function);
    LOUDNESS_ARA_TEST_EXPECT (processVsDirectMaxDelta < maxAllowedDelta, text.c_str(), function);
    LOUDNESS_ARA_TEST_EXPECT (nonARAProcessVsDirectMaxDelta < maxAllowedDelta, text.c_str(), function);
}

// Takes the track through its life in a fixed order, in which each step uses the state left by the
// one before: prepare two processors, load, commit, store, play, render, stop, restore,
// invalidate. The pair it returns is recorded before the stop: first the render through
// processBlock on the host timeline, then the audio file's own render. The restored render is
// compared here and not returned.
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
LoudnessARATest::renderARARegionSequenceTrack (const RegionSequenceTrack& track)
{
    constexpr const char* function = "operator()";
    auto* regionSequenceTarget = track.target;
    LoudnessARATarget* target = regionSequenceTarget;
    auto& document = track.document;
    const int channelCount = track.channelCount;

    // Both processors must outlive releaseProcessors below, whose destructor hands them back to
    // the target, so they are declared before it.
    LoudnessAudioProcessor primary ("OrlekTest");
    LoudnessAudioProcessor sibling ("OrlekTest");
    for (auto* processor : { &primary, &sibling })
        processor->setRateAndBufferSizeDetails (track.sampleRate, blockSize);

    auto& targetLoudness = target->engine;
    // May be null before the target has been prepared; it is asked for again further down in that
    // case.
    auto* playbackState = target->getPlaybackState (&primary, nullptr);
    target->prepareToPlay (&primary, track.sampleRate, nullptr);
    syncARAParamRanges (&targetLoudness, &primary.engine);
    configureARAParityState (targetLoudness, track.timingMode, blockSize, track.sampleRate);
    updateLoudnessPlayback (targetLoudness, track.layout, track.sampleRate, blockSize);
    // The sibling is prepared after the primary but before any load, so the load has to reach a
    // processor that is not the one running it.
    target->prepareToPlay (&sibling, track.sampleRate, nullptr);
    syncARAParamRanges (&sibling.engine, &primary.engine);
    configureARAParityState (sibling.engine, track.timingMode, blockSize, track.sampleRate);

    // Runs on every way out, a failed check included, and releases in the reverse order of
    // preparation. The processors are still alive at that point.
    struct ReleaseProcessors
    {
        LoudnessARATarget* target;
        LoudnessAudioProcessor& primary;
        LoudnessAudioProcessor& sibling;
        ~ReleaseProcessors()
        {
            target->releaseProcessor (&sibling);
            target->releaseProcessor (&primary);
        }
    } releaseProcessors { target, primary, sibling };

    if (playbackState == nullptr)
        playbackState = target->getPlaybackState (&primary, nullptr);
    LOUDNESS_ARA_TEST_EXPECT (playbackState != nullptr, "playbackState != nullptr", function);

    // A freeze load, its task not finished.
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (primary.prepareARATargetLoad (target, true, load, reader))
            primary.runARATargetLoad (target, load);
    });
    LOUDNESS_ARA_TEST_EXPECT (target->holdsLoadedAudio(), "regionSequenceTarget->getAudioFile()->isFileLoaded()", function);
    LOUDNESS_ARA_TEST_EXPECT (target->audioFile.getLength() == track.sequenceSampleCount,
                              "regionSequenceTarget->getAudioFile()->getSampleCount() == sequenceSampleCount", function);
    LOUDNESS_ARA_TEST_EXPECT (isAnalyzed (targetLoudness), "targetLoudness->isAnalyzed()", function);

    bool committed = false;
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        // The load's result is passed as an argument, so finishARATargetTask also runs after a
        // failed load and is told so. If prepareARATargetLoad refuses, neither runs and committed
        // stays false.
        if (primary.prepareARATargetLoad (target, true, load, reader))
            committed = primary.finishARATargetTask (target, ARA_TARGET_TASK_COMMIT, primary.runARATargetLoad (target, load));
    });
    LOUDNESS_ARA_TEST_EXPECT (committed, "committed", function);
    LOUDNESS_ARA_TEST_EXPECT (target->hasCommittedARAState(), "regionSequenceTarget->hasCommittedARAState()", function);

    // The full store: the track's section follows the last entry directly.
    ara::ARAAudioSourceRef sourceRef = document.audioSourceRef;
    // Local copies, because the filters keep pointers to arrays and each of these stands for an
    // array of one; they must outlive the filters.
    ara::ARAAudioModificationRef modificationRef = document.audioModificationRef;
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1, &sourceRef,
                                                   1, &modificationRef };
    const ara::ARAStoreObjectsFilter sourceOnlyStoreFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1,
                                                             &sourceRef, 0, nullptr };
    ara::ARAPersistentID archivedSourceID = track.sourceID;
    ara::ARAPersistentID archivedModificationID = track.modificationID;
    // The null lists, where a host could give new IDs, mean that the archived IDs are the IDs of
    // the objects in the document.
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1,
                                                       &archivedSourceID, nullptr, 1, &archivedModificationID, nullptr };
    const auto restoreSequenceArchive = [&] (LoudnessARATestArchive& archive)
    { return document.restore (archive, &restoreFilter); };

    LoudnessARATestArchive storedSequenceArchive;
    LOUDNESS_ARA_TEST_EXPECT (document.store (storedSequenceArchive, &storeFilter), "storedSequenceArchive", function);

    // Found here by reading the archive and used again after the stop, where the byte at this
    // position is damaged.
    std::int64_t regionSequenceMagicOffset = 0;
    {
        // false means no copy: the stream reads the archive's bytes in place, so they must not
        // change or go away while it is in use.
        juce::MemoryInputStream stream (storedSequenceArchive.bytes.data(), storedSequenceArchive.bytes.size(), false);
        LoudnessARAArchiveReader archiveReader (stream);
        const auto [sourceCount, modificationCount] = readARAArchiveHeader (archiveReader);
        for (int entry = 0; entry < sourceCount + modificationCount; ++entry)
        {
            std::int64_t entryEndPosition = 0;
            // The begin call delivers the entry's end and the end call takes it, so the loop steps
            // over each entry without knowing its content. One source and one modification make
            // two passes.
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.beginSizedBlock (entryEndPosition),
                                      "archiveReader.beginSizedBlock(entryEndPosition)", function);
            LOUDNESS_ARA_TEST_EXPECT (archiveReader.endSizedBlock (entryEndPosition),
                                      "archiveReader.endSizedBlock(entryEndPosition)", function);
        }
        regionSequenceMagicOffset = archiveReader.getPosition();

        std::uint32_t regionSequenceMagic = 0;
        int archivedRegionSequenceCount = 0;
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readUInt32 (regionSequenceMagic),
                                  "archiveReader.readUInt32(regionSequenceMagic)", function);
        LOUDNESS_ARA_TEST_EXPECT (regionSequenceMagic == LoudnessARAArchiveFormat::regionSequenceMagic,
                                  "regionSequenceMagic == LoudnessARAArchiveFormat::regionSequenceMagic", function);
        LOUDNESS_ARA_TEST_EXPECT (archiveReader.readInt (archivedRegionSequenceCount),
                                  "archiveReader.readInt(archivedRegionSequenceCount)", function);
        LOUDNESS_ARA_TEST_EXPECT (archivedRegionSequenceCount == 1, "archivedRegionSequenceCount == 1", function);
    }

    // Without the modification the track plays, nothing follows the entries.
    {
        LoudnessARATestArchive sourceOnlyArchive;
        LOUDNESS_ARA_TEST_EXPECT (document.store (sourceOnlyArchive, &sourceOnlyStoreFilter),
                                  "document.store(sourceOnlyArchive, sourceOnlyStoreFilter)", function);
        juce::MemoryInputStream stream (sourceOnlyArchive.bytes.data(), sourceOnlyArchive.bytes.size(), false);
        LoudnessARAArchiveReader sourceOnlyArchiveReader (stream);
        const auto [sourceOnlySourceCount, sourceOnlyModificationCount] = readARAArchiveHeader (sourceOnlyArchiveReader);
        LOUDNESS_ARA_TEST_EXPECT (sourceOnlySourceCount == 1, "sourceOnlySourceCount == 1", function);
        LOUDNESS_ARA_TEST_EXPECT (sourceOnlyModificationCount == 0, "sourceOnlyModificationCount == 0", function);
        std::int64_t entryEndPosition = 0;
        LOUDNESS_ARA_TEST_EXPECT (sourceOnlyArchiveReader.beginSizedBlock (entryEndPosition),
                                  "sourceOnlyArchiveReader.beginSizedBlock(entryEndPosition)", function);
        LOUDNESS_ARA_TEST_EXPECT (sourceOnlyArchiveReader.endSizedBlock (entryEndPosition),
                                  "sourceOnlyArchiveReader.endSizedBlock(entryEndPosition)", function);
        // Standing at the end of the bytes right after the last entry proves that neither a magic
        // nor an empty section was written.
        LOUDNESS_ARA_TEST_EXPECT (sourceOnlyArchiveReader.getPosition() == static_cast<juce::int64> (sourceOnlyArchive.bytes.size()),
                                  "sourceOnlyArchiveReader.getPosition() == static_cast<int64>(sourceOnlyArchive.bytes.size())",
                                  function);
    }

    // Both processors prepared before the load play the frozen track.
    const auto renderTrackBlock = [&] (LoudnessAudioProcessor& processor, std::int64_t start)
    {
        juce::AudioBuffer<float> block (channelCount, blockSize);
        block.clear();
        juce::AudioPlayHead::PositionInfo position;
        position.setIsPlaying (true);
        position.setTimeInSamples (start);
        regionSequenceTarget->processBlock (&processor, block, position, {});
        return peakOf (block, blockSize);
    };
    // -1 stands for no audible block found, since 0 is a valid result when the first block already
    // sounds.
    std::int64_t preparedStateRenderOffset = -1;
    float primaryPreparedPeak = 0.0f;
    float siblingPreparedPeak = 0.0f;
    // Only whole blocks inside the first slice are tried, so the silent gap is not reached: for
    // 21600 samples the last start is 20480, which makes 21 blocks.
    for (std::int64_t start = 0; start + blockSize <= track.firstSliceLength; start += blockSize)
    {
        primaryPreparedPeak = renderTrackBlock (primary, start);
        if (primaryPreparedPeak > minRenderedPeak)
        {
            preparedStateRenderOffset = start;
            break;
        }
    }
    if (preparedStateRenderOffset >= 0)
    {
        // The sibling starts from a reset and plays every block from 0 on, without a jump. Each
        // pass overwrites the peak, so what remains belongs to the very block where the primary
        // was heard.
        target->resetPlayback (&sibling);
        for (std::int64_t start = 0; start <= preparedStateRenderOffset; start += blockSize)
            siblingPreparedPeak = renderTrackBlock (sibling, start);
    }
    {
        std::ostringstream text;
        text << "preparedStateRenderOffset=" << preparedStateRenderOffset << ", primaryPreparedPeak=" << primaryPreparedPeak
             << ", siblingPreparedPeak=" << siblingPreparedPeak << ", minRenderedPeak=" << minRenderedPeak;
        const auto prepared = text.str();
        LOUDNESS_ARA_TEST_EXPECT (preparedStateRenderOffset >= 0, prepared.c_str(), function);
        LOUDNESS_ARA_TEST_EXPECT (primaryPreparedPeak > minRenderedPeak, prepared.c_str(), function);
        LOUDNESS_ARA_TEST_EXPECT (siblingPreparedPeak > minRenderedPeak, prepared.c_str(), function);
    }

    // The renders the case compares.
    const int renderSampleCount = roundUpToBlocks ((int) target->audioFile.getLength(), blockSize);
    // Used for the first render and again after the restore, so both play through the primary from
    // timeline sample 0 and cover the same rounded length: 40800 samples become 40960, or 40
    // blocks.
    const auto renderTrack = [&]
    {
        return renderARATimeline (
            channelCount, renderSampleCount, blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { regionSequenceTarget->processBlock (&primary, block, position, {}); },
            0);
    };
    // The search for an audible block has moved the primary's position, so playback is set back to
    // 0 before the render that is returned.
    PluginTests::callSync ([&] { target->audioFile.startPlayback (*playbackState, 0); });
    auto araRender = renderTrack();
    auto araDirectRender = renderARAAudioFileDirect (target->audioFile, *playbackState, channelCount, blockSize);

    // Stopped: still ready, its file closed.
    stopARATargets (primary, { target });
    // Ready and holding audio are separate states: stopping closes the file, yet the target must
    // still report ready. The same pair is checked after the damaged restore.
    LOUDNESS_ARA_TEST_EXPECT (target->isReady(), "regionSequenceTarget->isReady()", function);
    LOUDNESS_ARA_TEST_EXPECT (target->holdsNoAudio(), "regionSequenceTarget->getAudioFile()->isFileClosed()", function);

    // A damaged section is skipped; the restore succeeds and leaves the track.
    {
        LoudnessARATestArchive corruptSequenceArchive;
        corruptSequenceArchive.bytes = storedSequenceArchive.bytes;
        LOUDNESS_ARA_TEST_EXPECT (regionSequenceMagicOffset < (std::int64_t) corruptSequenceArchive.bytes.size(),
                                  "regionSequenceMagicOffset < corruptSequenceArchive.bytes.size()", function);
        // Flipping all eight bits changes the byte whatever its value, so the magic can no longer
        // match, while the entries before it stay as stored.
        corruptSequenceArchive.bytes[(size_t) regionSequenceMagicOffset] ^= 0xffu;
        LOUDNESS_ARA_TEST_EXPECT (restoreSequenceArchive (corruptSequenceArchive),
                                  "restoreSequenceArchive(corruptSequenceArchive)", function);
        LOUDNESS_ARA_TEST_EXPECT (target->isReady(), "regionSequenceTarget->isReady()", function);
        LOUDNESS_ARA_TEST_EXPECT (target->holdsNoAudio(), "regionSequenceTarget->getAudioFile()->isFileClosed()", function);
    }

    const bool restoredSequenceArchive = restoreSequenceArchive (storedSequenceArchive);
    LOUDNESS_ARA_TEST_EXPECT (restoredSequenceArchive, "restoredSequenceArchive", function);
    // A restore that succeeded may still be loading the track, so the audio is tested after this
    // wait.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ regionSequenceTarget })",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (target->holdsLoadedAudio(), "regionSequenceTarget->getAudioFile()->isFileLoaded()", function);
    LOUDNESS_ARA_TEST_EXPECT (target->hasCommittedARAState(), "regionSequenceTarget->hasCommittedARAState()", function);

    // The first render left the playback at its end; without a reset the second would not start
    // from the same state.
    target->resetPlayback (&primary);
    const auto restoredRender = renderTrack();
    const float restoredRenderMaxDelta = maxDelta (restoredRender, araRender, renderSampleCount);
    const auto restoredText = "restoredRenderMaxDelta=" + std::to_string (restoredRenderMaxDelta);
    LOUDNESS_ARA_TEST_EXPECT (restoredRenderMaxDelta < maxAllowedDelta, restoredText.c_str(), function);

    // Dropping the analysis must close the file and take the engine below the analysed state, even
    // though the track was committed.
    target->invalidateAnalysis();
    LOUDNESS_ARA_TEST_EXPECT (target->holdsNoAudio(), "regionSequenceTarget->getAudioFile()->isFileClosed()", function);
    LOUDNESS_ARA_TEST_EXPECT (! isAnalyzed (targetLoudness), "!targetLoudness->isAnalyzed()", function);
    LOUDNESS_ARA_TEST_EXPECT (targetLoudness.getOptimizationState() < OPTIMIZATION_STATE_FINISHED,
                              "!targetLoudness->isOptimized()", function);

    target->releaseResources (&sibling, nullptr);
    target->releaseResources (&primary, nullptr);
    target->audioFile.close (nullptr);
    // The renders own their samples, so closing the file does not affect them, and moving avoids a
    // copy.
    return { std::move (araRender), std::move (araDirectRender) };
}
