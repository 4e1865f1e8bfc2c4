// The editor's capture side in capture mode: the window's fade over a
// background sequence and the sequence's picture names, the background's fit
// under a composed output, a requested frame
// composed into the window picture, the bounded wait for a frame that does
// not come, and closing the context while a composition waits for the
// message-thread lock.
#include "DisplayRequired.h"
#include "EditorTestSupport.h"

#include "app/PluginCommandLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loudness_editor_capture_test
{
namespace
{
// Capture mode for the test's duration.
struct CaptureMode
{
    CaptureMode()
    {
        PluginCommandLine::setArguments ({ "--capture" });
        PluginCommandLine::resetCachedPredicates();
    }
    ~CaptureMode()
    {
        PluginCommandLine::setArguments ({});
        PluginCommandLine::resetCachedPredicates();
    }
};

// A capture editor in a window with the framework's own title bar, with the
// composed outputs of these capture types besides the window picture.
struct CaptureWindow
{
    explicit CaptureWindow (bool show = true, std::initializer_list<int> outputs = {})
    {
        processor.prepareToPlay (48000.0, 512);
        for (const int type : outputs)
            processor.captureVideo.views[(size_t) type] = true;
        editor = createEditor (processor);
        window = std::make_unique<juce::DocumentWindow> ("Gainwright", juce::Colours::black,
                                                         juce::DocumentWindow::closeButton);
        window->setContentNonOwned (editor.get(), true);
        if (show)
        {
            window->setVisible (true);
            ready = pumpUntil ([this]
            {
                editor->getOpenGLContext().triggerRepaint();
                return editor->getFullSetupCount() > 0;
            });
        }
    }

    ~CaptureWindow()
    {
        window.reset();
        editor.reset();
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    bool ready = false;
};
} // namespace

TEST (LoudnessEditorCapture, WindowFadesInAndOutOverABackgroundSequence)
{
    const std::pair<int, float> cases[] = { { 0, 0.0f },   { 179, 0.0f }, { 210, 0.5f }, { 240, 1.0f },
                                            { 480, 1.0f }, { 510, 0.5f }, { 540, 0.0f }, { 599, 0.0f } };
    for (const auto& [frame, opacity] : cases)
        EXPECT_NEAR (LoudnessAudioProcessorEditor::getCaptureOpacity (frame, 600, 2), opacity, 1.0e-6f) << frame;

    // A capture shorter than the 6 s the windows take keeps them in proportion:
    // at 3 s, half as long each, the window fully in at the middle.
    const std::pair<int, float> shortCases[] = { { 89, 0.0f },  { 105, 0.5f }, { 120, 1.0f },
                                                 { 135, 0.5f }, { 150, 0.0f }, { 179, 0.0f } };
    for (const auto& [frame, opacity] : shortCases)
        EXPECT_NEAR (LoudnessAudioProcessorEditor::getCaptureOpacity (frame, 180, 2), opacity, 1.0e-6f) << frame;

    for (const int frame : { 0, 179, 510, 599 })
        EXPECT_EQ (LoudnessAudioProcessorEditor::getCaptureOpacity (frame, 600, 0), 1.0f) << frame;
}

TEST (LoudnessEditorCapture, SequencePicturesAreNumberedFromOneInTurn)
{
    EXPECT_EQ (LoudnessAudioProcessorEditor::getCaptureBackgroundName (5, 3), "000003.png");
    EXPECT_EQ (LoudnessAudioProcessorEditor::getCaptureBackgroundName (0, 2), "000001.png");
    EXPECT_EQ (LoudnessAudioProcessorEditor::getCaptureBackgroundName (1, 2), "000002.png");
    EXPECT_EQ (LoudnessAudioProcessorEditor::getCaptureBackgroundName (1234567, 1000000), "234568.png");
}

// The driver's request is answered by the next frame with the window picture:
// the whole window, title bar included, opaque; outputs not asked for are empty.
TEST (LoudnessEditorCapture, ARequestedFrameIsComposedIntoTheWindowPicture)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const CaptureMode mode;
    CaptureWindow w;
    ASSERT_TRUE (w.ready);

    ASSERT_TRUE (w.editor->captureFrame());
    const auto picture = w.editor->getCaptureImage (CAPTURE_TYPE_NORMAL);
    const auto border = w.window->getContentComponentBorder();
    ASSERT_TRUE (picture.isValid());
    EXPECT_GT (border.getTop(), border.getBottom());
    EXPECT_EQ (picture.getWidth(), w.editor->getWidth() + border.getLeftAndRight());
    EXPECT_EQ (picture.getHeight(), w.editor->getHeight() + border.getTopAndBottom());
    for (const auto& p : { juce::Point<int> (0, 0), { picture.getWidth() / 2, border.getTop() / 2 },
                           { picture.getWidth() / 2, picture.getHeight() / 2 }, { picture.getWidth() - 1, picture.getHeight() - 1 } })
        EXPECT_EQ (picture.getPixelAt (p.x, p.y).getAlpha(), 255) << p.toString();

    EXPECT_FALSE (w.editor->getCaptureImage (CAPTURE_TYPE_720P).isValid());
}

// The background picture under a composed output keeps its own proportions:
// a 16:9 picture under the 16:9 video reaches its edges whole, its top and
// bottom bands neither cut off nor stretched.
TEST (LoudnessEditorCapture, TheBackgroundFitsTheVideoByItsOwnWidthAndHeight)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // The picture lies under the working directory, where the capture looks.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("capture-background", "", false);
    ASSERT_TRUE (folder.getChildFile ("images").createDirectory());
    const auto previous = juce::File::getCurrentWorkingDirectory();
    const juce::ScopeGuard back { [&] { previous.setAsCurrentWorkingDirectory(); folder.deleteRecursively(); } };
    folder.setAsCurrentWorkingDirectory();

    const juce::Colour top (200, 30, 30), middle (30, 160, 60), bottom (30, 60, 200);
    juce::Image picture (juce::Image::RGB, 320, 180, true);
    {
        juce::Graphics g (picture);
        g.fillAll (middle);
        g.setColour (top);
        g.fillRect (0, 0, 320, 18);
        g.setColour (bottom);
        g.fillRect (0, 162, 320, 18);
    }
    {
        juce::FileOutputStream out (folder.getChildFile ("images").getChildFile ("capture-background.png"));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    juce::Image output;
    {
        const CaptureMode mode;
        CaptureWindow w (true, { CAPTURE_TYPE_LANDSCAPE });
        ASSERT_TRUE (w.ready);
        ASSERT_TRUE (w.editor->captureFrame());
        output = w.editor->getCaptureImage (CAPTURE_TYPE_LANDSCAPE).createCopy();
    }
    // The screens folder is found from the working directory the test began in.
    previous.setAsCurrentWorkingDirectory();
    ASSERT_EQ (output.getBounds(), juce::Rectangle<int> (0, 0, 1920, 1080));
    screens::write (output, "capture-landscape-background.png");

    // Six output pixels per picture pixel: the bands are 108 px high at each end.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                   + std::abs (a.getBlue() - b.getBlue())
               <= 12;
    };
    for (const auto& [y, colour] : { std::pair { 4, top }, { 100, top }, { 116, middle }, { 540, middle },
                                     { 964, middle }, { 980, bottom }, { 1075, bottom } })
        EXPECT_TRUE (near (output.getPixelAt (6, y), colour)) << "row " << y << ": " << output.getPixelAt (6, y).toString();
}

