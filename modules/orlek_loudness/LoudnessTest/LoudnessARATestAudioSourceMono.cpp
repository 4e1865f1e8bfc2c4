// Mono sources: a one-channel clip played by a stereo host comes out alike in
// both channels at every level and stage, and keeps the host's stereo buses;
// a stereo engine analyses a one-channel buffer exactly as a two-channel one
// carrying the same signal in both channels.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"
#include "engine/Loudness.h"

#include <cmath>
#include <sstream>

namespace
{
// Detaches the processor from whatever target it shows, on every way out.
struct DetachOnExit
{
    LoudnessAudioProcessor& processor;
    // Runs at the end of the enclosing scope, so a stage that leaves early still gives the
    // processor back its own interfaces before the next level attaches another target.
    ~DetachOnExit()
    {
        PluginTests::callSync ([this]
        {
            // The interfaces go back first and the attachedTarget pointer is cleared after them,
            // in one synchronous call. A processor already showing its own engine skips the first
            // step but still loses the pointer.
            if (! processor.showsOwnEngine())
                processor.showOwnInterfaces (nullptr);
            processor.attachedTarget = nullptr;
        });
    }
};

// Points the processor at target, to be undone by DetachOnExit. It is called inside callSync, as
// that struct's own work is.
void attachTarget (LoudnessAudioProcessor& processor, LoudnessARATarget* target)
{
    // Compares the engine on show with the target's engine, so attaching the same target twice
    // calls attach once. attachedTarget is set either way, because the engine may already match
    // while that pointer is still null.
    if (static_cast<LoudnessInterfaceManager&> (processor).getInterfaces().loudness != &target->engine)
        target->attach (&processor, nullptr);
    processor.attachedTarget = target;
}

juce::AudioChannelSet mainLayout (LoudnessAudioProcessor& processor, bool isInput)
{
    // A processor without a bus in this direction yields an empty set. Comparing that with stereo
    // then fails as an ordinary mismatch, and bus 0 is not asked for when it does not exist.
    return processor.getBusCount (isInput) > 0 ? processor.getChannelLayoutOfBus (isInput, 0) : juce::AudioChannelSet();
}
} // namespace

