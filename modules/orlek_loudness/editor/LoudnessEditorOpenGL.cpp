// The editor's render side, on the OpenGL context's thread: the support check
// when a context is created, the fifteen programs of the shaders document, the
// off-screen targets, bucket texture buffer and vertex buffers sized to the
// window, this context's copies of the look and feel's pictures (the panel and
// meter pictures are what the programs read on units 1 and 2), and one frame
// as a fixed sequence of passes: raster (the renderers'
// strips), delta (the previous picture carried over), panel, threshold, overlay
// (the canvas the renderers paint with juce::Graphics), then the copy to the
// window, directly or through the composition target. In capture mode a frame
// is drawn only when the capture driver asked for one, and is then composed
// into the capture frames (LoudnessEditorCapture.cpp); other frames repeat the
// last picture.
#include "editor/LoudnessAudioProcessorEditor.h"

#include "app/PluginCommandLine.h"
#include "look/PluginLookAndFeelManager.h"
#include "opengl/PluginOpenGLSupport.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <algorithm>
#include <cmath>

using namespace juce::gl;

namespace
{
// Framebuffers 0 and 1 alternate as the frame; 2 is the composition target.
constexpr int compositionTarget = 2;
// This value is no index into frameTargets: bindTarget and copyFrame test for it first and use
// windowFrameBuffer instead.
constexpr int windowTarget = -1;

// Clears whichever draw framebuffer is bound at the moment, so callers bind the window with
// unbindTarget first. The colour's own alpha is ignored and 1 is written.
void clearBound (juce::Colour colour)
{
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
    glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Leaves the given unit active, so a plain glBindTexture that follows acts on that unit. Loops
// over the units count down for this reason and end with unit 0 active.
void bindTexture (int unit, GLenum target, GLuint texture)
{
    glActiveTexture ((GLenum) (GL_TEXTURE0 + unit));
    glBindTexture (target, texture);
}

void setUniformColour (const std::unique_ptr<PluginRasterUniforms::Uniform>& uniform, juce::Colour colour, float alpha)
{
    if (uniform != nullptr)
        uniform->set (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), alpha);
}

// The meter picture on unit 2 and the panel picture on unit 1, as every program expects them.
void bindPictures (GLuint meterTexture, GLuint panelTexture)
{
    bindTexture (2, GL_TEXTURE_2D, meterTexture);
    bindTexture (1, GL_TEXTURE_2D, panelTexture);
}

// Returns 0 for a null or invalid image and for one that has no OpenGL frame buffer behind it.
// Callers read 0 as "not ready": setupOpenGL rebuilds the targets and drawOpenGL gives up the
// frame.
GLuint getImageTexture (const juce::Image* image)
{
    if (image == nullptr || ! image->isValid())
        return 0;
    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (*image);
    return frameBuffer != nullptr ? frameBuffer->getTextureID() : 0;
}
} // namespace

//==============================================================================
void LoudnessAudioProcessorEditor::newOpenGLContextCreated()
{
    // The same mutex is held by drawOpenGL for a whole frame. setupOpenGL runs under it from both
    // places and does not lock it itself.
    const std::lock_guard<std::mutex> lock (interfacesMutex);

    glSupported = PluginOpenGLSupport::isSupported (openGLContext, glVersion, maxTextureSize)
               && glVersion >= requiredOpenGLVersion.load();
    if (! glSupported)
        return;

    createShaders();
    setupOpenGL();
}

void LoudnessAudioProcessorEditor::renderOpenGL()
{
    // This framework composites the component layer itself once the renderer returns.
    drawOpenGL ({});

    // The frame's passes go to the driver here, not in the swap: the framework
    // swaps holding the window system's display lock, and a software driver
    // without rasteriser threads draws whatever was not flushed inside that
    // swap, which keeps the interface's own events waiting for the display.
    glFlush();
}

