// The editor's OpenGL pipeline on the virtual display's Mesa renderer: the
// editor sits in a real window, and frames are drawn on the context's thread
// with the component layer replaced by a read-back of the frame's target.
#include "EditorTestSupport.h"

#include "look/PluginLookAndFeelManager.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <optional>

using namespace juce::gl;

namespace
{
class ScopedRenderBits
{
public:
    explicit ScopedRenderBits (int bits) { set (bits); }
    ~ScopedRenderBits() { set (8); }

    static void set (int bits)
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->renderBPP = bits;
    }
};

// The pixel at (x, y) of the framebuffer bound for drawing.
juce::Colour readDrawTarget (int x, int y)
{
    GLint target = 0;
    glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) target);
    if (target == 0)
        glReadBuffer (GL_BACK);
    GLubyte pixel[4] {};
    glReadPixels (x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return juce::Colour (pixel[0], pixel[1], pixel[2]);
}

void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (false);
}

// Records the strips a frame asks for; draws them through drawBuckets.
struct StripRenderer : LoudnessAudioProcessorEditor::Renderer
{
    explicit StripRenderer (LoudnessAudioProcessorEditor& e) : editor (e) {}

    void drawRasterFX (int, int) override
    {
        primitives.clear();
        if (spec.has_value())
            editor.drawBuckets (*spec);
        for (int i = 0; i < strips; ++i)
        {
            LoudnessAudioProcessorEditor::BucketDrawSpec strip;
            strip.rect = { (float) i * 4.0f, 0.0f, 4.0f, 100.0f };
            strip.innerRect = strip.rect;
            strip.colour = juce::Colours::white;
            strip.bucketCount = (float) values.size() / 4.0f;
            strip.values = values.data();
            strip.upload = true;

            GLuint query = 0;
            glGenQueries (1, &query);
            glBeginQuery (GL_PRIMITIVES_GENERATED, query);
            editor.drawBuckets (strip);
            glEndQuery (GL_PRIMITIVES_GENERATED);
            GLuint generated = 0;
            glGetQueryObjectuiv (query, GL_QUERY_RESULT, &generated);
            glDeleteQueries (1, &query);
            primitives.push_back ((int) generated);
        }

        // An upload without values draws nothing and takes no row.
        LoudnessAudioProcessorEditor::BucketDrawSpec empty;
        empty.upload = true;
        const int rowBefore = editor.getBucketRow();
        editor.drawBuckets (empty);
        emptyTookRow = editor.getBucketRow() != rowBefore;
    }

    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    void setCaptureText (std::string) override {}

    LoudnessAudioProcessorEditor& editor;
    std::optional<LoudnessAudioProcessorEditor::BucketDrawSpec> spec; // drawn as it is
    int strips = 0;
    std::vector<float> values = std::vector<float> (4 * 16, 0.5f);
    std::vector<int> primitives;
    bool emptyTookRow = false;
};

class LoudnessEditorOpenGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A chassis colour that is neither black nor white, so that every pass shows in it.
        auto* manager = processor.engine.lookAndFeelManagerInUse;
        manager->setConfiguredColour (MEASUREMENT_TYPE_NORMAL, 60.0f, 90.0f, 120.0f);
        manager->refreshAll (false);
        ASSERT_EQ (manager->getChassisColour(), juce::Colour (60, 90, 120));

        editor = createEditor (processor);
        window = std::make_unique<juce::DocumentWindow> ("GL", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);

        // Frames are drawn only on request; the context is created with the first.
        ASSERT_TRUE (pumpUntil ([this]
        {
            editor->getOpenGLContext().triggerRepaint();
            return editor->getFullSetupCount() > 0;
        })) << "no OpenGL context";
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
    }

    // One frame on the render thread; the read-back takes the place of the component layer.
    void drawFrame (std::function<void()> insideFrame = {})
    {
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
        {
            editor->drawOpenGL ([&]
            {
                targetPixel = readDrawTarget (10, 10);
                samples.clear();
                for (auto point : samplePoints)
                    samples.push_back (readDrawTarget (point.x, point.y));
                if (insideFrame)
                    insideFrame();
            });
            glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
            windowPixel = readDrawTarget (10, 10);
        }, true);
    }

    juce::Colour chassis() const { return processor.engine.lookAndFeelManagerInUse->getChassisColour(); }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::Colour targetPixel, windowPixel;
    std::vector<juce::Point<int>> samplePoints; // read in the frame's target, origin bottom left
    std::vector<juce::Colour> samples;
};
} // namespace

TEST_F (LoudnessEditorOpenGL, AllFifteenProgramsCompileAndLink)
{
    EXPECT_GE (editor->getOpenGLVersion(), 32.0f);
    for (int slot = 0; slot < LoudnessAudioProcessorEditor::PROGRAM_COUNT; ++slot)
        EXPECT_NE (editor->getProgram (slot), nullptr) << "slot " << slot << ": " << editor->getProgramError (slot);
}

TEST_F (LoudnessEditorOpenGL, FrameWithoutRendererIsTheChassisColour)
{
    drawFrame();
    EXPECT_FALSE (editor->tookCompositionRoute());
    expectColourNear (targetPixel, chassis(), 0);
    expectColourNear (windowPixel, chassis(), 0);
    EXPECT_EQ (editor->getRenderSize(), juce::Point<int> (editor->getWidth(), editor->getHeight()));
}

