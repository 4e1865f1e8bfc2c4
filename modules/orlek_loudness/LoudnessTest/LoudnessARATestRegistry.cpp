// The plug-in edition's suite: the null case, the product-independent cases,
// the ARA groups and the processor state, in that order. Every ARA case works
// on a fresh LoudnessARATest, built on the worker that runs it; its objects go
// while a failure unwinds, before the runner records the result.
#include "LoudnessTest/LoudnessARATest.h"

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTests/PluginTests.h"
#include "app/PluginCommandLine.h"

// Nothing runs here: each start method only adds cases to the queue, so the order of these calls
// is the order of the suite. LoudnessTest::queueAllTests hands over to this method in the plug-in
// edition and then returns, so whatever the plug-in needs from the shared suite has to be called
// here by name.
void LoudnessARATest::queueAllPluginTests (PluginTests* tests)
{
    // Queued before the check below, so that a null run, which stops there, still has its one
    // case.
    LoudnessTest::startNullTests (tests);

    if (isNullTest())
        return;

    // The qualifier matters. LoudnessTest::queueAllTests in its place would see the plug-in
    // edition, call this method again and recurse without end; PluginTest's version adds the
    // shared cases only.
    PluginTest::queueAllTests (tests);

    startARAAudioSourceTests (tests);
    startARAPlaybackRegionTests (tests);
    startARARegionSequenceTests (tests);
    startARAPersistenceTests (tests);

    // The same group closes the suite in LoudnessTest::queueAllTests, so both editions end with
    // it.
    LoudnessTest::startAudioProcessorStateTests (tests);
}

void LoudnessARATest::startARAPlaybackRegionTests (PluginTests* tests)
{
    // One string serves the whole group, because queueARACase takes its names by value and each
    // call gets a copy.
    const std::string group = "ARA Playback Region";

    // The timing-mode cases lead the group, traditional timing first; the
    // three cases below close it.
    for (const auto mode : { TIMING_MODE_TRADITIONAL, TIMING_MODE_DEEP })
    {
        // The mode indexes the table directly, without the range check of timingModeDisplayName.
        // That holds because the loop supplies two fixed modes; a mode that comes from outside
        // should go through that method.
        const std::string timing = std::string ("(timingMode: ") + EnumTimingModeTexts[(size_t) mode] + ")";
        // The lambda copies mode. The body runs from the queue after this loop has ended, so a
        // captured reference would point at a variable that no longer exists.
        queueARACase (tests, group, "PlaybackRegion parity " + timing,
                      [mode] (LoudnessARATest& test) { test.runARAPlaybackRegionParityTest (mode); });
        queueARACase (tests, group, "Clip span edits " + timing,
                      [mode] (LoudnessARATest& test) { test.runARAClipSpanEditTest (mode); });
    }

    // Queued once and not per timing mode, since neither this case nor the silence case below sets
    // one: the first looks at parameter registration and state restore, the second at a processor
    // with no document.
    queueARACase (tests, group, "Sidechain unavailable to ARA playback",
                  [] (LoudnessARATest& test) { test.runARASidechainUnavailableTest(); });
    queueARACase (tests, group, "Silence without ARA", [] (LoudnessARATest& test) { test.runARAUnboundSilenceTest(); });
    // One queued case covers both players, because runARAStateChangeTest loops over them itself. A
    // failure with the editor's instance therefore ends the case before the other instance is
    // tried.
    queueARACase (tests, group, "Level state changes, played by the editor's instance or another",
                  [] (LoudnessARATest& test) { test.runARAStateChangeTest(); });
}

