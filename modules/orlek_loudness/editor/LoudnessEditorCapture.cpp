// The editor's capture side, for the standalone application's capture mode:
// the handshake by which the capture driver asks for one frame and waits for
// it (a bounded wait), and, on the render thread after that frame was drawn,
// the composition of what the driver records: the whole window with its title
// bar (the frame of CaptureType 0), read back with the component layer over
// the OpenGL picture, and the four fixed-size outputs, each showing the window
// where its camera looks, at the output's anchor, with a drop shadow, over the
// background picture or the frame's picture of a background sequence, the
// window fading in and out over a sequence.
#include "editor/LoudnessAudioProcessorEditor.h"

#include "app/PluginCommandLine.h"
#include "look/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace juce::gl;

namespace juce
{
// The framework's own message pump (see PluginProgressWindow): one system
// message, or none when the queue is empty.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The capture background: a picture of the working directory, held at its
// own size and fitted from there into each output.
const char* const backgroundPath = "images/capture-background.png";

bool isOutputType (int captureType) noexcept
{
    return captureType > CAPTURE_TYPE_NORMAL && captureType < CAPTURE_TYPE_COUNT;
}

// A picture scaled by the larger of the two ratios of width x height to its
// own size, so that it covers the area in its own proportions, centred.
juce::AffineTransform fittedBackground (const juce::Image& picture, int width, int height)
{
    const float w = (float) picture.getWidth(), h = (float) picture.getHeight();
    const float cover = std::max ((float) width / w, (float) height / h);
    return juce::AffineTransform::scale (cover).translated (((float) width - w * cover) * 0.5f,
                                                           ((float) height - h * cover) * 0.5f);
}

// An image of the size, made anew only when it has another size (cleared then).
void ensureImage (juce::Image& image, int width, int height)
{
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace

//==============================================================================
juce::Rectangle<int> LoudnessAudioProcessorEditor::getCaptureOutputSize (int captureType) noexcept
{
    switch (captureType)
    {
        case CAPTURE_TYPE_720P: return { 1280, 720 };
        case CAPTURE_TYPE_LANDSCAPE: return { 1920, 1080 };
        case CAPTURE_TYPE_SQUARE: return { 1080, 1080 };
        case CAPTURE_TYPE_VERTICAL: return { 1080, 1920 };
        default: return {};
    }
}

juce::Point<float> LoudnessAudioProcessorEditor::getCaptureAnchor (int captureType) noexcept
{
    switch (captureType)
    {
        case CAPTURE_TYPE_LANDSCAPE: return { 0.5f, 0.48f };
        case CAPTURE_TYPE_SQUARE: return { 0.5f, 0.46f };
        case CAPTURE_TYPE_VERTICAL: return { 0.5f, 0.40f };
        default: return { 0.5f, 0.5f };
    }
}

float LoudnessAudioProcessorEditor::getCaptureOpacity (int frame, int total, int count) noexcept
{
    if (count <= 0)
        return 1.0f;

    const auto smooth = [] (float x)
    {
        x = std::clamp (x, 0.0f, 1.0f);
        return x * x * (3.0f - 2.0f * x);
    };

    // 3 s of background alone, 1 s fading in, then from 2 s before the end 1 s
    // fading out and 1 s of background: 6 s in all. A shorter capture (of a
    // known length) takes every window in proportion, so the window still
    // fades in and out instead of being cut off or never shown.
    constexpr float windowsFrames = 360.0f;
    const float f = (float) frame, n = (float) total;
    const float scale = total > 0 ? std::min (1.0f, n / windowsFrames) : 1.0f;
    const float lead = 180.0f * scale, fade = 60.0f * scale;

    if (f < lead)
        return 0.0f;
    if (f < lead + fade)
        return smooth ((f - lead) / fade);
    if (f < n - 2.0f * fade)
        return 1.0f;
    if (f >= n - fade)
        return 0.0f;
    return 1.0f - smooth ((f - (n - 2.0f * fade)) / fade);
}

juce::String LoudnessAudioProcessorEditor::getCaptureBackgroundName (int frame, int count)
{
    if (count <= 0)
        return {};
    const int number = (int) ((unsigned) std::max (frame, 0) % (unsigned) count) + 1;
    return juce::String::formatted ("%0*d.png", 6, number);
}

//==============================================================================
// The driver's side

void LoudnessAudioProcessorEditor::setCaptureText (const std::string& text)
{
    const PluginProtector<RendererListeners, true, std::mutex>::Lock list (renderers);
    for (auto* renderer : *list)
        renderer->setCaptureText (text);
}

bool LoudnessAudioProcessorEditor::canCaptureFrames() const
{
    return isCapture() && openGLContext.isAttached();
}

bool LoudnessAudioProcessorEditor::captureFrame()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> lock (captureRequestMutex);
        if (contextClosing.load() || ! canCaptureFrames())
            return false;

        request = captureRequested.fetch_add (1) + 1;
        openGLContext.triggerRepaint();
    }

