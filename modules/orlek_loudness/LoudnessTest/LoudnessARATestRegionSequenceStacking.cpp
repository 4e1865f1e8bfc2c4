// Two clip stacking: one track holding two clips, each on its own modification
// of one audio source (clip 1 plays source samples [0, L) at [0, L), clip 2
// plays [2L, 3L) at [L, 2L)), with every engine processing blocks of 45
// samples. The track is played untouched, live, frozen and stopped; then the
// levels below it are frozen and changed under it: the source, clip 1, a
// bypassed frozen track, a content update of the source, changes that leave a
// Freeze pending, a load refused while an input change waits, and a started
// clip through a store and restore of its modification.
#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessARATestRegionSequenceModel.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioProcessor.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"
#include "ara/LoudnessARATarget.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>

namespace
{
// Name that the checks report as the failing function; the free helpers in this namespace use it
// as well, since they run outside the test method itself.
constexpr const char* stackingFunction = "runARATwoClipStackingTest";
constexpr int hostBlock = 1024;
// 45 does not divide the host block of 1024 (22 * 45 = 990, 34 samples left over), so engine
// blocks straddle host block borders, and for L = 8192 the border between the clips too (182 * 45
// = 8190).
constexpr float engineBlock = 45.0f;

// The largest absolute difference over the later render's channels and every sample.
float peakDelta (const juce::AudioBuffer<float>& later, const juce::AudioBuffer<float>& earlier)
{
    // Both renders are compared from sample 0 over the later one's length, so the two passes
    // handed in have to cover the same span of the timeline.
    return LoudnessARATest::measureRenderDelta (earlier, 0, later, later.getNumSamples()).peak;
}

// Demands bit-equal playback with no tolerance, unlike the span comparisons further down. The
// delta is appended straight to the label, so a label has to end with its own "=".
void expectIdentical (const juce::AudioBuffer<float>& later, const juce::AudioBuffer<float>& earlier,
                      const std::string& label)
{
    const float delta = peakDelta (later, earlier);
    const auto message = label + LoudnessARATest::fixed6 (delta);
    LOUDNESS_ARA_TEST_EXPECT (delta == 0.0f, message.c_str(), stackingFunction);
}

// True while a target still has its committed state but is not ready to play it, as after an
// invalidated analysis and before the reload has finished.
bool isRenderingCommittedResult (LoudnessARATarget* target)
{
    return target->hasCommittedARAState() && ! target->isReady();
}

// Takes the target's updateMutex to read the flags, so the calling thread must not hold that mutex
// already. Either of the two flags counts as a waiting change.
bool hasDeferredInputChange (LoudnessARATarget* target)
{
    const std::lock_guard<std::mutex> lock (target->updateMutex);
    return (target->pendingUpdates & (PENDING_UPDATE_REAPPLY_SAVED_STATE | PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT)) != 0;
}

// The track's host model in one edit: context, track, source, then each
// modification with its clip, as the documents of a session hold them.
void createTwoClipModel (LoudnessARATestDocument& document, LoudnessARATestAudioSource& host, int clipLength,
                         double rate)
{
    using namespace LoudnessARATestModel;
    // ARA places regions in seconds, so the clip length is converted once: 8192 samples at 44100
    // Hz give about 0.18576 s.
    const double seconds = clipLength / rate;

    // Changes to the ARA model belong between beginEditing and endEditing. A failed creation below
    // skips whatever depends on it instead of returning, so the edit is still closed at the end.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.musicalContextRef = createMusicalContext (document, "ARA Two Clip Context");
    if (document.musicalContextRef != nullptr)
        document.regionSequenceRef = createRegionSequence (document, "ARA Two Clip Sequence", 0);
    if (document.regionSequenceRef != nullptr)
        document.audioSourceRef = createAudioSource (document, host, "ARA Two Clip Source", "orlek-ara-two-clip-source");

    // Clips count from 1 because the number goes into the names and the persistent IDs; the
    // restore filter at the end of the test spells out the same two IDs and has to stay in step
    // with them.
    for (int clip = 1; clip <= 2 && document.audioSourceRef != nullptr; ++clip)
    {
        const auto name = "ARA Two Clip " + std::to_string (clip);
        const auto modification = createAudioModification (document, name,
                                                           "orlek-ara-two-clip-modification-" + std::to_string (clip));
        // Stopping here leaves fewer than two playback regions, which the caller's size check
        // reports.
        if (modification == nullptr)
            break;
        document.audioModificationRefs.push_back (modification);

        // Clip 2 plays source span [2L, 3L) right after clip 1 on the timeline.
        auto properties = regionProperties (document.regionSequenceRef, name, (clip - 1) * seconds, seconds);
        // The source start differs from the timeline start on purpose: with L = 8192, clip 2 sits
        // at sample 8192 of the timeline but reads from sample 16384. A render that took the
        // timeline position for the source position would match clip 1 and fail on clip 2.
        properties.startInModificationTime = (clip - 1) * 2 * seconds;
        // Both regions get the same host token, so their refs, kept here in clip order, are what
        // tells them apart. A null ref is stored too; the caller's checks find it.
        document.playbackRegionRefs.push_back (document.interfaceStruct->createPlaybackRegion (
            document.documentControllerRef, modification,
            LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (document.playbackRegionToken),
            &properties));
    }
    document.interfaceStruct->endEditing (document.documentControllerRef);
}
} // namespace

