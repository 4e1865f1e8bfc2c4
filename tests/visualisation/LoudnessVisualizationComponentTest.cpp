// The visualisation component's lifecycle (observer, engine listener, renderer,
// timer, ordered teardown), its mouse and bubble state, the frame's work lists,
// and what an unchanged tick and frame cost.
#include "AllocationCount.h"
#include "ControlTabHarness.h"
#include "DisplayRequired.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace loudness_visualization_component_test
{
namespace
{
using Viz = LoudnessVisualizationComponent;
// The component stores (inf, inf) as its position when the mouse is away, so the tests compare
// against this value instead of asking a separate flag.
constexpr float inf = std::numeric_limits<float>::infinity();

// A meter that records what the timer hands it, into a log shared by both meters.
struct RecordingMeter : Viz::Meter
{
    // Both members only refer to the caller's data: the vector has to exist whenever the component
    // calls a meter, and the tests pass string literals as names.
    RecordingMeter (std::vector<std::string>& l, const char* n) : log (l), name (n) {}

    // Keeps a copy of the values for comparison after the tick. The name put before the word shows
    // in the shared log which of the two meters was called, and when.
    void setPendingReadings (const Viz::MeterReadings& readings) override
    {
        last = readings;
        log.push_back (std::string (name) + " readings");
    }

    void applyPendingDisplayState() override { log.push_back (std::string (name) + " apply"); }

    std::vector<std::string>& log;
    const char* name;
    Viz::MeterReadings last;
};

// Records the events forwarded to it.
struct RecordingPointer : Viz::PointerHandler
{
    void mouseDown (const juce::MouseEvent&) override { events.push_back ("down"); }
    void mouseDrag (const juce::MouseEvent&) override { events.push_back ("drag"); }
    void mouseUp (const juce::MouseEvent&) override { events.push_back ("up"); }
    void mouseDoubleClick (const juce::MouseEvent&) override { events.push_back ("double"); }
    void mouseMove (const juce::MouseEvent&) override { events.push_back ("move"); }
    void mouseExit (const juce::MouseEvent&) override { events.push_back ("exit"); }
    // The component's mouseExit depends on this answer, so a test can pretend a drag is under way
    // by setting the flag, without sending a mouse-down.
    bool isDragging() const override { return dragging; }

    std::vector<std::string> events;
    bool dragging = false;
};

// An editor that records, when an observer starts to detach, whether a
// visualisation is still a renderer and its timer still runs.
struct ProbeEditor : LoudnessAudioProcessorEditor
{
    using LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor;

    // The cast yields a Viz only while the object still is one, that is, when the detachment
    // starts in the Viz destructor itself. Begun from a base class destructor it would give null,
    // and detachments would stay 0. Observers of other types are ignored.
    void observerDetaching (LoudnessInterfaceObserver* observer) override
    {
        if (auto* viz = dynamic_cast<Viz*> (observer))
        {
            // The renderer list is guarded by a mutex, so the search runs under its lock. The cast
            // to Renderer* gives the address of that base within the component, which is what the
            // list stores.
            PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
            stillRendered = std::find (list->begin(), list->end(), static_cast<Renderer*> (viz)) != list->end();
            timerStillRunning = viz->isTimerRunning();
            ++detachments;
        }
    }

    // Both flags start as true, the value the test rejects, so a probe that was never called
    // cannot pass for an orderly teardown.
    bool stillRendered = true;
    bool timerStillRunning = true;
    int detachments = 0;
};

// Looks the listener up by address under a shared lock, which lasts until the result is returned.
// The caller must not depend on the answer while another thread may change the list.
bool isListening (Loudness& engine, LoudnessListener* listener)
{
    PluginSubject<LoudnessListener>::Protector::SharedLock list (engine.loudnessListeners);
    return std::find (list->begin(), list->end(), listener) != list->end();
}

// Builds an event with p relative to c, which serves as both event component and originator. Press
// position and time equal the current ones, with one click and no drag, so the handlers see
// nothing but the position change from call to call.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false };
}

class VisualizationTest : public ::testing::Test
{
protected:
    VisualizationTest() : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor())) {}

    // The processor is declared before the editor because the constructor creates the editor from
    // it. Members are destroyed in reverse, so the editor also goes first.
    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};
} // namespace