// Fills programs, attributes and uniforms slot by slot. The three are set or left null together,
// so a pass that got true from useProgram may dereference the other two for that slot.
void LoudnessAudioProcessorEditor::createShaders()
{
    juce::var document;
    {
        // The store is locked just long enough to take a deep copy; the slow compiling and linking
        // below works on the copy without holding up other users of the store.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        document = store->shaders.getProperty (LoudnessResourceStore::shadersKey, {}).clone();
    }

    const juce::String vertexText = document.getProperty ("vertexShader", {}).toString();
    const auto* deltaTexts = document.getProperty ("deltaShaders", {}).getArray();
    const auto* rasterTexts = document.getProperty ("rasterShaders", {}).getArray();

    // Maps a slot to its fragment text: delta slots come first, then the single named programs,
    // then the raster programs. An absent array, or an index past its end, gives an empty string.
    const auto fragmentText = [&] (int slot) -> juce::String
    {
        // The slot itself is the array index here, while deltaPass selects PROGRAM_DELTA +
        // deltaType. The two agree as long as PROGRAM_DELTA is 0.
        if (slot < PROGRAM_NODELTA)
            return deltaTexts != nullptr ? (*deltaTexts)[slot].toString() : juce::String();
        if (slot >= PROGRAM_RASTER)
            return rasterTexts != nullptr ? (*rasterTexts)[slot - PROGRAM_RASTER].toString() : juce::String();

        // The order must follow the slot order from PROGRAM_NODELTA up to the one before
        // PROGRAM_RASTER. Slot PROGRAM_NODELTA + 3, for example, reads "overlayShader". A program
        // added between them needs its key at the same position.
        static constexpr const char* keys[] { "nodeltaShader", "nullShader", "thresholdShader", "overlayShader",
                                              "panelShader" };
        return document.getProperty (keys[slot - PROGRAM_NODELTA], {}).toString();
    };

    // The texts are written for GLSL 1.50 (the 3.2 core profile) and compiled as they stand.
    for (int slot = 0; slot < PROGRAM_COUNT; ++slot)
    {
        // The attributes and uniforms were made from the old program, so they go before it is
        // replaced.
        attributes[(size_t) slot].reset();
        uniforms[(size_t) slot].reset();
        programs[(size_t) slot] = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
        auto& program = *programs[(size_t) slot];

        // The steps stop at the first failure, so getLastError below reports that step and linking
        // is not tried with a shader that did not compile.
        const bool built = program.addVertexShader (vertexText) && program.addFragmentShader (fragmentText (slot))
                           && program.link();
        if (! built)
        {
            // The pass that needs the slot is skipped; the reason stays for reports.
            programErrors[(size_t) slot] = program.getLastError();
            programs[(size_t) slot].reset();
            continue;
        }

        programErrors[(size_t) slot].clear();
        attributes[(size_t) slot] = std::make_unique<PluginRasterAttributes> (program);
        uniforms[(size_t) slot] = std::make_unique<LoudnessUniforms> (program);
    }
}

juce::Colour LoudnessAudioProcessorEditor::getChassisColour() const
{
    auto* manager = getInterfaces().lookAndFeelManager;
    return manager != nullptr ? manager->getChassisColour() : juce::Colours::black;
}

// Runs when the context is created and again at the start of each supported frame, so a new window
// size, scale or bit depth is picked up there without a separate resize path. The caller holds
// interfacesMutex.
void LoudnessAudioProcessorEditor::setupOpenGL()
{
    const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);

    const double scale = openGLContext.getRenderingScale();
    // Component size times scale, cut to whole pixels: 801 at a scale of 1.25 is 1001.25 and
    // becomes 1001. The lower bound keeps an empty window from asking for a zero-sized texture,
    // and the inner max keeps std::clamp's bounds in order if maxTextureSize is 0.
    const int wantedWidth = std::clamp ((int) (getWidth() * scale), 1, std::max (1, maxTextureSize));
    const int wantedHeight = std::clamp ((int) (getHeight() * scale), 1, std::max (1, maxTextureSize));
    // A setting other than 16 or 32 falls back to 8 bits, the one depth with which drawOpenGL may
    // draw straight to the window.
    const int wantedBits = settings->renderBPP == 16 || settings->renderBPP == 32 ? settings->renderBPP : 8;

    auto* manager = getInterfaces().lookAndFeelManager;
    auto* context = juce::OpenGLContext::getCurrentContext();

    // A picture whose copy went stale or was dropped counts as a change too, so
    // the targets start over with the pictures they are drawn with.
    const bool unchanged = context != nullptr && wantedWidth == renderWidth && wantedHeight == renderHeight
                           && wantedBits == renderBits && getImageTexture (overlayCanvas.get()) != 0
                           && (manager == nullptr || manager->hasCurrentOpenGLImages (context));
    // This has to come before prepareImages: setupTargets drops the manager's picture copies, and
    // prepareImages makes them again for this context in the same call.
    if (! unchanged)
        setupTargets (wantedWidth, wantedHeight, wantedBits);

    // Cheap when nothing changed: the pictures are decoded once per path, and
    // each context copies them once.
    if (context != nullptr && manager != nullptr && manager->prepareImages (LoudnessSettingsStore::getImagePaths (*settings)))
    {
        // drawOpenGL compares this count and fullSetups before and after the set-up to tell
        // whether a capture has to wait another frame.
        ++picturePreparations;
        requestRefresh (true);
    }
}

