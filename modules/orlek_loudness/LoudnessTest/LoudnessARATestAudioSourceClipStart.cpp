// A source level under a clip that starts before its source: the clip's
// lead plays nothing, and from the source's first sample on the level plays
// exactly what it plays under a clip that starts with the source, live and
// frozen.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

// Renders one source level under two placements of the same clip and compares the results sample
// by sample. It first takes the source's plain render, starts the level and records it as the live
// reference, then moves the clip to begin 512 samples before the source and renders again. After a
// commit the same check runs against the committed render. The order matters: each reference must
// be taken in the state it stands for, and the live one before the clip moves.
void LoudnessARATest::runARASourceClipStartTest()
{
    constexpr const char* function = "runARASourceClipStartTest";

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Source Clip Start", "source-clip-start");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    constexpr int leadingSampleCount = 512;
    // The clip keeps its length, so a lead of 512 samples pushes the source's last 512 out of its
    // end. Source samples 0 to compareLength - 1 then appear at render positions 512 to
    // sampleCount - 1, and only those can be compared.
    const int compareLength = clip.sampleCount - leadingSampleCount;
    auto* audioSourceTarget = clip.audioSourceTarget;

    const auto sourceRender = renderARAClipTarget (clip, audioSourceTarget);
    startARATargetWhenReady (clip.processor, audioSourceTarget);
    const auto startedRender = renderARAClipTarget (clip, audioSourceTarget);
    // A silent level would differ from the source too.
    expectRenderSounds (startedRender, compareLength, "started AudioSource");
    // Proves that the started level changes the audio. Without it, a level that merely passed the
    // source through would satisfy the later comparisons too.
    expectRenderDiffers (startedRender, 0, sourceRender, compareLength, "started AudioSource versus source audio", 0.01f);

    // The clip moves to start leadingSampleCount samples before its source.
    auto& document = clip.document;
    const double seconds = clip.sampleCount / clip.sampleRate;
    const auto regionName = clip.title + " Playback Region";
    // Only the start in the source is shifted, and it is negative. The playback start stays at 0
    // and both durations stay equal, so the clip is neither moved on the timeline nor stretched.
    const ara::ARAPlaybackRegionProperties moved { sizeof (ara::ARAPlaybackRegionProperties),
                                                   ara::kARAPlaybackTransformationNoChanges,
                                                   -leadingSampleCount / clip.sampleRate,
                                                   seconds,
                                                   0.0,
                                                   seconds,
                                                   nullptr,
                                                   document.regionSequenceRef,
                                                   regionName.c_str(),
                                                   nullptr };
    document.updatePlaybackRegion (document.playbackRegionRef, moved);

    // Confirms that the negative start survives the trip through seconds and back to exactly -512
    // samples. A result one sample off would misalign the comparison below.
    LOUDNESS_ARA_TEST_EXPECT (LoudnessARAPlaybackRegion::toSamples (
                                  clip.playbackRegionTarget->getStartInAudioModificationTime(), clip.sampleRate)
                                  == -leadingSampleCount,
                              "playbackRegionTarget->getStartInAudioModificationSamples() == -leadingSampleCount",
                              function);

    // Renders afresh at each call, so the same check serves the live state and the frozen one. The
    // caller passes a reference whose sample 0 is the source's first sample.
    const auto expectSourceUnderEarlyClip = [&] (const juce::AudioBuffer<float>& reference, const std::string& label)
    {
        const auto render = renderARAClipTarget (clip, audioSourceTarget);
        const float lead = peakOf (render, leadingSampleCount);
        const auto silentText = label + " is silent until its source starts: peak=" + std::to_string (lead);
        // The lead is compared with exact zero, without a tolerance, because no source audio
        // exists there and any leak counts as a failure.
        LOUDNESS_ARA_TEST_EXPECT (lead == 0.0f, silentText.c_str(), "operator()");
        expectRenderMatches (render, leadingSampleCount, reference, compareLength,
                             label + " versus the level under a clip starting with its source");
    };

    expectSourceUnderEarlyClip (startedRender, "started AudioSource under a clip starting before it");

    commitARATargetWhenReady (clip.processor, audioSourceTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ audioSourceTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);

    // Copied from the committed result from sample 0 on, so this reference does not depend on
    // where the clip lies.
    const auto frozenRender = copyCommittedARARender (audioSourceTarget, clip.channelCount, 0, compareLength);
    expectSourceUnderEarlyClip (frozenRender, "frozen AudioSource under a clip starting before it");
}
