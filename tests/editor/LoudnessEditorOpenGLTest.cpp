// The editor's OpenGL pipeline on the virtual display's Mesa renderer: the
// editor sits in a real window, and frames are drawn on the context's thread
// with the component layer replaced by a read-back of the frame's target.
#include "DisplayRequired.h"
#include "EditorTestSupport.h"

#include "look/PluginLookAndFeelManager.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace loudness_editor_open_gl_test
{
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

// A user picture for the panel slot, chosen in the settings as the user would.
class ScopedPanelFile
{
public:
    explicit ScopedPanelFile (const juce::File& file) { set (true, file.getFullPathName()); }
    ~ScopedPanelFile() { set (false, {}); }

    static void set (bool external, const juce::String& path)
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->panelExternal = external;
        settings->panelFilename = path;
    }
};

// What a texture unit holds: its GL_TEXTURE_2D name, whether that is a live
// texture of the context, and its wrap modes.
struct UnitBinding
{
    GLint texture = 0;
    bool isTexture = false;
    GLint wrapS = 0, wrapT = 0;
};

UnitBinding readUnit (int unit)
{
    UnitBinding binding;
    glActiveTexture ((GLenum) (GL_TEXTURE0 + unit));
    glGetIntegerv (GL_TEXTURE_BINDING_2D, &binding.texture);
    binding.isTexture = glIsTexture ((GLuint) binding.texture) == GL_TRUE;
    glGetTexParameteriv (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &binding.wrapS);
    glGetTexParameteriv (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &binding.wrapT);
    return binding;
}

GLuint textureOf (const juce::Image& image)
{
    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (image);
    return frameBuffer != nullptr ? frameBuffer->getTextureID() : 0;
}

// The texture names of a manager's four copies for the context (0 where there is none).
std::array<GLuint, 4> copyTextures (PluginLookAndFeelManager& manager, juce::OpenGLContext& context)
{
    std::array<GLuint, 4> names {};
    const std::lock_guard<std::mutex> lock (manager.imageMutex);
    for (size_t type = 0; type < names.size(); ++type)
        names[type] = textureOf (PluginLookAndFeelManager::getOpenGLImage (manager.imageCaches[type], &context));
    return names;
}

size_t copyCount (PluginLookAndFeelManager& manager, juce::OpenGLContext& context)
{
    const std::lock_guard<std::mutex> lock (manager.imageMutex);
    size_t count = 0;
    for (auto& cache : manager.imageCaches)
        count += cache.openGLImages.count (&context);
    return count;
}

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

