// A second clip joins a started track half way through the first one. Each
// clip keeps playing what the track's Freeze later plays for it, and
// the joining clip's gain (its leveled render against what it plays while the
// track is not started) ramps from where the clip starts, without a step, live
// and frozen.
#include "LoudnessTest/LoudnessARATest.h"

#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"

#include <cmath>
#include <sstream>

namespace
{
// The gain of a render against its reference on channel 0, sample by sample
// from first to end: only samples whose reference is at least 0.01 loud and
// whose render has the same sign count, and a step is measured only between
// two counted neighbours.
struct GainTrace
{
    float start = 0.0f;
    float largestStep = 0.0f;
    int count = 0;
};

GainTrace traceGain (const juce::AudioBuffer<float>& render, const juce::AudioBuffer<float>& reference, int first,
                     int end)
{
    GainTrace trace;
    if (render.getNumChannels() < 1 || reference.getNumChannels() < 1)
        return trace;

    end = std::min ({ end, render.getNumSamples(), reference.getNumSamples() });
    const float* leveled = render.getReadPointer (0);
    const float* plain = reference.getReadPointer (0);

    bool previousCounted = false;
    float previousGain = 0.0f;
    for (int i = first; i < end; ++i)
    {
        const bool counted = std::abs (plain[i]) >= 0.01f && plain[i] * leveled[i] > 0.0f;
        if (! counted)
        {
            previousCounted = false;
            continue;
        }

        const float gain = 20.0f * std::log10 (leveled[i] / plain[i]);
        if (trace.count == 0)
            trace.start = gain;
        if (previousCounted)
            trace.largestStep = std::max (trace.largestStep, std::abs (gain - previousGain));
        ++trace.count;
        previousCounted = true;
        previousGain = gain;
    }
    return trace;
}
} // namespace

void LoudnessARATest::runARAJoinedTrackTest()
{
    constexpr const char* function = "runARAJoinedTrackTest";
    constexpr float largestAllowedStepDb = 0.05f;

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Track Join", "track-join");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false))
        return;

    // The second clip plays the source's start from the first clip's middle on.
    const int clipLength = clip.sampleCount;
    const int half = clipLength / 2048 * 1024;
    const int joinLength = clipLength - half;
    LoudnessARATestDocument::HostToken secondToken;
    const auto secondRef = createARAClipRegion (clip, 0.0, half / clip.sampleRate, joinLength / clip.sampleRate,
                                                "Track Join Second Region", secondToken);
    LOUDNESS_ARA_TEST_EXPECT (secondRef != nullptr, "secondRegionRef != nullptr", function);

    LoudnessAudioProcessor secondInstance ("OrlekTest");
    secondInstance.setRateAndBufferSizeDetails (clip.sampleRate, 1024);
    ARAClipRenderer firstRenderer (clip, nullptr, {});
    ARAClipRenderer secondRenderer (clip, &secondInstance, { secondRef });

    auto* track = static_cast<LoudnessARATarget*> (clip.regionSequenceTarget);

    juce::AudioBuffer<float> secondPlain;
    renderARARenderersInStep (firstRenderer, secondRenderer, secondPlain);

    startARATargetWhenReady (clip.processor, track);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ track }), "waitUntilARATargetsReady({ target })", function);
    juce::AudioBuffer<float> secondLive;
    const auto firstLive = renderARARenderersInStep (firstRenderer, secondRenderer, secondLive);

    commitARATargetWhenReady (clip.processor, track);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ track }), "waitUntilARATargetsReady({ target })", function);
    juce::AudioBuffer<float> secondFrozen;
    const auto firstFrozen = renderARARenderersInStep (firstRenderer, secondRenderer, secondFrozen);

    expectRenderMatches (firstLive, 0, firstFrozen, clipLength,
                         "first clip of a started Track as another joins part way, against its frozen share");
    // Played by an instance of its own, the joining clip meets the track's
    // leveling where it joins, as the track's Freeze gives it.
    expectRenderMatches (secondLive, 0, secondFrozen, clipLength,
                         "clip joining a started Track part way, played by its own instance, against its frozen share");

    const auto live = traceGain (secondLive, secondPlain, half, clipLength);
    const auto frozen = traceGain (secondFrozen, secondPlain, half, clipLength);

    std::ostringstream text;
    text << "a clip joining a started Track part way ramps from where it starts without a step: live starts at "
         << live.start << " dB with a largest step of " << live.largestStep << " dB over " << live.count
         << " samples, frozen at " << frozen.start << " dB with " << frozen.largestStep << " dB";
    const auto message = text.str();
    LOUDNESS_ARA_TEST_EXPECT (live.count > 1024 && live.largestStep <= largestAllowedStepDb
                                  && frozen.largestStep <= largestAllowedStepDb,
                              message.c_str(), function);
}
