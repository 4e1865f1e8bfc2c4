// The readers through which targets load the host's audio, driven through the
// fake host: the host-sample reader and its access toggling, the committed
// reader that lays frozen renders over the host's samples, and the track
// reader with its shared host readers, rate conversion, exact copies and parts.
#include "ARATestSupport.h"
#include "LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/ARARegionSequenceReader.h"
#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <gtest/gtest.h>

#include <memory>

namespace ara_source_readers_test
{
namespace
{
// Each test puts generated audio into a document the way a host would, wraps the resulting source
// or clips in a reader, and compares what comes out with the samples that went in. addSource must
// come first, because addClip, setAccess and freeze work on the Source it returns. Expected values
// follow from a sample's position, so a wrong offset, channel or level shows as a wrong number.
// The host source's counters also show how many host readers were made and whether the host was
// asked without permission.
class ARAReadersTest : public ::testing::Test, public LoudnessARATest
{
protected:
    // One source from three sides: the reference the host passes in its calls, the plug-in's
    // object behind that reference, and the serving side with its counters. The pointers own
    // nothing; the fixture and the document keep the objects alive.
    struct Source
    {
        ara::ARAAudioSourceRef ref = nullptr;
        LoudnessARAAudioSource* target = nullptr;
        LoudnessARATestAudioSource* host = nullptr;
    };

    ara::ARADocumentController* controller() const
    {
        return ara::ARADocumentController::fromRef (host.documentControllerRef);
    }

    // A host source serving buffer at rate, in the document, with sample access granted.
    Source addSource (const juce::AudioBuffer<float>& buffer, double rate)
    {
        // Source::host points at this object, so it lives behind a unique_ptr: when a later source
        // makes the vector grow, only the pointer moves.
        hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
        auto& served = *hostSources.back();
        EXPECT_TRUE (served.open (m_formatManager, writeTemporaryWav (buffer, rate)));

        // The size is taken after the push, so the first source is "source1" and each further one
        // in a test gets another persistent ID.
        const auto id = "source" + std::to_string (hostSources.size());
        // ARA structures begin with their own size, which tells the callee which fields are there.
        // Length, rate and channel count come from the opened file, so the document and the served
        // audio agree.
        const ara::ARAAudioSourceProperties properties { sizeof (properties), id.c_str(), id.c_str(),
                                                         served.sampleCount, served.sampleRate,
                                                         served.channelCount, ara::kARAFalse };
        const auto* face = host.interfaceStruct;
        // ARA allows objects to be created only between beginEditing and endEditing.
        face->beginEditing (host.documentControllerRef);
        const auto ref = face->createAudioSource (host.documentControllerRef, served.getHostRef(), &properties);
        face->endEditing (host.documentControllerRef);
        host.audioSourceRefs.push_back (ref);
        // A new ARA source starts without sample access, so a reader could get nothing from it
        // until this call.
        face->enableAudioSourceSamplesAccess (host.documentControllerRef, ref, ara::kARATrue);

        return { ref, dynamic_cast<LoudnessARAAudioSource*> (controller()->getAudioSource (ref)), &served };
    }

    void setAccess (const Source& source, bool enabled)
    {
        host.interfaceStruct->enableAudioSourceSamplesAccess (host.documentControllerRef, source.ref,
                                                              enabled ? ara::kARATrue : ara::kARAFalse);
    }

