// The clip document: the drum-loop fixture as an ARA audio source with one
// modification and one playback region on one track, opened through the fake
// host; the playback renderer over its regions; and the timeline that plays
// any block callback from a host position and collects what it wrote.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"

#include <stdexcept>

namespace
{
// Turns the controller ref that the fake host holds into the plug-in's C++ controller, through
// which the functions below look up plug-in objects by their refs.
ara::ARADocumentController* controllerOf (const LoudnessARATestDocument& document)
{
    return ara::ARADocumentController::fromRef (document.documentControllerRef);
}
} // namespace

//==============================================================================
LoudnessARATest::ARAClipDocument::ARAClipDocument (const std::string& name, const std::string& id)
    : title ("ARA " + name),
      sourceID ("orlek-ara-" + id + "-source"),
      modificationID ("orlek-ara-" + id + "-modification"),
      document ((title + " Document").c_str())
{
}

// Releases what openARAClipDocument prepared while the processor is still alive, since the
// destructor body runs before any member goes. Null checks cover a clip whose opening never
// reached the target assignments and a region removed by deleteClip.
LoudnessARATest::ARAClipDocument::~ARAClipDocument()
{
    // The modification is not an entry of targets, so the loop below does not reach it and it is
    // released on its own.
    if (audioModificationTarget != nullptr)
        static_cast<LoudnessARATarget*> (audioModificationTarget)->releaseResources (&processor, nullptr);
    for (auto* target : targets)
        if (target != nullptr)
            target->releaseResources (&processor, nullptr);

    // The members go in reverse order: the fake document (and with it every
    // plug-in object), then the processor, then the host source it read.
}

// Stores only what storeFilter names: the document data, one audio source and one modification.
// The filter is filled at the end of openARAClipDocument, so a clip must have been opened
// successfully before it is saved.
bool LoudnessARATest::ARAClipDocument::save (LoudnessARATestArchive& archive)
{
    return document.store (archive, &storeFilter);
}

// Restores into the document that is already open, matching objects by the persistent IDs in
// restoreFilter. The IDs were set when the source and modification were created, so archive and
// document agree on them.
bool LoudnessARATest::ARAClipDocument::reopen (LoudnessARATestArchive& archive)
{
    return document.restore (archive, &restoreFilter);
}

// Destroys the clip's own playback region and leaves the source, modification and sequence in
// place. A second call returns at the null check, because the ref is cleared below.
void LoudnessARATest::ARAClipDocument::deleteClip()
{
    if (! document.isValid() || document.playbackRegionRef == nullptr)
        return;

    // ARA allows changes to the document graph only between beginEditing and endEditing, so the
    // destruction is wrapped in its own edit cycle.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.interfaceStruct->destroyPlaybackRegion (document.documentControllerRef, document.playbackRegionRef);
    document.interfaceStruct->endEditing (document.documentControllerRef);

    // The region's ref and both raw pointers to it are cleared together, or the destructor would
    // call releaseResources on a destroyed object. Index 1 is the region's place in targets.
    document.playbackRegionRef = nullptr;
    playbackRegionTarget = nullptr;
    targets[1] = nullptr;
}

//==============================================================================
int LoudnessARATest::roundUpToBlocks (int n, int blockSize) noexcept
{
    // Subtracting one first keeps exact multiples unchanged: with blocks of 1024, n = 1024 gives 0
    // * 1024 + 1024 = 1024, and n = 1025 gives 1 * 1024 + 1024 = 2048. Zero and negative lengths
    // give 0.
    return n > 0 ? (n - 1) / blockSize * blockSize + blockSize : 0;
}