TEST_F (VisualizationTest, RegistersOnConstructionAndLeavesInOrderOnDestruction)
{
    auto& engine = processor.engine;
    // The probe takes the place of the fixture's editor. The baselines below are read after the
    // swap, so any difference from them comes from the component under test.
    editor.reset();
    ProbeEditor probe (processor);
    const int observers = probe.getNumObservers();
    const int listeners = engine.loudnessListeners.size();
    // Returns a copy and releases the lock on return. The snapshots can then be compared later,
    // while the component is free to join or leave the list.
    const auto renderers = [&probe]
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (probe.renderers);
        return std::vector<LoudnessAudioProcessorEditor::Renderer*> (list->begin(), list->end());
    };
    const auto before = renderers();

    {
        Viz viz (&probe);
        EXPECT_EQ (probe.getNumObservers(), observers + 1);
        EXPECT_EQ (engine.loudnessListeners.size(), listeners + 1);
        // Vector equality checks order as well as content: the new renderer has to stand behind
        // those already there, and the others must keep their places.
        auto after = before;
        after.push_back (&viz);
        EXPECT_EQ (renderers(), after);
        EXPECT_EQ (viz.getInterfaces().loudness, &engine);
        EXPECT_EQ (viz.getComponentID(), "LoudnessVisualizationComponent");
        EXPECT_TRUE (viz.isOpaque());
        EXPECT_TRUE (viz.isTimerRunning());
        // Integer division: 1000 / 60 gives 16 ms, so the timer asks for slightly more than 60
        // ticks per second.
        EXPECT_EQ (viz.getTimerInterval(), 1000 / 60);

        // Without an engine in the set the listener has nowhere to be; it comes back with the engine.
        EXPECT_TRUE (isListening (engine, &viz));
        probe.updateInterfaces (nullptr, &processor, &processor.audioFileModel, &probe);
        EXPECT_EQ (viz.getInterfaces().loudness, nullptr);
        EXPECT_FALSE (isListening (engine, &viz));
        probe.updateInterfaces (&engine, &processor, &processor.audioFileModel, &probe);
        EXPECT_TRUE (isListening (engine, &viz));
        // Leaving and returning must give one registration: a second one would make this listeners
        // + 2, which the isListening check above cannot tell apart.
        EXPECT_EQ (engine.loudnessListeners.size(), listeners + 1);
    }

    // The timer stopped and the renderer left before the detachment began.
    EXPECT_EQ (probe.detachments, 1);
    EXPECT_FALSE (probe.timerStillRunning);
    EXPECT_FALSE (probe.stillRendered);
    EXPECT_EQ (probe.getNumObservers(), observers);
    EXPECT_EQ (engine.loudnessListeners.size(), listeners);
    EXPECT_EQ (renderers(), before);
}

TEST_F (VisualizationTest, PlacedOverTheWholeInterfaceBehindItsWidgets)
{
    ControlTabHarness tab (processor);
    tab.setSize (800, 400);
    tab.attach (*editor);
    tab.addVisualization();

    auto& viz = *tab.visualization;
    EXPECT_EQ (viz.getParentComponent(), &tab);
    // JUCE paints children from index 0 upwards, so the first child lies behind its siblings.
    EXPECT_EQ (tab.getChildComponent (0), &viz);
    EXPECT_EQ (viz.getBounds(), tab.getLocalBounds());
    EXPECT_EQ (viz.getVizBounds(), tab.getLocalBounds().toFloat());
    EXPECT_TRUE (viz.isVisible());
}

TEST_F (VisualizationTest, TheTimerFeedsThePeakMeterThenBothMetersAdopt)
{
    Viz viz (editor.get());
    std::vector<std::string> log;
    auto peak = std::make_unique<RecordingMeter> (log, "peak");
    // setMeters takes ownership of both meters, so the raw pointer has to be taken before the
    // move. It stays usable while the component holds the meter.
    auto* peakMeter = peak.get();
    viz.setMeters (std::move (peak), std::make_unique<RecordingMeter> (log, "guard"));

    auto& engine = processor.engine;
    // Five different values, so two readings swapped on their way to the meter would fail the
    // comparison below.
    engine.latestOutputPeakDb = -3.5f;
    engine.heldOutputPeakDb = 0.25f;
    engine.limiterCeilingDb = -1.0f;
    engine.lastAppliedGainDb = -6.0f;
    engine.lastBlockMaxReductionDb = 2.5f;

    // Called directly, so the test does not have to run a message loop and wait for the timer, and
    // the log holds exactly one tick.
    viz.tick();
    EXPECT_EQ (log, (std::vector<std::string> { "peak readings", "peak apply", "guard apply" }));
    EXPECT_EQ (peakMeter->last, (Viz::MeterReadings { -3.5f, 0.25f, -1.0f, -6.0f, 2.5f }));

    // The raster pass refreshes the readings too, for a late timer.
    log.clear();
    engine.latestOutputPeakDb = -9.0f;
    viz.drawRasterFX (0, 0);
    // The raster pass hands over readings without an apply: adopting them stays with the tick.
    EXPECT_EQ (log, (std::vector<std::string> { "peak readings" }));
    EXPECT_FLOAT_EQ (peakMeter->last.outputPeak, -9.0f);
}