// Deletes and recreates the vertex array, buffers, targets and canvas together, so nothing sized
// for the old window is left. Non-zero names are deleted first; releaseGLObjects zeroes them when
// a context closes, so names from a dead context are not deleted in a new one.
void LoudnessAudioProcessorEditor::setupTargets (int wantedWidth, int wantedHeight, int wantedBits)
{
    ++fullSetups;

    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);
    glGenVertexArrays (1, &vertexArray);
    // The element buffer binding is part of the vertex array's state, so the vertex array must be
    // bound before the buffers are bound below.
    glBindVertexArray (vertexArray);

    if (arrayBuffer != 0)
        glDeleteBuffers (1, &arrayBuffer);
    if (elementBuffer != 0)
        glDeleteBuffers (1, &elementBuffer);
    // The new buffers start with empty stores, and these sizes must say so, because they are
    // handed to each submit along with the buffer names.
    arrayBufferBytes = 0;
    elementBufferBytes = 0;
    glGenBuffers (1, &arrayBuffer);
    glGenBuffers (1, &elementBuffer);
    vertexBuffer.reset (false);
    glBindBuffer (GL_ARRAY_BUFFER, arrayBuffer);
    glBufferData (GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    glBufferData (GL_ELEMENT_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);

    // Set before the targets and the bucket buffer are made, since both take their size from these
    // fields.
    renderWidth = wantedWidth;
    renderHeight = wantedHeight;
    publishedRenderSize.store ({ renderWidth, renderHeight });
    vertexBuffer.targetSize[0] = renderWidth;
    vertexBuffer.targetSize[1] = renderHeight;
    renderBits = wantedBits;
    for (auto& target : frameTargets)
        target.create (renderBits, renderWidth, renderHeight, getChassisColour(), frameFormatFilter);

    // 64 rows of renderWidth RGBA32F texels (16 bytes each).
    if (bucketBuffer != 0)
        glDeleteBuffers (1, &bucketBuffer);
    if (bucketTexture != 0)
        glDeleteTextures (1, &bucketTexture);
    glGenBuffers (1, &bucketBuffer);
    glBindBuffer (GL_TEXTURE_BUFFER, bucketBuffer);
    // drawBuckets refuses rows from this limit on, so the limit and the allocation below must
    // change together. At a renderWidth of 1000 the store is 1000 * 64 * 16 = 1,024,000 bytes.
    bucketRowLimit = bucketRows;
    glBufferData (GL_TEXTURE_BUFFER, (GLsizeiptr) renderWidth * bucketRows * 16, nullptr, GL_DYNAMIC_DRAW);
    // The new store has undefined contents, so strips uploaded to the old one are gone; the count
    // changes with each new store.
    ++bucketGeneration;
    glGenTextures (1, &bucketTexture);
    glBindTexture (GL_TEXTURE_BUFFER, bucketTexture);
    // The texture is a view of the buffer, not a copy, so the later glBufferSubData calls in
    // drawBuckets show up in it without attaching it again.
    glTexBuffer (GL_TEXTURE_BUFFER, GL_RGBA32F, bucketBuffer);
    glBindTexture (GL_TEXTURE_BUFFER, 0);
    glBindBuffer (GL_TEXTURE_BUFFER, 0);

    if (isCapture())
        setupCaptureImages();

    // The canvas is sized in component units, not in pixels like the targets, so renderers paint
    // in the editor's own coordinates. It starts out clear.
    overlayCanvas = std::make_unique<juce::Image> (
        juce::OpenGLImageType().create (juce::Image::ARGB, std::max (1, getWidth()), std::max (1, getHeight()), true));
    // The fresh canvas holds nothing, so paintOverlay must not take the "unchanged" way out and
    // keep it empty.
    overlayCanvasPainted = false;

    // This context's picture copies are made again from the software images right after.
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager != nullptr && juce::OpenGLContext::getCurrentContext() != nullptr)
        manager->resetOpenGL();
    requestRefresh (true);
}

//==============================================================================
bool LoudnessAudioProcessorEditor::useProgram (int slot)
{
    // A slot whose program failed to build is null. Callers then skip their draw and the rest of
    // the frame goes on.
    if (programs[(size_t) slot] == nullptr)
        return false;
    programs[(size_t) slot]->use();
    return true;
}

// Binds the draw side alone and sets the viewport to match. The size must be that of the target:
// renderWidth by renderHeight for the off-screen ones, the window's pixels for windowTarget.
void LoudnessAudioProcessorEditor::bindTarget (int target, int width, int height)
{
    const GLuint name = target == windowTarget ? (GLuint) windowFrameBuffer : frameTargets[(size_t) target].frameBuffer;
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, name);
    glViewport (0, 0, width, height);
}

void LoudnessAudioProcessorEditor::unbindTarget()
{
    // Goes back to the framebuffer found at the start of the frame, which need not be 0. The
    // viewport is left as it was.
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, (GLuint) windowFrameBuffer);
}

// Covers the bound target with one program. The caller has already bound the target and textures
// and chosen the blending. reset (true) supplies the covering geometry, whereas passes that add
// their own shapes start from reset (false).
void LoudnessAudioProcessorEditor::drawFullTarget (int slot, int width, int height)
{
    if (! useProgram (slot))
        return;
    updateUniforms (*uniforms[(size_t) slot], width, height, false, 0.0f, 0.0f, 1.0f);
    vertexBuffer.reset (true);
    vertexBuffer.submit (openGLContext, arrayBuffer, elementBuffer, arrayBufferBytes, elementBufferBytes,
                         *attributes[(size_t) slot]);
}

