// The plug-in's editor as a host may first open it: the built VST3 bundle
// loaded through JUCE's hosting, its editor put in a window of the host before
// the processor was ever prepared (so its stream was never configured) and
// with no saved state, and the window's picture taken from the X server, as a
// user sees it.
#include "ScreenPictures.h"
#include "TestTimeScale.h"
#include "ThemeOnScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_plugin_first_start_test
{
#if defined(ORLEK_PLUGIN_VST3_PATH)

TEST (LoudnessPluginFirstStart, EditorOpenedBeforePrepareDrawsItsTheme)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no display";

    const ThemeOnScreen theme;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ORLEK_PLUGIN_VST3_PATH);
    ASSERT_EQ (types.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    juce::DocumentWindow window ("Host", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    // The host's loop runs while the plug-in's window comes up and draws its
    // first frames; the picture is taken again until it shows the theme or the
    // plug-in has had ample time. Unbound to ARA, the plug-in shows its notice
    // page under the top row of the interface.
    juce::Image picture;
    std::string missing;
    const auto deadline = juce::Time::getMillisecondCounter() + scaledWaitMs (20000);
    do
    {
        const auto next = juce::Time::getMillisecondCounter() + 250;
        while (juce::Time::getMillisecondCounter() < next)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);

        if (auto* peer = window.getPeer())
            picture = xscreen::pictureOf (display, (Window) peer->getNativeHandle());
        missing = theme.missingFrom (picture, 1.0f, ThemeOnScreen::slotLabels());
    } while (! missing.empty() && juce::Time::getMillisecondCounter() < deadline);
    XCloseDisplay (display);

    if (picture.isValid())
    {
        EXPECT_TRUE (screens::write (picture, "plugin-first-start.png"));
    }
    EXPECT_EQ (missing, "") << "the plug-in's window on the screen lacks its theme";

    window.setVisible (false);
    window.clearContentComponent();
    editor.reset();
    instance.reset();
}

#endif
} // namespace loudness_plugin_first_start_test