// A renderer that holds the frame up while asked to.
struct StallingRenderer : LoudnessAudioProcessorEditor::Renderer
{
    void drawRasterFX (int, int) override
    {
        if (stall.load())
            released.wait (10000);
    }
    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    bool hasOverlayPaint() override { return false; }
    void setCaptureText (std::string) override {}

    std::atomic<bool> stall { false };
    juce::WaitableEvent released;
};

// A renderer that counts the frames that reach the overlay step.
struct OverlayStepCounter : LoudnessAudioProcessorEditor::Renderer
{
    void drawRasterFX (int, int) override {}
    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    bool hasOverlayPaint() override
    {
        ++steps;
        return false;
    }
    void setCaptureText (std::string) override {}

    std::atomic<int> steps { 0 };
};

// Without a context (an editor not shown) a request is refused at once; a
// frame that does not come in time is given up after the bound (the driver
// skips it); the frames after it come again.
TEST (LoudnessEditorCapture, AFrameThatDoesNotComeInTimeIsGivenUp)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const CaptureMode mode;
    {
        CaptureWindow hidden (false);
        EXPECT_FALSE (hidden.editor->canCaptureFrames());
        EXPECT_FALSE (hidden.editor->captureFrame());
    }

    CaptureWindow w;
    ASSERT_TRUE (w.ready);
    StallingRenderer renderer;
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (w.editor->renderers);
        list->push_back (&renderer);
    }
    // Short enough that the stall below is given up well before it ends, and
    // scaled, since an instrumented build renders a frame many times slower.
    w.editor->captureWaitMs = static_cast<int> (scaledWaitMs (300));

    EXPECT_TRUE (w.editor->captureFrame());

    // The frame holds the message-thread lock while it stalls, so this
    // request comes from another thread, which lets the frame go on once it
    // has given up.
    renderer.stall = true;
    std::atomic<int> answer { -1 };
    std::thread driver ([&]
    {
        answer = w.editor->captureFrame() ? 1 : 0;
        renderer.stall = false;
        renderer.released.signal();
    });
    pumpUntil ([&] { return answer.load() >= 0; });
    driver.join();
    EXPECT_EQ (answer.load(), 0);

    EXPECT_TRUE (pumpUntil ([&] { return w.editor->captureFrame(); }));

    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (w.editor->renderers);
        list->remove (&renderer);
    }
}

// A composition that waits for the message-thread lock (the context paints no
// component layer, so it does not hold that lock for the frame) while the
// message thread closes the context: the wait gives up, the frame is not
// composed, closing returns, and without a context a request is refused.
TEST (LoudnessEditorCapture, ClosingTheContextEndsACompositionWaitingForTheMessageThread)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const CaptureMode mode;
    CaptureWindow w;
    ASSERT_TRUE (w.ready);
    w.editor->getOpenGLContext().setComponentPaintingEnabled (false);
    pumpMessages();

    // In capture mode only a frame that answers a request draws its passes,
    // so the overlay step seen here is that frame's, right before it composes.
    OverlayStepCounter counter;
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (w.editor->renderers);
        list->push_back (&counter);
    }

    std::atomic<int> answer { -1 };
    std::thread driver ([&] { answer = w.editor->captureFrame() ? 1 : 0; });

    // This thread dispatches nothing meanwhile, so the frame's composition
    // waits for the lock once the frame has come that far.
    const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (20000);
    while (counter.steps.load() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    EXPECT_GT (counter.steps.load(), 0) << "the requested frame did not come";
    w.editor->closeOpenGL();
    driver.join();
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (w.editor->renderers);
        list->remove (&counter);
    }

    EXPECT_EQ (answer.load(), 0);
    EXPECT_FALSE (w.editor->canCaptureFrames());
    EXPECT_FALSE (w.editor->captureFrame());
}
} // namespace loudness_editor_capture_test