void LoudnessAudioProcessorEditor::drawOpenGL (const std::function<void()>& componentLayer)
{
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard<std::mutex> lock (interfacesMutex);

    // Read before anything else binds a framebuffer: the host framework may render into one of its
    // own, and what this frame calls the window must be that one.
    GLint boundFrameBuffer = 0;
    glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &boundFrameBuffer);
    windowFrameBuffer = boundFrameBuffer;

    // A capture the driver asked for and this frame answers.
    const bool capture = isCapture();
    // Requests are numbered and the number is read once per frame. If 5 is read here and 6 arrives
    // during the frame, 5 is what gets answered, and 6 > 5 leaves the new request pending for the
    // next frame.
    const auto captureRequest = capture ? captureRequested.load() : 0;
    const bool capturePending = capture && captureRequest > captureAnswered.load();
    const auto answerCapture = [&] (bool composed)
    {
        if (! capturePending)
            return;
        // The result is stored before the number, so a driver that sees its request answered finds
        // the matching result already in place.
        captureComposed.store (composed);
        captureAnswered.store (captureRequest);
    };

    auto* engine = getInterfaces().loudness;
    if (! glSupported || getInterfaces().lookAndFeelManager == nullptr || engine == nullptr)
    {
        // Nothing to compose from: the driver hears it at once.
        answerCapture (false);
        unbindTarget();
        clearBound (getChassisColour());
        // The refused overlay is for a context that failed the support check. With the look and
        // feel manager or the engine missing on a supported context, the window just gets the
        // clear colour.
        if (! glSupported && getInterfaces().lookAndFeelManager != nullptr)
            paintRefusedOverlay();
        if (componentLayer)
            componentLayer();
        return;
    }

    // Taken before setupOpenGL; a difference afterwards means the targets or pictures were made
    // anew within this frame.
    const int setupsBefore = fullSetups.load(), preparationsBefore = picturePreparations.load();
    setupOpenGL();

    // Targets or pictures made anew ask the interface to lay itself out again
    // against them; a capture waits for the frame after that layout.
    const bool captureNow = capturePending && fullSetups.load() == setupsBefore
                            && picturePreparations.load() == preparationsBefore;
    // The request stays unanswered and remains pending, so a further frame has to be asked for or
    // the driver could wait without one.
    if (capturePending && ! captureNow)
        openGLContext.triggerRepaint();

    // Bound after the set-up, which may have replaced the vertex array.
    glBindVertexArray (vertexArray);
    glDisable (GL_DEPTH_TEST);

    // Clamped to the delta slots, so PROGRAM_DELTA + deltaType cannot run into the programs that
    // follow, whatever the parameter holds.
    const int deltaType = std::clamp (engine->intValues[IntParam::deltaFieldType].load(), 0, PROGRAM_NODELTA - 1);
    const bool deltaOn = engine->getDeltaField() || engine->getVibeCheck();
    const bool milk = engine->getMilkMode();

    // This context's copies of the panel and meter pictures; the references keep
    // them alive through the frame even if the message thread swaps managers.
    auto* manager = getInterfaces().lookAndFeelManager;
    juce::Image panelImage, meterImage;
    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        // The mutex covers just the fetch. The local juce::Image objects hold their own
        // references, so drawing goes on without it.
        const std::lock_guard<std::mutex> images (manager->imageMutex);
        panelImage = PluginLookAndFeelManager::getOpenGLImage (manager->imageCaches[PLUGIN_IMAGE_TYPE_PANEL], context);
        meterImage = PluginLookAndFeelManager::getOpenGLImage (manager->imageCaches[PLUGIN_IMAGE_TYPE_METER], context);
    }

    const GLuint panelTexture = getImageTexture (&panelImage);
    const GLuint meterTexture = getImageTexture (&meterImage);

    if (panelTexture == 0 || meterTexture == 0 || getImageTexture (overlayCanvas.get()) == 0)
    {
        // Skip the frame; dropping the copies makes the next set-up prepare them
        // again. A capture waiting for it gets the next frame.
        manager->resetOpenGL();
        unbindTarget();
        clearBound (getChassisColour());
        if (capturePending)
            openGLContext.triggerRepaint();
        return;
    }

    // The shaders sample the pictures with wrapping coordinates.
    for (const GLuint picture : { panelTexture, meterTexture })
    {
        glBindTexture (GL_TEXTURE_2D, picture);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    glBindTexture (GL_TEXTURE_2D, 0);

    const double scale = openGLContext.getRenderingScale();
    // Not clamped, unlike renderWidth. With a texture limit of 16384 and a window 20000 pixels
    // wide, the targets are 16384 wide and copyFrame stretches them to 20000.
    const int windowWidth = (int) (getWidth() * scale);
    const int windowHeight = (int) (getHeight() * scale);
    unbindTarget();
    clearBound (getChassisColour());

    if (capture)
    {
        // Captured frames skip the fade-in, so the first one already has full strength.
        fadeIn = 1.0f;

        // Between the driver's requests the window only repeats the last picture.
        if (! captureNow)
        {
            // Returns before frameIndex is touched, so repeating the picture does not advance the
            // delta feedback. The composition target holds the last picture because capture mode
            // does not draw directly.
            copyFrame (compositionTarget, windowTarget, windowWidth, windowHeight);
            glBindVertexArray (0);
            return;
        }
    }

    // The two frame targets take turns: with frameIndex 0, target 0 is drawn and target 1 holds
    // the last frame; the next frame swaps them.
    const int current = frameIndex;
    const int previous = 1 - current;

    // In milk mode the strips are drawn onto the previous picture, so the delta pass processes
    // them along with it. Otherwise they go on top of the delta pass's result and are first
    // processed in the next frame.
    if (milk)
        rasterPass (previous, meterTexture, panelTexture);
    deltaPass (current, previous, meterTexture, panelTexture, deltaOn, deltaType);
    if (! milk)
        rasterPass (current, meterTexture, panelTexture);

    // Drawing straight to the window saves the last copy. It is ruled out for captures, which need
    // the finished picture in the composition target, for 16 and 32 bit targets, and for targets
    // larger than the window.
    const bool direct = ! capture && renderWidth <= windowWidth && renderHeight <= windowHeight && renderBits == 8;
    const bool panelOn = engine->floatValues[FloatParam::panelParam1] > 0.0f;
    const int target = direct ? windowTarget : compositionTarget;
    const int width = direct ? windowWidth : renderWidth;
    const int height = direct ? windowHeight : renderHeight;

    // The frame is copied out before the panel, threshold and overlay are added. Those passes draw
    // on the copy, so they do not enter the picture that the next frame's delta pass reads.
    copyFrame (current, target, width, height);
    if (panelOn)
        panelPass (target, width, height);
    thresholdPass (target, width, height, meterTexture, panelTexture);
    // The canvas must be painted before overlayPass samples it. Painting may change the bound
    // framebuffer, and overlayPass binds its target again afterwards.
    paintOverlay();
    overlayPass (target, width, height, componentLayer);
    if (! direct)
        copyFrame (compositionTarget, windowTarget, windowWidth, windowHeight);

    if (captureNow)
    {
        const auto& video = loudnessProcessor.captureVideo;
        // composeCaptureFrame is called if video or screenshot is set; with neither, the request
        // is answered as not composed.
        answerCapture ((video.video || video.screenshot) && composeCaptureFrame (windowWidth, windowHeight));
    }

    lastFrameComposed = ! direct;
    // The target drawn now becomes the source of the next frame, and the old source is
    // overwritten.
    frameIndex = previous;
    // Reaches 1 after 20 finished frames when starting from 0. updateUniforms scales the delta
    // field's weight and shaderParam1 with it.
    fadeIn = std::min (fadeIn + 0.05f, 1.0f);

    // The bindings are cleared so that drawing done by the framework after this frame does not
    // pick up these buffers and textures.
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray (0);
    for (int unit = 2; unit >= 0; --unit)
        bindTexture (unit, GL_TEXTURE_2D, 0);
}