// Builds the whole clip in a fixed order: open the host's file, copy its format into the clip,
// create the ARA objects in one edit cycle, look up their plug-in counterparts, prepare those,
// grant sample access, wait for the source and finally fill the archive filters. Later steps read
// fields that earlier ones set, so the order matters.
bool LoudnessARATest::openARAClipDocument (ARAClipDocument& clip, TimingMode timingMode, int blockSize,
                                           bool monoSource, bool monoTrack)
{
    constexpr const char* function = "openARAClipDocument";

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (monoSource ? monoFixturePath
                                                                                        : stereoFixturePath);
    // The file is opened first because the sample count, rate and channel count used below are
    // read from the host source.
    LOUDNESS_ARA_TEST_EXPECT (clip.audioSourceHost.open (m_formatManager, file), "opened", function);

    const auto layout = monoTrack ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // The track layout is chosen apart from the source's: monoTrack sets the bus and
    // clip.channelCount, while monoSource only picks the fixture. A mono source can therefore sit
    // on a stereo track.
    setARAMainBusLayout (clip.processor, layout);
    clip.blockSize = blockSize;
    clip.channelCount = layout.size();
    clip.sampleCount = (int) clip.audioSourceHost.sampleCount;
    // Renders run over whole blocks, so this length can exceed sampleCount by up to blockSize - 1
    // samples.
    clip.renderLength = roundUpToBlocks (clip.sampleCount, blockSize);
    clip.sampleRate = clip.audioSourceHost.sampleRate;

    LOUDNESS_ARA_TEST_EXPECT (clip.audioSourceHost.channelCount == (monoSource ? 1 : 2),
                              "clip.audioSourceHost.channelCount == (monoSource ? 1 : 2)", function);
    // The fixture must be longer than twelve blocks; at a block size of 1024 that means at least
    // 12289 samples.
    LOUDNESS_ARA_TEST_EXPECT (clip.sampleCount > blockSize * 12, "clip.sampleCount > blockSize * 12", function);

    auto& document = clip.document;
    const auto* documentControllerInterface = document.interfaceStruct;
    const auto documentControllerRef = document.documentControllerRef;
    LOUDNESS_ARA_TEST_EXPECT (documentControllerInterface != nullptr && documentControllerRef != nullptr,
                              "documentControllerInterface != nullptr && documentControllerRef != nullptr", function);

    // The property structs below hold bare pointers into these strings, so the strings are named
    // locals that outlive every create call.
    const auto contextName = clip.title + " Context";
    const auto sequenceName = clip.title + " Sequence";
    const auto sourceName = clip.title + " Source";
    const auto modificationName = clip.title + " Modification";
    const auto regionName = clip.title + " Playback Region";
    const double seconds = clip.sampleCount / clip.sampleRate;

    // All objects are created in one edit cycle. Each step runs only if the one before it returned
    // a ref, so a failure skips the rest but still reaches endEditing, and the single check on
    // playbackRegionRef afterwards covers the whole chain.
    documentControllerInterface->beginEditing (documentControllerRef);
    {
        const ara::ARAMusicalContextProperties context { sizeof (ara::ARAMusicalContextProperties),
                                                         contextName.c_str(), 0, nullptr };
        document.musicalContextRef = documentControllerInterface->createMusicalContext (
            documentControllerRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (document.musicalContextToken), &context);
    }
    if (document.musicalContextRef != nullptr)
    {
        const ara::ARARegionSequenceProperties sequence { sizeof (ara::ARARegionSequenceProperties),
                                                          sequenceName.c_str(), 0, document.musicalContextRef,
                                                          nullptr };
        document.regionSequenceRef = documentControllerInterface->createRegionSequence (
            documentControllerRef,
            LoudnessARATestDocument::hostRefOf<ara::ARARegionSequenceHostRef> (document.regionSequenceToken), &sequence);
    }
    // The source itself does not refer to the sequence; the condition keeps the chain unbroken, so
    // that a missing sequence also ends in a missing region.
    if (document.regionSequenceRef != nullptr)
    {
        // The count, rate and channels come from the opened file, not from the track, since they
        // describe the samples the host will deliver.
        const ara::ARAAudioSourceProperties source { sizeof (ara::ARAAudioSourceProperties),
                                                     sourceName.c_str(),
                                                     clip.sourceID.c_str(),
                                                     clip.audioSourceHost.sampleCount,
                                                     clip.audioSourceHost.sampleRate,
                                                     clip.audioSourceHost.channelCount,
                                                     ara::kARAFalse };
        document.audioSourceRef = documentControllerInterface->createAudioSource (
            documentControllerRef, clip.audioSourceHost.getHostRef(), &source);
    }
    if (document.audioSourceRef != nullptr)
    {
        const ara::ARAAudioModificationProperties modification { sizeof (ara::ARAAudioModificationProperties),
                                                                 modificationName.c_str(),
                                                                 clip.modificationID.c_str() };
        document.audioModificationRef = documentControllerInterface->createAudioModification (
            documentControllerRef, document.audioSourceRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (clip.audioModificationToken),
            &modification);
    }
    if (document.audioModificationRef != nullptr)
    {
        // The region covers the full source from time zero, with equal durations in modification
        // and playback time, so nothing is stretched or shifted. A source of 96000 samples at
        // 48000 gives 2.0 seconds for both.
        const ara::ARAPlaybackRegionProperties region { sizeof (ara::ARAPlaybackRegionProperties),
                                                        ara::kARAPlaybackTransformationNoChanges,
                                                        0.0,
                                                        seconds,
                                                        0.0,
                                                        seconds,
                                                        nullptr,
                                                        document.regionSequenceRef,
                                                        regionName.c_str(),
                                                        nullptr };
        document.playbackRegionRef = documentControllerInterface->createPlaybackRegion (
            documentControllerRef, document.audioModificationRef,
            LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (clip.playbackRegionToken), &region);
    }
    documentControllerInterface->endEditing (documentControllerRef);

    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRef != nullptr, "document.playbackRegionRef != nullptr", function);

    auto* controller = controllerOf (document);
    auto* audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    auto* audioModificationTarget = dynamic_cast<LoudnessARAAudioModification*> (
        controller->getAudioModification (document.audioModificationRef));
    auto* playbackRegionTarget = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRef));
    // The sequence is reached through the region, so a null region yields a null sequence and the
    // check below catches both.
    auto* regionSequenceTarget = playbackRegionTarget != nullptr
                                     ? dynamic_cast<LoudnessARARegionSequence*> (playbackRegionTarget->getRegionSequence())
                                     : nullptr;
    LOUDNESS_ARA_TEST_EXPECT (audioSourceTarget != nullptr && audioModificationTarget != nullptr
                                  && regionSequenceTarget != nullptr,
                              "audioSourceTarget != nullptr && audioModificationTarget != nullptr && regionSequenceTarget != nullptr",
                              function);

    clip.audioSourceTarget = audioSourceTarget;
    clip.audioModificationTarget = audioModificationTarget;
    clip.playbackRegionTarget = playbackRegionTarget;
    clip.regionSequenceTarget = regionSequenceTarget;
    // The order source, region, sequence is relied on elsewhere: deleteClip clears index 1 and
    // renderARAClipSettled waits on indices 0 to 2.
    clip.targets = { audioSourceTarget, playbackRegionTarget, regionSequenceTarget };

    // The processor gets the clip's rate and block size before any target is prepared with it.
    clip.processor.setRateAndBufferSizeDetails (clip.sampleRate, blockSize);

    for (auto* target : clip.targets)
        prepareARACommitTestTarget (clip.processor, target, layout, timingMode, (float) blockSize);
    // The modification is prepared directly, as it is not in targets, and its release in the
    // destructor is separate for the same reason.
    static_cast<LoudnessARATarget*> (audioModificationTarget)->prepareToPlay (&clip.processor, clip.sampleRate, nullptr);

    // The source was created without sample access, so the host grants it here, once the targets
    // are prepared. The wait below depends on this, because the source's samples cannot be read
    // before access is enabled.
    documentControllerInterface->enableAudioSourceSamplesAccess (documentControllerRef, document.audioSourceRef,
                                                                 ara::kARATrue);
    document.samplesAccessEnabled = true;

    // Only the source is awaited here. A caller that needs the region and sequence to be ready as
    // well has to wait for them, as renderARAClipSettled does.
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    // The filter stores addresses, not refs, so the refs are copied into clip members that live as
    // long as the filter. The clip must stay at the same address from here on.
    clip.storedAudioSourceRef = document.audioSourceRef;
    clip.storedAudioModificationRef = document.audioModificationRef;
    clip.storeFilter = { sizeof (ara::ARAStoreObjectsFilter), ara::kARATrue, 1, &clip.storedAudioSourceRef, 1,
                         &clip.storedAudioModificationRef };

    // These pointers lead into the clip's own ID strings, which must not be changed while
    // restoreFilter is in use. The null arrays in the filter stand for current IDs, meaning that
    // objects keep the IDs they were archived under.
    clip.archivedSourceID = clip.sourceID.c_str();
    clip.archivedModificationID = clip.modificationID.c_str();
    clip.restoreFilter = { sizeof (ara::ARARestoreObjectsFilter), ara::kARATrue, 1, &clip.archivedSourceID, nullptr,
                           1, &clip.archivedModificationID, nullptr };
    return true;
}