// Takes the three levels in turn through not started, started, frozen and reopened, rendering
// after each step, then attaches the clip's own target and compares the processor's bus layouts
// before and after a freeze, save and reopen.
void LoudnessARATest::runARAMonoSourceTest()
{
    constexpr const char* function = "runARAMonoSourceTest";

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    ARAClipDocument clip ("Mono Source", "mono-source");
    if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, true, false))
        return;

    auto& processor = clip.processor;
    const int length = clip.sampleCount;
    std::ostringstream failures;

    // Both channels carry the one source channel, audibly, and (given a
    // reference) differ from it.
    const auto checkStage = [&] (LoudnessARATarget* target, const std::string& label,
                                 const juce::AudioBuffer<float>* reference)
    {
        auto render = renderARAClipTarget (clip, target);

        float channelDelta = 0.0f;
        // Keeps the largest left-right difference over the clip. One differing sample is enough to
        // fail the stage, since the check below wants exactly 0.
        for (int i = 0; i < length; ++i)
            channelDelta = louderPeak (channelDelta, std::abs (render.getSample (0, i) - render.getSample (1, i)));
        const float leftPeak = peakOf (render, length);
        // Without a reference the value 1.0 stands in, which passes the 0.001 limit below, so the
        // not-started stage is judged on its level and its channel match alone.
        const float fromInput = reference != nullptr ? measureRenderDelta (render, 0, *reference, length).peak : 1.0f;

        // Written as the negation of what must hold, so a NaN in one of the three values makes its
        // comparison false and counts as a failure. Failures are collected here and reported once
        // after the loop, so one run names each stage that went wrong.
        if (! (leftPeak > 0.001f && channelDelta == 0.0f && fromInput > 0.001f))
            failures << label << " (leftPeak=" << leftPeak << ", channelDelta=" << channelDelta
                     << ", delta from input=" << fromInput << "); ";
        return render;
    };

    const auto saveAndReopen = [&]
    {
        // A new archive for each round, so a reopen reads back what was saved just before it and
        // not an earlier level's state.
        LoudnessARATestArchive archive;
        LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", "operator()");
    };

    // The level whose target holds the frozen result: the clip's lives with its modification.
    const std::array<LoudnessARATarget*, 3> resultTargets { clip.audioSourceTarget, clip.audioModificationTarget,
                                                            clip.regionSequenceTarget };

    for (size_t level = 0; level < clip.targets.size(); ++level)
    {
        // Both lists are read with the same index, so their orders must stay in step: source,
        // clip, track. At the middle level the target played and the target waited on are
        // different objects.
        auto* target = clip.targets[level];
        auto* result = resultTargets[level];
        const std::string label = ARAClipDocument::targetNames[level];

        // Rendered before the processor attaches and before processing starts. This is the
        // reference from which the started, frozen and reopened stages must each differ by more
        // than 0.001.
        const auto notStarted = checkStage (target, label + " not started", nullptr);

        PluginTests::callSync ([&]
        {
            processor.prepareToPlay (clip.sampleRate, 1024);
            attachTarget (processor, target);
        });
        // Declared inside the loop body, so the processor is detached after the stop at the end of
        // this level and before the next level attaches its own target.
        const DetachOnExit detach { processor };

        startARATargetWhenReady (processor, target);
        const auto started = checkStage (target, label + " started", &notStarted);

        commitARATargetWhenReady (processor, target);
        // Waits on the target holding the frozen result, not on the one that was committed,
        // because at clip level the result is ready only when the modification is.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ result }), "waitUntilARATargetsReady({ result })",
                                  function);
        const auto frozen = checkStage (target, label + " frozen", &notStarted);

        // target and result are used again after the reopen, so the pointers read at the top of
        // the loop must still stand for the document's targets.
        saveAndReopen();
        // The source and the track are waited for along with the result, so the render that
        // follows does not start while one of them is still loading.
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget, clip.regionSequenceTarget, result }),
                                  "waitUntilARATargetsReady({ audioSourceTarget, regionSequenceTarget, result })",
                                  function);
        const auto reopened = checkStage (target, label + " reopened frozen", &notStarted);

        // The live pass and the first freeze are both held against the reopened render, which ties
        // all three stages together with two comparisons.
        expectRenderMatches (started, 0, reopened, length, label + " started, against its reopened Freeze");
        expectRenderMatches (frozen, 0, reopened, length, label + " frozen, against its reopened Freeze");

        // Ends this level's processing, so the next level's not-started render is not coloured by
        // it.
        stopARATargets (processor, { target });
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget }),
                                  "waitUntilARATargetsReady({ audioSourceTarget })", function);
    }

    const auto stageFailures = "mono source plays in both channels at every stage, except: " + failures.str();
    LOUDNESS_ARA_TEST_EXPECT (failures.str().empty(), stageFailures.c_str(), function);

    // The loop has detached the processor by now, so this attaches the clip's target afresh. The
    // detach below then lasts until the function returns.
    PluginTests::callSync ([&] { attachTarget (processor, clip.playbackRegionTarget); });
    const DetachOnExit detach { processor };

    const auto stereo = juce::AudioChannelSet::stereo();
    // Checked right after attaching and once more at the end, so a layout lost on attaching can be
    // told from one lost in the freeze, reopen or load between.
    LOUDNESS_ARA_TEST_EXPECT (mainLayout (processor, true) == stereo && mainLayout (processor, false) == stereo,
                              "mainLayout(processor, true) == stereo && mainLayout(processor, false) == stereo",
                              function);

    startARATargetWhenReady (processor, clip.playbackRegionTarget);
    commitARATargetWhenReady (processor, clip.playbackRegionTarget);
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioModificationTarget })", function);

    saveAndReopen();
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget, clip.audioModificationTarget }),
                              "waitUntilARATargetsReady({ audioSourceTarget, audioModificationTarget })", function);

    // Here the clip's target is asked to load the result held by its modification, which is why
    // the modification had to be ready first. The next wait is on the clip's target itself.
    PluginTests::callSync ([&] { clip.playbackRegionTarget->loadModificationResult (&processor, false); });
    LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.playbackRegionTarget }),
                              "waitUntilARATargetsReady({ playbackRegionTarget })", function);

    const auto input = mainLayout (processor, true);
    const auto output = mainLayout (processor, false);
    const auto layoutText = "instance attached to a mono clip keeps the host's bus layouts: input="
                            + input.getDescription().toStdString() + ", output=" + output.getDescription().toStdString();
    LOUDNESS_ARA_TEST_EXPECT (input == stereo && output == stereo, layoutText.c_str(), function);
}