    // The composition takes the message-thread lock, so the message thread
    // keeps dispatching while it waits instead of blocking.
    // A context that never answered one request and let a wait run out does
    // not come up: the frames that follow are skipped at once until it does.
    const bool messageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + captureWaitMs.load();
    while (captureAnswered.load() < request)
    {
        if (captureNeverAnswered.load() && captureAnswered.load() == 0)
            return false;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            captureNeverAnswered.store (captureAnswered.load() == 0);
            return false;
        }
        if (! messageThread || ! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return captureAnswered.load() == request && captureComposed.load();
}

juce::Image LoudnessAudioProcessorEditor::getCaptureImage (int captureType)
{
    if (captureType == CAPTURE_TYPE_NORMAL)
        return captureWindowImage;
    return isOutputType (captureType) ? captureOutputImages[(size_t) captureType] : juce::Image();
}

void LoudnessAudioProcessorEditor::notifyChange (const char* name, juce::Rectangle<float> area)
{
    if (! isCapture())
        return;

    const auto& views = loudnessProcessor.captureVideo.views;
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        if (views[(size_t) type])
            cameras[(size_t) type].notifyChange (name, area);
}

//==============================================================================
// The render thread's side

void LoudnessAudioProcessorEditor::setupCaptureImages()
{
    // The background picture has no built-in stand-in: without the file (or
    // with one that is no picture) the outputs show the chassis colour around
    // the window.
    const auto backgroundFile = juce::File::getCurrentWorkingDirectory().getChildFile (backgroundPath);
    captureBackground = backgroundFile.existsAsFile() ? juce::ImageFileFormat::loadFrom (backgroundFile) : juce::Image();

    // The composition draws into software images, so its backgrounds are
    // software images too: no picture goes back and forth to the GPU a frame.
    const auto& views = loudnessProcessor.captureVideo.views;
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
    {
        auto& fitted = captureBackgrounds[(size_t) type];
        fitted = {};
        if (! isOutputType (type) || ! views[(size_t) type] || ! captureBackground.isValid())
            continue;

        const auto size = getCaptureOutputSize (type);
        fitted = juce::Image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (fitted);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (captureBackground,
                                fittedBackground (captureBackground, size.getWidth(), size.getHeight()));
    }

    captureSequencePicture = {};
    captureSequenceIndex = -1;
    readbackBuffer = {};
    captureWindowImage = {};
    captureOutputImages = {};
}

bool LoudnessAudioProcessorEditor::enterCaptureLock()
{
    // Retried until it is had, unless the editor is going: then the message
    // thread is detaching the context and waits for this thread.
    while (! contextClosing.load())
        if (captureLock.tryEnter())
            return true;
    return false;
}

bool LoudnessAudioProcessorEditor::readCaptureWindow (juce::Image& window, int windowWidth, int windowHeight,
                                                      juce::BorderSize<int> border, double scale)
{
    if (captureFrameBuffer == nullptr || captureFrameBuffer->getWidth() != windowWidth
        || captureFrameBuffer->getHeight() != windowHeight)
    {
        captureFrameBuffer = std::make_unique<juce::OpenGLFrameBuffer>();
        if (! captureFrameBuffer->initialise (openGLContext, windowWidth, windowHeight))
        {
            captureFrameBuffer.reset();
            return false;
        }
    }

    // The frame as the window shows it: the composed picture, then the
    // component layer painted over it as the context composites it after
    // the frame (this thread holds the message-thread lock).
    const GLuint target = captureFrameBuffer->getFrameBufferID();
    glBindFramebuffer (GL_READ_FRAMEBUFFER, frameTargets[2].frameBuffer);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer (0, 0, renderWidth, renderHeight, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    {
        auto layer = juce::createOpenGLGraphicsContext (openGLContext, *captureFrameBuffer);
        if (layer != nullptr)
        {
            juce::Graphics g (*layer);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            paintEntireComponent (g, false);
        }
    }
    glBindVertexArray (vertexArray);

    readbackBuffer.resize ((size_t) windowWidth * (size_t) windowHeight * 4);
    glUseProgram (0);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, target);
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, windowWidth, windowHeight, GL_BGRA, GL_UNSIGNED_BYTE, readbackBuffer.data());
    glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) windowFrameBuffer);
    unbindTarget();

    // Rows come bottom first; they go below the title bar, opaque. The bytes
    // of GL_BGRA are those of the image's pixels.
    const int top = (int) (border.getTop() * scale), left = (int) (border.getLeft() * scale);
    const int columns = std::min (windowWidth, window.getWidth() - left);
    if (columns <= 0)
        return false;

    juce::Image::BitmapData pixels (window, juce::Image::BitmapData::readWrite);
    for (int i = 0; i < windowHeight; ++i)
    {
        const int row = top + i;
        if (row < 0 || row >= window.getHeight())
            continue;

        auto* destination = pixels.getPixelPointer (left, row);
        const auto* source = readbackBuffer.data() + (size_t) (windowHeight - 1 - i) * (size_t) windowWidth * 4;
        if (pixels.pixelStride == 4)
        {
            std::memcpy (destination, source, (size_t) columns * 4);
            for (int x = 0; x < columns; ++x)
                destination[x * 4 + 3] = 0xff;
        }
        else
        {
            for (int x = 0; x < columns; ++x)
                pixels.setPixelColour (left + x, row,
                                       juce::Colour (source[x * 4 + 2], source[x * 4 + 1], source[x * 4]));
        }
    }
    return true;
}