// Adds a region for the second half of the clip on the same sequence, on whichever modification
// the caller passes. Its ref goes into playbackRegionRefs, so deleteClip, which handles only
// playbackRegionRef, leaves it alone. The result is null if the plug-in object is not a
// LoudnessARAPlaybackRegion.
LoudnessARAPlaybackRegion* LoudnessARATest::joinARAClip (ARAClipDocument& clip,
                                                         ara::ARAAudioModificationRef modification,
                                                         LoudnessARATestDocument::HostToken& token)
{
    auto& document = clip.document;
    // The integer division puts the start on a whole sample: 96001 samples at 48000 give 48000 /
    // 48000 = 1.0 second. The same value serves as start and duration in both time frames, so an
    // odd count leaves its last sample outside the region.
    const double half = (clip.sampleCount / 2) / clip.sampleRate;
    const auto name = clip.title + " Joined Playback Region";
    const ara::ARAPlaybackRegionProperties region { sizeof (ara::ARAPlaybackRegionProperties),
                                                    ara::kARAPlaybackTransformationNoChanges,
                                                    half,
                                                    half,
                                                    half,
                                                    half,
                                                    nullptr,
                                                    document.regionSequenceRef,
                                                    name.c_str(),
                                                    nullptr };

    document.interfaceStruct->beginEditing (document.documentControllerRef);
    document.playbackRegionRefs.push_back (document.interfaceStruct->createPlaybackRegion (
        document.documentControllerRef, modification,
        LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (token), &region));
    document.interfaceStruct->endEditing (document.documentControllerRef);

    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRefs.back() != nullptr,
                              "document.playbackRegionRefs.back() != nullptr", "joinARAClip");

    auto* joined = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controllerOf (document)->getPlaybackRegion (document.playbackRegionRefs.back()));
    // The new region needs its own preparation, since the loop in openARAClipDocument has already
    // run. It is not added to clip.targets, so renderARAClipSettled does not wait for it.
    if (joined != nullptr)
        joined->prepareToPlay (&clip.processor, clip.sampleRate, nullptr);
    return joined;
}

