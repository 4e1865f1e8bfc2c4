// The group "ARA Region Sequence", as far as its cases are built here: the
// selection, teardown, host-thread, live-pass and reopen cases, in the
// group's order. The parity, audition, stacking, placement, task-thread,
// failing-load and shared-modification cases take their places among them as
// they land.
#include "LoudnessTest/LoudnessARATest.h"

void LoudnessARATest::startARARegionSequenceTests (PluginTests* tests)
{
    const std::string group = "ARA Region Sequence";

    queueARACase (tests, group, "Target selector", [] (LoudnessARATest& test) { test.runARATargetSelectorTest(); });
    queueARACase (tests, group, "Editor follows the host's selection",
                  [] (LoudnessARATest& test) { test.runARAViewSelectionTest(); });
    queueARACase (tests, group, "Editor keeps a clip that moves to another track",
                  [] (LoudnessARATest& test) { test.runARAMovedClipTest(); });
    queueARACase (tests, group, "Document destroyed before its plug-in instance",
                  [] (LoudnessARATest& test) { test.runARADocumentDestroyedFirstTest(); });
    queueARACase (tests, group, "Clip destroyed while an instance still plays it",
                  [] (LoudnessARATest& test) { test.runARAClipDestroyedInRendererTest(); });
    queueARACase (tests, group, "Instance prepared and released from two threads",
                  [] (LoudnessARATest& test) { test.runARAAttachDuringHostReleaseTest(); });
    queueARACase (tests, group, "Instance prepared as a load ends",
                  [] (LoudnessARATest& test) { test.runARAPrepareAsLoadEndsTest(); });
    queueARACase (tests, group, "Live pass from any host block start",
                  [] (LoudnessARATest& test) { test.runARALivePassHostBlockStartTest(); });
    queueARACase (tests, group, "Frozen clip reopened under an open editor",
                  [] (LoudnessARATest& test) { test.runARAReopenUnderEditorTest(); });
}
