// The plug-in edition's suite: the null case, the product-independent cases,
// the ARA groups and the processor state, in that order. Every ARA case works
// on a fresh LoudnessARATest, built on the worker that runs it; its objects go
// while a failure unwinds, before the runner records the result.
#include "LoudnessTest/LoudnessARATest.h"

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTests/PluginTests.h"
#include "app/PluginCommandLine.h"

void LoudnessARATest::queueAllPluginTests (PluginTests* tests)
{
    LoudnessTest::startNullTests (tests);

    if (isNullTest())
        return;

    PluginTest::queueAllTests (tests);

    // The groups "ARA Audio Source" (before this one), "ARA Region Sequence"
    // and "ARA Persistence" (after it) take their places as their cases land.
    startARAAudioSourceTests (tests);
    startARAPlaybackRegionTests (tests);
    startARAPersistenceTests (tests);

    LoudnessTest::startAudioProcessorStateTests (tests);
}

void LoudnessARATest::startARAPlaybackRegionTests (PluginTests* tests)
{
    const std::string group = "ARA Playback Region";

    // The timing-mode cases lead the group, traditional timing first; the
    // three cases below close it.
    for (const auto mode : { TIMING_MODE_TRADITIONAL, TIMING_MODE_DEEP })
    {
        const std::string timing = std::string ("(timingMode: ") + EnumTimingModeTexts[(size_t) mode] + ")";
        queueARACase (tests, group, "PlaybackRegion parity " + timing,
                      [mode] (LoudnessARATest& test) { test.runARAPlaybackRegionParityTest (mode); });
        queueARACase (tests, group, "Clip span edits " + timing,
                      [mode] (LoudnessARATest& test) { test.runARAClipSpanEditTest (mode); });
    }

    queueARACase (tests, group, "Sidechain unavailable to ARA playback",
                  [] (LoudnessARATest& test) { test.runARASidechainUnavailableTest(); });
    queueARACase (tests, group, "Silence without ARA", [] (LoudnessARATest& test) { test.runARAUnboundSilenceTest(); });
    queueARACase (tests, group, "Level state changes, played by the editor's instance or another",
                  [] (LoudnessARATest& test) { test.runARAStateChangeTest(); });
}

void LoudnessARATest::queueARACase (PluginTests* tests, std::string group, std::string name,
                                    std::function<void (LoudnessARATest&)> body)
{
    tests->queueTest (std::move (group), std::move (name), [body = std::move (body)]
    {
        LoudnessARATest test;
        body (test);
    });
}

void LoudnessARATest::startARAPersistenceTests (PluginTests* tests)
{
    const std::string group = "ARA Persistence";

    queueARACase (tests, group, "Target multi-renderer playback ownership",
                  [] (LoudnessARATest& test) { test.runARATargetPlaybackOwnerTest(); });
    queueARACase (tests, group, "AudioSource archive identity+parameter safe-drop",
                  [] (LoudnessARATest& test) { test.runARAAudioSourcePersistenceArchiveTest(); });
    queueARACase (tests, group, "Archive record trailing bytes and analysis",
                  [] (LoudnessARATest& test) { test.runARAArchiveRecordTest(); });
    queueARACase (tests, group, "Saved settings with and without a processor",
                  [] (LoudnessARATest& test) { test.runARAParameterScopeTest(); });
    for (const auto mode : { TIMING_MODE_TRADITIONAL, TIMING_MODE_DEEP })
        queueARACase (tests, group,
                      std::string ("Pending change save and reopen (timingMode: ") + EnumTimingModeTexts[(size_t) mode] + ")",
                      [mode] (LoudnessARATest& test) { test.runARAPendingChangePersistenceTest (mode); });
    queueARACase (tests, group, "Settings change notifies the host",
                  [] (LoudnessARATest& test) { test.runARASettingsChangeNotificationTest(); });
    queueARACase (tests, group, "Track restore matching",
                  [] (LoudnessARATest& test) { test.runARATrackRestoreMatchingTest(); });
    queueARACase (tests, group, "Settings Apply and preset reset save and reopen",
                  [] (LoudnessARATest& test) { test.runARASettingsApplyTest(); });
    queueARACase (tests, group, "Idle and stopped targets release their engines",
                  [] (LoudnessARATest& test) { test.runARAEngineReleaseTest(); });
    queueARACase (tests, group, "Host parameters reach a clip with no editor open",
                  [] (LoudnessARATest& test) { test.runARAHostParametersWithoutEditorTest(); });
    queueARACase (tests, group, "Offline render loads a change itself",
                  [] (LoudnessARATest& test) { test.runARAOfflineChangeLoadTest(); });
    queueARACase (tests, group, "Offline render and host edits",
                  [] (LoudnessARATest& test) { test.runARAOfflineRenderEditTest(); });
    queueARACase (tests, group, "Offline render right after a reopen",
                  [] (LoudnessARATest& test) { test.runARAOfflineRenderAfterReopenTest(); });
    queueARACase (tests, group, "Frozen clip result held once",
                  [] (LoudnessARATest& test) { test.runARAFrozenResultMemoryTest(); });
    queueARACase (tests, group, "Frozen clip playback during a save",
                  [] (LoudnessARATest& test) { test.runARASaveDuringPlaybackTest(); });
}