//==============================================================================
LoudnessARATest::ARAClipRenderer::ARAClipRenderer (ARAClipDocument& clipDocument, LoudnessAudioProcessor* processor,
                                                   std::vector<ara::ARAPlaybackRegionRef> regions)
    : clip (clipDocument),
      playbackRegions (regions.empty() ? std::vector<ara::ARAPlaybackRegionRef> { clipDocument.document.playbackRegionRef }
                                       : std::move (regions))
{
    auto* controller = controllerOf (clip.document);
    renderer = std::make_unique<LoudnessARAPlaybackRenderer> (controller);
    // A case can render through another instance; with a null processor the clip's own is used.
    renderer->processor = processor != nullptr ? processor : &clip.processor;

    // The regions are added before prepareToPlay, so the renderer already knows them when it is
    // prepared. An empty list was replaced above by the clip's own region.
    for (auto ref : playbackRegions)
        renderer->addPlaybackRegion (controller->getPlaybackRegion (ref));

    renderer->prepareToPlay (clip.sampleRate, clip.blockSize, clip.channelCount,
                             juce::AudioProcessor::singlePrecision, false);
}

// Undoes the constructor in reverse: resources are released, then the regions leave, then the
// renderer is destroyed. The clip must still exist at this point, because its document owns the
// regions.
LoudnessARATest::ARAClipRenderer::~ARAClipRenderer()
{
    renderer->releaseResources();

    // The regions leave in the order they came; a region the case destroyed
    // left the renderer with it.
    for (auto* region : std::vector<ara::ARAPlaybackRegion*> (renderer->getPlaybackRegions()))
        renderer->removePlaybackRegion (region);

    renderer.reset();
}