TEST_F (LoudnessEditorOpenGL, FloatRenderDepthsTakeTheCompositionRoute)
{
    for (int bits : { 16, 32 })
    {
        SCOPED_TRACE (bits);
        const ScopedRenderBits renderBits (bits);
        drawFrame();
        EXPECT_EQ (editor->getRenderBits(), bits);
        EXPECT_TRUE (editor->tookCompositionRoute());
        const auto formats = PluginFrameTarget::getFormats (bits);
        EXPECT_TRUE (formats[0] == editor->getFrameFormat (0) || formats[1] == editor->getFrameFormat (0));
        expectColourNear (targetPixel, chassis(), 1);
        expectColourNear (windowPixel, chassis(), 1);
    }
}

TEST_F (LoudnessEditorOpenGL, FloatTargetsFallBackWhenIncomplete)
{
    // Refusing the formats without alpha stands in for a driver that cannot render to them.
    editor->frameFormatFilter = [] (int format) { return format != (int) GL_RGB16F && format != (int) GL_RGB32F; };
    for (int bits : { 16, 32 })
    {
        SCOPED_TRACE (bits);
        const ScopedRenderBits renderBits (bits);
        drawFrame();
        EXPECT_EQ (editor->getFrameFormat (0), bits == 16 ? (int) GL_RGBA16F : (int) GL_RGBA32F);
        expectColourNear (windowPixel, chassis(), 1);
    }
}

TEST_F (LoudnessEditorOpenGL, UnchangedFramesMakeNoNewObjects)
{
    drawFrame();
    const int setups = editor->getFullSetupCount();
    const auto generation = editor->getBucketGeneration();
    for (int i = 0; i < 5; ++i)
        drawFrame();
    EXPECT_EQ (editor->getFullSetupCount(), setups);
    EXPECT_EQ (editor->getBucketGeneration(), generation);

    // A new colour depth rebuilds the targets once.
    const ScopedRenderBits renderBits (16);
    drawFrame();
    drawFrame();
    EXPECT_EQ (editor->getFullSetupCount(), setups + 1);
}

TEST_F (LoudnessEditorOpenGL, The65thStripOfAFrameIsDropped)
{
    StripRenderer renderer (*editor);
    renderer.strips = 65;
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->push_back (&renderer);
    }

    drawFrame();
    ASSERT_EQ (renderer.primitives.size(), 65u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ (renderer.primitives[i], 2) << "strip " << i;
    EXPECT_EQ (renderer.primitives[64], 0);
    EXPECT_FALSE (renderer.emptyTookRow);

    // The next frame starts again at row 0.
    renderer.strips = 1;
    drawFrame();
    EXPECT_EQ (renderer.primitives, std::vector<int> { 2 });
    EXPECT_EQ (editor->getBucketRow(), 1);

    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->remove (&renderer);
    }
}

TEST_F (LoudnessEditorOpenGL, StripTraceThroughTheFramePasses)
{
    // Sixteen buckets whose upper and lower values lie halfway across the strip: one flat line.
    std::vector<float> values;
    for (int i = 0; i < 16; ++i)
        values.insert (values.end(), { 0.0f, 0.5f, 0.5f, 0.0f });

    LoudnessAudioProcessorEditor::BucketDrawSpec spec;
    spec.rect = { 0.0f, 100.0f, 400.0f, 200.0f };
    spec.innerRect = spec.rect;
    spec.colour = juce::Colours::red;
    spec.bucketCount = 16.0f;
    spec.values = values.data();
    spec.upload = true;
    spec.unflipped = true;

    StripRenderer renderer (*editor);
    renderer.spec = spec;
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->push_back (&renderer);
    }

    const auto size = editor->getRenderSize();
    const struct
    {
        const char* name;
        float panelOpacity;
        bool vizRect;
        bool milk;
        bool traceShows;
    } cases[] {
        { "inside the visualisation rectangle", 1.0f, true, false, true },
        { "no rectangle, no panel pass", 0.0f, false, false, true },
        { "no rectangle: the panel pass covers the frame", 1.0f, false, false, false },
        // Milk mode draws the strips before the delta pass, which without a delta field keeps only the panel.
        { "milk mode without a delta field", 1.0f, true, true, false },
    };

    samplePoints = { { 200, 200 }, { 200, 280 }, { 600, 200 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.engine.setFloat (FloatParam::panelParam1, c.panelOpacity);
        processor.engine.setMilkMode (c.milk);
        editor->vizRect = c.vizRect ? std::array<float, 4> { 0.0f, 0.0f, (float) size.x, (float) size.y }
                                    : std::array<float, 4> {};
        drawFrame();

        ASSERT_EQ (samples.size(), 3u);
        if (c.traceShows)
        {
            EXPECT_GT (samples[0].getRed(), chassis().getRed() + 64) << samples[0].toDisplayString (false);
            EXPECT_LT (samples[0].getGreen(), chassis().getGreen());
        }
        else
        {
            expectColourNear (samples[0], chassis(), 2);
        }
        expectColourNear (samples[1], chassis(), 2); // above the line
        expectColourNear (samples[2], chassis(), 0); // beside the strip
    }

    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->remove (&renderer);
    }
}