void LoudnessARATest::startARARegionSequenceTests (PluginTests* tests)
{
    const std::string group = "ARA Region Sequence";

    // Each timing-mode case runs for Traditional (300ms), then for Deep
    // (3000ms); the single cases follow, one line per case, in the group's order.
    for (const auto mode : { TIMING_MODE_TRADITIONAL, TIMING_MODE_DEEP })
    {
        // The mode's text goes into the names, so the two runs of one method can be told apart in
        // the results. The lambdas below copy mode for the same reason as in the playback group:
        // they outlive the loop.
        const std::string timing = "(timingMode: " + timingModeDisplayName (mode) + ")";
        queueARACase (tests, group, "RegionSequence parity " + timing,
                      [mode] (LoudnessARATest& test) { test.runARARegionSequenceParityTest (mode); });
        queueARACase (tests, group, "Commit and live audition " + timing,
                      [mode] (LoudnessARATest& test) { test.runARACommitAuditionTest (mode); });
        queueARACase (tests, group, "Two clip stacking " + timing,
                      [mode] (LoudnessARATest& test) { test.runARATwoClipStackingTest (mode); });
        queueARACase (tests, group, "Track placement edits " + timing,
                      [mode] (LoudnessARATest& test) { test.runARATrackPlacementEditTest (mode); });
    }
    // Another case in this list takes just one line. queueARACase supplies the fixture, and the
    // lambda only picks the method to run on it, so it captures nothing and can't leave a dangling
    // reference behind.
    queueARACase (tests, group, "Start and Freeze with a failed host read", [] (LoudnessARATest& test) { test.runARAFailedReadTest(); });
    queueARACase (tests, group, "Start and Freeze on threads of their own", [] (LoudnessARATest& test) { test.runARATaskThreadTest(); });
    queueARACase (tests, group, "Task and load that run out of memory", [] (LoudnessARATest& test) { test.runARAOutOfMemoryTest(); });
    queueARACase (tests, group, "Frozen source whose load fails, cannot start, or is stopped", [] (LoudnessARATest& test) { test.runARAStalledLoadTest(); });
    queueARACase (tests, group, "Target selector", [] (LoudnessARATest& test) { test.runARATargetSelectorTest(); });
    queueARACase (tests, group, "Editor follows the host's selection", [] (LoudnessARATest& test) { test.runARAViewSelectionTest(); });
    queueARACase (tests, group, "Editor keeps a clip that moves to another track", [] (LoudnessARATest& test) { test.runARAMovedClipTest(); });
    queueARACase (tests, group, "Document destroyed before its plug-in instance", [] (LoudnessARATest& test) { test.runARADocumentDestroyedFirstTest(); });
    queueARACase (tests, group, "Clip destroyed while an instance still plays it", [] (LoudnessARATest& test) { test.runARAClipDestroyedInRendererTest(); });
    queueARACase (tests, group, "Instance prepared and released from two threads", [] (LoudnessARATest& test) { test.runARAAttachDuringHostReleaseTest(); });
    queueARACase (tests, group, "Instance prepared as a load ends", [] (LoudnessARATest& test) { test.runARAPrepareAsLoadEndsTest(); });
    queueARACase (tests, group, "Live pass from any host block start", [] (LoudnessARATest& test) { test.runARALivePassHostBlockStartTest(); });
    queueARACase (tests, group, "Clip joining a started clip's modification", [] (LoudnessARATest& test) { test.runARAJoinedClipSettingsTest(); });
    queueARACase (tests, group, "Clip changed beside others sharing its modification", [] (LoudnessARATest& test) { test.runARASharedClipChangeTest(); });
    queueARACase (tests, group, "Frozen clip reopened under an open editor", [] (LoudnessARATest& test) { test.runARAReopenUnderEditorTest(); });
}

// The range is checked before the cast to size_t, which would turn a mode of -1 into a huge index.
// With the range of 1 to 4, mode 4 gives its own text, while 0 and 5 both give the text of
// TIMING_MODE_TIGHT, so a lookup can't leave the table.
std::string LoudnessARATest::timingModeDisplayName (TimingMode mode)
{
    // Modes outside 1 to 4 read as the first one.
    return EnumTimingModeTexts[(size_t) (mode >= TIMING_MODE_FOCUS && mode <= TIMING_MODE_TRADITIONAL ? mode : TIMING_MODE_TIGHT)];
}

// Wraps a case body in a closure that takes no arguments, which is what the queue accepts. The
// body is stored until a worker calls it, long after the start method has returned, so it must own
// or copy whatever it captures. State kept in the fixture is gone when the case ends; two cases
// can't pass anything to each other through it.
void LoudnessARATest::queueARACase (PluginTests* tests, std::string group, std::string name,
                                    std::function<void (LoudnessARATest&)> body)
{
    // The three arguments were taken by value, so they can be moved on without touching the
    // caller's strings. None of them may be used in this method after this statement.
    tests->queueTest (std::move (group), std::move (name), [body = std::move (body)]
    {
        LoudnessARATest test;
        body (test);
    });
}

// Queues the cases on archives, restored settings and offline rendering. They keep the order of
// the lines, with the two timing-mode runs of the pending-change case in the middle rather than at
// the head of the group as in the other two groups.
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
    queueARACase (tests, group, "AudioModification committed restore+clone",
                  [] (LoudnessARATest& test) { test.runARAAudioModificationPersistenceTest(); });
    // Only this case depends on the timing mode here, so the loop holds a single call. The name is
    // built in place from the table, again with two fixed modes that need no range check.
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