bool LoudnessAudioProcessorEditor::composeCaptureFrame (int windowWidth, int windowHeight)
{
    if (! enterCaptureLock())
        return false;
    const juce::ScopeGuard unlock { [this] { captureLock.exit(); } };

    auto* documentWindow = findParentComponentOfClass<juce::DocumentWindow>();
    const auto border = documentWindow != nullptr ? documentWindow->getContentComponentBorder() : juce::BorderSize<int>();
    const double scale = openGLContext.getRenderingScale();

    // B: the window with its title bar in device pixels.
    const int bw = (int) ((border.getLeft() + border.getRight()) * scale) + (int) (getWidth() * scale);
    const int bh = (int) ((border.getTop() + border.getBottom()) * scale) + (int) (getHeight() * scale);
    if (bw <= 0 || bh <= 0)
        return false;
    ensureImage (captureWindowImage, bw, bh);
    auto& window = captureWindowImage;

    // Every enabled camera takes one step.
    const auto& video = loudnessProcessor.captureVideo;
    const float aspect = (float) bw / (float) bh;
    const juce::Rectangle<float> view (0.0f, 0.0f, (float) getWidth(), (float) getHeight());
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        if (video.views[(size_t) type])
            cameras[(size_t) type].update (view, aspect);

    // The window's frame: its own painting and that of the children on its
    // title bar, each without its own children.
    if (documentWindow != nullptr)
    {
        juce::Graphics g (window);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        documentWindow->paint (g);
        for (auto* child : documentWindow->getChildren())
        {
            if (child->getY() >= border.getTop() || ! child->isVisible())
                continue;
            const juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (child->getPosition());
            child->paint (g);
        }
    }

    if (! readCaptureWindow (window, windowWidth, windowHeight, border, scale))
        return false;

    // A background sequence: this frame's picture, drawn in place of the
    // fixed background, fitted the same way.
    const int count = video.backgroundFrameCount;
    const int frame = (int) video.frameIndex;
    if (count > 0)
    {
        const int index = (int) ((unsigned) frame % (unsigned) count);
        if (index != captureSequenceIndex || ! captureSequencePicture.isValid())
        {
            captureSequenceIndex = index;
            const auto file = juce::File::getCurrentWorkingDirectory()
                                  .getChildFile (juce::String (video.backgroundDirectory))
                                  .getChildFile (getCaptureBackgroundName (frame, count));
            captureSequencePicture = file.existsAsFile() ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
            if (! captureSequencePicture.isValid())
            {
                // The built-in panel picture stands in for a frame that cannot be read.
                int size = 0;
                const void* data = PluginLookAndFeelManager::getEmbeddedPicture (PLUGIN_IMAGE_TYPE_PANEL, size);
                captureSequencePicture = data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size)
                                                         : juce::Image();
            }
        }
    }

    const float opacity = getCaptureOpacity (frame, video.totalFrameCount, count);
    const auto chassis = getChassisColour();
    const int lw = (int) (bw / scale), lh = (int) (bh / scale);

    for (int type = CAPTURE_TYPE_720P; type < CAPTURE_TYPE_COUNT; ++type)
    {
        if (! video.views[(size_t) type])
            continue;

        const auto size = getCaptureOutputSize (type);
        const int width = size.getWidth(), height = size.getHeight();
        auto& output = captureOutputImages[(size_t) type];
        ensureImage (output, width, height);

        // The camera's rectangle in the window picture; the whole picture
        // while the camera has no size.
        const auto& camera = cameras[(size_t) type].camera;
        juce::Rectangle<float> seen ((camera.getX() + (float) border.getLeft()) * (float) scale,
                                     (camera.getY() + (float) border.getTop()) * (float) scale,
                                     camera.getWidth() * (float) scale, camera.getHeight() * (float) scale);
        if (seen.getWidth() < 1.0f || seen.getHeight() < 1.0f)
            seen = window.getBounds().toFloat();

        // The seen part fills the window's logical size, its centre at the anchor.
        const float zoom = std::min ((float) lw / seen.getWidth(), (float) lh / seen.getHeight());
        const auto anchor = getCaptureAnchor (type);
        const float ox = (float) ((width - lw) / 2), oy = (float) ((height - lh) / 2);
        const auto transform = juce::AffineTransform::translation (-seen.getCentreX(), -seen.getCentreY())
                                   .scaled (zoom)
                                   .translated (ox + (float) lw * anchor.x, oy + (float) lh * anchor.y);

        juce::Graphics g (output);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.fillAll (chassis);

        if (count > 0 && captureSequencePicture.isValid())
        {
            g.drawImageTransformed (captureSequencePicture, fittedBackground (captureSequencePicture, width, height));
        }
        else
        {
            const auto& background = captureBackgrounds[(size_t) type].isValid() ? captureBackgrounds[(size_t) type]
                                                                                  : captureBackground;
            if (background.isValid())
                g.drawImageTransformed (background, fittedBackground (background, width, height));
        }

        if (opacity > 0.0f)
        {
            auto shadow = captureShadow;
            shadow.colour = shadow.colour.withMultipliedAlpha (opacity);
            shadow.drawForRectangle (
                g, juce::Rectangle<float> (0.0f, 0.0f, (float) bw, (float) bh).transformedBy (transform).getSmallestIntegerContainer());
            g.setOpacity (opacity);
            g.drawImageTransformed (window, transform);
        }
    }

    return true;
}

void LoudnessAudioProcessorEditor::releaseCaptureResources()
{
    captureFrameBuffer.reset();
    captureBackgrounds = {};
    captureBackground = {};
    captureSequencePicture = {};
    captureSequenceIndex = -1;
    readbackBuffer = {};
    captureWindowImage = {};
    captureOutputImages = {};
}