TEST_F (VisualizationTest, MousePositionAndTheExternalBubble)
{
    Viz viz (editor.get());
    viz.setSize (400, 300);
    RecordingPointer pointer;
    viz.setPointerHandler (&pointer);

    // Positions are rounded to whole pixels, each coordinate to the nearest: 10.4 becomes 10 and
    // 20.6 becomes 21.
    viz.mouseMove (mouseAt (viz, { 10.4f, 20.6f }));
    EXPECT_EQ (viz.getMousePosition(), juce::Point<float> (10.0f, 21.0f));

    // Spaces and the line break around the text are trimmed before it is stored.
    viz.setExternalMouseBubble ("  -23.0 LUFS \n", { 5.0f, 6.0f }, { 1.0f, 2.0f, 3.0f, 4.0f });
    auto state = viz.getBubbleState();
    EXPECT_EQ (state.externalText, "-23.0 LUFS");
    EXPECT_EQ (state.externalPosition, juce::Point<float> (5.0f, 6.0f));

    // Leaving during a drag keeps both; leaving otherwise clears them.
    pointer.dragging = true;
    viz.mouseExit (mouseAt (viz, { 500.0f, 20.0f }));
    EXPECT_EQ (viz.getMousePosition(), juce::Point<float> (10.0f, 21.0f));
    EXPECT_EQ (viz.getBubbleState().externalText, "-23.0 LUFS");

    pointer.dragging = false;
    viz.mouseExit (mouseAt (viz, { 500.0f, 20.0f }));
    EXPECT_EQ (viz.getMousePosition(), juce::Point<float> (inf, inf));
    state = viz.getBubbleState();
    EXPECT_TRUE (state.externalText.isEmpty());
    EXPECT_EQ (state.externalPosition, juce::Point<float> (inf, inf));
    EXPECT_TRUE (state.externalBounds.isEmpty());

    viz.mouseDown (mouseAt (viz, { 1.0f, 1.0f }));
    viz.mouseDrag (mouseAt (viz, { 2.0f, 1.0f }));
    viz.mouseUp (mouseAt (viz, { 2.0f, 1.0f }));
    viz.mouseDoubleClick (mouseAt (viz, { 2.0f, 1.0f }));
    // Two exits are listed: the one during the drag left position and bubble alone but was still
    // forwarded to the handler.
    EXPECT_EQ (pointer.events, (std::vector<std::string> { "move", "exit", "exit", "down", "drag", "up", "double" }));
    EXPECT_TRUE (std::isfinite (viz.getMousePosition().x)); // a drag stores where the mouse is
}

TEST_F (VisualizationTest, AFramesWorkRunsInOrderAndItsLinesArePublished)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    Viz viz (editor.get());
    viz.setBounds (0, 0, 8, 8); // an empty panel draws no overlay at all
    viz.setVizBounds ({ 0.0f, 0.0f, 8.0f, 8.0f });
    std::vector<int> order;

    // The second argument is kept as the history texture, and the pass advances the frame number,
    // here to 1. It also opens a frame, so work must be queued after it.
    viz.drawRasterFX (0, 7);
    EXPECT_EQ (viz.getHistoryTexture(), 7u);
    EXPECT_EQ (viz.getFrameNumber(), 1u);
    viz.addDeferredDraw ([&] { order.push_back (1); });
    // This draw queues a bubble line while the deferred draws are running. It still appears in the
    // published bubble, so the lines have to be collected after those draws have run.
    viz.addDeferredDraw ([&] { order.push_back (2); viz.queueMouseBubbleText ("late"); });
    viz.queueMouseBubbleText ("-18.2 LUFS");
    viz.addOverlayPaint ([&] (juce::Graphics&) { order.push_back (3); });
    viz.drawThresholds();

    // An in-memory image supplies the Graphics, so the painting overload of drawOverlay runs
    // without a window.
    juce::Image canvas (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (canvas);
    viz.drawOverlay();
    viz.drawOverlay (g);
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));

    // The frame's mouse-bubble lines become one bubble of several lines.
    auto state = viz.getBubbleState();
    // One element, not two: the lines are joined by a line break in the order they were queued, so
    // "late" comes second.
    EXPECT_EQ (state.publishedBubbleLines, (std::vector<juce::String> { "-18.2 LUFS\nlate" }));
    EXPECT_EQ (state.publishedBubblePosition, juce::Point<float> (inf, inf)); // no hover: the crosshair's

    // An external bubble is the next frame's mouse bubble, with its anchor; the
    // frame's own work starts empty.
    viz.setExternalMouseBubble ("meter", { 3.0f, 4.0f }, { 0.0f, 0.0f, 2.0f, 2.0f });
    viz.drawRasterFX (0, 7);
    viz.queueMouseBubbleText ("hover");
    viz.drawThresholds();
    viz.drawOverlay (g);
    // The size is still 3: the callbacks of the first frame were dropped, otherwise they would
    // have appended to order again.
    EXPECT_EQ (order.size(), 3u);
    state = viz.getBubbleState();
    // The "hover" line queued in this frame is missing because the external bubble takes
    // precedence over it.
    EXPECT_EQ (state.publishedBubbleLines, (std::vector<juce::String> { "meter" }));
    EXPECT_EQ (state.publishedBubblePosition, juce::Point<float> (3.0f, 4.0f));
    EXPECT_EQ (state.publishedBubbleBounds, juce::Rectangle<float> (0.0f, 0.0f, 2.0f, 2.0f));
}