//==============================================================================
juce::AudioBuffer<float> LoudnessARATest::renderARATimeline (int numChannels, int numSamples, int blockSize,
                                                             const RenderBlock& renderBlock, std::int64_t startSample)
{
    // JUCE leaves new buffers uninitialised. The loop below writes or clears each part of the
    // result exactly once, so no stray values remain.
    juce::AudioBuffer<float> result (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    // The host reports only that it plays, and where.
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);

    // The callback gets a full block on every pass, even when less is needed. For 2500 samples in
    // blocks of 1024 the starts are 0, 1024 and 2048, and the last pass keeps only 452 samples.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The block is reused, so it is silenced before each call; otherwise a callback that
        // writes nothing would appear to repeat the previous block. The clear is skipped if the
        // buffer is still marked as cleared.
        if (! block.hasBeenCleared())
            block.clear();

        // The position counts from startSample, while the result is indexed from zero, so a render
        // may begin anywhere on the host's timeline.
        position.setTimeInSamples (startSample + start);
        renderBlock (block, position);

        const int count = std::min (blockSize, numSamples - start);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            // A block still marked as cleared holds silence, so the matching stretch of the result
            // is cleared instead of copied.
            if (block.hasBeenCleared())
                result.clear (channel, start, count);
            else
                result.copyFrom (channel, start, block, channel, 0, count);
        }
    }

    return result;
}

// Renders the clip from sample 0 with Realtime::no and does not wait for any target first, unlike
// renderARAClipSettled.
juce::AudioBuffer<float> LoudnessARATest::renderARAClipOffline (ARAClipRenderer& clipRenderer)
{
    auto& clip = clipRenderer.clip;
    auto& renderer = *clipRenderer.renderer;
    return renderARATimeline (
        clip.channelCount, clip.renderLength, clip.blockSize,
        [&renderer] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { renderer.processBlock (block, juce::AudioProcessor::Realtime::no, position); },
        0);
}

// Calls one target's processBlock directly, without the playback renderer. The source and region
// are recognised by pointer; anything else, null included, plays the region sequence.
juce::AudioBuffer<float> LoudnessARATest::renderARAClipTarget (ARAClipDocument& clip, LoudnessARATarget* target)
{
    RenderBlock renderBlock;

    // The null check matters after deleteClip: playbackRegionTarget is then null, and without the
    // check in the second branch a null target would match it and be dereferenced. The source
    // branch dereferences the region too, so it needs the clip's region to exist.
    if (target != nullptr && target == static_cast<LoudnessARATarget*> (clip.audioSourceTarget))
        renderBlock = [&clip] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { clip.audioSourceTarget->processBlock (&clip.processor, block, position, *clip.playbackRegionTarget); };
    else if (target != nullptr && target == static_cast<LoudnessARATarget*> (clip.playbackRegionTarget))
        renderBlock = [&clip] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { clip.playbackRegionTarget->processBlock (&clip.processor, block, position); };
    else
        renderBlock = [&clip] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { clip.regionSequenceTarget->processBlock (&clip.processor, block, position, {}); };

    // The callbacks capture the clip by reference, which is fine because they are used only during
    // this call.
    return renderARATimeline (clip.channelCount, clip.renderLength, clip.blockSize, renderBlock, 0);
}

// Waits for the targets before the first block, then renders from sample 0 with Realtime::yes, so
// the output reflects finished results and not whatever was ready when a block was asked for.
juce::AudioBuffer<float> LoudnessARATest::renderARAClipSettled (ARAClipRenderer& clipRenderer)
{
    constexpr const char* function = "renderARAClipSettled";
    auto& clip = clipRenderer.clip;

    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.targets[0], clip.targets[1], clip.targets[2] }),
                              "waitUntilARATargetsReady({ targets[0], targets[1], targets[2] })", function);
    // The modification is awaited only if it holds a persistent result; otherwise the wait is left
    // out.
    if (clip.audioModificationTarget->hasPersistentResult())
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioModificationTarget }),
                                  "waitUntilARATargetsReady({ clip.audioModificationTarget })", function);

    auto& renderer = *clipRenderer.renderer;
    return renderARATimeline (
        clip.channelCount, clip.renderLength, clip.blockSize,
        [&renderer] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { renderer.processBlock (block, juce::AudioProcessor::Realtime::yes, position); },
        0);
}
