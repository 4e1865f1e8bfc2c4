// A document built through the fake host for the tests of the source,
// modification, clip and track targets: sources that serve a generated
// drum-like loop, tracks, modifications and clips placed in seconds, a
// processor prepared at 48 kHz with 256-sample blocks, and block rendering
// through the targets' own processBlock.
#pragma once

#include "ARATestSupport.h"
#include "LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A drum-like loop at 120 bpm: a decaying 60 Hz kick on every beat and a noise
// hat on every off-beat; the second channel (if any) is the first at 0.7 with
// the hat a little louder. Deterministic.
inline juce::AudioBuffer<float> makeDrumLoop (int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    const int beat = (int) (rate * 0.5);
    std::uint32_t noise = 7;
    for (int n = 0; n < length; ++n)
    {
        const int inBeat = n % beat;
        const double t = inBeat / rate;
        const float kick = (float) (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
        noise = noise * 1664525u + 1013904223u;
        const int inHalf = (n + beat / 2) % beat;
        const float hat = (float) (0.3 * std::exp (-(inHalf / rate) * 60.0)) * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        buffer.setSample (0, n, kick + hat);
        if (channels > 1)
            buffer.setSample (1, n, 0.7f * kick + 1.2f * hat);
    }
    return buffer;
}

class ARALevelsTest : public ::testing::Test, public LoudnessARATest
{
protected:
    struct Source
    {
        ara::ARAAudioSourceRef ref = nullptr;
        LoudnessARAAudioSource* target = nullptr;
        LoudnessARATestAudioSource* host = nullptr;
        juce::AudioBuffer<float> samples;
    };

    struct Placement
    {
        double playStart = 0.0;
        double playDuration = 1.0;
        double sourceStart = 0.0;
        double sourceDuration = 1.0;
        const char* name = "clip";
        ara::ARAPlaybackTransformationFlags flags = ara::kARAPlaybackTransformationNoChanges;
    };

    ARALevelsTest() : ARALevelsTest (createARAFactory()) {}

    // The document of a controller made by another factory (one a test observes).
    explicit ARALevelsTest (const ara::ARAFactory* factory) : host ("levels", factory, {})
    {
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    ~ARALevelsTest() override { processor.setNonRealtime (false); }

    ara::ARADocumentController* controller() const
    {
        return ara::ARADocumentController::fromRef (host.documentControllerRef);
    }

    const ara::ARADocumentControllerInterface& face() const { return *host.interfaceStruct; }
    ara::ARADocumentControllerRef doc() const { return host.documentControllerRef; }

    // A host source serving buffer at rate, its access granted unless told otherwise.
    // claimedLength, when not negative, is the length the host states instead of the file's.
    Source addSource (const juce::AudioBuffer<float>& buffer, double rate, bool access = true,
                      const char* name = "source", std::int64_t claimedLength = -1)
    {
        hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
        auto& served = *hostSources.back();
        EXPECT_TRUE (served.open (m_formatManager, writeTemporaryWav (buffer, rate)));

        ids.push_back (std::make_unique<std::string> ("source" + std::to_string (hostSources.size())));
        const ara::ARAAudioSourceProperties properties { sizeof (properties), name, ids.back()->c_str(),
                                                         claimedLength >= 0 ? claimedLength : served.sampleCount,
                                                         served.sampleRate, served.channelCount, ara::kARAFalse };
        face().beginEditing (doc());
        const auto ref = face().createAudioSource (doc(), served.getHostRef(), &properties);
        face().endEditing (doc());
        host.audioSourceRefs.push_back (ref);
        if (access)
            face().enableAudioSourceSamplesAccess (doc(), ref, ara::kARATrue);

        return { ref, dynamic_cast<LoudnessARAAudioSource*> (controller()->getAudioSource (ref)), &served, buffer };
    }

    void setAccess (const Source& source, bool enabled)
    {
        face().enableAudioSourceSamplesAccess (doc(), source.ref, enabled ? ara::kARATrue : ara::kARAFalse);
    }

    // New properties; a new rate goes in with sample access withdrawn, as the host must.
    void updateSource (const Source& source, const char* name, double rate)
    {
        const bool format = rate != source.target->getSampleRate();
        if (format)
            setAccess (source, false);
        const ara::ARAAudioSourceProperties properties { sizeof (properties), name,
                                                         source.target->getPersistentID().c_str(),
                                                         source.host->sampleCount, rate, source.host->channelCount,
                                                         ara::kARAFalse };
        face().beginEditing (doc());
        face().updateAudioSourceProperties (doc(), source.ref, &properties);
        face().endEditing (doc());
        if (format)
            onAccessWithdrawn();
        if (format)
            setAccess (source, true);
    }

    // Runs between a format change and the access granted again.
    std::function<void()> onAccessWithdrawn = [] {};

    // A track (with the document's one musical context); name may be null.
    ara::ARARegionSequenceRef addTrack (const char* name, int orderIndex = 0)
    {
        face().beginEditing (doc());
        if (host.musicalContextRef == nullptr)
        {
            const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
            host.musicalContextRef = face().createMusicalContext (
                doc(), LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken),
                &context);
        }
        const ara::ARARegionSequenceProperties properties { sizeof (properties), name, orderIndex,
                                                            host.musicalContextRef, nullptr };
        const auto ref = face().createRegionSequence (doc(), newToken<ara::ARARegionSequenceHostRef>(), &properties);
        face().endEditing (doc());
        host.regionSequenceRefs.push_back (ref);
        return ref;
    }

    LoudnessARARegionSequence* trackOf (ara::ARARegionSequenceRef ref) const
    {
        return dynamic_cast<LoudnessARARegionSequence*> (controller()->getRegionSequence (ref));
    }

    // A modification of source; name may be null.
    ara::ARAAudioModificationRef addModification (const Source& source, const char* name = "modification")
    {
        ids.push_back (std::make_unique<std::string> ("modification" + std::to_string (ids.size())));
        const ara::ARAAudioModificationProperties properties { sizeof (properties), name, ids.back()->c_str() };
        face().beginEditing (doc());
        const auto ref = face().createAudioModification (doc(), source.ref,
                                                         newToken<ara::ARAAudioModificationHostRef>(), &properties);
        face().endEditing (doc());
        host.audioModificationRefs.push_back (ref);
        return ref;
    }

    ara::ARAAudioModificationRef cloneModification (ara::ARAAudioModificationRef from)
    {
        ids.push_back (std::make_unique<std::string> ("clone" + std::to_string (ids.size())));
        const ara::ARAAudioModificationProperties properties { sizeof (properties), "clone", ids.back()->c_str() };
        face().beginEditing (doc());
        const auto ref = face().cloneAudioModification (doc(), from, newToken<ara::ARAAudioModificationHostRef>(),
                                                        &properties);
        face().endEditing (doc());
        host.audioModificationRefs.push_back (ref);
        return ref;
    }

    // A stored frozen state with the modification's current parameters over
    // range, applied to the modification itself.
    static void storeFrozenState (LoudnessARAAudioModification& modification, juce::Range<std::int64_t> range = {})
    {
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState = { modification.createParameterTree(), {}, ARA_TARGET_STAGE_COMMITTED };
        stored.sourceRange = range;
        modification.replacePersistentState (stored);
        modification.applyPersistentStateToSelf();
    }

    LoudnessARAAudioModification* modificationOf (ara::ARAAudioModificationRef ref) const
    {
        return dynamic_cast<LoudnessARAAudioModification*> (controller()->getAudioModification (ref));
    }

    ara::ARAPlaybackRegionProperties propertiesOf (const Placement& p, ara::ARARegionSequenceRef track) const
    {
        return { sizeof (ara::ARAPlaybackRegionProperties), p.flags, p.sourceStart, p.sourceDuration, p.playStart,
                 p.playDuration, nullptr, track, p.name, nullptr };
    }

    // A clip of modification on track (null: on none).
    LoudnessARAPlaybackRegion* addClip (ara::ARAAudioModificationRef modification, ara::ARARegionSequenceRef track,
                                        const Placement& placement)
    {
        const auto properties = propertiesOf (placement, track);
        face().beginEditing (doc());
        const auto ref = face().createPlaybackRegion (doc(), modification,
                                                      newToken<ara::ARAPlaybackRegionHostRef>(), &properties);
        face().endEditing (doc());
        host.playbackRegionRefs.push_back (ref);
        regionRefs.push_back (ref);
        return dynamic_cast<LoudnessARAPlaybackRegion*> (controller()->getPlaybackRegion (ref));
    }

    void updateClip (LoudnessARAPlaybackRegion* clip, ara::ARARegionSequenceRef track, const Placement& placement)
    {
        const auto properties = propertiesOf (placement, track);
        face().beginEditing (doc());
        face().updatePlaybackRegionProperties (doc(), refOf (clip), &properties);
        face().endEditing (doc());
    }

    ara::ARAPlaybackRegionRef refOf (const LoudnessARAPlaybackRegion* clip) const
    {
        for (auto ref : regionRefs)
            if (controller()->getPlaybackRegion (ref) == clip)
                return ref;
        return nullptr;
    }

    // A position at sample start of the host's timeline.
    static juce::AudioPlayHead::PositionInfo at (std::int64_t start)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setTimeInSamples (start);
        position.setIsPlaying (true);
        return position;
    }

    // A stereo block of count samples, every sample at fill (0: marked clear).
    static juce::AudioBuffer<float> block (int count, float fill = 0.0f, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, count);
        buffer.clear();
        if (fill != 0.0f)
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), fill, count);
        return buffer;
    }

    // Gives target the processor (loading starts where it may) and waits for its loading thread.
    void prepare (LoudnessARATarget& target)
    {
        target.prepareToPlay (&processor, 48000.0, nullptr);
        EXPECT_TRUE (waitUntil ([&target] { return loadingThreadDone (target); }));
    }

    // Gives the frozen stage and a frozen render of constant value to a clip
    // whose loaded audio covers range of its source at rate.
    void freezeClip (LoudnessARAPlaybackRegion& clip, juce::Range<std::int64_t> range, double rate, int channels,
                     float value)
    {
        BufferReader reader (juce::AudioBuffer<float> (channels, (int) range.getLength()), rate);
        LoudnessAudioFilePlaybackState player (processor);
        juce::String error;
        clip.audioFile.describeLoadedAudio (reader);
        ASSERT_TRUE (clip.audioFile.performLoad (player, reader, {}, error));
        juce::AudioBuffer<float> render (channels, (int) range.getLength());
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (render.getWritePointer (c), value, render.getNumSamples());
        clip.audioFile.setARARender (std::move (render));
        clip.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);
        clip.restoreARATargetStage (ARA_TARGET_STAGE_COMMITTED, {});
        clip.didLoadSourceRange (range);
    }

    LoudnessAudioProcessor processor { "OrlekTest" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    std::vector<std::unique_ptr<std::string>> ids;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    std::vector<ara::ARAPlaybackRegionRef> regionRefs;
    LoudnessARATestDocument host;

    // A host reference of an object the host creates.
    template <typename Ref>
    Ref newToken()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }
};
