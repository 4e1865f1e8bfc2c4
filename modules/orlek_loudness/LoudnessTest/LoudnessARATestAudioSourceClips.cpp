// Two clips cut from one source lie on one track and overlap in time while
// their source (or track) is started, then frozen. Each clip must play the
// same whether its instance plays alone or beside the other's in the same
// render pass, one instance playing both must play their sum, and the frozen
// clips must play as they did live. At the track level each clip plays its own
// share of the track's result, and the shares add up to it.
//
// Also here: the lock-step render of two renderers, the extra clip a case adds
// to a clip document, and the comparisons these cases collect.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"

#include <limits>
#include <sstream>

namespace
{
// What a stream's processing context lays out: its processing channels and the
// generation of the layout it took (0: none yet).
struct StreamLayout
{
    int channels = 0;
    std::int64_t generation = 0;
};

// Reads both values under one context lock, so they belong to the same layout. A missing stream
// gives zeros, the same answer as a stream that has laid out nothing.
StreamLayout layoutOf (LoudnessAudioFilePlaybackState* state)
{
    if (state == nullptr)
        return {};
    Loudness::Context::Lock lock (state->ownContextStore);
    return { lock->inputChannelCount, lock->reconfigureGeneration };
}

// a + b per channel and sample; a render marked clear counts as silence.
juce::AudioBuffer<float> sumOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The sum takes its shape from a; whatever b has beyond that shape is dropped, and where b is
    // shorter a stands alone.
    juce::AudioBuffer<float> sum (a.getNumChannels(), a.getNumSamples());
    sum.clear();
    for (const auto* part : { &a, &b })
    {
        if (part->hasBeenCleared())
            continue;
        const int samples = std::min (sum.getNumSamples(), part->getNumSamples());
        for (int channel = 0; channel < std::min (sum.getNumChannels(), part->getNumChannels()); ++channel)
            sum.addFrom (channel, 0, *part, channel, 0, samples);
    }
    return sum;
}

// The render may have more channels than the reference but not fewer, and both must reach
// numSamples. A negative count, as from a subtraction gone below zero, is refused.
bool fitsComparison (const juce::AudioBuffer<float>& render, const juce::AudioBuffer<float>& reference, int numSamples)
{
    return numSamples >= 0 && render.getNumChannels() >= reference.getNumChannels()
           && render.getNumSamples() >= numSamples && reference.getNumSamples() >= numSamples;
}
} // namespace

//==============================================================================
ara::ARAPlaybackRegionRef LoudnessARATest::createARAClipRegion (ARAClipDocument& clip, double modificationStart,
                                                                double playbackStart, double duration,
                                                                const std::string& name,
                                                                LoudnessARATestDocument::HostToken& token)
{
    // Adds a clip on the document's existing audio modification and region sequence, so it shares
    // source and track with the first clip. Times are in seconds. The result is null if the region
    // could not be made, which the caller has to check.
    auto& document = clip.document;
    // One duration fills both the source span and the timeline span, so the clip plays
    // unstretched. The struct only points at the characters of name, which must therefore outlive
    // the create call.
    const ara::ARAPlaybackRegionProperties properties { sizeof (ara::ARAPlaybackRegionProperties),
                                                        ara::kARAPlaybackTransformationNoChanges,
                                                        modificationStart,
                                                        duration,
                                                        playbackStart,
                                                        duration,
                                                        nullptr,
                                                        document.regionSequenceRef,
                                                        name.c_str(),
                                                        nullptr };

    // ARA accepts changes to the model only between beginEditing and endEditing. The end is
    // reached for a null region as well, so the document is never left in an open edit.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    const auto region = document.interfaceStruct->createPlaybackRegion (
        document.documentControllerRef, document.audioModificationRef,
        LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (token), &properties);
    // Only a region that exists enters the document's list.
    if (region != nullptr)
        document.playbackRegionRefs.push_back (region);
    document.interfaceStruct->endEditing (document.documentControllerRef);
    return region;
}