TEST_F (VisualizationTest, LayoutChangesInvalidateTheOverlayAndThePaneLayout)
{
    Viz viz (editor.get());
    // The generation is compared only for being different, so the test asks for a change and not
    // for a particular step.
    auto generation = viz.getLayoutGeneration();

    viz.setBounds (0, 0, 300, 200);
    EXPECT_FALSE (viz.isOverlayImageValid());

    viz.setVizBounds ({ 10.0f, 20.0f, 100.0f, 50.0f });
    EXPECT_EQ (viz.getVizBounds(), (juce::Rectangle<float> (10.0f, 20.0f, 100.0f, 50.0f)));
    EXPECT_NE (viz.getLayoutGeneration(), generation);
    generation = viz.getLayoutGeneration();
    // The bounds stay the same here, yet the generation must change, so that layouts worked out
    // earlier count as stale.
    viz.clearLayoutCache();
    EXPECT_NE (viz.getLayoutGeneration(), generation);

    viz.releaseOpenGLResources();
    EXPECT_FALSE (viz.isOverlayImageValid());

    viz.setCaptureText ("Take 3");
    EXPECT_EQ (viz.getCaptureText(), "Take 3");
    viz.setCaptureText ({});
    EXPECT_TRUE (viz.getCaptureText().empty());
}

TEST_F (VisualizationTest, AnUnchangedTickAndFrameAllocateNothing)
{
    Viz viz (editor.get());
    std::vector<std::string> log;
    viz.setMeters (std::make_unique<RecordingMeter> (log, "peak"), std::make_unique<RecordingMeter> (log, "guard"));
    // The log must not allocate during the measurement either. The loops add 400 entries, well
    // below 1000, and clear() keeps the storage. The entries are short, "peak readings" being 13
    // characters, so they fit the inline buffer of the common standard libraries; longer meter
    // names could add allocations of their own.
    log.reserve (1000);

    // One of each first: the lists find their storage.
    viz.tick();
    juce::Image canvas (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (canvas);
    viz.drawRasterFX (0, 0);
    // The warm-up frame queues a line so that the bubble lists have been filled once before
    // counting starts.
    viz.queueMouseBubbleText ("line");
    viz.drawThresholds();
    viz.drawOverlay (g);
    log.clear();

    testsupport::AllocationCount allocations;
    for (int i = 0; i < 100; ++i)
        viz.tick();
    const long tickAllocations = allocations.count();

    allocations.start();
    for (int i = 0; i < 100; ++i)
    {
        viz.drawRasterFX (0, 0);
        viz.drawThresholds();
        viz.drawOverlay();
        viz.drawOverlay (g);
    }
    // Both counts are saved before the assertions, whose own work should not be counted.
    const long frameAllocations = allocations.count();
    allocations.stop();

    EXPECT_EQ (tickAllocations, 0);
    EXPECT_EQ (frameAllocations, 0);
    // 100 ticks × 3 entries + 100 frames × 1 = 400. This also shows that the loops did reach the
    // meters, so the zero counts do not come from idle calls.
    EXPECT_EQ (log.size(), 400u); // three per tick, the readings once per frame
}
} // namespace loudness_visualization_component_test
