// What an unchanged window costs: the timers' ticks and the OpenGL frames they
// ask for make no allocation, no relayout and no repaint of the component layer.
#include "LoudnessGuiWindow.h"

#include "AllocationCount.h"
#include "DisplayRequired.h"

#include <gtest/gtest.h>

namespace loudness_gui_frame_test
{
TEST (LoudnessGuiFrame, AnUnchangedFrameAllocatesLaysOutAndRepaintsNothing)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LoudnessGuiWindow w (true, "100%");
    ASSERT_TRUE (w.ready) << "no OpenGL context";
    ASSERT_TRUE (w.settle());

    auto& standard = w.gui().getStandard();
    const auto counts = standard.getCounts();
    const int paints = w.gui().getPaintCount();

    // The message loop with its timers until thirty frames (half a second's
    // worth at the visualisation's rate) have been drawn, more asked for meanwhile.
    const int framesBefore = w.counter.frames.load();
    ASSERT_TRUE (pumpUntil ([&]
    {
        w.editor->getOpenGLContext().triggerRepaint();
        return w.counter.frames.load() - framesBefore >= 30;
    }));
    ASSERT_TRUE (w.settle());

    const auto after = standard.getCounts();
    EXPECT_EQ (after.layoutRefreshes, counts.layoutRefreshes);
    EXPECT_EQ (after.layoutMoves, counts.layoutMoves);
    EXPECT_EQ (after.parameterRefreshes, counts.parameterRefreshes);
    EXPECT_EQ (after.widgetUpdates, counts.widgetUpdates);
    EXPECT_EQ (w.gui().getPaintCount(), paints);

    // A frame on the context's thread, after one that set everything up.
    long allocations = -1;
    w.editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
    {
        w.editor->drawOpenGL ({});
        testsupport::AllocationCount count;
        w.editor->drawOpenGL ({});
        count.stop();
        allocations = count.count();
    }, true);
    EXPECT_EQ (allocations, 0);
}
} // namespace loudness_gui_frame_test
