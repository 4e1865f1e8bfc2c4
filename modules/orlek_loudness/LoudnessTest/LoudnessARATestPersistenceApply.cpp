// Settings Apply (a stop with the new settings applied) and a preset reset put
// a level back to pass-through with the new settings; a save and reopen then
// restores what the source and clip levels saved, while the track keeps the
// settings it had just before the reopen.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <cmath>
#include <mutex>
#include <sstream>

// Takes one clip document through the levels in clip.targets, then its playback region once more,
// and checks after a change that the level passes audio through again and that a reopen brings
// back the right settings. The source render taken at the start is the reference for the later
// renders. A round runs uncommit, change, check and saveAndReopen in that order. It ends by
// writing a block size of 1024, because the rounds share one document and its state.
void LoudnessARATest::runARASettingsApplyTest()
{
    constexpr const char* function = "runARASettingsApplyTest";
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);
    // Differs from the 512 and 1024 written later in a round, so the block size read after a
    // reopen tells which write survived.
    constexpr int appliedBlockSize = 2048;

    ARAClipDocument clip ("Settings Apply", "settings-apply");
    LOUDNESS_ARA_TEST_EXPECT (openARAClipDocument (clip, TIMING_MODE_TRADITIONAL, 1024, false, false),
                              "openARAClipDocument(clip, TIMING_MODE_TRADITIONAL, 1024, false, false)", function);
    auto& processor = clip.processor;
    const auto sourceAudio = renderARAClipTarget (clip, clip.audioSourceTarget);
    expectRenderSounds (sourceAudio, clip.sampleCount, "source audio");

    // Brings the target through start, commit and uncommit in that order, so the change that
    // follows meets a level that has been committed before, not one still at its initial stage.
    const auto uncommit = [&] (LoudnessARATarget* target)
    {
        startARATargetWhenReady (processor, target);
        commitARATarget (processor, target);
        PluginTests::callSync ([&] { processor.uncommitARATarget (target); });
        LOUDNESS_ARA_TEST_EXPECT (! target->isCommitCurrent(), "target->isCommitPending()", "operator()");
    };

    const auto expectPassThrough = [] (LoudnessARATarget* target, const std::string& label)
    {
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        {
            // The inner scope gives the lock up before the engine is asked for its state and the
            // text is built.
            const LoudnessARATarget::TargetProtector::Lock lock (target->target);
            stage = lock->stage;
        }
        const auto optimization = target->engine.getOptimizationState();
        std::ostringstream text;
        text << label << " passes its input through again: stage=" << (int) stage
             << ", committed=" << (stage == ARA_TARGET_STAGE_COMMITTED)
             << ", optimized=" << (optimization >= OPTIMIZATION_STATE_FINISHED);
        LOUDNESS_ARA_TEST_EXPECT (stage == ARA_TARGET_STAGE_NONE && optimization < OPTIMIZATION_STATE_FINISHED,
                                  text.str().c_str(), "operator()");
    };

    // The change runs between save and reopen, so the archive does not hold it: a level that
    // restores from the archive loses it, and one that keeps its live settings still shows it.
    const auto saveAndReopen = [&] (const std::function<void()>& change)
    {
        LoudnessARATestArchive archive;
        LOUDNESS_ARA_TEST_EXPECT (clip.save (archive), "clip.save(archive)", "operator()");
        change();
        LOUDNESS_ARA_TEST_EXPECT (clip.reopen (archive), "clip.reopen(archive)", "operator()");
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget }),
                                  "waitUntilARATargetsReady({ audioSourceTarget })", "operator()");
    };

    for (size_t level = 0; level < clip.targets.size(); ++level)
    {
        auto* target = clip.targets[level];
        // Stays in use after the reopen below, so the test relies on the target and its engine
        // remaining the same objects.
        auto* loudness = &target->engine;
        const std::string label = ARAClipDocument::targetNames[level];

        uncommit (target);
        PluginTests::callSync ([&]
        { processor.stopARATarget (target, [loudness] { loudness->setFloat (FloatParam::blockSize, appliedBlockSize, false); }); });
        expectPassThrough (target, label + " after Settings Apply");
        LOUDNESS_ARA_TEST_EXPECT (loudness->getBlocksize() == appliedBlockSize,
                                  "loudness->getBlocksize() == appliedBlockSize", function);
        LOUDNESS_ARA_TEST_EXPECT (waitUntilARATargetsReady ({ clip.audioSourceTarget }),
                                  "waitUntilARATargetsReady({ audioSourceTarget })", function);
        // A level at pass-through has to sound like the source render, which backs the stage check
        // with samples.
        expectRenderMatches (renderARAClipTarget (clip, target), 0, sourceAudio, clip.sampleCount,
                             label + " after Settings Apply versus source audio");

        saveAndReopen ([loudness] { loudness->setFloat (FloatParam::blockSize, 512.0f, false); });
        expectPassThrough (target, label + " reopened after Settings Apply");

        // The archive holds 2048 and 512 is written after the save, so the track must read 512 and
        // the other levels 2048.
        const bool isTrack = target == clip.regionSequenceTarget;
        const int expected = isTrack ? 512 : appliedBlockSize;
        std::ostringstream text;
        text << label << " reopens with " << (isTrack ? "the block size it had" : "the applied block size") << ": "
             << loudness->getBlocksize() << " (expected " << expected << ")";
        LOUDNESS_ARA_TEST_EXPECT (loudness->getBlocksize() == expected, text.str().c_str(), function);

        PluginTests::callSync ([loudness] { loudness->setFloat (FloatParam::blockSize, 1024.0f, false); });
    }

    // A preset reset of the clip while the processor shows it.
    LoudnessARATarget* playbackRegionTarget = clip.playbackRegionTarget;
    auto* loudness = &playbackRegionTarget->engine;
    float presetLevel = 0.0f;
    uncommit (playbackRegionTarget);
    PluginTests::callSync ([&]
    {
        // The region is shown between interfacesChanging and interfacesChanged; attachedTarget is
        // set before changeSettings runs and cleared before the processor's own interfaces return.
        LoudnessInterfaceSet shown;
        shown.loudness = loudness;
        shown.lookAndFeelManager = loudness->lookAndFeelManagerInUse;
        shown.processor = &processor;
        shown.audioFile = &playbackRegionTarget->audioFile;
        processor.interfacesChanging();
        processor.setInterfaces (shown);
        processor.interfacesChanged();
        processor.attachedTarget = playbackRegionTarget;

        processor.changeSettings ([loudness]
        {
            loudness->resetParams (true, false, false);
            loudness->setFloat (FloatParam::blockSize, 1024.0f, false);
            // Runs after resetParams, so it lowers the value the reset left by 6. The notify comes
            // last, when listeners can read all three changes.
            loudness->setFloat (FloatParam::targetLoudnessV2, loudness->floatValues[FloatParam::targetLoudnessV2] - 6.0f,
                                false);
            loudness->loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
        });
        presetLevel = loudness->floatValues[FloatParam::targetLoudnessV2];

        processor.attachedTarget = nullptr;
        processor.showOwnInterfaces (nullptr);
    });
    expectPassThrough (playbackRegionTarget, "PlaybackRegion after a preset reset");

    // Moves the level after the save, so the comparison below passes when the reopen has put the
    // saved level back.
    saveAndReopen ([loudness] { adjustARATargetLevel (*loudness, 6.0f); });
    expectPassThrough (playbackRegionTarget, "PlaybackRegion reopened after a preset reset");

    const float level = loudness->floatValues[FloatParam::targetLoudnessV2];
    std::ostringstream text;
    text << "PlaybackRegion reopens with the preset's level: " << level << " (preset " << presetLevel << ")";
    LOUDNESS_ARA_TEST_EXPECT (std::abs (level - presetLevel) <= 0.0001f, text.str().c_str(), function);
}
