// A frozen clip whose span the host edits: extended right, left and past the
// end of its source, trimmed back, moved on the timeline, joined by a second
// clip of its modification, stored and restored, and finally unfrozen. After
// every edit the frozen levels stay frozen, rebuild from their unchanged
// frozen settings and play exactly what the modification's frozen render holds.
//
// Geometry (samples): q is a quarter of the source rounded down to whole
// blocks, the timeline T = 4q, the past-end span P = the source rounded up to
// whole blocks plus four blocks.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "engine/Loudness.h"

#include <mutex>
#include <sstream>

// Builds one audio source, modification, clip and track through the ARA document interface,
// freezes the clip and then its track, and drives the clip through a chain of edits that depend on
// each other. The local lambdas hold the repeated work: some render a clip or track to a buffer,
// others compare such renders with the modification's stored render or with the raw source.
// Renders kept from one stage are the references for later ones, for example the first frozen
// render for the inward trim and the shared renders for the restore. Stages therefore can't be
// reordered or dropped on their own.
void LoudnessARATest::runARAClipSpanEditTest (TimingMode timingMode)
{
    // Two runs of this case (one per timing mode) follow each other.
    static std::mutex mutex;
    // The mutex is static, so every call shares it, and the lock is held until the function
    // returns. A second call waits for the whole case to finish instead of interleaving with it.
    const std::lock_guard<std::mutex> functionLock (mutex);

    constexpr const char* function = "runARAClipSpanEditTest";
    constexpr int blockSize = 1024;

    //==============================================================================
    // Set-up.
    const auto sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // The reader belongs to this function and is null when the file can't be opened as audio, so
    // it has to be checked before the rate, layout and length are read from it. It stays open
    // because later checks read raw source audio from it.
    std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (sourceFile));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", function);

    const double sampleRate = sourceReader->sampleRate;
    const int channelCount = (int) sourceReader->numChannels;
    const auto layout = sourceReader->getChannelLayout();
    const std::int64_t sourceLength = sourceReader->lengthInSamples;
    // The division comes first so that the remainder is dropped before multiplying. A source of
    // 100000 samples gives 100000 / 4096 = 24, so q = 24 * 1024 = 24576, and four quarters make
    // the timeline of 98304. Every boundary built from q then falls on a block edge.
    const std::int64_t quarterLength = sourceLength / 4096 * 1024;
    const int q = (int) quarterLength;
    const int timelineLength = (int) (sourceLength / 4096 * 4096);
    // With 100000 samples this rounds up to 100352 and adds 4096, giving 104448. The span thus
    // runs at least 4096 samples past the source end, which leaves a tail to test for silence.
    const int pastEndLength = roundUpToBlocks ((int) sourceLength, blockSize) + 4096;
    // Eight blocks per quarter means a source of at least 32768 samples. A shorter file would
    // leave quarters too small, or even empty, for the span checks.
    LOUDNESS_ARA_TEST_EXPECT (quarterLength >= blockSize * 8, "quarterLength >= blockSize * 8", function);

    LoudnessARATestAudioSource audioSourceHost;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceHost.open (m_formatManager, sourceFile),
                              "audioSourceHost.open(m_formatManager, sourceFile)", function);

    LoudnessAudioProcessor processor ("OrlekTest");
    setARAMainBusLayout (processor, layout);
    // In JUCE this only records the rate and block size on the processor; it doesn't prepare
    // anything. The targets are prepared one by one further down.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);

    // The tokens are declared ahead of the document, as are the audio source host and the
    // processor. Locals are destroyed in reverse order, so all of them outlive the document that
    // was given them.
    LoudnessARATestDocument::HostToken modificationToken, clipToken, sharedClipToken;
    LoudnessARATestDocument document ("ARA Clip Span Document");
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // ARA takes seconds, so sample positions are divided by the rate. The clip starts over source
    // samples q to 2q and sits at the same place on the timeline; with q = 24576 at 48000 Hz, that
    // is a start and a length of 0.512 s. This struct is kept and rewritten by later span edits,
    // so it holds the clip's latest span.
    ara::ARAPlaybackRegionProperties clipProperties { sizeof (ara::ARAPlaybackRegionProperties),
                                                      ara::kARAPlaybackTransformationNoChanges,
                                                      quarterLength / sampleRate,
                                                      quarterLength / sampleRate,
                                                      quarterLength / sampleRate,
                                                      quarterLength / sampleRate,
                                                      nullptr,
                                                      nullptr,
                                                      "ARA Span Clip",
                                                      nullptr };

    const auto sourceClip = document.createSourceModelClip ("ARA Clip Span", "clip-span", audioSourceHost, modificationToken,
                                                      clipToken, clipProperties);
    document.audioModificationRefs.push_back (sourceClip.audioModification);
    // The region is recorded only when its modification was created. A failed modification leaves
    // the list empty, and the size check below reports it.
    if (sourceClip.audioModification != nullptr)
        document.playbackRegionRefs.push_back (sourceClip.playbackRegion);

    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs.size() == 1 && document.playbackRegionRefs[0] != nullptr,
                              "document.playbackRegionRefs.size() == 1 && document.playbackRegionRefs[0] != nullptr",
                              function);

    auto* controller = ara::ARADocumentController::fromRef (documentControllerRef);
    // Turns a host-side region reference into the plug-in's clip object. The cast gives null if
    // the region is of another type, which is why results are checked once before use.
    const auto clipOf = [controller] (ara::ARAPlaybackRegionRef ref)
    { return dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (ref)); };

    auto* clipTarget = clipOf (document.playbackRegionRefs[0]);
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    auto* audioModificationTarget = dynamic_cast<LoudnessARAAudioModification*> (
        controller->getAudioModification (document.audioModificationRefs[0]));
    // The track is reached through the clip, so a null clip must be ruled out here first. It then
    // yields a null track, and the checks below fail instead of a null pointer being followed.
    auto* regionSequenceTarget = clipTarget != nullptr
                                     ? dynamic_cast<LoudnessARARegionSequence*> (clipTarget->getRegionSequence())
                                     : nullptr;
    LOUDNESS_ARA_TEST_EXPECT (clipTarget != nullptr && audioSourceTarget != nullptr, "clipTarget != nullptr", function);
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr && audioModificationTarget != nullptr
                                  && regionSequenceTarget != nullptr,
                              "audioSourceTarget != nullptr && audioModificationTarget != nullptr && regionSequenceTarget != nullptr",
                              function);

    prepareARACommitTestTarget (processor, audioSourceTarget, layout, timingMode, (float) blockSize);
    prepareARACommitTestTarget (processor, clipTarget, layout, timingMode, (float) blockSize);
    prepareARACommitTestTarget (processor, regionSequenceTarget, layout, timingMode, (float) blockSize);
    // The modification is prepared directly and gets no layout, timing mode or block size here,
    // unlike the three targets above.
    static_cast<LoudnessARATarget*> (audioModificationTarget)->prepareToPlay (&processor, sampleRate, nullptr);

    // An ARA plug-in may read a source's samples only while the host has enabled access, so this
    // has to come before the wait for the source to become ready.
    documentControllerInterface->enableAudioSourceSamplesAccess (documentControllerRef, document.audioSourceRef,
                                                                 ara::kARATrue);
    document.samplesAccessEnabled = true;
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    //==============================================================================
    // The checks repeated after every edit.
    std::pair<float, float> frozenLevel { 0.0f, 0.0f };

    // Plays the timeline block by block through the clip's own processBlock, so the result is what
    // a host would hear from that clip. The length is a parameter because the past-end span is
    // longer than the usual timeline.
    const auto renderClipTimelineOver = [&] (ara::ARAPlaybackRegionRef clipRef, int length)
    {
        auto* clip = clipOf (clipRef);
        return renderARATimeline (
            channelCount, length, blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { clip->processBlock (&processor, block, position); },
            0);
    };

    // Using one fixed length makes renders from different stages comparable from sample 0 to the
    // end, including the stretches where the clip doesn't play.
    const auto renderClipTimeline = [&] (ara::ARAPlaybackRegionRef clipRef)
    { return renderClipTimelineOver (clipRef, timelineLength); };

    // The same walk over the timeline, but through the track, whose output depends on its clips
    // and on its own frozen render.
    const auto renderTrackTimeline = [&]
    {
        return renderARATimeline (
            channelCount, timelineLength, blockSize,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { regionSequenceTarget->processBlock (&processor, block, position, {}); },
            0);
    };

    const auto spanPeak = [] (const juce::AudioBuffer<float>& render, int start, int length)
    { return peakOf (render, start, length); };

    // Two checks are needed together: a silent render would also differ from the source, and an
    // untouched copy of the source would also have a peak. The render and source positions are
    // separate because a moved clip plays source sample q at timeline sample 0.
    const auto expectLeveledSourceSpan = [&] (const juce::AudioBuffer<float>& render, int renderStart,
                                              std::int64_t sourceStart, int length, const std::string& label)
    {
        // A new JUCE buffer of this kind has undefined contents, so it is cleared before the
        // reader fills it.
        juce::AudioBuffer<float> span (channelCount, length);
        span.clear();
        LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&span, 0, length, sourceStart, true, true),
                                  "sourceReader->read(&span, 0, length, sourceStart, true, true)", "operator()");
        expectRenderDiffers (render, renderStart, span, length, label + " versus raw source", 0.01f);

        // The 0.001 floor is about -60 dBFS, enough to tell real audio from silence or a residue.
        const float peak = spanPeak (render, renderStart, length);
        const auto text = label + " plays audio: peak=" + std::to_string (peak);
        LOUDNESS_ARA_TEST_EXPECT (peak > 0.001f, text.c_str(), "operator()");
    };

    // Opens a frozen clip as its editor would and checks that this neither loads audio into the
    // clip nor alters what it plays. The clip has to come in closed, so the caller must not have
    // left it holding samples. The render passed in must have been taken before this call, since
    // it is the reference for the one made afterwards.
    const auto expectClipEditorView = [&] (ara::ARAPlaybackRegionRef clipRef, const juce::AudioBuffer<float>& playedRender,
                                           const std::string& label)
    {
        auto* playbackRegionTarget = clipOf (clipRef);
        // Closed: no file open and no samples of its own, neither input nor render.
        const auto closed = [playbackRegionTarget]
        {
            const auto held = playbackRegionTarget->audioFile.getHeldSampleBytes();
            return playbackRegionTarget->holdsNoAudio() && held.input == 0 && held.render == 0;
        };

        // The three conditions are distinct: the clip appears frozen although it holds nothing and
        // its own commit isn't current. Without this starting point, the later closed check would
        // not show that loading the result kept the clip empty.
        const auto shownText = label + " is shown frozen while its own engine is closed";
        LOUDNESS_ARA_TEST_EXPECT (closed() && playbackRegionTarget->isShownFrozen()
                                      && ! playbackRegionTarget->isCommitCurrent(),
                                  shownText.c_str(), "operator()");

        PluginTests::callSync ([&] { playbackRegionTarget->loadModificationResult (&processor, false); });
        // Readiness and analysis are both awaited, as the length below is only meaningful once the
        // analysis is there. The state is compared with >=, so a stage beyond analyzed passes too.
        LOUDNESS_ARA_TEST_EXPECT (waitForARACondition ([&]
        {
            return playbackRegionTarget->isReady()
                   && playbackRegionTarget->engine.getOptimizationState() >= OPTIMIZATION_STATE_ANALYZED;
        }),
                                  "waitForARACondition([&] { return playbackRegionTarget->isReady() && playbackRegionTarget->getLoudness()->isAnalyzed(); })",
                                  "operator()");

        // The values are read once into locals, so a failure message reports the same values that
        // were tested.
        const bool frozen = playbackRegionTarget->isShownFrozen();
        const bool ready = playbackRegionTarget->isFrozenResultReady();
        const bool isClosed = closed();
        const auto analyzedLength = playbackRegionTarget->audioFile.getLength();
        // The expected length is that of the modification's saved span, not of the clip. With two
        // clips over q to 2q and 3q to 4q the span is q to 4q, so either clip must report 3q
        // although it plays only q.
        const auto spanLength = audioModificationTarget->getPersistentSourceRange().getLength();
        std::ostringstream text;
        text << label << " analyzed for its editor over its modification's span, holding no audio: frozen=" << frozen
             << ", ready=" << ready << ", closed=" << isClosed << ", analyzedLength=" << analyzedLength << " (span "
             << spanLength << ")";
        const auto viewText = text.str();
        LOUDNESS_ARA_TEST_EXPECT (frozen && ready && isClosed && analyzedLength == spanLength, viewText.c_str(),
                                  "operator()");

        // Rendered again with the view loaded: showing the clip in its editor must not change its
        // output anywhere on the timeline.
        expectRenderMatches (renderClipTimeline (clipRef), 0, playedRender, timelineLength,
                             label + " shown in its editor versus the render its modification played");
    };

    // Sets the first clip's span (modification time and playback time alike) in one edit.
    const auto editClipSpan = [&] (std::int64_t modificationStart, int modificationDuration, std::int64_t playbackStart,
                                   int playbackDuration)
    {
        // Sample positions become seconds here, and the rate is a double, so the integer durations
        // aren't truncated. All four times are set before the single update, so no half-changed
        // span reaches the document. Only the first region is updated, also once a second clip
        // exists.
        clipProperties.startInModificationTime = (double) modificationStart / sampleRate;
        clipProperties.durationInModificationTime = modificationDuration / sampleRate;
        clipProperties.startInPlaybackTime = (double) playbackStart / sampleRate;
        clipProperties.durationInPlaybackTime = playbackDuration / sampleRate;
        document.updatePlaybackRegion (document.playbackRegionRefs[0], clipProperties);
    };

    // Applies one span edit and runs the full set of checks, then returns the clip's render after
    // it has been unfrozen and frozen again. The same start serves for modification and playback
    // time, so a timeline position equals its source position, and the comparisons below rely on
    // that. An exposed length of 0 means the edit revealed no new audio. The clip and track must
    // already be frozen on entry.
    const auto applyClipSpanEdit = [&] (std::int64_t start, int duration, std::int64_t exposedStart, int exposedLength,
                                        const std::string& label)
    {
        editClipSpan (start, duration, start, duration);

        // These checks run straight after the edit, ahead of any wait, because the frozen state
        // has to hold while the rebuild is still under way. Moving them below the wait would only
        // test the finished state.
        const auto frozenText = label + " keeps the clip and track frozen";
        LOUDNESS_ARA_TEST_EXPECT (clipTarget->hasCommittedARAState() && audioModificationTarget->hasCommittedARAState()
                                      && regionSequenceTarget->hasCommittedARAState(),
                                  frozenText.c_str(), "operator()");
        const auto shownText = label + " shows the clip and track frozen while they rebuild";
        LOUDNESS_ARA_TEST_EXPECT (clipTarget->isShownFrozen() && regionSequenceTarget->isShownFrozen(), shownText.c_str(),
                                  "operator()");
        // The saved span must follow the edit at once: q to 3q after the right extension, 0 to 3q
        // after the left one, q to 2q after the trim.
        const auto rangeText = label + " saves the clip's new span";
        LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->getPersistentSourceRange()
                                      == juce::Range<std::int64_t> (start, start + duration),
                                  rangeText.c_str(), "operator()");

        // The modification holds the render the clip plays and the track is built on top of it, so
        // both must finish before anything is rendered or compared.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget, regionSequenceTarget }),
                                  "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget })",
                                  "operator()");
        LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->isCommitCurrent() && regionSequenceTarget->isCommitCurrent(),
                                  "audioModificationTarget->isCommitCurrent() && regionSequenceTarget->isCommitCurrent()",
                                  "operator()");

        // The casts give the list a single element type, so both objects can go through the same
        // loop.
        for (LoudnessARATarget* target : { static_cast<LoudnessARATarget*> (clipTarget),
                                           static_cast<LoudnessARATarget*> (audioModificationTarget) })
        {
            const float value = target->engine.floatValues[FloatParam::targetLoudnessV2];
            std::ostringstream text;
            text << label << " keeps " << target->getARATargetName() << "'s settings: " << value << ", " << 0
                 << " (frozen with " << frozenLevel.first << ", " << frozenLevel.second << ")";
            const auto settingsText = text.str();
            // The comparison is exact on purpose: the frozen setting has to be carried over
            // unchanged, not worked out anew from the longer or shorter span.
            LOUDNESS_ARA_TEST_EXPECT (value == frozenLevel.first && frozenLevel.second == 0.0f, settingsText.c_str(),
                                      "operator()");
        }

        auto rendered = renderClipTimeline (document.playbackRegionRefs[0]);
        // The copy is addressed in source samples and begins at index 0 of its own buffer, while
        // the clip's render is read from the timeline position start. The two line up only because
        // the edit used the same start for both times.
        const auto committed = copyCommittedARARender (audioModificationTarget, channelCount, start, duration);
        expectRenderMatches (rendered, (int) start, committed, duration, label + " clip versus its modification's render");

        if (exposedLength > 0)
            expectLeveledSourceSpan (rendered, (int) exposedStart, exposedStart, exposedLength,
                                     label + " newly exposed audio");

        // The rebuilt track is captured before it is frozen again, since afterwards there would be
        // nothing to compare with. It must also sound, as two silent renders would match and prove
        // nothing.
        const auto trackBefore = renderTrackTimeline();
        expectRenderSounds (trackBefore, timelineLength, label + " track rebuilt");
        commitARATargetWhenReady (processor, regionSequenceTarget);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ regionSequenceTarget }),
                                  "waitUntilARATargetsReady({ regionSequenceTarget })", "operator()");
        expectRenderMatches (renderTrackTimeline(), 0, trackBefore, timelineLength,
                             label + " track frozen again versus its rebuild");

        // The editor check comes before the unfreeze below, while the clip is still closed as that
        // check requires.
        expectClipEditorView (document.playbackRegionRefs[0], rendered, label + " clip");

        // A full round trip: unfreeze, wait until the clip itself is ready, freeze, then wait for
        // the modification and track that take the result. Committing the clip again must give the
        // same audio as the automatic rebuild.
        PluginTests::callSync ([&] { processor.uncommitARATarget (clipTarget); });
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clipTarget }), "waitUntilARATargetsReady({ clipTarget })",
                                  "operator()");
        commitARATargetWhenReady (processor, clipTarget);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget, regionSequenceTarget }),
                                  "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget })",
                                  "operator()");

        // Compared from 0 over the whole timeline, so sound appearing outside the clip's span
        // would be caught as well. The buffer isn't const, which lets it be moved out on return
        // instead of copied.
        auto refrozen = renderClipTimeline (document.playbackRegionRefs[0]);
        expectRenderMatches (refrozen, 0, rendered, timelineLength, label + " clip frozen again versus its rebuild");
        return refrozen;
    };

    //==============================================================================
    // First freeze: the clip lowered by 12 dB, then its track as it is.
    startARATargetWhenReady (processor, clipTarget);
    // The level has to be changed before the commit to become part of the frozen result. A cut of
    // 12 dB leaves about a quarter of the amplitude.
    adjustARATargetLevel (clipTarget->engine, -12.0f);
    commitARATargetWhenReady (processor, clipTarget);
    // The wait is on the modification, not the clip, because committing the clip puts its render
    // there.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (clipTarget->isFrozenResultReady() && audioModificationTarget->isCommitCurrent(),
                              "clipTarget->isFrozenResultReady() && audioModificationTarget->isCommitCurrent()", function);
    // The checking lambdas capture this pair by reference and would see zeros until now, so it has
    // to be filled before the first call of applyClipSpanEdit.
    frozenLevel = { clipTarget->engine.floatValues[FloatParam::targetLoudnessV2], 0.0f };

    // The track is frozen after the clip, so its render already contains the lowered clip.
    startARATargetWhenReady (processor, regionSequenceTarget);
    commitARATargetWhenReady (processor, regionSequenceTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ regionSequenceTarget }),
                              "waitUntilARATargetsReady({ regionSequenceTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (regionSequenceTarget->isCommitCurrent(), "regionSequenceTarget->isCommitCurrent()", function);

    // Kept for the inward trim, which has to lead back to exactly this render.
    const auto firstFrozenRender = renderClipTimeline (document.playbackRegionRefs[0]);
    expectRenderMatches (firstFrozenRender, q, copyCommittedARARender (audioModificationTarget, channelCount, q, q), q,
                         "frozen clip versus its modification's render");
    expectLeveledSourceSpan (firstFrozenRender, q, q, q, "frozen clip");

    //==============================================================================
    // Span edits.
    applyClipSpanEdit (q, 2 * q, 2 * q, q, "right extension");
    // The clip enters this edit covering q to 3q, left by the right extension, and grows to 0 to
    // 3q, so the newly heard quarter is 0 to q.
    applyClipSpanEdit (0, 3 * q, 0, q, "left extension");

    // Past the end of the source: saved as the span the source has, silent beyond it.
    {
        // Done by hand because applyClipSpanEdit expects the saved span to equal the requested
        // one. Here the request is cut at the source end: with 100000 samples the host asks for 0
        // to 104448, and 0 to 100000 is saved.
        editClipSpan (0, pastEndLength, 0, pastEndLength);
        LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->getPersistentSourceRange()
                                      == juce::Range<std::int64_t> (0, sourceLength),
                                  "past-end extension saves the span the source has", function);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget, regionSequenceTarget }),
                                  "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget })", function);
        LOUDNESS_ARA_TEST_EXPECT (clipTarget->hasCommittedARAState() && audioModificationTarget->isCommitCurrent()
                                      && regionSequenceTarget->isCommitCurrent(),
                                  "past-end extension keeps the clip and track frozen", function);

        // The usual timeline ends at 4q, at or before the source end, so this render needs the
        // longer length to reach the tail.
        const auto pastEndRender = renderClipTimelineOver (document.playbackRegionRefs[0], pastEndLength);
        expectRenderMatches (pastEndRender, 0,
                             copyCommittedARARender (audioModificationTarget, channelCount, 0, (int) sourceLength),
                             (int) sourceLength, "past-end extension clip versus its modification's render");
        // The new audio starts at 3q and runs to the real source end, so it includes the remainder
        // that q leaves out: 100000 - 73728 = 26272 samples, more than the 24576 of a quarter.
        expectLeveledSourceSpan (pastEndRender, 3 * q, 3 * q, (int) sourceLength - 3 * q,
                                 "past-end extension newly exposed audio");

        // The tail must be exactly zero, not just quiet, since there is no source behind it.
        const float peak = spanPeak (pastEndRender, (int) sourceLength, pastEndLength - (int) sourceLength);
        const auto text = "past-end extension plays silence after the source: peak=" + std::to_string (peak);
        LOUDNESS_ARA_TEST_EXPECT (peak == 0.0f, text.c_str(), function);
    }

    // Trims straight from the past-end span back to q to 2q. Nothing is exposed, so the two zeros
    // switch off the check for new audio. The render is kept for the move below.
    const auto trimmedRender = applyClipSpanEdit (q, q, 0, 0, "inward trim");
    // After three extensions and the trim the clip must sound as it first did, so no edit may
    // leave a trace in the frozen result.
    expectRenderMatches (trimmedRender, 0, firstFrozenRender, timelineLength,
                         "clip trimmed back to its first span versus its first frozen render");

    // A move on the timeline keeps the modification's result as it is.
    {
        // The generation is read before the edit and compared right after it without waiting. A
        // wait would hide a rebuild from the readiness test.
        const int resultGeneration = audioModificationTarget->getResultGeneration();
        // Only the playback start changes, from q to 0; the clip still takes q to 2q of its
        // modification.
        editClipSpan (q, q, 0, q);
        LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->isReady()
                                      && audioModificationTarget->getResultGeneration() == resultGeneration,
                                  "audioModificationTarget->isReady() && audioModificationTarget->getResultGeneration() == resultGeneration",
                                  function);

        const auto movedRender = renderClipTimeline (document.playbackRegionRefs[0]);
        // Compared by hand because the same audio now sits at different offsets: sample i of the
        // moved render belongs to sample q + i of the trimmed one. The delta must be exactly zero,
        // as the move reuses the same stored result.
        float peakDelta = 0.0f;
        for (int channel = 0; channel < channelCount; ++channel)
            for (int i = 0; i < q; ++i)
            {
                // JUCE flags a buffer that was cleared and not written since; its samples all
                // count as zero, so they aren't read.
                const float before = trimmedRender.hasBeenCleared() ? 0.0f : trimmedRender.getSample (channel, q + i);
                peakDelta = louderPeak (peakDelta, std::abs (movedRender.getSample (channel, i) - before));
            }
        const auto text = "moved clip keeps its render: peakDelta=" + std::to_string (peakDelta);
        LOUDNESS_ARA_TEST_EXPECT (peakDelta == 0.0f, text.c_str(), function);
        // What the track plays did change, because the clip now sounds earlier, so its rebuild has
        // to finish before the next edit.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ regionSequenceTarget }),
                                  "waitUntilARATargetsReady({ regionSequenceTarget })", function);
    }

    //==============================================================================
    // A second clip on the same modification, over 3q to 4q.
    auto sharedProperties = clipProperties;
    // Copied after the move, so the clip's other properties carry over and only the name and the
    // four times are replaced.
    sharedProperties.name = "ARA Span Clip Shared";
    sharedProperties.startInModificationTime = sharedProperties.startInPlaybackTime = 3.0 * quarterLength / sampleRate;
    sharedProperties.durationInModificationTime = sharedProperties.durationInPlaybackTime = quarterLength / sampleRate;

    // ARA allows changes to the model only between beginEditing and endEditing. The checks below
    // therefore run on the state after the edit has been closed.
    documentControllerInterface->beginEditing (documentControllerRef);
    document.playbackRegionRefs.push_back (
        document.createPlaybackRegion (document.audioModificationRefs[0], sharedClipToken, sharedProperties));
    documentControllerInterface->endEditing (documentControllerRef);
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs[1] != nullptr,
                              "document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs[1] != nullptr",
                              function);
    auto* sharedClipTarget = clipOf (document.playbackRegionRefs[1]);
    LOUDNESS_ARA_TEST_EXPECT (sharedClipTarget != nullptr, "sharedClipTarget != nullptr", function);

    // The saved span is the smallest range around both clips: q to 2q and 3q to 4q give q to 4q,
    // including the quarter between them that neither clip plays.
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->getPersistentSourceRange()
                                  == juce::Range<std::int64_t> (quarterLength, 4 * quarterLength),
                              "shared clip widens its modification's span", function);
    LOUDNESS_ARA_TEST_EXPECT (clipTarget->holdsNoAudio(), "first clip lets its own copy of the earlier result go",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget, regionSequenceTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (clipTarget->hasCommittedARAState() && sharedClipTarget->hasCommittedARAState()
                                  && regionSequenceTarget->isCommitCurrent(),
                              "clips sharing the modification and their track stay frozen", function);

    // This clip joined an already frozen modification and is prepared only now. Preparing it must
    // not replace the frozen settings it took over with defaults, nor leave frozen parameters in
    // its state still to be applied.
    static_cast<LoudnessARATarget*> (sharedClipTarget)->prepareToPlay (&processor, sampleRate, nullptr);
    {
        const float value = sharedClipTarget->engine.floatValues[FloatParam::targetLoudnessV2];
        const bool pending = sharedClipTarget->createTargetState().frozenParameters.isValid();
        std::ostringstream text;
        text << "prepared shared clip keeps its frozen settings: " << value << ", " << 0 << " (frozen with "
             << frozenLevel.first << ", " << frozenLevel.second << "), pending=" << pending;
        const auto settingsText = text.str();
        LOUDNESS_ARA_TEST_EXPECT (value == frozenLevel.first && frozenLevel.second == 0.0f && ! pending,
                                  settingsText.c_str(), function);
    }

    // The first clip now plays source q to 2q at timeline 0, the second plays 3q to 4q at its own
    // source position. That is why the first comparison below starts at 0 but copies from q. Both
    // renders are used again after the restore.
    const auto firstSharedRender = renderClipTimeline (document.playbackRegionRefs[0]);
    const auto secondSharedRender = renderClipTimeline (document.playbackRegionRefs[1]);
    expectRenderMatches (firstSharedRender, 0, copyCommittedARARender (audioModificationTarget, channelCount, q, q), q,
                         "first clip sharing the modification versus its render");
    expectRenderMatches (secondSharedRender, 3 * q,
                         copyCommittedARARender (audioModificationTarget, channelCount, 3 * quarterLength, q), q,
                         "second clip sharing the modification versus its render");
    expectLeveledSourceSpan (firstSharedRender, 0, q, q, "first clip sharing the modification");
    expectLeveledSourceSpan (secondSharedRender, 3 * q, 3 * quarterLength, q, "second clip sharing the modification");
    expectClipEditorView (document.playbackRegionRefs[0], firstSharedRender, "first clip sharing the modification");
    expectClipEditorView (document.playbackRegionRefs[1], secondSharedRender, "second clip sharing the modification");

    // Taken before the commit as the reference for the track's new frozen render, as in
    // applyClipSpanEdit.
    const auto sharedTrackBefore = renderTrackTimeline();
    expectRenderSounds (sharedTrackBefore, timelineLength, "track over clips sharing a modification rebuilt");
    commitARATargetWhenReady (processor, regionSequenceTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ regionSequenceTarget }),
                              "waitUntilARATargetsReady({ regionSequenceTarget })", function);
    // Kept as the reference for the track after the restore.
    const auto sharedTrackRender = renderTrackTimeline();
    expectRenderMatches (sharedTrackRender, 0, sharedTrackBefore, timelineLength,
                         "track over clips sharing a modification frozen again versus its rebuild");

    //==============================================================================
    // Store, stop every level, restore.
    LoudnessARATestArchive archive;
    ara::ARAAudioSourceRef storedSource = document.audioSourceRef;
    // The filter only points to the source reference and to the document's list of modifications.
    // Both must stay in place until the store is done, so nothing may be added to that list in
    // between.
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1, &storedSource,
                                                   (ara::ARASize) document.audioModificationRefs.size(),
                                                   document.audioModificationRefs.data() };
    LOUDNESS_ARA_TEST_EXPECT (document.store (archive, &storeFilter), "document.store(archive, storeFilter)", function);

    // Only the track and the first clip are named, yet the modification and the second clip must
    // lose their frozen state too. This has to precede the restore: otherwise leftovers from
    // before could pass for restored results.
    stopARATargets (processor, { regionSequenceTarget, clipTarget });
    LOUDNESS_ARA_TEST_EXPECT (! audioModificationTarget->hasCommittedARAState() && ! clipTarget->hasCommittedARAState()
                                  && ! sharedClipTarget->hasCommittedARAState(),
                              "!audioModificationTarget->hasCommittedARAState() && !clipTarget->hasCommittedARAState() && !sharedClipTarget->hasCommittedARAState()",
                              function);

    // These must be the persistent IDs the objects were archived under. The null lists in the
    // filter mean the objects in the document go by the same IDs, so nothing is remapped.
    ara::ARAPersistentID sourceID = "orlek-ara-clip-span-source";
    ara::ARAPersistentID modificationID = "orlek-ara-clip-span-modification";
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1,
                                                       &sourceID, nullptr, 1, &modificationID, nullptr };
    LOUDNESS_ARA_TEST_EXPECT (document.restore (archive, &restoreFilter), "document.restore(archive, restoreFilter)",
                              function);
    // Restoring brings back state from which the results still have to become ready, so the
    // renders below wait for the modification and the track.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioModificationTarget, regionSequenceTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget, regionSequenceTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (audioModificationTarget->hasCommittedARAState()
                                  && audioModificationTarget->getPersistentSourceRange()
                                         == juce::Range<std::int64_t> (quarterLength, 4 * quarterLength),
                              "reopened modification is frozen over both clips' span", function);
    LOUDNESS_ARA_TEST_EXPECT (clipTarget->hasCommittedARAState() && sharedClipTarget->hasCommittedARAState()
                                  && regionSequenceTarget->isCommitCurrent(),
                              "reopened clips and track are frozen", function);

    // The references were rendered before the store, so these comparisons cover the whole way
    // through the archive, over the full timeline.
    expectRenderMatches (renderClipTimeline (document.playbackRegionRefs[0]), 0, firstSharedRender, timelineLength,
                         "reopened first clip versus its render before saving");
    expectRenderMatches (renderClipTimeline (document.playbackRegionRefs[1]), 0, secondSharedRender, timelineLength,
                         "reopened second clip versus its render before saving");
    expectRenderMatches (renderTrackTimeline(), 0, sharedTrackRender, timelineLength,
                         "reopened track versus its render before saving");
    expectClipEditorView (document.playbackRegionRefs[0], firstSharedRender, "reopened first clip");
    expectClipEditorView (document.playbackRegionRefs[1], secondSharedRender, "reopened second clip");

    //==============================================================================
    // Unfreezing the first clip changes nothing above it.
    PluginTests::callSync ([&] { processor.uncommitARATarget (clipTarget); });
    // Unfreezing here changes how the clip is shown, not what is stored: it still has its
    // committed state but no longer appears frozen. Code that asks whether a clip is frozen has to
    // pick the right one of these questions.
    LOUDNESS_ARA_TEST_EXPECT (clipTarget->hasCommittedARAState() && ! clipTarget->isShownFrozen()
                                  && ! clipTarget->isCommitCurrent(),
                              "unfrozen clip is shown live", function);
    // The track would not be ready at this point if the unfreeze had started a rebuild.
    LOUDNESS_ARA_TEST_EXPECT (regionSequenceTarget->isReady() && regionSequenceTarget->isCommitCurrent(),
                              "unfreezing the clip rebuilds nothing above it", function);

    // All five targets prepared above are released while the processor and the document still
    // exist; both are destroyed when the function returns.
    for (LoudnessARATarget* target : { static_cast<LoudnessARATarget*> (sharedClipTarget),
                                       static_cast<LoudnessARATarget*> (audioModificationTarget),
                                       static_cast<LoudnessARATarget*> (audioSourceTarget),
                                       static_cast<LoudnessARATarget*> (clipTarget),
                                       static_cast<LoudnessARATarget*> (regionSequenceTarget) })
        target->releaseResources (&processor, nullptr);
}