// The framebuffer bound for drawing, as a picture the right way up.
juce::Image readDrawTargetPicture (int width, int height)
{
    std::vector<GLubyte> pixels ((size_t) (width * height * 4));
    glReadPixels (0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    juce::Image picture (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = pixels.data() + ((size_t) (height - 1 - y) * (size_t) width + (size_t) x) * 4;
            picture.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return picture;
}

// A vec4 uniform of a slot's program as the last frame left it; on the render
// thread only. Empty when the program has no such uniform in use.
std::optional<std::array<GLfloat, 4>> uniformOf (LoudnessAudioProcessorEditor& editor, int slot, const char* name)
{
    auto* program = editor.getProgram (slot);
    if (program == nullptr)
        return {};
    const auto id = program->getProgramID();
    const GLint location = glGetUniformLocation (id, name);
    if (location < 0)
        return {};
    std::array<GLfloat, 4> value {};
    glGetUniformfv (id, location, value.data());
    return value;
}

void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (false);
}

// Records the strips a frame asks for; draws them through drawBuckets.
// Sixteen buckets whose upper and lower values lie halfway across the strip:
// one flat red line along the middle of rect. values holds the buckets the
// spec points at, for as long as it is drawn.
LoudnessAudioProcessorEditor::BucketDrawSpec flatRedTrace (juce::Rectangle<float> rect, std::vector<float>& values)
{
    values.clear();
    for (int i = 0; i < 16; ++i)
        values.insert (values.end(), { 0.0f, 0.5f, 0.5f, 0.0f });

    LoudnessAudioProcessorEditor::BucketDrawSpec spec;
    spec.rect = rect;
    spec.innerRect = rect;
    spec.colour = juce::Colours::red;
    spec.bucketCount = 16.0f;
    spec.values = values.data();
    spec.upload = true;
    spec.unflipped = true;
    return spec;
}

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

// Records what the picture units hold while the raster pass runs.
struct UnitRecorder : LoudnessAudioProcessorEditor::Renderer
{
    void drawRasterFX (int meterTexture, int) override
    {
        GLint active = 0;
        glGetIntegerv (GL_ACTIVE_TEXTURE, &active);
        meterArgument = meterTexture;
        panel = readUnit (1);
        meter = readUnit (2);
        if (auto* context = juce::OpenGLContext::getCurrentContext())
            copies = copyTextures (manager, *context);
        glActiveTexture ((GLenum) active);
    }

    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    void setCaptureText (std::string) override {}

    explicit UnitRecorder (PluginLookAndFeelManager& m) : manager (m) {}

    PluginLookAndFeelManager& manager;
    int meterArgument = 0;
    UnitBinding panel, meter;
    std::array<GLuint, 4> copies {};
};

class LoudnessEditorOpenGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testsupport::displayAvailable());

        // The panel pass lays the panel picture over the frame; the tests of
        // targets and routes read the plain chassis colour without it.
        processor.engine.setFloat (FloatParam::panelParam1, 0.0f);
        decodedBeforeEditor = PluginLookAndFeelManager::getPicturesDecoded();

        // A chassis colour that is neither black nor white, so that every pass shows in it.
        auto* manager = processor.engine.lookAndFeelManagerInUse;
        manager->setConfiguredColour (MEASUREMENT_TYPE_NORMAL, 60.0f, 90.0f, 120.0f);
        manager->refreshAll (false);
        ASSERT_EQ (manager->getChassisColour(), juce::Colour (60, 90, 120));

        editor = createEditor (processor);
        // The pipeline on its own: no interface lays a visualisation rectangle out.
        editor->replaceContent (std::make_unique<juce::Component>());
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
    PluginLookAndFeelManager& manager() { return *processor.engine.lookAndFeelManagerInUse; }

    void addRenderer (LoudnessAudioProcessorEditor::Renderer& renderer)
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->push_back (&renderer);
    }

    void removeRenderer (LoudnessAudioProcessorEditor::Renderer& renderer)
    {
        PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
        list->remove (&renderer);
    }

    // Runs on the render thread and waits for it.
    void onRenderThread (std::function<void()> work)
    {
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&) { work(); }, true);
    }

    // The render size, read on the render thread that sets it.
    juce::Point<int> renderSize()
    {
        juce::Point<int> size;
        onRenderThread ([&] { size = editor->getRenderSize(); });
        return size;
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::Colour targetPixel, windowPixel;
    std::vector<juce::Point<int>> samplePoints; // read in the frame's target, origin bottom left
    std::vector<juce::Colour> samples;
    int decodedBeforeEditor = 0;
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
    EXPECT_EQ (renderSize(), juce::Point<int> (editor->getWidth(), editor->getHeight()));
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
    onRenderThread ([this] { editor->frameFormatFilter = [] (int format) { return format != (int) GL_RGB16F && format != (int) GL_RGB32F; }; });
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

TEST_F (LoudnessEditorOpenGL, TheOverlayCanvasIsPaintedOnlyWhileARendererHasSomethingForIt)
{
    // Paints the whole overlay red while asked to.
    struct OverlayRenderer : LoudnessAudioProcessorEditor::Renderer
    {
        void drawRasterFX (int, int) override {}
        void drawThresholds() override {}
        void drawOverlay() override {}
        void drawOverlay (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colours::red);
        }
        bool hasOverlayPaint() override { return paint; }
        void setCaptureText (std::string) override {}

        bool paint = false;
        int paints = 0;
    } renderer;
    addRenderer (renderer);

    drawFrame();
    EXPECT_EQ (renderer.paints, 0);
    expectColourNear (targetPixel, chassis(), 0);

    renderer.paint = true;
    drawFrame();
    EXPECT_EQ (renderer.paints, 1);
    expectColourNear (targetPixel, juce::Colours::red, 0);

    // Nothing to paint any more: the canvas is cleared once, then left alone.
    renderer.paint = false;
    drawFrame();
    drawFrame();
    EXPECT_EQ (renderer.paints, 1);
    expectColourNear (targetPixel, chassis(), 0);
    removeRenderer (renderer);
}