// Works on bare engines, with no ARA document: one signal is analysed as a one-channel and as a
// two-channel buffer, and the measurements are compared value by value.
void LoudnessARATest::runARAMonoSourceAnalysisTest()
{
    constexpr const char* function = "runARAMonoSourceAnalysisTest";
    // 400 blocks of 1024 samples, about 8.5 seconds at 48 kHz.
    constexpr int length = 409600;
    constexpr double rate = 48000.0;

    // A 997 Hz tone at 0.1 peak, in single precision as the leveler scenarios make it.
    juce::AudioBuffer<float> mono (1, length);
    // The phase is n times 2π·997, rounded to single precision, over the rate. Sample 1 has phase
    // 0.1305 and a value of about 0.0130.
    for (int n = 0; n < length; ++n)
        mono.setSample (0, n, std::sin ((float) n * 6264.3359375f / 48000.0f) * 0.1f);

    juce::AudioBuffer<float> stereo (2, length);
    // Both channels are copied from the mono buffer and not computed again, so the inputs are bit
    // for bit alike and the exact comparison below is fair.
    stereo.copyFrom (0, 0, mono, 0, 0, length);
    stereo.copyFrom (1, 0, mono, 0, 0, length);

    // A stereo engine's analysed timeline of buffer.
    const auto analyzeTimeline = [] (const juce::AudioBuffer<float>& buffer)
    {
        // A new engine for each buffer, so nothing from the mono analysis can carry over into the
        // stereo one.
        auto loudness = std::make_unique<Loudness>();
        loudness->setCurrentSampleRate ((float) rate);
        loudness->setInt (IntParam::blockSizeUnits, 0, false);
        loudness->setFloat (FloatParam::blockSize, 1024.0f, false);
        // The layout is stereo for the mono buffer too. That mismatch between engine and buffer is
        // the case under test.
        updateLoudnessPlayback (*loudness, juce::AudioChannelSet::stereo(), rate, 1024);

        juce::AudioBuffer<float> copy (buffer);
        LOUDNESS_ARA_TEST_EXPECT (loudness->fastAnalyze (copy), "loudness.fastAnalyze(buffer)", "operator()");

        // The timeline is copied while the lock is held. The copy is returned by value and
        // outlives the engine, which is destroyed after the lock is released.
        Loudness::TimelineProtector::Lock lock (loudness->timeline);
        return LoudnessTimeline (lock->timeline);
    };

    const auto monoTimeline = analyzeTimeline (mono);
    const auto stereoTimeline = analyzeTimeline (stereo);

    // Two empty timelines would compare as equal below, so an analysis that measured nothing has
    // to fail here.
    LOUDNESS_ARA_TEST_EXPECT (monoTimeline.getBlockCount() > 0, "monoTimeline.getBlockCount() > 0", function);

    // Exact: a NaN never matches, any rounding difference fails.
    const auto monoMeasurements = monoTimeline.copyMeasurements();
    const auto stereoMeasurements = stereoTimeline.copyMeasurements();
    bool equal = monoMeasurements.size() == stereoMeasurements.size();
    // Stops at the first mismatch. Different sizes leave equal false from the start, so the stereo
    // list is not indexed past its end.
    for (size_t i = 0; equal && i < monoMeasurements.size(); ++i)
        for (size_t type = 0; type < monoMeasurements[i].values.size(); ++type)
            equal = equal && monoMeasurements[i].values[type] == stereoMeasurements[i].values[type];

    LOUDNESS_ARA_TEST_EXPECT (equal, "monoTimeline == stereoTimeline", function);
}

