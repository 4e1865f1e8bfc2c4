// A clip whose span in the source starts and ends between two samples plays
// whole source samples from the rounded start: the source level, not started,
// plays them unchanged, and a started track composes its input from exactly
// those samples.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "files/LoudnessAudioFile.h"

#include <limits>

namespace
{
// The largest absolute difference of render from renderStart against
// reference from 0, over numSamples and the reference's channels.
float peakDeltaOf (const juce::AudioBuffer<float>& render, int renderStart, const juce::AudioBuffer<float>& reference,
                   int numSamples)
{
    // Buffers too short or with too few channels give infinity, which fails the comparison with 0
    // and keeps the measurement from reading past the end of either buffer.
    if (render.getNumChannels() < reference.getNumChannels() || render.getNumSamples() < renderStart + numSamples
        || reference.getNumSamples() < numSamples)
        return std::numeric_limits<float>::infinity();
    return LoudnessARATest::measureRenderDelta (render, renderStart, reference, numSamples).peak;
}
} // namespace

// Moves the clip to a fractional span, checks the sample ranges derived from it, reads the
// expected samples straight from the host's file, and compares them with the source level's render
// and then with the track's input.
void LoudnessARATest::runARAOffGridClipTest()
{
    constexpr const char* function = "runARAOffGridClipTest";
    constexpr std::int64_t timelineStart = 1024;

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Off Grid Clip", "off-grid-clip");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    // Source samples 2048.3 to 10240.7, played from timeline sample 1024.
    auto& document = clip.document;
    const double rate = clip.sampleRate;
    // Kept in a named string because the properties below hold only a pointer to its characters,
    // which must stay valid until the region has been updated.
    const auto regionName = clip.title + " Playback Region";
    const ara::ARAPlaybackRegionProperties offGrid { sizeof (ara::ARAPlaybackRegionProperties),
                                                     ara::kARAPlaybackTransformationNoChanges,
                                                     2048.3 / rate,
                                                     8192.4 / rate,
                                                     1024.0 / rate,
                                                     8192.4 / rate,
                                                     nullptr,
                                                     document.regionSequenceRef,
                                                     regionName.c_str(),
                                                     nullptr };
    // Both durations are 8192.4 samples, so the clip is moved but not stretched.
    document.updatePlaybackRegion (document.playbackRegionRef, offGrid);

    const auto playbackRange = clip.playbackRegionTarget->getPlaybackSampleRange (rate);
    const auto sourceRange = clip.playbackRegionTarget->getSourceSampleRange (clip.audioSourceHost.sampleRate);
    const int playedSampleCount = (int) playbackRange.getLength();
    const auto sourceSampleLength = sourceRange.getLength();
    LOUDNESS_ARA_TEST_EXPECT (playbackRange.getStart() == timelineStart, "playbackRange.getStart() == timelineStart",
                              function);
    // With each end rounded to the nearest sample, the source span runs from 2048 to 10241, which
    // is 8193 samples, while the timeline span runs from 1024 to 9216, which is 8192. The odd
    // source sample is not played.
    LOUDNESS_ARA_TEST_EXPECT (sourceSampleLength == playedSampleCount + 1, "sourceSampleLength == playedSampleCount + 1",
                              function);

    juce::AudioBuffer<float> sourceAudio (clip.channelCount, playedSampleCount);
    sourceAudio.clear();
    bool sourceRead = false;
    {
        // The reader belongs to the host object, so it is used under that object's mutex. The
        // block ends the lock before the renders below begin.
        const std::lock_guard<std::mutex> readLock (clip.audioSourceHost.readMutex);
        auto* reader = clip.audioSourceHost.reader.get();
        // A missing reader leaves sourceRead false and fails the next check, so the cleared buffer
        // is not taken for source audio.
        sourceRead = reader != nullptr
                     && reader->read (&sourceAudio, 0, playedSampleCount, sourceRange.getStart(), true, true);
    }
    LOUDNESS_ARA_TEST_EXPECT (sourceRead, "sourceRead", function);

    const auto sourceLevel = renderARAClipTarget (clip, clip.audioSourceTarget);
    // The render starts at timeline 0 and the clip at 1024, hence the offset. The limit is exactly
    // 0: interpolating between samples, or starting one sample off, would show as a difference.
    const float levelDelta = peakDeltaOf (sourceLevel, (int) timelineStart, sourceAudio, playedSampleCount);
    const auto levelText = "level not started under a clip over a span between samples versus source audio: peakDelta="
                           + std::to_string (levelDelta);
    LOUDNESS_ARA_TEST_EXPECT (levelDelta == 0.0f, levelText.c_str(), function);

    // Only the track is started. Its audio file then supplies the composed input read below.
    startARATargetWhenReady (clip.processor, clip.regionSequenceTarget);

    juce::AudioBuffer<float> trackInput (clip.channelCount, playedSampleCount);
    trackInput.clear();
    // Read from position 0 and not 1024, since the track's input is expected to begin with the
    // clip's first sample. The buffer was cleared, so samples left unfilled would show as zeros
    // against the source.
    LOUDNESS_ARA_TEST_EXPECT (clip.regionSequenceTarget->audioFile.readARASourceSamples (trackInput, 0, playedSampleCount),
                              "regionSequenceTarget->getAudioFile()->readARASourceSamples(trackInput, 0, playedSampleCount)",
                              function);

    const float trackDelta = peakDeltaOf (trackInput, 0, sourceAudio, playedSampleCount);
    const auto trackText = "track input composed from a clip over a span between samples versus source audio: peakDelta="
                           + std::to_string (trackDelta);
    LOUDNESS_ARA_TEST_EXPECT (trackDelta == 0.0f, trackText.c_str(), function);
}