// Copies the whole render area to an area of the given size, stretching with linear filtering if
// they differ. Both framebuffer bindings point at the window afterwards, so the next pass must
// bind its target again.
void LoudnessAudioProcessorEditor::copyFrame (int source, int destination, int width, int height)
{
    glBindFramebuffer (GL_READ_FRAMEBUFFER, frameTargets[(size_t) source].frameBuffer);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, destination == windowTarget ? (GLuint) windowFrameBuffer
                                                                        : frameTargets[(size_t) destination].frameBuffer);
    glBlitFramebuffer (0, 0, renderWidth, renderHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) windowFrameBuffer);
    unbindTarget();
}

void LoudnessAudioProcessorEditor::rasterPass (int target, GLuint meterTexture, GLuint panelTexture)
{
    bindTarget (target, renderWidth, renderHeight);
    bindPictures (meterTexture, panelTexture);
    // The buffer texture binding is separate from the 2D one on the same unit, which is why it is
    // released under its own target below.
    bindTexture (0, GL_TEXTURE_BUFFER, bucketTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Rows are handed out again from 0 in the order of the drawBuckets calls. A strip drawn
    // without an upload shows what its row already holds, so it depends on getting the same row as
    // when it was uploaded.
    bucketRow = 0;
    {
        const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
        for (auto* renderer : *list)
            renderer->drawRasterFX ((int) meterTexture, (int) bucketTexture);
    }

    glDisable (GL_BLEND);
    bindTexture (0, GL_TEXTURE_BUFFER, 0);
    unbindTarget();
}

// Source and target must be different frame targets, because sampling a texture while drawing into
// it is undefined. Blending is off, so the result replaces what the target held.
void LoudnessAudioProcessorEditor::deltaPass (int target, int source, GLuint meterTexture, GLuint panelTexture,
                                              bool deltaOn, int deltaType)
{
    bindTarget (target, renderWidth, renderHeight);
    bindPictures (meterTexture, panelTexture);
    bindTexture (0, GL_TEXTURE_2D, frameTargets[(size_t) source].texture);
    glDisable (GL_BLEND);

    drawFullTarget (deltaOn ? PROGRAM_DELTA + deltaType : PROGRAM_NODELTA, renderWidth, renderHeight);
    unbindTarget();
}

// Binds no pictures of its own and relies on those the raster and delta passes left on units 1 and
// 2. Blending stays enabled on return; thresholdPass, which comes next, sets its own and switches
// it off.
void LoudnessAudioProcessorEditor::panelPass (int target, int width, int height)
{
    bindTarget (target, width, height);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    drawFullTarget (PROGRAM_PANEL, width, height);
    unbindTarget();
}

void LoudnessAudioProcessorEditor::thresholdPass (int target, int width, int height, GLuint meterTexture,
                                                  GLuint panelTexture)
{
    bindTarget (target, width, height);
    bindPictures (meterTexture, panelTexture);
    bindTexture (0, GL_TEXTURE_2D, meterTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    if (useProgram (PROGRAM_THRESHOLD))
    {
        updateUniforms (*uniforms[PROGRAM_THRESHOLD], width, height, false, 0.0f, 0.0f, 1.0f);
        // The buffer is emptied once, each renderer then has its turn to add shapes, and a single
        // submit draws them together with the uniforms set above.
        vertexBuffer.reset (false);
        {
            const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
            for (auto* renderer : *list)
                renderer->drawThresholds();
        }
        vertexBuffer.submit (openGLContext, arrayBuffer, elementBuffer, arrayBufferBytes, elementBufferBytes,
                             *attributes[PROGRAM_THRESHOLD]);
    }

    glDisable (GL_BLEND);
    unbindTarget();
}

void LoudnessAudioProcessorEditor::paintOverlay()
{
    const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
    bool paint = false, changed = false;
    for (auto* renderer : *list)
    {
        if (renderer->hasOverlayPaint())
        {
            paint = true;
            // The call stands left of the ||, so each painting renderer is asked even when an
            // earlier one has already reported a change.
            changed = ! renderer->isOverlayUnchanged() || changed;
        }
    }

    // A clear canvas that nobody paints stays clear, and a painted one whose
    // painters have nothing new stays as it is: each graphics context on the
    // canvas costs allocations, which an unchanged frame does without.
    if ((! paint && ! overlayCanvasPainted) || (paint && overlayCanvasPainted && ! changed))
        return;

    // One changed painter means the whole canvas is cleared and painted again by the full list. If
    // the last painter has gone, the canvas is cleared once; overlayCanvasPainted then turns false
    // and later frames return early.
    overlayCanvas->clear (overlayCanvas->getBounds());
    if (paint)
    {
        // The graphics context ends with this block, so its drawing is handed over before the
        // vertex array is bound again and the canvas is sampled.
        juce::Graphics g (*overlayCanvas);
        for (auto* renderer : *list)
            renderer->drawOverlay (g);
    }
    overlayCanvasPainted = paint;

    // Painting an OpenGL image uses the vertex array that is bound; ours again.
    glBindVertexArray (vertexArray);
}

// Paints the renderers' overlay straight onto the window with JUCE's own OpenGL renderer, as the
// programs, targets and canvas are not set up when the support check fails. If no graphics context
// can be made, the cleared window stays.
void LoudnessAudioProcessorEditor::paintRefusedOverlay()
{
    const double scale = openGLContext.getRenderingScale();
    const int width = std::max (1, (int) (getWidth() * scale));
    const int height = std::max (1, (int) (getHeight() * scale));
    auto target = juce::createOpenGLGraphicsContext (openGLContext, (unsigned int) windowFrameBuffer, width, height);
    if (target == nullptr)
        return;

    juce::Graphics g (*target);
    // Lets renderers use the same component coordinates as on the canvas: at a scale of 1.5, x =
    // 100 lands on pixel 150.
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
    for (auto* renderer : *list)
        renderer->drawOverlay (g);
}

void LoudnessAudioProcessorEditor::overlayPass (int target, int width, int height,
                                                const std::function<void()>& componentLayer)
{
    const GLuint canvas = getImageTexture (overlayCanvas.get());
    bindTarget (target, width, height);
    // The canvas replaces the pictures on units 1 and 2 as well, so a pass added after this one
    // has to bind its pictures again.
    for (int unit = 2; unit >= 0; --unit)
        bindTexture (unit, GL_TEXTURE_2D, canvas);
    glEnable (GL_BLEND);
    // JUCE's ARGB images hold premultiplied colours, so the source is added unscaled.
    // Half-transparent white is stored as 0.5 with alpha 0.5 and gives 0.5 + 0.5 * target;
    // GL_SRC_ALPHA would apply the alpha twice and darken edges.
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    drawFullTarget (PROGRAM_OVERLAY, width, height);
    glDisable (GL_BLEND);

    // Runs while the target is still bound, so the layer lands on top of the overlay and is part
    // of any later copy from the composition target.
    if (componentLayer)
        componentLayer();
    unbindTarget();
}

//==============================================================================
void LoudnessAudioProcessorEditor::updateUniforms (LoudnessUniforms& u, int width, int height, bool noFill,
                                                   float themeZ, float themeW, float thickness)
{
    // Values go to the program in use, so useProgram comes first. Uniforms that are null are
    // skipped, and without an engine or manager nothing is set.
    const auto& set = getInterfaces();
    auto* engine = set.loudness;
    auto* manager = set.lookAndFeelManager;
    if (engine == nullptr || manager == nullptr)
        return;

    const auto& f = engine->floatValues;
    const float w = (float) width, h = (float) height;
    const float rw = (float) renderWidth, rh = (float) renderHeight;
    const double t = engine->getCounter<COUNTER_TYPE_SAMPLE>();
    // Divided in double before narrowing, since a float cannot hold each whole number above
    // 16,777,216 and the motion would turn jerky as the counter grows. The sin (s / 3) below
    // repeats about every 18,850 counts.
    const float s = (float) (t / 1000.0);
    const bool dark = engine->getPreferDark();
    const bool milk = engine->getMilkMode();
    const bool vibe = engine->getVibeCheck();
    const bool deltaOn = engine->getDeltaField() || vibe;

    if (u.resolution != nullptr)
        u.resolution->set (w, h, std::sin (s / 3.0f), 0.5f + 0.5f * (float) std::sin (t));
    // vizRect is in render pixels and is scaled to the size being drawn: x = 100 at a render width
    // of 1000 becomes 150 on a target 1500 wide.
    if (u.hud != nullptr)
        u.hud->set (vizRect[0] * w / rw, vizRect[1] * h / rh, vizRect[2] * w / rw, vizRect[3] * h / rh);
    if (u.center != nullptr)
        u.center->set (vizCentre[0], vizCentre[1]);
    if (u.themeParam != nullptr)
        u.themeParam->set ((float) defaultWidth, (float) defaultHeight, themeZ, themeW);
    setUniformColour (u.background, manager->getChassisColour(), 1.0f);

    // The output colour tinted toward the slot panelParam2 picks, by panelParam3.
    const float pick = f[FloatParam::panelParam2];
    // Four equal steps with the upper edge excluded: 0.3 picks the source slot and 0.75 already
    // picks output. For output the colour is blended with itself, so there is no tint.
    const int slot = pick < 0.25f ? MEASUREMENT_TYPE_NORMAL
                   : pick < 0.5f  ? MEASUREMENT_TYPE_SOURCE
                   : pick < 0.75f ? MEASUREMENT_TYPE_TARGET
                                  : MEASUREMENT_TYPE_OUTPUT;
    // The light look turns the parameter round: 0.2 tints by 0.2 when dark and by 0.8 otherwise.
    // panelParam's third value below follows the same rule.
    const float amount = dark ? f[FloatParam::panelParam3].load() : 1.0f - f[FloatParam::panelParam3];
    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    setUniformColour (u.foreground, output.interpolatedWith (manager->getActiveColour (slot), amount), 1.0f);

    // The sampler units match bindPictures; unit 0 is whatever the pass has bound as its source.
    for (auto [uniform, unit] : { std::pair { u.sourceTexture.get(), 0 }, std::pair { u.panelTexture.get(), 1 },
                                  std::pair { u.meterTexture.get(), 2 } })
        if (uniform != nullptr)
            uniform->set ((GLint) unit);

    if (u.deltaFieldWeight != nullptr)
        u.deltaFieldWeight->set (deltaOn ? fadeIn : 0.0f);

    if (u.deltaFieldParam != nullptr)
    {
        // The field's gain: steady, or following the vibe check's gain swing, or
        // breathing with how fast the leveler rides the gain (read without a lock).
        const float gain = vibe                  ? 0.25f * f[FloatParam::gainReduction]
                         : engine->getBreath() ? 10.0f * engine->getSmoothedBreath()
                                               : 1.0f;
        // The offsets drift by a quarter either way, so a deltaX of 2 moves between 1.5 and 2.5. X
        // and Y use sine and cosine and so do not peak together.
        u.deltaFieldParam->set (f[FloatParam::deltaX] * (1.0f + 0.25f * std::sin (s)),
                                f[FloatParam::deltaY] * (1.0f + 0.25f * std::cos (s)),
                                f[FloatParam::deltaT] * (1.0f + 0.25f * std::sin (s)) * rw / w, gain);
    }

    if (u.shaderParam != nullptr)
        u.shaderParam->set (fadeIn * f[FloatParam::shaderParam1], noFill ? 0.0f : f[FloatParam::shaderParam2].load(),
                            thickness * f[FloatParam::shaderParam3], milk ? 1.0f : 0.0f);
    if (u.panelParam != nullptr)
        u.panelParam->set (f[FloatParam::panelParam1], f[FloatParam::panelParam2],
                           dark ? f[FloatParam::panelParam3].load() : 1.0f - f[FloatParam::panelParam3],
                           milk ? 1.0f : 0.0f);

    if (u.mousePos != nullptr)
    {
        const float editorWidth = (float) std::max (1, getWidth());
        const float editorHeight = (float) std::max (1, getHeight());
        // Turns component coordinates into render pixels and flips y, because OpenGL counts from
        // the bottom. In an editor 400 high rendered at 800, a mouse y of 100 becomes 800 - 200 =
        // 600.
        u.mousePos->set ((float) mouseX.load (std::memory_order_relaxed) * rw / editorWidth,
                         rh - (float) mouseY.load (std::memory_order_relaxed) * rh / editorHeight, 0.0f, 0.0f);
    }
}

// Draws one strip: takes the next bucket row, uploads its values if asked, picks the raster
// program, sets its uniforms and submits a single quad. An upload without values is turned away
// before it takes a row.
void LoudnessAudioProcessorEditor::drawBuckets (const BucketDrawSpec& spec)
{
    if (spec.upload && spec.values == nullptr)
        return;

    // The row is taken even if the strip is then not drawn, for want of a program for instance, so
    // the strips after it keep their rows.
    const int row = bucketRow++;
    if (row >= bucketRowLimit)
        return;

    if (spec.upload)
    {
        // A strip never writes past its row.
        const int texels = std::clamp ((int) spec.bucketCount, 0, renderWidth);
        glBindBuffer (GL_TEXTURE_BUFFER, bucketBuffer);
        // Each texel is 16 bytes, so row 3 at a renderWidth of 1000 starts at byte 48,000.
        glBufferSubData (GL_TEXTURE_BUFFER, (GLintptr) row * renderWidth * 16, (GLsizeiptr) texels * 16, spec.values);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);
    }

    // Rotation adds 1 and flipping adds 2, so a strip that is rotated and flipped uses
    // PROGRAM_RASTER + 3. The order of the document's rasterShaders must match.
    const int slot = PROGRAM_RASTER + (spec.rotated ? 1 : 0) + (spec.unflipped ? 0 : 2);
    if (! useProgram (slot))
        return;

    auto* engine = getInterfaces().loudness;
    auto& u = *uniforms[(size_t) slot];
    // themeParam's last two values carry the bar mode and dotted flags here; the full-target
    // passes leave them at 0.
    updateUniforms (u, renderWidth, renderHeight, spec.noFill, engine != nullptr && engine->getBarMode() ? 1.0f : 0.0f,
                    spec.dotted ? 1.0f : 0.0f, spec.thickness);

    const auto setRect = [] (const std::unique_ptr<PluginRasterUniforms::Uniform>& uniform, juce::Rectangle<float> r)
    {
        if (uniform != nullptr)
            uniform->set (r.getX(), r.getY(), r.getWidth(), r.getHeight());
    };
    setRect (u.rectOverscan, spec.rect);
    setRect (u.rectInner, spec.innerRect);
    // An outer rectangle without area means none was given, and the inner one stands in for it.
    setRect (u.rectOuter, spec.outerRect.getWidth() > 0.0f && spec.outerRect.getHeight() > 0.0f ? spec.outerRect
                                                                                                 : spec.innerRect);
    if (u.bandBounds != nullptr)
        u.bandBounds->set (spec.bandLo, spec.bandHi, spec.bandOn ? 1.0f : 0.0f, spec.bandAcrossX ? 1.0f : 0.0f);
    if (u.bandColor != nullptr)
    {
        const auto band = spec.bandOn ? spec.bandColour : juce::Colours::transparentBlack;
        u.bandColor->set (band.getFloatRed(), band.getFloatGreen(), band.getFloatBlue(), band.getFloatAlpha());
    }
    if (u.traceParam != nullptr)
        u.traceParam->set (spec.newestDot ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);

    vertexBuffer.reset (false);
    // The row, count and offset travel with the quad, not as uniforms. Each strip is still
    // submitted on its own, because its rectangles and band are uniforms.
    vertexBuffer.addQuad (spec.rect, spec.colour, row, spec.bucketCount, spec.bucketOffset);
    vertexBuffer.submit (openGLContext, arrayBuffer, elementBuffer, arrayBufferBytes, elementBufferBytes,
                         *attributes[(size_t) slot]);
}

// Draws what the caller has already put in vertexBuffer. It neither empties the buffer nor updates
// uniforms, so the program runs with the values last set on it.
void LoudnessAudioProcessorEditor::drawVertexBuffer (int slot)
{
    if (! useProgram (slot))
        return;
    vertexBuffer.submit (openGLContext, arrayBuffer, elementBuffer, arrayBufferBytes, elementBufferBytes,
                         *attributes[(size_t) slot]);
}

//==============================================================================
void LoudnessAudioProcessorEditor::releaseGLObjects()
{
    for (auto& target : frameTargets)
        target.release();
    if (bucketBuffer != 0)
        glDeleteBuffers (1, &bucketBuffer);
    if (bucketTexture != 0)
        glDeleteTextures (1, &bucketTexture);
    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);
    if (arrayBuffer != 0)
        glDeleteBuffers (1, &arrayBuffer);
    if (elementBuffer != 0)
        glDeleteBuffers (1, &elementBuffer);

    // Zeroed names keep setupTargets from deleting objects that belonged to this context.
    bucketBuffer = bucketTexture = vertexArray = arrayBuffer = elementBuffer = 0;
    arrayBufferBytes = elementBufferBytes = 0;
    // The wanted size is at least 1, so a render size of 0 makes the next setupOpenGL rebuild
    // everything.
    renderWidth = renderHeight = renderBits = 0;
    publishedRenderSize.store ({});
}

void LoudnessAudioProcessorEditor::openGLContextClosing()
{
    // The copies' textures can only be deleted while this context is current.
    if (auto* manager = getInterfaces().lookAndFeelManager)
        manager->resetOpenGL();

    // Renderers drop their own OpenGL objects here, while the context still exists and the lock
    // keeps the list from changing.
    const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
    for (auto* renderer : *list)
        renderer->releaseOpenGLResources();

    // The canvas is backed by an OpenGL frame buffer, so it has to go with this context too;
    // setupTargets makes a new one.
    overlayCanvas.reset();
    releaseGLObjects();
    releaseCaptureResources();

    for (int slot = 0; slot < PROGRAM_COUNT; ++slot)
    {
        attributes[(size_t) slot].reset();
        uniforms[(size_t) slot].reset();
        programs[(size_t) slot].reset();
    }
    // Until a new context passes the check, drawOpenGL takes its early way out and does not touch
    // the released objects.
    glSupported = false;
}