    // A clip on its own modification of source: times in seconds.
    LoudnessARAPlaybackRegion* addClip (const Source& source, double playStart, double playDuration,
                                        double sourceStart, double sourceDuration,
                                        ara::ARAPlaybackTransformationFlags flags = ara::kARAPlaybackTransformationNoChanges)
    {
        const auto* face = host.interfaceStruct;
        const auto document = host.documentControllerRef;
        // Both tokens are taken before either is used. The second push_back may move the vector's
        // storage, but modificationToken stays valid because it refers to the heap object and not
        // to the vector's slot.
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        auto& modificationToken = *tokens.back();
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        auto& regionToken = *tokens.back();

        // One edit covers both objects, and the modification comes first because the region is
        // created from its reference.
        face->beginEditing (document);
        const ara::ARAAudioModificationProperties modification { sizeof (modification), "m", "m" };
        const auto modificationRef = face->createAudioModification (
            document, source.ref, LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (modificationToken),
            &modification);
        // The structure wants the source times before the play times, the reverse of this method's
        // parameters. The second null is the region sequence: the clip is on no track, and tests
        // hand their clips to the track reader as a list.
        const ara::ARAPlaybackRegionProperties region { sizeof (region), flags, sourceStart, sourceDuration, playStart,
                                                        playDuration, nullptr, nullptr, "clip", nullptr };
        const auto regionRef = face->createPlaybackRegion (
            document, modificationRef, LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (regionToken),
            &region);
        face->endEditing (document);

        host.audioModificationRefs.push_back (modificationRef);
        host.playbackRegionRefs.push_back (regionRef);
        return dynamic_cast<LoudnessARAPlaybackRegion*> (controller()->getPlaybackRegion (regionRef));
    }

