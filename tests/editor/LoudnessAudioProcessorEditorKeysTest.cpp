// The editor's snapshot shortcuts typed on the X server's own test keyboard,
// as a user types them into the window: the windowing system turns the keys
// into characters by the keyboard layout, and the shortcuts must know the
// digit keys whatever character Shift or the layout puts on them.
#include "XlibHeaders.h"

#include "DisplayRequired.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <array>
#include <vector>

namespace loudness_audio_processor_editor_keys_test
{
namespace
{
// The nine snapshot flags: enable, show and fill of source, target and output.
std::array<bool, 9> snapshotFlags (Loudness& engine)
{
    std::array<bool, 9> flags {};
    const MeasurementType types[] { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
    for (size_t i = 0; i < 3; ++i)
    {
        flags[i * 3] = engine.getSnapshotEnable (types[i]);
        flags[i * 3 + 1] = engine.getSnapshotShow (types[i]);
        flags[i * 3 + 2] = engine.getSnapshotFill (types[i]);
    }
    return flags;
}

enum Flag : size_t
{
    enable = 0,
    show = 1,
    fill = 2
};

// The keys a hand presses, in order, and lets go of in reverse.
void type (Display* display, const std::vector<KeySym>& keys)
{
    for (const auto key : keys)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, key), True, 0);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, *key), False, 0);
    XSync (display, False);
}

void clickAt (Display* display, juce::Point<int> onScreen)
{
    XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, 0);
    XTestFakeButtonEvent (display, 1, True, 0);
    XTestFakeButtonEvent (display, 1, False, 0);
    XSync (display, False);
}

// One key of the keyboard gives other characters for as long as this lives,
// as another layout would; the server tells every client of the change.
class ScopedKeyMapping
{
public:
    ScopedKeyMapping (Display* d, KeySym key, std::vector<KeySym> symbols) : display (d), code (XKeysymToKeycode (d, key))
    {
        int perCode = 0;
        KeySym* old = XGetKeyboardMapping (display, code, 1, &perCode);
        previous.assign (old, old + perCode);
        XFree (old);
        symbols.resize (previous.size(), NoSymbol);
        XChangeKeyboardMapping (display, code, (int) symbols.size(), symbols.data(), 1);
        XSync (display, False);
    }

    ~ScopedKeyMapping()
    {
        XChangeKeyboardMapping (display, code, (int) previous.size(), previous.data(), 1);
        XSync (display, False);
    }

private:
    Display* display;
    KeyCode code;
    std::vector<KeySym> previous;
};
} // namespace

TEST (LoudnessAudioProcessorEditor, TypedCommandDigitsToggleTheSnapshotsWhateverTheShiftLevelOrLayout)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    juce::DocumentWindow window ("Keys", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    window.toFront (true);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // The user clicks the interface where no control is (the "Source" colour
    // label) and types: the keyboard goes to a control of the editor, whose
    // unused keys reach the editor.
    auto* label = editor->getGui()->getLabel (MEASUREMENT_TYPE_SOURCE);
    ASSERT_NE (label, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return label->isShowing() && window.getPeer() != nullptr; }));
    clickAt (display, label->getScreenBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return editor->hasKeyboardFocus (true); }))
        << "the keyboard went to "
        << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                : juce::String ("nobody"));

    auto& engine = processor.engine;
    struct Case
    {
        const char* name;
        std::vector<KeySym> keys;
        size_t toggled; // index into snapshotFlags
    };
    const Case usLayout[] {
        { "Ctrl+1", { XK_Control_L, XK_1 }, 0 + enable },
        { "Ctrl+2", { XK_Control_L, XK_2 }, 3 + enable },
        { "Ctrl+3", { XK_Control_L, XK_3 }, 6 + enable },
        { "Ctrl+Shift+1", { XK_Control_L, XK_Shift_L, XK_1 }, 0 + show },
        { "Ctrl+Shift+2", { XK_Control_L, XK_Shift_L, XK_2 }, 3 + show },
        { "Ctrl+Shift+3", { XK_Control_L, XK_Shift_L, XK_3 }, 6 + show },
        { "Ctrl+Alt+1", { XK_Control_L, XK_Alt_L, XK_1 }, 0 + fill },
        { "Ctrl+Alt+2", { XK_Control_L, XK_Alt_L, XK_2 }, 3 + fill },
        { "Ctrl+Alt+3", { XK_Control_L, XK_Alt_L, XK_3 }, 6 + fill },
    };
    // A French keyboard's first digit key types '&' and, with Shift, '1'.
    const Case frenchLayout[] {
        { "Ctrl+& on a French keyboard", { XK_Control_L, XK_ampersand }, 0 + enable },
        { "Ctrl+Shift+& on a French keyboard", { XK_Control_L, XK_Shift_L, XK_ampersand }, 0 + show },
        { "Ctrl+Alt+& on a French keyboard", { XK_Control_L, XK_Alt_L, XK_ampersand }, 0 + fill },
    };

    const auto run = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        const auto before = snapshotFlags (engine);
        type (display, c.keys);
        EXPECT_TRUE (pumpUntil ([&] { return snapshotFlags (engine)[c.toggled] != before[c.toggled]; }))
            << "the key did not toggle its flag";
        auto expected = before;
        expected[c.toggled] = ! expected[c.toggled];
        EXPECT_EQ (snapshotFlags (engine), expected);
    };

    for (const auto& c : usLayout)
        run (c);
    {
        const ScopedKeyMapping french (display, XK_1, { XK_ampersand, XK_1 });
        for (const auto& c : frenchLayout)
            run (c);
    }
    XCloseDisplay (display);
}
} // namespace loudness_audio_processor_editor_keys_test