// One long scenario in which each section starts from the stages, levels and frozen renders the
// section before it left behind. Moving, adding or dropping a step therefore changes what the
// later checks see: the bypass set on the track, for example, still holds when clip 1 is frozen
// for the second time.
void LoudnessARATest::runARATwoClipStackingTest (TimingMode timingMode)
{
    // The lock is held for the whole run, so two runs, with different timing modes for instance,
    // cannot overlap.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    //==============================================================================
    // Set-up.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    // The path is resolved against the working directory, so the test has to be started from the
    // folder it is relative to. createReaderFor hands over ownership and returns null for a file
    // it cannot read, hence the check before the reader is used.
    const std::unique_ptr<juce::AudioFormatReader> sourceReader (m_formatManager.createReaderFor (file));
    LOUDNESS_ARA_TEST_EXPECT (sourceReader != nullptr, "sourceReader != nullptr", stackingFunction);

    const int C = (int) sourceReader->numChannels;
    const double R = sourceReader->sampleRate;
    const auto layout = juce::AudioChannelSet::canonicalChannelSet (C);
    const auto fileLength = (std::int32_t) sourceReader->lengthInSamples;
    // A third of the file, rounded down to whole host blocks. 24576 samples give 24576 / 3072 = 8,
    // so L = 8192; 30000 give 9, so L = 9216. 3 * L never exceeds the file, so clip 2 can read up
    // to 3L, and the border between the clips falls on a host block border.
    const int L = fileLength / 3072 * 1024;
    const int T = 2 * L;
    LOUDNESS_ARA_TEST_EXPECT (fileLength >= 24576, "sourceReader->lengthInSamples >= 24576", stackingFunction);
    // Source position of each clip's first sample, indexed from 0 while the routines below take
    // clip numbers from 1.
    const std::int64_t clipSourceStart[] { 0, 2 * (std::int64_t) L };

    LoudnessARATestAudioSource hostAudio;
    LOUDNESS_ARA_TEST_EXPECT (hostAudio.open (m_formatManager, file), "hostAudio.open(m_formatManager, file)", stackingFunction);

    // Locals are destroyed in reverse order: the document goes before the processor, and both go
    // before the host audio the document's source was created from.
    LoudnessAudioProcessor processor ("OrlekTest");
    LoudnessARATestDocument document ("ARA Two Clip Document");
    LoudnessARATestModel::expectController (document, stackingFunction);

    createTwoClipModel (document, hostAudio, L, R);
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs.back() != nullptr,
                              "document.playbackRegionRefs.size() == 2 && document.playbackRegionRefs.back() != nullptr",
                              stackingFunction);

    // Each lookup is cast to the plug-in's own class. A missing or foreign object turns into a
    // null pointer, which the checks below report before anything is called on it.
    auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
    auto* sourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    std::array<LoudnessARAPlaybackRegion*, 2> clips {};
    std::array<LoudnessARAAudioModification*, 2> modifications {};
    for (size_t n = 0; n < 2; ++n)
    {
        clips[n] = dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (document.playbackRegionRefs[n]));
        modifications[n] = dynamic_cast<LoudnessARAAudioModification*> (
            controller->getAudioModification (document.audioModificationRefs[n]));
    }
    // The track is reached through clip 1 rather than through its own ref; the stack check below
    // then proves that clip 2 sits on the same track.
    auto* trackTarget = clips[0] != nullptr ? dynamic_cast<LoudnessARARegionSequence*> (clips[0]->getRegionSequence())
                                            : nullptr;
    LOUDNESS_ARA_TEST_EXPECT (sourceTarget != nullptr && trackTarget != nullptr,
                              "sourceTarget != nullptr && trackTarget != nullptr", stackingFunction);
    LOUDNESS_ARA_TEST_EXPECT (clips[1] != nullptr && modifications[0] != nullptr && modifications[1] != nullptr,
                              "clip 2 and both modifications exist", stackingFunction);

    // Base class pointers for the helpers that take any level. The concrete pointers are kept for
    // calls made on the derived class, such as the track's processBlock and the source's
    // invalidateAnalysis.
    LoudnessARATarget* source = sourceTarget;
    LoudnessARATarget* track = trackTarget;
    LoudnessARATarget* clip1 = clips[0];
    LoudnessARATarget* clip2 = clips[1];
    LoudnessARATarget* modification1 = modifications[0];
    LoudnessARATarget* modification2 = modifications[1];

    // Each clip's stack is (track, clip, source), by level.
    for (auto* clip : clips)
    {
        const auto stack = LoudnessARAAudioProcessor::stackOf (clip);
        LOUDNESS_ARA_TEST_EXPECT (stack[ARA_TARGET_MODE_PLAYBACK_REGION] == clip
                                      && stack[ARA_TARGET_MODE_AUDIO_SOURCE] == source
                                      && stack[ARA_TARGET_MODE_REGION_SEQUENCE] == track,
                                  "getARATargetForPlaybackRegion(clip, level) names the clip's own stack", stackingFunction);
    }

    // The processor gets its rate and block size before any target is prepared with it.
    processor.setRateAndBufferSizeDetails (R, hostBlock);

    // On every way out the targets let go of the processor before the document goes.
    struct Teardown
    {
        LoudnessAudioProcessor& processor;
        std::vector<LoudnessARATarget*> targets;
        // The teardown object is declared after the processor and the document, so it is destroyed
        // first, while the targets and the processor it refers to still exist.
        ~Teardown()
        {
            for (auto* target : targets)
                target->releaseResources (&processor, nullptr);
        }
    } teardown { processor, { modification1, modification2, source, clip1, clip2, track } };

    // The levels that get tasks of their own are prepared with the channel layout, the timing mode
    // and the 45 sample block; the two modifications are prepared with the rate alone.
    for (auto* target : { source, clip1, clip2, track })
        prepareARACommitTestTarget (processor, target, layout, timingMode, engineBlock);
    modification1->prepareToPlay (&processor, R, nullptr);
    modification2->prepareToPlay (&processor, R, nullptr);

    // A host has to grant sample access before the plug-in may read the source. It is granted once
    // the targets are prepared, and the wait below keeps the first pass from starting before the
    // source is ready.
    document.interfaceStruct->enableAudioSourceSamplesAccess (document.documentControllerRef, document.audioSourceRef,
                                                              ara::kARATrue);
    // Access was switched on through the interface directly, so the document's own flag is brought
    // in line by hand.
    document.samplesAccessEnabled = true;
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ source }), "waitUntilARATargetsReady({ sourceTarget })",
                              stackingFunction);

    //==============================================================================
    // The case's routines.
    const auto readRawClipSpan = [&] (int n)
    {
        // Reference for a clip with no processing, read from the file past the plug-in. With L =
        // 8192, clip 2 is read from sample 16384 into a buffer that starts at 0.
        juce::AudioBuffer<float> span (C, L);
        span.clear();
        LOUDNESS_ARA_TEST_EXPECT (sourceReader->read (&span, 0, L, clipSourceStart[n - 1], true, true),
                                  "sourceReader->read(span, clipSourceStart, L)", "operator()");
        return span;
    };

    // Frozen renders of the source and of a clip are addressed by source position, so clip 2 is
    // found at 2L here, while a played track has it at L.
    const auto committedSpan = [&] (LoudnessARATarget* target, int n)
    { return copyCommittedARARender (target, C, clipSourceStart[n - 1], L); };

    // Calls the track's processBlock directly, without a renderer, over both clips: T = 16384
    // samples make 16 host blocks.
    const auto renderTrack = [&]
    {
        return renderARATimeline (
            C, T, hostBlock,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { trackTarget->processBlock (&processor, block, position, {}); },
            0);
    };

    const auto renderClipAlone = [&] (int n)
    {
        // A fresh renderer holding a single region for each call. The region is added before
        // prepareToPlay and removed after releaseResources, so the set of regions does not change
        // while the renderer is prepared.
        LoudnessARAPlaybackRenderer renderer (controller);
        renderer.processor = &processor;
        auto* region = controller->getPlaybackRegion (document.playbackRegionRefs[(size_t) n - 1]);
        renderer.addPlaybackRegion (region);
        renderer.prepareToPlay (R, hostBlock, C, juce::AudioProcessor::singlePrecision, false);
        auto render = renderARATimeline (
            C, T, hostBlock,
            [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { renderer.processBlock (block, juce::AudioProcessor::Realtime::no, position); },
            0);
        renderer.releaseResources();
        renderer.removePlaybackRegion (region);
        return render;
    };

    // Spans of a played pass start at (n - 1) * L on the timeline, 0 and L, not at the clip's
    // source position.
    const auto spanPeak = [&] (const juce::AudioBuffer<float>& render, int n) { return peakOf (render, (n - 1) * L, L); };

    const auto expectClipSpanSilent = [&] (const juce::AudioBuffer<float>& render, int n, const std::string& label)
    {
        std::ostringstream text;
        text << label << ": peak=" << spanPeak (render, n);
        const auto message = text.str();
        LOUDNESS_ARA_TEST_EXPECT (spanPeak (render, n) == 0.0f, message.c_str(), "operator()");
    };

    // The reference holds the clip's span alone and is read from its sample 0, while the render is
    // read at the clip's place on the timeline.
    const auto expectSpanMatches = [&] (const juce::AudioBuffer<float>& render, int n,
                                        const juce::AudioBuffer<float>& reference, const std::string& label)
    { expectRenderMatches (render, (n - 1) * L, reference, L, label); };

    const auto expectReady = [&] (std::initializer_list<LoudnessARATarget*> targets)
    { LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady (targets), "waitUntilARATargetsReady(targets)", "operator()"); };

    // Freezes a target and waits for that same target. A clip is frozen without this routine,
    // because its result is waited for on its modification.
    const auto commitWhenReady = [&] (LoudnessARATarget* target)
    {
        commitARATargetWhenReady (processor, target);
        expectReady ({ target });
    };

    const auto stopTargetNow = [&] (LoudnessARATarget* target) { stopARATargets (processor, { target }); };

    //==============================================================================
    // Untouched track: the raw source, no host reader, the other clip's span silent.
    hostAudio.readerCreateCount.store (0);
    const auto untouched = renderTrack();
    LOUDNESS_ARA_TEST_EXPECT (hostAudio.readerCreateCount.load() == 0, "hostAudio.readerCreateCount == 0", stackingFunction);
    for (int n = 1; n <= 2; ++n)
        expectSpanMatches (untouched, n, readRawClipSpan (n),
                           "untouched track clip " + std::to_string (n) + " versus raw source");

    const auto untouchedAlone = renderClipAlone (1);
    expectSpanMatches (untouchedAlone, 1, readRawClipSpan (1),
                       "untouched track clip 1 renderer, clip 1 versus raw source");
    expectClipSpanSilent (untouchedAlone, 2, "untouched track clip 1 renderer, clip 2");

    // Started track.
    LOUDNESS_ARA_TEST_EXPECT (runARATargetTaskNow (processor, track, ARA_TARGET_TASK_START), "started", stackingFunction);
    LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (track) == ARA_TARGET_STAGE_STARTED,
                              "trackTarget stage == ARA_TARGET_STAGE_STARTED", stackingFunction);

    // The passes have to sound and also differ from the raw source by more than the given
    // threshold; without the second check, a started track that merely passes the source through
    // would go unnoticed.
    const auto live1 = renderTrack();
    expectRenderSounds (live1, live1.getNumSamples(), "started track");
    for (int n = 1; n <= 2; ++n)
        expectRenderDiffers (live1, (n - 1) * L, readRawClipSpan (n), L,
                             "started track clip " + std::to_string (n) + " versus raw source", 0.01f);
    expectClipSpanSilent (renderClipAlone (1), 2, "started track clip 1 renderer, clip 2");
    // Taken before the Freeze, since afterwards the track plays its frozen render. Comparing it
    // with the first pass shows that a live pass leaves nothing behind that alters the next one.
    const auto live2 = renderTrack();

    // The Freeze of a live track is its live pass.
    commitWhenReady (track);
    const auto frozen = renderTrack();
    expectIdentical (live2, live1, "repeated live pass peakDelta=");
    expectIdentical (frozen, live1, "live pass versus Commit peakDelta=");

    // Freezes with compensation learning do not depend on an earlier one.
    track->engine.setCompensationLearn (true);
    notifyEngineParametersChanged (track->engine);
    renderTrack();
    commitWhenReady (track);
    const auto learnFirst = renderTrack();
    stopTargetNow (track);
    LOUDNESS_ARA_TEST_EXPECT (runARATargetTaskNow (processor, track, ARA_TARGET_TASK_START), "restarted", stackingFunction);
    // Gives the second Freeze a different history: a full pass ran before the first one, after the
    // restart just clip 2 is played. Equal results mean that neither the earlier Freeze nor the
    // playback before it leaks into what is learned.
    renderClipAlone (2);
    commitWhenReady (track);
    expectIdentical (renderTrack(), learnFirst, "second learning Commit versus first peakDelta=");
    track->engine.setCompensationLearn (false);
    notifyEngineParametersChanged (track->engine);

    // Stopped track.
    stopTargetNow (track);
    // Stopping has to drop the audio along with the stage, so the pass below can come from nowhere
    // but the levels under the track.
    LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (track) == ARA_TARGET_STAGE_NONE && track->holdsNoAudio(),
                              "trackTarget stage == ARA_TARGET_STAGE_NONE && trackTarget->getAudioFile().isFileClosed()",
                              stackingFunction);
    const auto stopped = renderTrack();
    for (int n = 1; n <= 2; ++n)
        expectSpanMatches (stopped, n, readRawClipSpan (n), "stopped track clip " + std::to_string (n) + " versus raw source");

    //==============================================================================
    // Source frozen under the stopped track.
    commitARATargetWhenReady (processor, source);
    // Looked at before waiting for the source: freezing a level below must not make the stopped
    // track take up audio of its own.
    LOUDNESS_ARA_TEST_EXPECT (track->holdsNoAudio(), "trackTarget->getAudioFile().isFileClosed()", stackingFunction);
    expectReady ({ source });
    const auto overSource = renderTrack();
    for (int n = 1; n <= 2; ++n)
        expectSpanMatches (overSource, n, committedSpan (source, n),
                           "uncommitted track clip " + std::to_string (n) + " versus source render");

    // The track beside an editor's own instance: its editor renderer adds nothing.
    {
        LoudnessAudioProcessor otherProcessor ("OrlekTest");
        otherProcessor.setRateAndBufferSizeDetails (R, hostBlock);

        // Also when a check fails: no target keeps a state of the instance once it goes.
        struct ReleaseOtherProcessor
        {
            // Detaches the instance first, then has each target let go of it on the message
            // thread. callSync returns when that is done, so the instance can be destroyed right
            // after.
            LoudnessAudioProcessor& other;
            std::vector<LoudnessARATarget*> targets;
            ~ReleaseOtherProcessor()
            {
                other.attachedTarget = nullptr;
                PluginTests::callSync ([this]
                {
                    for (auto* target : targets)
                        target->releaseProcessor (&other);
                });
            }
        };
        // Optional so that the release can be run early with reset(), before the source is waited
        // for again, and still happens by itself when the block is left sooner.
        std::optional<ReleaseOtherProcessor> releaseOther;
        releaseOther.emplace (ReleaseOtherProcessor { otherProcessor, { source, clip1, clip2, track, modification1, modification2 } });
        // Has to follow the emplace: the temporary handed to it is destroyed at the end of that
        // statement, and its destructor clears attachedTarget.
        otherProcessor.attachedTarget = track;
        {
            // The inner scope ends before the release below, so both renderers are gone by the
            // time the targets let go of the second instance.
            LoudnessARAPlaybackRenderer playback (controller);
            LoudnessARAEditorRenderer editor (controller);
            playback.processor = &processor;
            editor.processor = &otherProcessor;
            for (auto ref : document.playbackRegionRefs)
            {
                playback.addPlaybackRegion (controller->getPlaybackRegion (ref));
                editor.addPlaybackRegion (controller->getPlaybackRegion (ref));
            }
            playback.prepareToPlay (R, hostBlock, C, juce::AudioProcessor::singlePrecision, false);
            editor.prepareToPlay (R, hostBlock, C, juce::AudioProcessor::singlePrecision, false);

            // The editor renderer writes into a buffer of its own, cleared for each block.
            // Whatever it adds is measured there and cannot hide in the playback output.
            juce::AudioBuffer<float> scratch (C, hostBlock);
            float editorPeak = 0.0f;
            const auto beside = renderARATimeline (
                C, T, hostBlock,
                [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
                {
                    playback.processBlock (block, juce::AudioProcessor::Realtime::no, position);
                    scratch.clear();
                    editor.processBlock (scratch, juce::AudioProcessor::Realtime::no, position);
                    editorPeak = louderPeak (editorPeak, peakOf (scratch, hostBlock));
                },
                0);

            const auto peakText = "editor renderer of an editor's own instance: peak=" + fixed6 (editorPeak);
            LOUDNESS_ARA_TEST_EXPECT (editorPeak == 0.0f, peakText.c_str(), stackingFunction);
            // The playback renderer holds both regions, so its output has to equal the earlier
            // pass made straight through the track.
            expectRenderMatches (beside, 0, overSource, T,
                                 "track played beside an editor's own instance versus the track alone");

            editor.releaseResources();
            playback.releaseResources();
            for (auto ref : document.playbackRegionRefs)
            {
                editor.removePlaybackRegion (controller->getPlaybackRegion (ref));
                playback.removePlaybackRegion (controller->getPlaybackRegion (ref));
            }
        }
        releaseOther.reset();
        expectReady ({ source });
    }

    // Clip 1 frozen 12 dB down under the stopped track replaces the source in its span only.
    adjustARATargetLevel (clip1->engine, -12.0f);
    // Noted before the Freeze; the value is compared later with the one on the modification's
    // engine, once a content update has forced a rebuild.
    const float committedDistribution = clip1->engine.floatValues[FloatParam::distributionLoudness];
    commitARATargetWhenReady (processor, clip1);
    // The clip's Freeze ends up on its modification, so that is the target to wait for.
    expectReady ({ modification1 });
    const auto clip1Render = committedSpan (clip1, 1);
    const auto overClip = renderTrack();
    expectSpanMatches (overClip, 1, clip1Render, "uncommitted track clip 1 versus its committed render");
    // Clip 2 has no Freeze of its own and falls through to the frozen source, which shows that
    // clip 1's render stays inside its span.
    expectSpanMatches (overClip, 2, committedSpan (source, 2), "uncommitted track clip 2 versus source render");

    // A bypassed frozen track holds what the levels below it play.
    track->engine.setBypass (true);
    notifyEngineParametersChanged (track->engine);
    commitWhenReady (track);
    // Proves that a render really exists. A bypassed track with none would play the levels below
    // it and pass the span checks just the same.
    LOUDNESS_ARA_TEST_EXPECT (track->audioFile.getRenderLength() > 0, "trackTarget->getAudioFile().isARARendered()",
                              stackingFunction);
    const auto bypassed = renderTrack();
    expectSpanMatches (bypassed, 1, clip1Render, "bypassed committed track clip 1 versus its committed render");
    expectSpanMatches (bypassed, 2, committedSpan (source, 2), "bypassed committed track clip 2 versus source render");

    // The track's frozen render covers both clips, so a renderer holding clip 2 alone has to leave
    // clip 1's part out.
    const auto clip2Alone = renderClipAlone (2);
    expectClipSpanSilent (clip2Alone, 1, "committed track clip 2 renderer, clip 1");
    expectSpanMatches (clip2Alone, 2, committedSpan (source, 2),
                       "committed track clip 2 renderer, clip 2 versus source render");

    //==============================================================================
    // A content update of the source rebuilds every frozen level above it.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    // In ARA a null range stands for the whole source and a flag value of 0 for a change of
    // everything, so nothing computed from the old content may be kept.
    document.interfaceStruct->updateAudioSourceContent (document.documentControllerRef, document.audioSourceRef,
                                                        nullptr, 0);
    document.interfaceStruct->endEditing (document.documentControllerRef);
    // Both checks run before the wait, to catch the state in between: the clip has dropped its
    // audio, yet the modification still knows it has a result to rebuild.
    LOUDNESS_ARA_TEST_EXPECT (modifications[0]->hasPersistentState.load(),
                              "audioModification1->hasPersistentResult()", stackingFunction);
    LOUDNESS_ARA_TEST_EXPECT (clip1->holdsNoAudio(), "clip1->getAudioFile().isFileClosed()", stackingFunction);

    expectReady ({ source, modification1, track });
    for (auto* target : { source, modification1, track })
    {
        // A rebuild has to end frozen with nothing pending, which means it used the current
        // settings and did not fall back to a lower stage.
        const bool committed = stageOfARATarget (target) == ARA_TARGET_STAGE_COMMITTED;
        const bool pending = isCommitPending (target);
        const auto message = target->getARATargetName() + " rebuilt after a source content update: committed="
                           + flag (committed) + ", pending=" + flag (pending);
        LOUDNESS_ARA_TEST_EXPECT (committed && ! pending, message.c_str(), stackingFunction);
    }

    const float rebuiltDistribution = modification1->engine.floatValues[FloatParam::distributionLoudness];
    const auto distributionText = "rebuilt clip distribution loudness=" + fixed6 (rebuiltDistribution)
                                + ", committed=" + fixed6 (committedDistribution);
    LOUDNESS_ARA_TEST_EXPECT (std::abs (rebuiltDistribution - committedDistribution) < 0.001f,
                              distributionText.c_str(), stackingFunction);

    // The references are copied again here, because the earlier ones belong to renders made before
    // the update.
    const auto rebuilt = renderTrack();
    expectSpanMatches (rebuilt, 1, committedSpan (modification1, 1),
                       "track rebuilt after a source content update, clip 1 versus the rebuilt clip render");
    expectSpanMatches (rebuilt, 2, committedSpan (source, 2),
                       "track rebuilt after a source content update, clip 2 versus source render");

    //==============================================================================
    // Changes that leave a Freeze pending, and what may load meanwhile.
    source->engine.setHistogramHold (! source->engine.getHistogramHold());
    notifyEngineParametersChanged (source->engine);
    LOUDNESS_ARA_TEST_EXPECT (! isCommitPending (source), "! sourceTarget->isCommitPending()", stackingFunction);

    // A level change, by contrast, does leave the Freeze pending, and the clip keeps its loaded
    // audio meanwhile.
    adjustARATargetLevel (clip1->engine, 1.0f);
    expectReady ({ clip1 });
    LOUDNESS_ARA_TEST_EXPECT (clip1->holdsLoadedAudio() && isCommitPending (clip1),
                              "clip1->getAudioFile().isFileLoaded() && clip1->isCommitPending()", stackingFunction);

    // Copies taken before the level change and the reload, so they survive the source dropping its
    // render.
    const std::array<juce::AudioBuffer<float>, 2> sourceSpans { committedSpan (source, 1), committedSpan (source, 2) };

    adjustARATargetLevel (source->engine, -12.0f);
    LOUDNESS_ARA_TEST_EXPECT (isCommitPending (source), "sourceTarget->isCommitPending()", stackingFunction);

    // Puts the source into the state of being committed but not ready. The levels above read from
    // it, so neither the other clip nor the track may load until it is back.
    sourceTarget->invalidateAnalysis();
    LOUDNESS_ARA_TEST_EXPECT (isRenderingCommittedResult (source) && ! clip2->isReadyToLoad() && ! track->isReadyToLoad(),
                              "sourceTarget->isRenderingCommittedResult() && ! clip2->isReadyToLoad() && ! trackTarget->isReadyToLoad()",
                              stackingFunction);

    bool loadedWhileSourceRenders = false;
    PluginTests::callSync ([&]
    {
        // Both attempts run in one message thread call, so no other message can be handled between
        // them. The track is tried if the clip was refused, and either success sets the flag: the
        // check passes when both are refused.
        loadedWhileSourceRenders = loadARATargetNow (processor, clip2, true);
        if (! loadedWhileSourceRenders)
            loadedWhileSourceRenders = runARATargetTaskNow (processor, track, ARA_TARGET_TASK_COMMIT);
    });
    LOUDNESS_ARA_TEST_EXPECT (! loadedWhileSourceRenders, "! tryLoadsWhileSourceRenders()", stackingFunction);

    source->prepareToPlay (&processor, R, nullptr);
    expectReady ({ source });
    // Getting the source back does not apply the waiting change: it is frozen as before, the 12 dB
    // cut is still pending, and the track may load again.
    LOUDNESS_ARA_TEST_EXPECT (source->hasCommittedARAState() && isCommitPending (source) && track->isReadyToLoad(),
                              "sourceTarget->hasCommittedARAState() && sourceTarget->isCommitPending() && trackTarget->isReadyToLoad()",
                              stackingFunction);
    // Compared with the copies from before the cut. A reload that used the current settings would
    // come out at another level and fail here.
    for (int n = 1; n <= 2; ++n)
        expectRenderMatches (committedSpan (source, n), 0, sourceSpans[(size_t) n - 1], L,
                             "source reloaded under a pending change, clip " + std::to_string (n)
                                 + " span versus its committed render");

    adjustARATargetLevel (track->engine, -12.0f);
    LOUDNESS_ARA_TEST_EXPECT (isCommitPending (track), "trackTarget->isCommitPending()", stackingFunction);

    // A clip frozen anew rebuilds the bypassed track's render though the track's own change waits.
    adjustARATargetLevel (clip1->engine, 6.0f);
    commitARATargetWhenReady (processor, clip1);
    expectReady ({ modification1, track });
    // The rebuild was caused by the clip below and has to use the track's frozen settings, bypass
    // included, so the track's own 12 dB cut must still be waiting afterwards.
    LOUDNESS_ARA_TEST_EXPECT (track->hasCommittedARAState() && isCommitPending (track),
                              "trackTarget->hasCommittedARAState() && trackTarget->isCommitPending()", stackingFunction);

    juce::AudioBuffer<float> trackRender (C, T);
    trackRender.clear();
    // Read from the track's stored render instead of a played pass. It is addressed by timeline
    // position, so T samples from 0 hold both clips one after the other.
    LOUDNESS_ARA_TEST_EXPECT (track->audioFile.copyARARender (trackRender.getArrayOfWritePointers(), C, 0, 0, T),
                              "trackTarget->getAudioFile().readARARender(render, C, 0, 0, T)", stackingFunction);
    expectSpanMatches (trackRender, 1, committedSpan (clip1, 1),
                       "bypassed track rebuilt under a pending change, clip 1 versus the recommitted clip render");
    expectSpanMatches (trackRender, 2, committedSpan (source, 2),
                       "bypassed track rebuilt under a pending change, clip 2 versus source render");

    //==============================================================================
    // A load prepared while an input change waits for a running task step is refused.
    bool staleLoadRefused = false;
    // The whole sequence runs inside one message thread call, so the thread cannot deliver the
    // waiting change before the load is tried.
    PluginTests::callSync ([&]
    {
        bool deferred = false;
        {
            // Counts as a running task step for as long as the scope lasts. The input change made
            // inside it has to wait, and the flag is read before the step ends.
            const LoudnessARATarget::EditorTask step (*clip1);
            clip1->rebuildForChangedInput();
            deferred = hasDeferredInputChange (clip1);
        }
        // Without a waiting change there is nothing to refuse; the result stays false and the
        // check below fails instead of passing for the wrong reason.
        if (! deferred)
            return;

        // Being refused is half of it: the audio the clip already holds has to survive the
        // attempt.
        staleLoadRefused = ! loadARATargetNow (processor, clip1, true) && clip1->holdsLoadedAudio();
    });
    LOUDNESS_ARA_TEST_EXPECT (staleLoadRefused, "tryStaleRegionLoad()", stackingFunction);
    // An empty call returns after the messages queued before it have been handled, so the waiting
    // change must be gone by the next check.
    PluginTests::callSync ([] {});
    LOUDNESS_ARA_TEST_EXPECT (! hasDeferredInputChange (clip1), "! clip1->hasDeferredInputChange()", stackingFunction);

    //==============================================================================
    // A started clip comes back started from the archive, with the level it was stored with.
    LOUDNESS_ARA_TEST_EXPECT (runARATargetTaskNow (processor, clip2, ARA_TARGET_TASK_START), "started", stackingFunction);
    adjustARATargetLevel (clip2->engine, -3.0f);
    const float storedLoudness = clip2->engine.floatValues[FloatParam::targetLoudnessV2];

    // Stores the document data and both modifications, with no audio source in the archive.
    const ara::ARAStoreObjectsFilter storeFilter { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 0, nullptr, 2,
                                                   document.audioModificationRefs.data() };
    const ara::ARAPersistentID modificationIDs[] { "orlek-ara-two-clip-modification-1",
                                                   "orlek-ara-two-clip-modification-2" };
    // Restoring matches objects by persistent ID, so these have to equal the IDs given when the
    // model was created. The null list at the end says that the current IDs are the archived ones.
    const ara::ARARestoreObjectsFilter restoreFilter { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 0, nullptr,
                                                       nullptr, 2, modificationIDs, nullptr };

    LoudnessARATestArchive archive;
    LOUDNESS_ARA_TEST_EXPECT (document.store (archive, &storeFilter), "storeObjectsToArchive(archive, storeFilter)",
                              stackingFunction);

    // Moves both the stage and the level away from what was stored: a level of -20 would now read
    // -14. A restore that did nothing would otherwise pass the checks below.
    stopARATargets (processor, { clip2 });
    clip2->engine.setFloat (FloatParam::targetLoudnessV2, storedLoudness + 6.0f, false);
    LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (clip2) == ARA_TARGET_STAGE_NONE,
                              "clip2 stage == ARA_TARGET_STAGE_NONE", stackingFunction);

    LOUDNESS_ARA_TEST_EXPECT (document.restore (archive, &restoreFilter),
                              "restoreObjectsFromArchive(archive, restoreFilter)", stackingFunction);
    // The stage has to come back on the modification, which is what the archive holds, and from
    // there on the clip playing it.
    LOUDNESS_ARA_TEST_EXPECT (stageOfARATarget (modification2) == ARA_TARGET_STAGE_STARTED
                                  && stageOfARATarget (clip2) == ARA_TARGET_STAGE_STARTED,
                              "audioModification2 and clip2 stage == ARA_TARGET_STAGE_STARTED", stackingFunction);
    LOUDNESS_ARA_TEST_EXPECT (std::abs (clip2->engine.floatValues[FloatParam::targetLoudnessV2] - storedLoudness) < 0.001f,
                              "std::abs(clip2 target loudness - stored) < 0.001", stackingFunction);
    // The stage is back as soon as the restore returns, but the audio is loaded afterwards, so it
    // is checked after the wait.
    expectReady ({ clip2 });
    LOUDNESS_ARA_TEST_EXPECT (clip2->holdsLoadedAudio(), "clip2->getAudioFile().isFileLoaded()", stackingFunction);
}