TEST_F (LoudnessEditorOpenGL, The65thStripOfAFrameIsDropped)
{
    StripRenderer renderer (*editor);
    renderer.strips = 65;
    addRenderer (renderer);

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

    removeRenderer (renderer);
}

TEST_F (LoudnessEditorOpenGL, StripTraceThroughTheFramePasses)
{
    std::vector<float> values;
    const auto spec = flatRedTrace ({ 0.0f, 100.0f, 400.0f, 200.0f }, values);
    StripRenderer renderer (*editor);
    renderer.spec = spec;
    addRenderer (renderer);

    const auto size = renderSize();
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

        // The same frame without the strip: the panel picture shows through the
        // delta and panel passes, so the strip is judged against that.
        renderer.spec.reset();
        drawFrame();
        const auto without = samples;
        renderer.spec = spec;
        drawFrame();

        ASSERT_EQ (samples.size(), 3u);
        ASSERT_EQ (without.size(), 3u);
        if (c.traceShows)
        {
            EXPECT_GT (samples[0].getRed(), without[0].getRed() + 64) << samples[0].toDisplayString (false);
            EXPECT_LT (samples[0].getGreen(), without[0].getGreen());
        }
        else
        {
            expectColourNear (samples[0], without[0], 2);
        }
        expectColourNear (samples[1], without[1], 2); // above the line
        expectColourNear (samples[2], without[2], 0); // beside the strip
    }

    removeRenderer (renderer);
}