juce::AudioBuffer<float> LoudnessARATest::renderARARenderersInStep (ARAClipRenderer& first, ARAClipRenderer& second,
                                                                    juce::AudioBuffer<float>& secondTimeline)
{
    // Sizes come from the first renderer's clip document and are used for both, so the two
    // renderers must belong to the same document. The first timeline is returned, the second is
    // left in secondTimeline.
    auto& clip = first.clip;
    const int channels = clip.channelCount;
    const int length = clip.renderLength;

    juce::AudioBuffer<float> scratch (channels, clip.blockSize);
    // The caller may hand in an empty buffer or one from an earlier pass; either way it ends up
    // with the right size and silent.
    if (secondTimeline.getNumChannels() != channels || secondTimeline.getNumSamples() != length)
        secondTimeline.setSize (channels, length);
    if (! secondTimeline.hasBeenCleared())
        secondTimeline.clear();

    auto& firstRenderer = *first.renderer;
    auto& secondRenderer = *second.renderer;

    return renderARATimeline (
        channels, length, clip.blockSize,
        [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        {
            // Both renderers get the same position within one callback, block by block. Two full
            // passes in a row would not show whether one instance disturbs the other's stream.
            firstRenderer.processBlock (block, juce::AudioProcessor::Realtime::yes, position);

            const int count = block.getNumSamples();
            // The block may be shorter than blockSize, and scratch follows it. The last argument
            // lets JUCE reuse the memory it already has.
            scratch.setSize (channels, count, false, false, true);
            secondRenderer.processBlock (scratch, juce::AudioProcessor::Realtime::yes, position);

            const int at = (int) position.getTimeInSamples().orFallback (0);
            // Cuts off what would run past the timeline. With a length of 2500 and blocks of 1024,
            // the block at 2048 may copy 452 samples at most.
            const int copied = std::min (count, length - at);
            if (copied <= 0)
                return;

            if (scratch.hasBeenCleared())
            {
                // A silent block needs work only once something has been written. A second clip
                // silent throughout thus leaves the timeline marked clear, and runARAOverlapTest
                // reads that mark.
                if (! secondTimeline.hasBeenCleared())
                    for (int channel = 0; channel < channels; ++channel)
                        secondTimeline.clear (channel, at, copied);
                // Ends this block's callback only; the pass goes on with the next block.
                return;
            }
            for (int channel = 0; channel < channels; ++channel)
                secondTimeline.copyFrom (channel, at, scratch, channel, 0, copied);
        },
        0);
}

void LoudnessARATest::appendRenderMismatch (std::ostream& failures, const juce::AudioBuffer<float>& render,
                                            const juce::AudioBuffer<float>& reference, int numSamples,
                                            const std::string& label)
{
    // Sizes are checked before anything is measured, and a misfit is reported like a mismatch, so
    // a render that came out too small cannot pass unnoticed.
    if (! fitsComparison (render, reference, numSamples))
    {
        failures << label << " (render " << render.getNumChannels() << "x" << render.getNumSamples()
                 << ", reference " << reference.getNumChannels() << "x" << reference.getNumSamples() << ", samples "
                 << numSamples << "); ";
        return;
    }

    // Adds text only on a mismatch. Nothing fails here: the caller gathers several comparisons in
    // one stream and expects it to be empty, so one message can name all that differ.
    const auto delta = measureRenderDelta (render, 0, reference, numSamples);
    if (! delta.matches())
        failures << label << " (peakDelta=" << delta.peak << ", rmsDelta=" << delta.rms << "); ";
}

void LoudnessARATest::expectTrackSharesSum (const juce::AudioBuffer<float>& whole, const juce::AudioBuffer<float>& shares,
                                            int numSamples, const std::string& stateWord)
{
    // Adding shares in float rounds, so the sum need not equal the whole bit for bit. The bound of
    // 1e-5 lies 100 dB below full scale.
    constexpr float bound = 1e-5f;
    // Buffers that do not fit get an infinite peak, which no bound admits, so the expectation
    // below fails instead of being skipped.
    const bool fits = fitsComparison (whole, shares, numSamples);
    const auto delta = fits ? measureRenderDelta (whole, 0, shares, numSamples)
                            : RenderDelta { std::numeric_limits<float>::infinity(), 0.0 };

    std::ostringstream text;
    text << "the clips' shares of a " << stateWord << " Track's result sum to it: peakDelta=" << delta.peak << "/"
         << bound << ", rmsDelta=" << delta.rms;
    const auto message = text.str();
    // The peak alone decides; the RMS value is there for the reader of the message.
    LOUDNESS_ARA_TEST_EXPECT (delta.peak <= bound, message.c_str(), "expectTrackSharesSum");
}

//==============================================================================
void LoudnessARATest::runARAOverlapTest (bool track)
{
    // Runs the same sequence for a source or a track: place a second clip, start the target,
    // render each clip alone, side by side and from one instance, then freeze and render again.
    // The live renders serve as references after the freeze, so they must all be done before the
    // commit.
    constexpr const char* function = "runARAOverlapTest";

    // The source and the track case share the lock: they never overlap.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip (track ? "Track Overlap" : "Source Overlap", track ? "track-overlap" : "source-overlap");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    const std::string kind = track ? "Track" : "Source";
    // The two targets have different pointer types, so each branch is cast to the common base to
    // give the conditional one type.
    LoudnessARATarget* target = track ? static_cast<LoudnessARATarget*> (clip.regionSequenceTarget)
                                      : static_cast<LoudnessARATarget*> (clip.audioSourceTarget);

    // The second clip plays the source's second half from timeline sample 0.
    const int clipLength = clip.sampleCount;
    // The integer division rounds down to whole blocks of 1024. A length of 96000 gives 46 * 1024
    // = 47104 for half and 48896 for the second clip, which is thus never shorter than half.
    const int half = clipLength / 2048 * 1024;
    const int secondLength = clipLength - half;
    LoudnessARATestDocument::HostToken secondToken;
    // The second clip reads from sample half of the source but plays from timeline 0, so it
    // overlaps the first clip over its whole length with different audio.
    const auto secondRef = createARAClipRegion (clip, half / clip.sampleRate, 0.0, secondLength / clip.sampleRate,
                                                "Source Overlap Second Region", secondToken);
    LOUDNESS_ARA_TEST_EXPECT (secondRef != nullptr, "secondRegionRef != nullptr", function);
    auto* secondRegion = dynamic_cast<LoudnessARAPlaybackRegion*> (
        ara::ARADocumentController::fromRef (clip.document.documentControllerRef)->getPlaybackRegion (secondRef));

    // Streams are looked up by processor instance, so each role gets an instance of its own and
    // cannot pick up another's playback state.
    const auto makeInstance = [&clip]
    {
        auto instance = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
        instance->setRateAndBufferSizeDetails (clip.sampleRate, 1024);
        return instance;
    };
    const auto secondInstance = makeInstance();
    const auto thirdInstance = makeInstance();
    const auto idleInstance = makeInstance();

    // A stream prepared for an instance no renderer plays; released before the instance goes.
    const int idleKey = 0;
    target->prepareToPlay (idleInstance.get(), clip.sampleRate, &idleKey);
    // Locals are destroyed in reverse order. Declared after idleInstance, this guard releases the
    // stream while the instance still exists, even when the case leaves early through an
    // exception.
    struct IdleRelease
    {
        LoudnessARATarget* target;
        LoudnessAudioProcessor* instance;
        ~IdleRelease() { target->releaseProcessor (instance); }
    } idleRelease { target, idleInstance.get() };

    const auto firstRef = clip.document.playbackRegionRef;
    // These renderers exist before the target starts, so that the load can lay out their streams.
    // The late renderer near the end covers the opposite order.
    ARAClipRenderer firstRenderer (clip, nullptr, {});
    ARAClipRenderer secondRenderer (clip, secondInstance.get(), { secondRef });
    ARAClipRenderer bothRenderer (clip, thirdInstance.get(), { firstRef, secondRef });

    startARATargetWhenReady (clip.processor, target);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);

    // A track's stream is found by instance alone, a source's by instance and clip. The lookup is
    // repeated at each call, so the check after rendering sees the state then in use, not an old
    // pointer.
    const auto secondStream = [&]
    {
        return track ? target->getPlaybackState (secondInstance.get(), nullptr)
                     : target->getPlacementPlaybackState (secondInstance.get(), secondRegion);
    };
    // Read once the target is ready and before the first render, as the value that the renders
    // must leave unchanged.
    const auto startedGeneration = layoutOf (secondStream()).generation;

    const auto idleText = "a stream no renderer plays holds no processing channels for a started " + kind;
    LOUDNESS_ARA_TEST_EXPECT (layoutOf (target->getPlaybackState (idleInstance.get(), nullptr)).channels == 0,
                              idleText.c_str(), function);

    // Plays the whole timeline from its start with one renderer, so results of separate calls line
    // up sample for sample.
    const auto renderAlone = [] (ARAClipRenderer& clipRenderer)
    {
        auto& renderer = *clipRenderer.renderer;
        return renderARATimeline (
            clipRenderer.clip.channelCount, clipRenderer.clip.renderLength, clipRenderer.clip.blockSize,
            [&renderer] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
            { renderer.processBlock (block, juce::AudioProcessor::Realtime::yes, position); },
            0);
    };

    const auto firstAlone = renderAlone (firstRenderer);
    const auto secondAlone = renderAlone (secondRenderer);

    // Two silent renders would match each other and make every later comparison pass, so both
    // clips must first rise above 0.001, which is -60 dB.
    const bool eachSounds = ! firstAlone.hasBeenCleared() && firstAlone.getNumChannels() > 0
                            && peakOf (firstAlone, clipLength) > 0.001f && ! secondAlone.hasBeenCleared()
                            && peakOf (secondAlone, secondLength) > 0.001f;
    const auto aloneText = "each clip of the started " + kind + " plays alone";
    LOUDNESS_ARA_TEST_EXPECT (eachSounds, aloneText.c_str(), function);

    const auto keptText = "a stream of a started " + kind + " plays with the processing context its load laid out";
    // A generation of 0 would mean that the load laid out nothing. An unchanged number shows that
    // rendering did not lay the context out again.
    LOUDNESS_ARA_TEST_EXPECT (startedGeneration != 0 && layoutOf (secondStream()).generation == startedGeneration,
                              keptText.c_str(), function);

    // The expected result for one instance that plays both clips: their separate renders added up.
    const auto aloneSum = sumOf (firstAlone, secondAlone);
    juce::AudioBuffer<float> secondBeside;
    const auto firstBeside = renderARARenderersInStep (firstRenderer, secondRenderer, secondBeside);
    const auto bothLive = renderAlone (bothRenderer);

    std::ostringstream failures;
    // The first two comparisons look for interference between instances, the third for a clip lost
    // or counted twice when one instance plays both.
    appendRenderMismatch (failures, firstBeside, firstAlone, clipLength,
                          "first clip played by its instance beside the second's");
    appendRenderMismatch (failures, secondBeside, secondAlone, secondLength,
                          "second clip played by its instance beside the first's");
    appendRenderMismatch (failures, bothLive, aloneSum, clipLength, "both clips played by one instance");
    const auto liveText = "clips of one started " + kind + " play together as each plays alone, except: " + failures.str();
    LOUDNESS_ARA_TEST_EXPECT (failures.str().empty(), liveText.c_str(), function);

    if (track)
    {
        // If each clip played the track's whole result, secondAlone would equal bothLive and the
        // delta would be 0. Buffers that do not fit also yield 0, so they fail the check for more
        // than 0.01.
        const float shareDelta = fitsComparison (secondAlone, bothLive, secondLength)
                                     ? measureRenderDelta (secondAlone, 0, bothLive, secondLength).peak
                                     : 0.0f;
        const auto shareText = "a clip overlapping another on a started Track plays its own share of the Track's "
                               "result: delta from the whole="
                               + std::to_string (shareDelta);
        LOUDNESS_ARA_TEST_EXPECT (shareDelta > 0.01f, shareText.c_str(), function);
        expectTrackSharesSum (bothLive, aloneSum, clipLength, "started");
    }

    // From here on the target is frozen, and the renderers used live now play the committed
    // result.
    commitARATargetWhenReady (clip.processor, target);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ target }), "waitUntilARATargetsReady({ target })", function);

    juce::AudioBuffer<float> secondFrozen;
    const auto firstFrozen = renderARARenderersInStep (firstRenderer, secondRenderer, secondFrozen);
    const auto bothFrozen = renderAlone (bothRenderer);
    const auto frozenSum = sumOf (firstFrozen, secondFrozen);

    // The source case never compares the frozen second clip with its live
    // pass; it must still play, or a freeze that drops it would go unseen.
    const float secondFrozenPeak = secondFrozen.hasBeenCleared() ? 0.0f : peakOf (secondFrozen, secondLength);
    const auto secondFrozenText = "the second clip of the frozen " + kind + " plays: peak=" + std::to_string (secondFrozenPeak);
    LOUDNESS_ARA_TEST_EXPECT (secondFrozenPeak > 0.001f, secondFrozenText.c_str(), function);

    // The frozen sum is built from frozen renders, so this tests mixing alone. The next comparison
    // ties the frozen first clip to its live sound.
    appendRenderMismatch (failures, bothFrozen, frozenSum, clipLength, "both clips played by one instance");
    appendRenderMismatch (failures, firstFrozen, firstAlone, clipLength, "first clip against its live pass");

    if (track)
    {
        appendRenderMismatch (failures, secondFrozen, secondAlone, secondLength, "second clip against its live pass");
        expectTrackSharesSum (bothFrozen, frozenSum, clipLength, "frozen");

        {
            // This instance is created after the freeze, so what it plays must come from the
            // frozen result. It is declared before its renderer and so outlives it.
            const auto lateInstance = makeInstance();
            ARAClipRenderer lateRenderer (clip, lateInstance.get(), { secondRef });
            const auto late = renderAlone (lateRenderer);
            appendRenderMismatch (failures, late, secondFrozen, secondLength,
                                  "second clip played by an instance that never played it live");
            // Generation 0 shows that playing a frozen track needed no processing context,
            // although this stream has just rendered the whole timeline.
            LOUDNESS_ARA_TEST_EXPECT (layoutOf (target->getPlaybackState (lateInstance.get(), nullptr)).generation == 0,
                                      "a stream of a frozen Track lays out no processing context", function);
        }

        // The counterpart to the check above: the second instance took part while the track was
        // live, so its stream has a layout. It shows that the lookup can report something other
        // than 0.
        LOUDNESS_ARA_TEST_EXPECT (layoutOf (target->getPlaybackState (secondInstance.get(), nullptr)).generation != 0,
                                  "a stream of a started Track lays out its processing context", function);
    }

    const auto frozenText = "clips of one frozen " + kind + " play together as each plays alone, and as they played "
                            "live, except: " + failures.str();
    LOUDNESS_ARA_TEST_EXPECT (failures.str().empty(), frozenText.c_str(), function);
}