    // Freezes a source target: its file holds the source's length at its rate,
    // with every render sample at value.
    void freeze (const Source& source, float value)
    {
        auto& target = *source.target;
        // This load gives the file its length, rate and channel count. The samples of this buffer
        // are left unset, since the render set below supplies the ones that are read.
        BufferReader reader (juce::AudioBuffer<float> (source.host->channelCount, (int) source.host->sampleCount),
                             source.host->sampleRate);
        LoudnessAudioFilePlaybackState player (processor);
        juce::String error;
        // ASSERT_TRUE can stand only in a function returning void, and on failure it leaves this
        // helper, not the calling test.
        ASSERT_TRUE (target.audioFile.performLoad (player, reader, {}, error));

        juce::AudioBuffer<float> render (source.host->channelCount, (int) source.host->sampleCount);
        for (int c = 0; c < render.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (render.getWritePointer (c), value, render.getNumSamples());
        // The stage changes last, so the target does not count as committed before its render is
        // in place.
        target.audioFile.setARARender (std::move (render));
        target.restoreARATargetStage (ARA_TARGET_STAGE_COMMITTED, {});
    }

    // Calls readSamples directly and not JUCE's read(), which deals with a negative start and
    // spare channels itself, so the result is the reader's own work. The int pointers are JUCE's
    // signature for float data too.
    static juce::AudioBuffer<float> read (juce::AudioFormatReader& reader, int channels, juce::int64 start, int count,
                                          bool* result = nullptr)
    {
        juce::AudioBuffer<float> buffer (channels, count);
        // The buffer starts at 7 so that zeros in the result prove the reader cleared it; samples
        // it never touched would still be 7.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 7.0f, count);
        const bool ok = reader.readSamples (reinterpret_cast<int* const*> (buffer.getArrayOfWritePointers()), channels,
                                            0, start, count);
        if (result != nullptr)
            *result = ok;
        return buffer;
    }

    LoudnessAudioProcessor processor { "OrlekTest" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    // Declared last and so destroyed first: the document goes while the tokens and host sources it
    // refers to still exist.
    LoudnessARATestDocument host { "readers" };
};

// A ramp whose samples are their own index times 0.001 (negated on channel 1).
juce::AudioBuffer<float> indexRamp (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    // The sign tells the channels apart: sample 500 is 0.5 on channel 0 and -0.5 on channel 1.
    // Long ramps go far past full scale (sample 12100 is 12.1) and are still compared exactly, so
    // the temporary WAV must keep float samples unclipped.
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample (c, n, (c == 1 ? -0.001f : 0.001f) * (float) n);
    return buffer;
}

TEST_F (ARAReadersTest, WithheldAccessZeroesAndFailsThenANewHostReaderServes)
{
    const auto ramp = indexRamp (2, 1000);
    const auto source = addSource (ramp, 48000.0);
    ASSERT_NE (source.target, nullptr);

    ARAHostSourceReader reader (source.target);
    EXPECT_EQ (reader.numChannels, 2u);
    EXPECT_EQ (reader.lengthInSamples, 1000);
    EXPECT_EQ (reader.getFormatName(), "ARAHostSource");

    bool ok = false;
    auto first = read (reader, 2, 100, 50, &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (first.getSample (0, 0), ramp.getSample (0, 100));
    EXPECT_EQ (first.getSample (1, 49), ramp.getSample (1, 149));
    // One host reader has been made by the time the first read is done.
    EXPECT_EQ (source.host->readerCreateCount.load(), 1);

    setAccess (source, false);
    // The host reader must be gone when the withdrawing call returns, not at the next read,
    // because the host may take its samples away from then on.
    EXPECT_EQ (source.host->liveReaderCount.load(), 0);
    auto withheld = read (reader, 2, 100, 50, &ok);
    EXPECT_FALSE (ok);
    // A refused read clears the destination as well as returning false, so a caller that ignores
    // the result gets silence and not stale data.
    EXPECT_EQ (withheld.getMagnitude (0, 50), 0.0f);
    EXPECT_EQ (source.host->callsWithoutAccess.load(), 0); // the host was never asked

    setAccess (source, true);
    auto again = read (reader, 2, 500, 50, &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (again.getSample (0, 0), ramp.getSample (0, 500));
    // The same ARAHostSourceReader goes on working, but with a second host reader in place of the
    // one destroyed on withdrawal.
    EXPECT_EQ (source.host->readerCreateCount.load(), 2);
}

TEST_F (ARAReadersTest, FewerDestinationChannelsThanTheSource)
{
    const auto ramp = indexRamp (2, 1000);
    const auto source = addSource (ramp, 48000.0);
    ARAHostSourceReader reader (source.target);

    bool ok = false;
    // An ARA host reader fills one buffer for every channel of the source, so the reader has to
    // cope with the second channel although the caller has room for one.
    const auto one = read (reader, 1, 10, 100, &ok);
    EXPECT_TRUE (ok);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (one.getSample (0, i), ramp.getSample (0, 10 + i));
}

TEST_F (ARAReadersTest, TwoReadersFollowAccessChanges)
{
    const auto source = addSource (indexRamp (1, 1000), 48000.0);
    auto first = std::make_unique<ARAHostSourceReader> (source.target);
    ARAHostSourceReader second (source.target);

    const auto listed = [&source]
    {
        // The list is copied while the registry is locked, and the lock ends with the lambda, so
        // the comparisons below work on a copy without holding it.
        LoudnessARAAudioSource::ReaderRegistry::Lock registry (source.target->readerRegistry);
        return registry->hostReaders;
    };
    // Readers enter the list on construction, in that order.
    EXPECT_EQ (listed(), (std::vector<ARAHostSourceReader*> { first.get(), &second }));

    // Both start as true, so the EXPECT_FALSE checks pass only if each read reports its failure.
    bool a = true, b = true;
    setAccess (source, false);
    read (*first, 1, 0, 10, &a);
    read (second, 1, 0, 10, &b);
    EXPECT_FALSE (a);
    EXPECT_FALSE (b);

    setAccess (source, true);
    read (*first, 1, 0, 10, &a);
    read (second, 1, 0, 10, &b);
    EXPECT_TRUE (a);
    EXPECT_TRUE (b);

    // A destroyed reader has to leave the list, or the next access change would reach a dangling
    // pointer.
    first.reset();
    EXPECT_EQ (listed(), (std::vector<ARAHostSourceReader*> { &second }));

    // A reader made while access is withheld starts refusing.
    setAccess (source, false);
    ARAHostSourceReader late (source.target);
    read (late, 1, 0, 10, &a);
    EXPECT_FALSE (a);
}

// A frozen lower level whose committed range is a stretch of the source.
class FrozenStretch : public RecordingTarget
{
public:
    FrozenStretch (LoudnessARAAudioSource* sourceIn, juce::Range<std::int64_t> rangeIn) : source (sourceIn), range (rangeIn) {}

    // The range counts samples of the source, with its end excluded: { 100, 300 } is 200 samples,
    // and render sample 0 belongs to source sample 100.
    bool getCommittedRenderRange (LoudnessARAAudioSource*& s, juce::Range<std::int64_t>& r) override
    {
        s = source;
        r = range;
        return true;
    }

    LoudnessARAAudioSource* source;
    juce::Range<std::int64_t> range;
};

TEST_F (ARAReadersTest, TheCommittedReaderLaysFrozenRendersOverTheHostsSamples)
{
    const auto ramp = indexRamp (2, 1000);
    const auto source = addSource (ramp, 48000.0);

    // Its range covers the whole source, but it is given no render and no committed stage, so it
    // must change nothing.
    FrozenStretch live (source.target, { 0, 1000 });
    FrozenStretch frozen (source.target, { 100, 300 });
    // The loaded length matches the 200 samples of the range; a different length would make the
    // render unusable.
    ASSERT_TRUE (frozen.loadAudio (processor, juce::AudioBuffer<float> (2, 200), 48000.0));
    juce::AudioBuffer<float> render (2, 200);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (render.getWritePointer (c), 0.25f, 200);
    frozen.audioFile.setARARender (std::move (render));
    frozen.setStage (ARA_TARGET_STAGE_COMMITTED);

    {
        // Neither level is frozen here, so every sample has to come from the host.
        ARACommittedSourceReader reader (source.target, { &live, source.target });
        EXPECT_EQ (reader.getFormatName(), "ARACommittedSource");
        bool ok = false;
        const auto all = read (reader, 2, 0, 1000, &ok);
        EXPECT_TRUE (ok);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 1000; ++n)
                ASSERT_EQ (all.getSample (c, n), ramp.getSample (c, n)) << n;
    }

    ARACommittedSourceReader reader (source.target, { &live, &frozen });
    const auto laid = read (reader, 2, 50, 400);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 400; ++i)
        {
            const int n = 50 + i;
            // The read starts at 50, so the render shows from i = 50 (n = 100) up to i = 249 (n =
            // 299); at i = 250 the host's ramp is back.
            ASSERT_EQ (laid.getSample (c, i), n >= 100 && n < 300 ? 0.25f : ramp.getSample (c, n)) << n;
        }

    // A render at another rate than the source's is never laid over it.
    FrozenStretch otherRate (source.target, { 0, 200 });
    // Length and range agree at 200 samples, which leaves the rate as the only mismatch that can
    // cause the refusal.
    ASSERT_TRUE (otherRate.loadAudio (processor, juce::AudioBuffer<float> (2, 200), 44100.0));
    otherRate.audioFile.setARARender (juce::AudioBuffer<float> (2, 200));
    otherRate.setStage (ARA_TARGET_STAGE_COMMITTED);
    ARACommittedSourceReader refused (source.target, { &otherRate });
    const auto kept = read (refused, 2, 0, 200);
    EXPECT_EQ (kept.getSample (0, 150), ramp.getSample (0, 150));
}

TEST_F (ARAReadersTest, ACommittedRenderIsReadWhereTheWantedSpanMeetsItsRange)
{
    const auto source = addSource (indexRamp (2, 1000), 48000.0);

    // A frozen stretch [100, 300) of the source whose render sample i is 1 + i (negated on channel 1).
    FrozenStretch frozen (source.target, { 100, 300 });
    ASSERT_TRUE (frozen.loadAudio (processor, juce::AudioBuffer<float> (2, 200), 48000.0));
    juce::AudioBuffer<float> render (2, 200);
    for (int i = 0; i < 200; ++i)
    {
        render.setSample (0, i, 1.0f + (float) i);
        render.setSample (1, i, -1.0f - (float) i);
    }
    frozen.audioFile.setARARender (std::move (render));
    frozen.setStage (ARA_TARGET_STAGE_COMMITTED);

    struct Case
    {
        const char* what;
        std::int64_t start;
        int count;
        bool read;
        int firstWritten, written; // in the destination
    };

    // The first written place is how far the range starts after the span, at least 0, and the
    // count is the overlap. From 40, 100 samples reach 140 and meet the range in [100, 140): 40
    // samples from place 60. Spans that only touch it, ending at 100 or starting at 300, share no
    // sample and give false.
    const Case cases[] {
        { "a span starting before the range", 40, 100, true, 60, 40 },
        { "a span inside", 150, 50, true, 0, 50 },
        { "a span over the range's end", 290, 30, true, 0, 10 },
        { "a span over the whole range", 0, 1000, true, 100, 200 },
        { "a span before the range", 0, 100, false, 0, 0 },
        { "a span after the range", 300, 50, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> destination (2, c.count);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (destination.getWritePointer (ch), 7.0f, c.count);

        EXPECT_EQ (frozen.readCommittedRender (destination.getArrayOfWritePointers(), 2, c.start, c.count), c.read)
            << c.what;
        for (int i = 0; i < c.count; ++i)
        {
            const bool written = i >= c.firstWritten && i < c.firstWritten + c.written;
            // For the span from 40, place 60 is source sample 100 and so render sample 0, value 1.
            // Places outside the overlap must keep their 7: this method does not clear what it
            // cannot fill, so the host's samples under it survive.
            const float expected = written ? 1.0f + (float) (c.start + i - 100) : 7.0f;
            ASSERT_EQ (destination.getSample (0, i), expected) << c.what << " at " << i;
            ASSERT_EQ (destination.getSample (1, i), written ? -expected : 7.0f) << c.what << " at " << i;
        }
    }

    // A null destination channel is skipped; fewer channels than the render take theirs.
    juce::AudioBuffer<float> one (1, 10);
    one.clear();
    float* const skipped[] { nullptr, one.getWritePointer (0) };
    EXPECT_TRUE (frozen.readCommittedRender (skipped, 2, 100, 10));
    // The only buffer stands in second place and so receives channel 1, where render sample 3 is
    // -1 - 3.
    EXPECT_EQ (one.getSample (0, 3), -4.0f);
    EXPECT_TRUE (frozen.readCommittedRender (one.getArrayOfWritePointers(), 1, 110, 10));
    // Source sample 113 is render sample 13, so channel 0 holds 1 + 13.
    EXPECT_EQ (one.getSample (0, 3), 14.0f);

    // Refused: not frozen, or loaded at another rate than the source's, or
    // loaded with another length than the committed range's.
    struct Refusal
    {
        const char* what;
        ARATargetStage stage;
        double loadedRate;
        int loadedLength;
    };

    // Each entry breaks one condition and meets the other two, so each refusal has a single cause.
    for (const auto& r : { Refusal { "live", ARA_TARGET_STAGE_STARTED, 48000.0, 200 },
                           Refusal { "another rate", ARA_TARGET_STAGE_COMMITTED, 44100.0, 200 },
                           Refusal { "another length", ARA_TARGET_STAGE_COMMITTED, 48000.0, 199 } })
    {
        FrozenStretch other (source.target, { 100, 300 });
        ASSERT_TRUE (other.loadAudio (processor, juce::AudioBuffer<float> (2, r.loadedLength), r.loadedRate));
        other.audioFile.setARARender (juce::AudioBuffer<float> (2, 200));
        other.setStage (r.stage);

        // The wanted span [150, 200) lies inside the range; position cannot be the reason for the
        // refusal.
        juce::AudioBuffer<float> destination (2, 50);
        destination.clear();
        EXPECT_FALSE (other.readCommittedRender (destination.getArrayOfWritePointers(), 2, 150, 50)) << r.what;
    }
}

//==============================================================================
TEST_F (ARAReadersTest, TransformedClipsAreLeftOut)
{
    const auto source = addSource (indexRamp (1, 4800), 48000.0);

    struct Case
    {
        const char* what;
        ara::ARAPlaybackTransformationFlags flags;
        juce::int64 length;
    };

    const Case cases[] {
        { "no transformation", ara::kARAPlaybackTransformationNoChanges, 4800 },
        { "time stretch", ara::kARAPlaybackTransformationTimestretch, 0 },
        { "stretch reflecting tempo", ara::kARAPlaybackTransformationTimestretchReflectingTempo, 0 },
        { "content-based fade at head", ara::kARAPlaybackTransformationContentBasedFadeAtHead, 0 },
        { "content-based fade at tail", ara::kARAPlaybackTransformationContentBasedFadeAtTail, 0 },
    };

    for (const auto& c : cases)
    {
        // The clip lasts 0.1 s, which is 4800 samples at 48 kHz. It plays from 1.0 s, yet the
        // expected length is 4800 as well: the reader counts from its first clip, not from the
        // start of the timeline.
        auto* clip = addClip (source, 1.0, 0.1, 0.0, 0.1, c.flags);
        ARARegionSequenceReader reader (48000.0, 1, { clip });
        EXPECT_EQ (reader.lengthInSamples, c.length) << c.what;
        bool ok = false;
        // A reader left with no clip has length 0, and reading it still succeeds with silence.
        const auto silence = read (reader, 1, 0, 10, &ok);
        EXPECT_TRUE (ok) << c.what;
        if (c.length == 0)
        {
            EXPECT_EQ (silence.getMagnitude (0, 10), 0.0f) << c.what;
        }
    }
}

TEST_F (ARAReadersTest, ClipsOfOneSourceShareOneHostReader)
{
    const auto ramp = indexRamp (2, 48000);
    const auto source = addSource (ramp, 48000.0);
    auto* a = addClip (source, 0.0, 0.5, 0.0, 0.5);
    auto* b = addClip (source, 2.0, 0.5, 0.25, 0.5);

    ARARegionSequenceReader reader (48000.0, 2, { a, b });
    // The entries are per source, not per clip.
    EXPECT_EQ (reader.sources.size(), 1u);
    EXPECT_EQ (reader.startSample, 0);
    // The second clip ends at 2.5 s, which is sample 120000; the gap counts towards the length.
    EXPECT_EQ (reader.lengthInSamples, 2 * 48000 + 24000);

    const auto mixed = read (reader, 2, 0, (int) reader.lengthInSamples);
    EXPECT_EQ (source.host->readerCreateCount.load(), 1);
    EXPECT_EQ (mixed.getSample (0, 100), ramp.getSample (0, 100));
    // The second clip starts at 2 s (sample 96000) and 0.25 s into the source (sample 12000), so
    // 100 samples in it plays source sample 12100.
    EXPECT_EQ (mixed.getSample (1, 96000 + 100), ramp.getSample (1, 12000 + 100));
    EXPECT_EQ (mixed.getSample (0, 60000), 0.0f); // the gap between the clips
}

TEST_F (ARAReadersTest, RatesAndLengths)
{
    struct Case
    {
        const char* what;
        double sourceRate;
        int sourceSamples; // of the clip at the source's rate
        int playSamples;   // at the track's 48 kHz
        bool exact;        // sample for sample
    };

    // At equal rates a difference of up to 2 samples counts as rounding of the times in seconds,
    // and the samples are copied; from 3 on, the clip is resampled to fit. The cases stand on both
    // sides of that limit.
    const Case cases[] {
        { "half the rate: interpolated", 24000.0, 1000, 2000, false },
        { "equal rates, 2 samples longer: copied", 48000.0, 1000, 1002, true },
        { "equal rates, 2 samples shorter: copied", 48000.0, 1000, 998, true },
        { "equal rates, 3 samples longer: interpolated", 48000.0, 1000, 1003, false },
    };

    for (const auto& c : cases)
    {
        const auto ramp = indexRamp (1, 2000);
        const auto source = addSource (ramp, c.sourceRate);
        auto* clip = addClip (source, 0.0, c.playSamples / 48000.0, 0.0, c.sourceSamples / c.sourceRate);

        ARARegionSequenceReader reader (48000.0, 1, { clip });
        ASSERT_EQ (reader.lengthInSamples, c.playSamples) << c.what;
        const auto mixed = read (reader, 1, 0, c.playSamples);

        // Source samples per track sample. For 1000 played as 1003 it is about 0.997, so sample
        // 900 should be near 0.8973; a plain copy would give 0.9, far outside the tolerance.
        const double ratio = c.exact ? 1.0 : (double) c.sourceSamples / c.playSamples;
        // The loop stops 2 samples before the shorter length, so the clip's last samples, where a
        // neighbour for interpolation may be lacking, are not judged.
        for (int j = 0; j + 2 < std::min (c.playSamples, c.sourceSamples); ++j)
        {
            // The ramp is linear: interpolation lands exactly on it.
            const double expected = 0.001 * ratio * j;
            ASSERT_NEAR (mixed.getSample (0, j), expected, 1.0e-5) << c.what << " at " << j;
            if (c.exact)
            {
                ASSERT_EQ (mixed.getSample (0, j), ramp.getSample (0, j)) << c.what << " at " << j;
            }
        }
    }
}

TEST_F (ARAReadersTest, AReadPastTheEndGivesZerosAndSucceeds)
{
    const auto ramp = indexRamp (2, 1000);
    const auto source = addSource (ramp, 48000.0);
    auto* clip = addClip (source, 0.5, 1000 / 48000.0, 0.0, 1000 / 48000.0);
    ARARegionSequenceReader reader (48000.0, 2, { clip });
    ASSERT_EQ (reader.lengthInSamples, 1000);

    bool ok = false;
    // Asks for samples 990 to 1089 of 1000: the first 10 are real, the other 90 must be cleared.
    const auto tail = read (reader, 2, 990, 100, &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (tail.getSample (0, 9), ramp.getSample (0, 999));
    EXPECT_EQ (tail.getMagnitude (10, 90), 0.0f);

    const auto beyond = read (reader, 2, 5000, 100, &ok);
    // Nothing of this read lies inside, and it still succeeds. Past the end is silence, while
    // withheld access is a failure.
    EXPECT_TRUE (ok);
    EXPECT_EQ (beyond.getMagnitude (0, 100), 0.0f);
}

TEST_F (ARAReadersTest, PartsOfOverlappingClipsGapsAndALoneClip)
{
    const auto a = indexRamp (1, 5000);
    // Unlike the ramp, so a share filled from the wrong source cannot match.
    const auto b = makeSteppedNoise (1, 5000, 300);
    const auto sourceA = addSource (a, 48000.0);
    const auto sourceB = addSource (b, 48000.0);
    const auto seconds = [] (int samples) { return samples / 48000.0; };

    struct Clip
    {
        const Source* source;
        int playStart, playEnd, sourceStart;
    };

    struct Case
    {
        const char* what;
        std::vector<Clip> clips;
        std::vector<std::pair<int, int>> overlaps;
    };

    // In every case with an overlap, the first two clips are the ones that overlap. The checks on
    // the entries below rely on it.
    const Case cases[] {
        { "two overlapping", { { &sourceA, 0, 2000, 0 }, { &sourceB, 1000, 3000, 0 } }, { { 1000, 2000 } } },
        { "three with a gap", { { &sourceA, 0, 1000, 0 }, { &sourceB, 500, 1500, 0 }, { &sourceA, 3000, 4000, 2000 } },
          { { 500, 1000 } } },
        { "one clip", { { &sourceA, 100, 900, 0 } }, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<LoudnessARAPlaybackRegion*> clips;
        for (const auto& clip : c.clips)
            clips.push_back (addClip (*clip.source, seconds (clip.playStart), seconds (clip.playEnd - clip.playStart),
                                      seconds (clip.sourceStart), seconds (clip.playEnd - clip.playStart)));

        ARARegionSequenceReader reader (48000.0, 1, clips);
        LoudnessAudioFile::Parts parts;
        ASSERT_TRUE (reader.readParts (parts)) << c.what;

        // A lone clip gives no segments at all; with two or more there is one for each clip,
        // including one that overlaps nothing.
        EXPECT_EQ (parts.segments.size(), c.clips.size() < 2 ? 0u : c.clips.size()) << c.what;
        ASSERT_EQ (parts.groups.size(), c.overlaps.size()) << c.what;

        for (size_t i = 0; i < c.overlaps.size(); ++i)
        {
            const auto& group = parts.groups[i];
            // Groups are placed relative to the first clip's start, as the reader's samples are.
            const int origin = c.clips.front().playStart;
            EXPECT_EQ (group.start, c.overlaps[i].first - origin) << c.what;
            EXPECT_EQ (group.end, c.overlaps[i].second - origin) << c.what;
            ASSERT_EQ (group.entries.size(), 2u) << c.what;

            // Each share holds its clip's own samples over the stretch.
            for (size_t e = 0; e < 2; ++e)
            {
                const auto& clip = c.clips[e];
                const auto& own = clip.source == &sourceA ? a : b;
                EXPECT_EQ (group.entries[e].owner, ARARegionSequenceReader::identityOf (clips[e])) << c.what;
                // From track position to source position. In the gap case the stretch starts at
                // 500: the first clip is then at its source sample 500, the second, which starts
                // there, at 0.
                const int at = c.overlaps[i].first - clip.playStart + clip.sourceStart;
                for (int n = 0; n < group.end - group.start; ++n)
                    ASSERT_EQ (group.entries[e].audio.getSample (0, n), own.getSample (0, at + n)) << c.what << " " << n;
            }
        }
    }
}

TEST_F (ARAReadersTest, AFrozenSourceFeedsTheMixAndTheShares)
{
    const auto source = addSource (indexRamp (2, 4800), 48000.0);
    auto* a = addClip (source, 0.0, 0.05, 0.0, 0.05);
    auto* b = addClip (source, 0.025, 0.05, 0.0, 0.05);
    // The render has one value throughout, so a level in the mix tells how many clips sound there,
    // wherever in the source they read. 0.125 and its double are exact in float, which allows
    // EXPECT_EQ.
    freeze (source, 0.125f);

    ARARegionSequenceReader reader (48000.0, 2, { a, b });
    const auto mixed = read (reader, 2, 0, (int) reader.lengthInSamples);
    EXPECT_EQ (mixed.getSample (0, 100), 0.125f);
    // Each clip lasts 2400 samples and the second starts at 1200, so both sound in [1200, 2400).
    // Sample 1300 is the sum of two; sample 3000 has the second clip alone.
    EXPECT_EQ (mixed.getSample (1, 1200 + 100), 0.25f); // both clips sound
    EXPECT_EQ (mixed.getSample (1, 3000), 0.125f);

    LoudnessAudioFile::Parts parts;
    ASSERT_TRUE (reader.readParts (parts));
    ASSERT_EQ (parts.groups.size(), 1u);
    // A share is one clip by itself, so it stays at 0.125 where the mix has 0.25.
    for (const auto& entry : parts.groups[0].entries)
        EXPECT_EQ (entry.audio.getSample (1, 10), 0.125f);
}
} // namespace
} // namespace ara_source_readers_test
