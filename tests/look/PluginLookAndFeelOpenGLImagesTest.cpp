// The texture slots' copies in a real OpenGL context on the display: made once
// per context, stale after the software image changes, dropped by a reset on
// the OpenGL thread.
// The framework's headers come before the X11 ones the window environment pulls in.
#include <juce_opengl/juce_opengl.h>

#include "DisplayRequired.h"
#include "LookTheme.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

namespace plugin_look_and_feel_open_gl_images_test
{
namespace
{
constexpr int panel = PLUGIN_IMAGE_TYPE_PANEL;

bool preparePanel (PluginLookAndFeelManager& manager, const juce::String& path)
{
    int size = 0;
    const void* data = PluginLookAndFeelManager::getEmbeddedPicture (panel, size);
    return manager.prepareImage (panel, path, PluginLookAndFeelManager::getImageHeight (panel), data, size);
}

bool hasCurrentCopy (PluginLookAndFeelManager& manager, juce::OpenGLContext& context)
{
    const std::lock_guard<std::mutex> lock (manager.imageMutex);
    return PluginLookAndFeelManager::getOpenGLImage (manager.imageCaches[panel], &context).isValid();
}

// Prepares the panel slot when its context is created, as the editor does.
struct Renderer : juce::OpenGLRenderer
{
    explicit Renderer (PluginLookAndFeelManager& m) : manager (m) {}

    void newOpenGLContextCreated() override
    {
        auto* context = juce::OpenGLContext::getCurrentContext();
        manager.resetOpenGL();
        firstPrepare = preparePanel (manager, {});
        copyAfterPrepare = context != nullptr && hasCurrentCopy (manager, *context);
        secondPrepare = preparePanel (manager, {});
        created = true;
    }

    void renderOpenGL() override {}
    void openGLContextClosing() override { manager.resetOpenGL(); }

    PluginLookAndFeelManager& manager;
    std::atomic<bool> created { false };
    bool firstPrepare = false, copyAfterPrepare = false, secondPrepare = true;
};
} // namespace

TEST (PluginLookAndFeelOpenGLImages, CopiesPerContextGoStaleAndAreDropped)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LookTheme theme (true);
    auto& manager = theme.manager;
    Renderer renderer (manager);

    juce::Component target;
    target.setBounds (40, 40, 64, 64);
    target.addToDesktop (0);
    target.setVisible (true);

    juce::OpenGLContext context;
    context.setRenderer (&renderer);
    context.setComponentPaintingEnabled (false);
    context.attachTo (target);

    for (int i = 0; i < 10 && ! renderer.created; ++i)
        WindowTestEnvironment::pumpUntil ([&] { return renderer.created.load(); });
    ASSERT_TRUE (renderer.created) << "no OpenGL context on this display";

    EXPECT_TRUE (renderer.firstPrepare);
    EXPECT_TRUE (renderer.copyAfterPrepare);
    EXPECT_FALSE (renderer.secondPrepare);
    EXPECT_EQ (manager.imageCaches[panel].openGLImages.size(), 1u);

    // A new path on the message thread rebuilds the software image only; the context's copy is stale until it prepares again.
    EXPECT_TRUE (preparePanel (manager, "/nonexistent/panel.png"));
    bool stale = false, rebuilt = false, current = false, dropped = false;
    int decodedForCopy = -1;
    juce::Colour copyPixel, softwarePixel;
    context.executeOnGLThread ([&] (juce::OpenGLContext& c) {
        stale = ! hasCurrentCopy (manager, c);
        const int decoded = PluginLookAndFeelManager::getPicturesDecoded();
        rebuilt = preparePanel (manager, "/nonexistent/panel.png");
        decodedForCopy = PluginLookAndFeelManager::getPicturesDecoded() - decoded;
        current = hasCurrentCopy (manager, c);
        {
            const std::lock_guard<std::mutex> lock (manager.imageMutex);
            copyPixel = manager.imageCaches[panel].openGLImages[&c].image.getPixelAt (700, 400);
        }
        manager.resetOpenGL();
        dropped = manager.imageCaches[panel].openGLImages.count (&c) == 0;
    }, true);

    EXPECT_TRUE (stale);
    EXPECT_TRUE (rebuilt);
    EXPECT_EQ (decodedForCopy, 0) << "the copy is made from the software image";
    EXPECT_TRUE (current);
    EXPECT_TRUE (dropped);
    // The copy holds the same picture as the software image; a reset on the OpenGL thread keeps the latter.
    softwarePixel = manager.imageCaches[panel].image.getPixelAt (700, 400);
    EXPECT_LE (channelDistance (copyPixel, softwarePixel), 2);
    EXPECT_EQ (manager.imageCaches[panel].path, "/nonexistent/panel.png");

    context.detach();
    target.removeFromDesktop();
}
} // namespace plugin_look_and_feel_open_gl_images_test