// With the delta field on and no displacement, every frame keeps of each
// pixel's previous value its distance from the settled picture times one less
// the fade ("shaderParam1"): a slow fade leaves most of an old trace, a fast
// one little of it.
TEST_F (LoudnessEditorOpenGL, TheDeltaPassFadesAnOldTraceTowardThePanel)
{
    const auto size = renderSize();
    const float middle = (float) (size.y / 2);

    // A flat red line across the middle of the target, where the vignette leaves the picture alone.
    std::vector<float> values;
    const auto line = flatRedTrace ({ 0.0f, middle - 100.0f, (float) size.x, 200.0f }, values);

    StripRenderer renderer (*editor);
    addRenderer (renderer);
    auto& engine = processor.engine;
    engine.setBool (BoolParam::deltaField, true);
    engine.setInt (IntParam::deltaFieldType, 0); // "None": each pixel reads its own previous value
    editor->vizRect = { 0.0f, 0.0f, (float) size.x, (float) size.y };
    samplePoints = { { size.x / 2, size.y / 2 } };

    const struct
    {
        const char* name;
        float fade;
    } cases[] {
        { "slow fade", 0.1f },
        { "fast fade", 0.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.setFloat (FloatParam::shaderParam1, c.fade);

        // Without the line the pixel settles where the fade and the noise
        // balance; the delta field's weight has risen to 1 by the 20th frame.
        renderer.spec.reset();
        juce::Colour settled;
        bool steady = false;
        for (int frame = 0; frame < 400 && ! steady; ++frame)
        {
            drawFrame();
            ASSERT_EQ (samples.size(), 1u);
            steady = frame >= 20 && samples[0] == settled;
            settled = samples[0];
        }
        ASSERT_TRUE (steady) << "the picture never settles";

        renderer.spec = line;
        drawFrame();
        const auto fresh = samples[0];
        renderer.spec.reset();
        juce::Image picture;
        drawFrame ([&] { picture = readDrawTargetPicture (size.x, size.y); });
        const auto once = samples[0];
        screens::write (picture, juce::String ("opengl-delta-fade-") + (c.fade < 0.5f ? "slow" : "fast") + ".png");
        drawFrame();
        const auto twice = samples[0];

        const float contrast = (float) (fresh.getRed() - settled.getRed());
        ASSERT_GT (contrast, 100.0f) << fresh.toDisplayString (false) << " over " << settled.toDisplayString (false);
        const float kept = 1.0f - c.fade;
        EXPECT_NEAR ((float) (once.getRed() - settled.getRed()) / contrast, kept, 0.05f) << once.toDisplayString (false);
        EXPECT_NEAR ((float) (twice.getRed() - settled.getRed()) / contrast, kept * kept, 0.05f) << twice.toDisplayString (false);
    }

    removeRenderer (renderer);
}

TEST_F (LoudnessEditorOpenGL, PictureUnitsHoldThePreparedCopies)
{
    UnitRecorder recorder (manager());
    addRenderer (recorder);
    drawFrame();

    // Each slot was decoded once, when the context came; frames only bind the copies.
    const int decoded = PluginLookAndFeelManager::getPicturesDecoded();
    EXPECT_EQ (decoded - decodedBeforeEditor, PluginLookAndFeelManager::numImageSlots);
    const int preparations = editor->getPicturePreparationCount();
    const int setups = editor->getFullSetupCount();
    const auto copies = recorder.copies;

    for (int frame = 0; frame < 5; ++frame)
    {
        SCOPED_TRACE (frame);
        drawFrame();
        for (auto [unit, slot] : { std::pair { &recorder.panel, PLUGIN_IMAGE_TYPE_PANEL },
                                   std::pair { &recorder.meter, PLUGIN_IMAGE_TYPE_METER } })
        {
            EXPECT_NE (unit->texture, 0);
            EXPECT_TRUE (unit->isTexture);
            EXPECT_EQ ((GLuint) unit->texture, recorder.copies[(size_t) slot]);
            EXPECT_EQ (unit->wrapS, (GLint) GL_REPEAT);
            EXPECT_EQ (unit->wrapT, (GLint) GL_REPEAT);
        }
        EXPECT_EQ (recorder.meterArgument, recorder.meter.texture);
        EXPECT_EQ (recorder.copies, copies);
    }

    EXPECT_EQ (PluginLookAndFeelManager::getPicturesDecoded(), decoded);
    EXPECT_EQ (editor->getPicturePreparationCount(), preparations);
    EXPECT_EQ (editor->getFullSetupCount(), setups);
    removeRenderer (recorder);
}

TEST_F (LoudnessEditorOpenGL, ThePanelPassShowsThePanelPictureUpright)
{
    // White in the top-left quadrant only, as the user's panel file; a name of its
    // own, so that runs side by side never delete each other's picture.
    const juce::TemporaryFile picturePlace (".png");
    const auto file = picturePlace.getFile();
    {
        juce::Image picture (juce::Image::RGB, 1024, 576, true);
        juce::Graphics (picture).fillAll (juce::Colours::black);
        picture.clear ({ 0, 0, 512, 288 }, juce::Colours::white);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    const ScopedPanelFile panelFile (file);
    processor.engine.setFloat (FloatParam::panelParam1, 1.0f);
    const auto size = renderSize();
    samplePoints = { { 100, size.y - 100 }, { 100, 100 }, { size.x - 100, size.y - 100 } };
    drawFrame(); // the frame that takes up the new file
    drawFrame();
    file.deleteFile();

    ASSERT_EQ (samples.size(), 3u);
    const auto distance = [this] (juce::Colour c)
    {
        return std::max ({ std::abs (c.getRed() - chassis().getRed()), std::abs (c.getGreen() - chassis().getGreen()),
                           std::abs (c.getBlue() - chassis().getBlue()) });
    };
    EXPECT_GT (distance (samples[0]), 16) << samples[0].toDisplayString (false);
    EXPECT_LE (distance (samples[1]), 1) << samples[1].toDisplayString (false);
    EXPECT_LE (distance (samples[2]), 1) << samples[2].toDisplayString (false);
}

TEST_F (LoudnessEditorOpenGL, ClosingTheContextDropsThePictureCopies)
{
    drawFrame();
    auto& context = editor->getOpenGLContext();
    EXPECT_EQ (copyCount (manager(), context), 4u);

    context.detach();
    EXPECT_EQ (copyCount (manager(), context), 0u);
    for (auto& cache : manager().imageCaches)
        EXPECT_TRUE (cache.image.isValid()) << "the software images stay";

    // A new context copies the software images again without decoding them.
    const int decoded = PluginLookAndFeelManager::getPicturesDecoded();
    const int setups = editor->getFullSetupCount();
    context.attachTo (*editor);
    ASSERT_TRUE (pumpUntil ([&]
    {
        context.triggerRepaint();
        return editor->getFullSetupCount() > setups;
    }));
    drawFrame();
    EXPECT_EQ (copyCount (manager(), context), 4u);
    EXPECT_EQ (PluginLookAndFeelManager::getPicturesDecoded(), decoded);
}

TEST_F (LoudnessEditorOpenGL, AReplacedManagerReleasesItsCopiesOnTheRenderThread)
{
    drawFrame();
    auto& context = editor->getOpenGLContext();
    std::array<GLuint, 4> textures {};
    onRenderThread ([&] { textures = copyTextures (manager(), context); });
    for (auto texture : textures)
        ASSERT_NE (texture, 0u);

    LoudnessAudioProcessor other;
    ASSERT_NE (other.engine.lookAndFeelManagerInUse, &manager());
    editor->updateInterfaces (&other.engine, &other, &other.audioFileModel, editor.get());
    EXPECT_EQ (copyCount (manager(), context), 0u) << "taken out at once on the message thread";

    // The release runs ahead of this later work item on the render thread.
    std::array<bool, 4> live {};
    onRenderThread ([&]
    {
        for (size_t i = 0; i < textures.size(); ++i)
            live[i] = glIsTexture (textures[i]) == GL_TRUE;
    });
    EXPECT_EQ (live, (std::array<bool, 4> {}));

    // Frames go on with the new manager's pictures.
    drawFrame();
    EXPECT_EQ (copyCount (*other.engine.lookAndFeelManagerInUse, context), 4u);

    editor->updateInterfaces (&processor.engine, &processor, &processor.audioFileModel, editor.get());
    EXPECT_EQ (copyCount (*other.engine.lookAndFeelManagerInUse, context), 0u);
    drawFrame();
}

// Frames queued on the render thread read the palette while the message thread
// changes the theme; every frame is cleared with one whole palette's chassis.
// The ThreadSanitizer build (scripts/tsan.sh) checks that the two never race.
TEST_F (LoudnessEditorOpenGL, ThemeChangesDuringFramesClearWithOneWholePalette)
{
    auto palette = [this] (juce::Colour normal)
    {
        auto colours = manager().configuredColours;
        colours[MEASUREMENT_TYPE_NORMAL] = normal;
        return colours;
    };
    // Dark normals: the chassis is the normal colour itself.
    const std::array<juce::Colour, 2> normals { juce::Colour (60, 90, 120), juce::Colour (30, 40, 50) };

    // Each theme change is made once its frame has begun on the render thread,
    // so that it falls into the frame.
    constexpr int frames = 40;
    std::atomic<int> framesBegun { 0 };
    std::vector<juce::Colour> framePixels; // written on the render thread only
    for (int i = 0; i < frames; ++i)
    {
        editor->getOpenGLContext().executeOnGLThread ([this, &framePixels, &framesBegun] (juce::OpenGLContext&)
        {
            framesBegun.fetch_add (1);
            editor->drawOpenGL ([&framePixels] { framePixels.push_back (readDrawTarget (10, 10)); });
        }, false);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (framesBegun.load() <= i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT (framesBegun.load(), i) << "the render thread took no frame";

        manager().applyTheme (palette (normals[(size_t) (i % 2)]), false);
    }

    // The queue runs in order: this frame comes after every one above, with the last theme.
    juce::Colour last;
    onRenderThread ([&] { editor->drawOpenGL ([&last] { last = readDrawTarget (10, 10); }); });
    expectColourNear (last, normals[(frames - 1) % 2], 0);

    ASSERT_EQ (framePixels.size(), (size_t) frames);
    for (size_t i = 0; i < framePixels.size(); ++i)
        EXPECT_TRUE (framePixels[i] == normals[0] || framePixels[i] == normals[1])
            << "frame " << i << ": " << framePixels[i].toDisplayString (true);
}

// The delta field's gain, the w of "deltaFieldParam", for each combination of
// "breath" and "vibeCheck": 1 with neither, ten times the engine's smoothed
// breath value with only "breath", a quarter of the current "gainReduction"
// whenever the vibe check is on.
TEST_F (LoudnessEditorOpenGL, TheDeltaFieldGainFollowsTheBreathOrTheVibeCheck)
{
    struct Case
    {
        const char* name;
        bool breath, vibeCheck;
        float gain;
    };
    const Case cases[] = {
        { "neither", false, false, 1.0f },
        { "breath", true, false, 0.7f },
        { "vibe check", false, true, -1.0f },
        { "both: the vibe check's swing", true, true, -1.0f },
    };

    auto& engine = processor.engine;
    engine.setBool (BoolParam::deltaField, true);
    engine.setInt (IntParam::deltaFieldType, 1);
    const int slot = LoudnessAudioProcessorEditor::PROGRAM_DELTA + 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.setBool (BoolParam::breath, c.breath);
        engine.setBool (BoolParam::vibeCheck, c.vibeCheck);
        // Set after the switches, whose reactions may start the meters over.
        engine.setFloat (FloatParam::gainReduction, -4.0f);
        engine.smoothedGainRate = -0.07f; // a falling gain: the breath value reads 0.07
        ASSERT_FLOAT_EQ (engine.getSmoothedBreath(), 0.07f);

        drawFrame();
        GLint location = -1;
        GLfloat value[4] {};
        onRenderThread ([&]
        {
            const auto program = editor->getProgram (slot)->getProgramID();
            location = glGetUniformLocation (program, "deltaFieldParam");
            if (location >= 0)
                glGetUniformfv (program, location, value);
        });
        ASSERT_GE (location, 0);
        EXPECT_NEAR (value[3], c.gain, 1.0e-6f);
    }
}

// A strip's "rectOuter", the rectangle whose inside edges are no seams: the
// strip's outer rectangle when it has one, its inner one when the outer is
// empty in either direction (never the overscan rectangle).
TEST_F (LoudnessEditorOpenGL, AStripWithoutAnOuterRectangleHasItsInnerOneAsOuter)
{
    struct Recorder : LoudnessAudioProcessorEditor::Renderer
    {
        explicit Recorder (LoudnessAudioProcessorEditor& e) : editor (e) {}
        void drawRasterFX (int, int) override
        {
            editor.drawBuckets (spec);
            outer = uniformOf (editor, LoudnessAudioProcessorEditor::PROGRAM_RASTER, "rectOuter");
        }
        void drawThresholds() override {}
        void drawOverlay() override {}
        void drawOverlay (juce::Graphics&) override {}
        void setCaptureText (std::string) override {}

        LoudnessAudioProcessorEditor& editor;
        LoudnessAudioProcessorEditor::BucketDrawSpec spec;
        std::optional<std::array<GLfloat, 4>> outer;
    };

    std::vector<float> values;
    Recorder recorder (*editor);
    recorder.spec = flatRedTrace ({ 0.0f, 100.0f, 400.0f, 200.0f }, values);
    recorder.spec.innerRect = { 50.0f, 120.0f, 300.0f, 160.0f };
    addRenderer (recorder);

    const struct
    {
        const char* name;
        juce::Rectangle<float> outer, expected;
    } cases[] {
        { "an outer rectangle", { 0.0f, 50.0f, 400.0f, 300.0f }, { 0.0f, 50.0f, 400.0f, 300.0f } },
        { "none", {}, { 50.0f, 120.0f, 300.0f, 160.0f } },
        { "no height", { 0.0f, 50.0f, 400.0f, 0.0f }, { 50.0f, 120.0f, 300.0f, 160.0f } },
        { "no width", { 0.0f, 50.0f, 0.0f, 300.0f }, { 50.0f, 120.0f, 300.0f, 160.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        recorder.spec.outerRect = c.outer;
        recorder.outer.reset();
        drawFrame();
        ASSERT_TRUE (recorder.outer.has_value()) << "the raster program has no rectOuter";
        const auto r = c.expected;
        EXPECT_EQ (*recorder.outer, (std::array<GLfloat, 4> { r.getX(), r.getY(), r.getWidth(), r.getHeight() }));
    }
    removeRenderer (recorder);
}

// "foreground": the output colour tinted toward the palette slot that
// "panelParam2" picks in quarters (normal, source, target, output), by
// "panelParam3" (by its complement in light mode). At full tint it is the
// picked slot's colour itself.
TEST_F (LoudnessEditorOpenGL, TheForegroundTakesTheSlotPanelParam2Picks)
{
    auto& engine = processor.engine;
    manager().setConfiguredColour (MEASUREMENT_TYPE_SOURCE, 200.0f, 40.0f, 40.0f);
    manager().setConfiguredColour (MEASUREMENT_TYPE_TARGET, 40.0f, 200.0f, 40.0f);
    manager().setConfiguredColour (MEASUREMENT_TYPE_OUTPUT, 40.0f, 40.0f, 200.0f);
    manager().refreshAll (false);

    const struct
    {
        float pick;
        int slot;
    } cases[] {
        { 0.0f, MEASUREMENT_TYPE_NORMAL },  { 0.2f, MEASUREMENT_TYPE_NORMAL }, { 0.25f, MEASUREMENT_TYPE_SOURCE },
        { 0.4f, MEASUREMENT_TYPE_SOURCE },  { 0.5f, MEASUREMENT_TYPE_TARGET }, { 0.7f, MEASUREMENT_TYPE_TARGET },
        { 0.75f, MEASUREMENT_TYPE_OUTPUT }, { 1.0f, MEASUREMENT_TYPE_OUTPUT },
    };
    for (const bool dark : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark, " : "light, ") + "panelParam2 " + juce::String (c.pick));
            engine.setBool (BoolParam::preferDark, dark);
            engine.setFloat (FloatParam::panelParam2, c.pick);
            engine.setFloat (FloatParam::panelParam3, dark ? 1.0f : 0.0f); // full tint
            ASSERT_FLOAT_EQ (engine.floatValues[FloatParam::panelParam2], c.pick);

            std::optional<std::array<GLfloat, 4>> foreground;
            drawFrame ([&] { foreground = uniformOf (*editor, LoudnessAudioProcessorEditor::PROGRAM_NODELTA, "foreground"); });
            ASSERT_TRUE (foreground.has_value()) << "the frame's program has no foreground";
            const auto expected = manager().getActiveColour (c.slot);
            EXPECT_NEAR ((*foreground)[0], expected.getFloatRed(), 1.0e-3f);
            EXPECT_NEAR ((*foreground)[1], expected.getFloatGreen(), 1.0e-3f);
            EXPECT_NEAR ((*foreground)[2], expected.getFloatBlue(), 1.0e-3f);
        }
}

// The delta field fades in as the editor starts drawing: its weight
// ("deltaFieldWeight", and the fade of "shaderParam" with it) rises by 0.05 a
// frame from 0 and stays at 1 from the 20th frame on.
TEST_F (LoudnessEditorOpenGL, TheDeltaFieldFadesInOverTwentyFrames)
{
    auto& engine = processor.engine;
    engine.setBool (BoolParam::deltaField, true);
    engine.setInt (IntParam::deltaFieldType, 0);
    engine.setFloat (FloatParam::shaderParam1, 0.5f);
    const int slot = LoudnessAudioProcessorEditor::PROGRAM_DELTA;

    // Frames one after another on the render thread, nothing drawn between them.
    std::vector<float> weights, fades;
    onRenderThread ([&]
    {
        for (int frame = 0; frame < 30; ++frame)
        {
            editor->drawOpenGL ({});
            const auto weight = uniformOf (*editor, slot, "deltaFieldWeight");
            const auto shader = uniformOf (*editor, slot, "shaderParam");
            weights.push_back (weight.has_value() ? (*weight)[0] : -1.0f);
            fades.push_back (shader.has_value() ? (*shader)[0] : -1.0f);
        }
    });

    ASSERT_EQ (weights.size(), 30u);
    // The set-up drew a frame or a few: the fade is under way but not over.
    const float first = weights[0];
    ASSERT_GE (first, 0.0f) << "the delta program has no deltaFieldWeight";
    ASSERT_LT (first, 0.5f) << "the fade was over before the frames of the test";
    EXPECT_NEAR (first / 0.05f, std::round (first / 0.05f), 1.0e-3f) << first;

    for (size_t i = 0; i < weights.size(); ++i)
    {
        SCOPED_TRACE ("frame " + std::to_string (i));
        const float expected = std::min (first + 0.05f * (float) i, 1.0f);
        EXPECT_NEAR (weights[i], expected, 1.0e-4f);
        EXPECT_NEAR (fades[i], 0.5f * weights[i], 1.0e-5f);
    }
    EXPECT_EQ (weights.back(), 1.0f);
}
} // namespace loudness_editor_open_gl_test
