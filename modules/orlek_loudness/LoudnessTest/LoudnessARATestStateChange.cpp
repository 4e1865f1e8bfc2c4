// Each level of one clip (source, clip, track) in turn through what a user
// does to a level: Start, Stop, Freeze, Unfreeze and Stop again, with the
// clip's timeline rendered after every step and checked against the level's
// input or its first live Start. The walk runs twice: played by the
// processor whose operations drive the levels (the editor's instance), then
// by a second instance, which must hear every change made through the first.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARARenderers.h"
#include "ara/LoudnessARATarget.h"

#include <mutex>

// Every comparison rests on two renders taken early for each level: its input, rendered before the
// first Start, and its first Start, rendered after a 3 dB change. Later steps must reproduce one
// or the other. Each level ends stopped and deselected, so the next one begins with the earlier
// levels out of the way.
void LoudnessARATest::runARAStateChangeTest()
{
    // Two runs of this case in one process follow each other.
    static std::mutex functionMutex;
    // The mutex is static because each queued run has a fixture of its own, and a member would not
    // be shared between them. It stays held for both passes.
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    struct Pass
    {
        const char* label;
        const char* id;
        bool playedByOther;
    };

    for (const auto& pass : { Pass { "played by the editor's instance", "state-changes", false },
                              Pass { "played by another instance", "state-changes-separate", true } })
    {
        // Each pass opens its own document under its own id, so no level state carries over from
        // the first. It is declared before the second processor and the renderer, and is therefore
        // destroyed after both.
        ARAClipDocument clip ("State Changes", pass.id);
        LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                                  "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)",
                                  "runARAStateChangeTest");

        auto& editorInstance = clip.processor;
        // Built in both passes but played only in the second. Its rate is read from the clip, so
        // this has to follow openARAClipDocument.
        LoudnessAudioProcessor otherProcessor ("OrlekTest");
        otherProcessor.setRateAndBufferSizeDetails (clip.sampleRate, 1024);
        ARAClipRenderer renderer (clip, pass.playedByOther ? &otherProcessor : &editorInstance, {});

        const int length = clip.sampleCount;
        std::string levelLabel;

        // A task that did not begin is not waited for. True means that the task began and came to
        // an end in time; what it did to the sound is checked by the renders that follow.
        const auto runTask = [&] (LoudnessARATarget* target, ARATargetTask task)
        { return beginARATargetTaskWhenReady (editorInstance, target, task) && waitForARATargetTask (target); };

        const auto startLevel = [&] (LoudnessARATarget* target)
        { LOUDNESS_ARA_TEST_EXPECT (runTask (target, ARA_TARGET_TASK_START), "started", "operator()"); };

        const auto freezeLevel = [&] (LoudnessARATarget* target)
        {
            LOUDNESS_ARA_TEST_EXPECT (runTask (target, ARA_TARGET_TASK_COMMIT),
                                      "runTask(target, ARA_TARGET_TASK_COMMIT)", "operator()");
        };

        const auto unfreezeLevel = [&] (LoudnessARATarget* target)
        { PluginTests::callSync ([&] { editorInstance.uncommitARATarget (target); }); };

        const auto stopLevel = [&] (LoudnessARATarget* target) { stopARATargets (editorInstance, { target }); };

        // Attaches only if the editor's instance does not already show this level's engine, but
        // records the target in either case. deselectLevel undoes both parts.
        const auto selectLevel = [&] (LoudnessARATarget* target)
        {
            PluginTests::callSync ([&]
            {
                if (static_cast<LoudnessInterfaceManager&> (editorInstance).getInterfaces().loudness != &target->engine)
                    target->attach (&editorInstance, nullptr);
                editorInstance.attachedTarget = target;
            });
        };

        const auto deselectLevel = [&]
        {
            PluginTests::callSync ([&]
            {
                if (! editorInstance.showsOwnEngine())
                    editorInstance.showOwnInterfaces (nullptr);
                editorInstance.attachedTarget = nullptr;
            });
        };

        const auto renderClipTimeline = [&] { return renderARAClipSettled (renderer); };

        // The peak is checked before the match, because two silent renders would match each other
        // perfectly. The limit of 0.001 is -60 dBFS.
        const auto expectLevelPlays = [&] (const juce::AudioBuffer<float>& reference, const std::string& what)
        {
            const auto render = renderClipTimeline();
            const float peak = peakOf (render, length);
            const auto silentText = levelLabel + " " + what + " is not silent: peak=" + std::to_string (peak);
            LOUDNESS_ARA_TEST_EXPECT (peak > 0.001f, silentText.c_str(), "operator()");
            expectRenderMatches (render, 0, reference, length, levelLabel + " " + what);
        };

        for (int level = 0; level < 3; ++level)
        {
            auto* target = clip.targets[(size_t) level];
            levelLabel = std::string (ARAClipDocument::targetNames[(size_t) level]) + " " + pass.label;

            selectLevel (target);
            // Must be taken before the level is started: it is what the level has to play again
            // after every Stop.
            const auto input = renderClipTimeline();

            startLevel (target);
            renderClipTimeline();
            // The raised level stays in the engine, so it belongs to the first Start and to every
            // later one compared with it. The render before it is not kept as a reference.
            adjustARATargetLevel (target->engine, 3.0f);
            const auto firstStart = renderClipTimeline();

            // Without this check a level that did nothing would pass the whole walk, since its
            // input and its first Start would be the same audio.
            const float delta = measureRenderDelta (firstStart, 0, input, length).peak;
            const auto processedText = levelLabel + " started plays its processing: delta from input=" + std::to_string (delta);
            LOUDNESS_ARA_TEST_EXPECT (delta > 0.001f, processedText.c_str(), "runARAStateChangeTest");

            stopLevel (target);
            expectLevelPlays (input, "stopped, against its input");

            startLevel (target);
            expectLevelPlays (firstStart, "started again after Stop, against its first Start");

            freezeLevel (target);
            expectLevelPlays (firstStart, "frozen, against its live pass");

            unfreezeLevel (target);
            expectLevelPlays (firstStart, "unfrozen, against its live pass");

            freezeLevel (target);
            expectLevelPlays (firstStart, "frozen again, against its live pass");

            unfreezeLevel (target);
            stopLevel (target);
            expectLevelPlays (input, "stopped after Unfreeze, against its input");

            startLevel (target);
            expectLevelPlays (firstStart, "started again after an Unfreeze and Stop, against its first Start");

            stopLevel (target);
            deselectLevel();
        }
    }
}