// Plays a clip through an instance with one output channel while a second, wider instance is
// attached to the same targets and drives start, freeze and stop. The wider layout must not
// silence or change what the mono track plays.
void LoudnessARATest::runARAMonoTrackTest()
{
    constexpr const char* function = "runARAMonoTrackTest";

    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    for (const auto& editorLayout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create7point1() })
    {
        ARAClipDocument clip ("Mono Track", "mono-track");
        if (! openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, true, true))
            return;

        // Without a one-channel output the rest would pass without testing a mono track, so this
        // is settled first.
        LOUDNESS_ARA_TEST_EXPECT (clip.processor.getMainBusNumOutputChannels() == 1,
                                  "clip.processor.getMainBusNumOutputChannels() == 1", function);

        LoudnessAudioProcessor editorInstance ("OrlekTest");
        setARAMainBusLayout (editorInstance, editorLayout);
        editorInstance.setRateAndBufferSizeDetails (clip.sampleRate, 1024);
        PluginTests::callSync ([&] { editorInstance.prepareToPlay (clip.sampleRate, 1024); });

        // The editor instance leaves the clip's targets however the case ends.
        struct ReleaseOnExit
        {
            ARAClipDocument& clip;
            LoudnessAudioProcessor& editorInstance;
            ~ReleaseOnExit()
            {
                // The guard is declared after the clip and the editor instance, so it runs while
                // both still exist. The modification is released separately after the loop over
                // the targets.
                for (auto* target : clip.targets)
                    target->releaseProcessor (&editorInstance);
                clip.audioModificationTarget->releaseProcessor (&editorInstance);
            }
        } release { clip, editorInstance };

        ARAClipRenderer renderer (clip, nullptr, {});
        const int length = clip.sampleCount;

        const auto renderMonoTrack = [&] { return renderARAClipSettled (renderer); };

        // The wait runs only if the task could be started, so a refused start returns false at
        // once.
        const auto runTask = [&] (LoudnessARATarget* target, ARATargetTask task)
        { return beginARATargetTaskWhenReady (editorInstance, target, task) && waitForARATargetTask (target); };

        for (const size_t level : { size_t (1), size_t (2), size_t (0) })
        {
            auto* target = clip.targets[level];
            const auto label = std::string (ARAClipDocument::targetNames[level]) + " on a mono track beside an editor's "
                               + editorLayout.getDescription().toStdString() + " instance";

            PluginTests::callSync ([&] { attachTarget (editorInstance, target); });
            const DetachOnExit detach { editorInstance };

            // Taken anew for each level. It is the reference for the started render and again for
            // the stopped one.
            const auto input = renderMonoTrack();
            const float inputPeak = peakOf (input, length);
            const auto inputText = label + " not started plays its input: peak=" + std::to_string (inputPeak);
            LOUDNESS_ARA_TEST_EXPECT (inputPeak > 0.001f, inputText.c_str(), function);

            LOUDNESS_ARA_TEST_EXPECT (runTask (target, ARA_TARGET_TASK_START), "runTask(target, ARA_TARGET_TASK_START)",
                                      function);
            const auto started = renderMonoTrack();
            const float startedPeak = peakOf (started, length);
            const float deltaFromInput = measureRenderDelta (started, 0, input, length).peak;
            const auto startedText = label + " started is not silent: peak=" + std::to_string (startedPeak);
            LOUDNESS_ARA_TEST_EXPECT (startedPeak > 0.001f, startedText.c_str(), function);
            const auto processedText = label + " started plays its processing: delta from input="
                                       + std::to_string (deltaFromInput);
            // Level and difference are checked apart because silence also differs from the input:
            // against an input peaking at 0.5, a silent render would show a delta of 0.5.
            LOUDNESS_ARA_TEST_EXPECT (deltaFromInput > 0.001f, processedText.c_str(), function);

            LOUDNESS_ARA_TEST_EXPECT (runTask (target, ARA_TARGET_TASK_COMMIT),
                                      "runTask(target, ARA_TARGET_TASK_COMMIT)", function);
            expectRenderMatches (renderMonoTrack(), 0, started, length, label + " frozen, against its live pass");

            // The freeze is undone before the target is stopped. The render must then equal the
            // input again, which also shows that the next level starts from unprocessed audio.
            PluginTests::callSync ([&] { editorInstance.uncommitARATarget (target); });
            stopARATargets (editorInstance, { target });
            expectRenderMatches (renderMonoTrack(), 0, input, length, label + " stopped, against its input");
        }
    }
}
