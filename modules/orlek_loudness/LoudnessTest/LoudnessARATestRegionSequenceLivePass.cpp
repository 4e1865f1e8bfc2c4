// A live clip plays the same samples whatever the phase of the host's block
// grid: renders whose first host block starts 1023 samples, half an engine
// block short of a host block, and 512 samples before the clip equal the
// render whose blocks start with it.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARAPlaybackRegion.h"

#include <mutex>
#include <sstream>

void LoudnessARATest::runARALivePassHostBlockStartTest()
{
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Live Pass Block Start", "live-pass-block-start");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    auto* target = static_cast<LoudnessARATarget*> (clip.playbackRegionTarget);
    startARATargetWhenReady (clip.processor, target);

    const int channels = clip.channelCount;
    const int length = clip.sampleCount;
    const auto reference = renderARAClipTarget (clip, target);
    expectRenderSounds (reference, length, "clip live from timeline sample 0");

    // The clip target's block, as renderARAClipTarget plays it, from any host position.
    const RenderBlock renderBlock = [&clip] (juce::AudioBuffer<float>& block,
                                             const juce::AudioPlayHead::PositionInfo& position)
    { clip.playbackRegionTarget->processBlock (&clip.processor, block, position); };

    const int engineBlock = target->engine.getBlocksize();
    constexpr float tolerance = 0.000001f;

    for (const int offset : { 1023, 1024 - engineBlock / 2, 512 })
    {
        const auto render = renderARATimeline (channels, clip.renderLength + offset, 1024, renderBlock, -offset);

        const auto delta = measureRenderDelta (render, offset, reference, length);

        std::ostringstream text;
        text << "PlaybackRegion live from a host block starting " << offset
             << " samples before it versus one starting with it: peakDelta=" << delta.peak << "/" << tolerance
             << ", rmsDelta=" << delta.rms;
        LOUDNESS_ARA_TEST_EXPECT (delta.peak <= tolerance, text.str().c_str(), "runARALivePassHostBlockStartTest");
    }
}
