// The progress window, file chooser and text editor tests need a message
// manager on the test thread, and real windows on the X server. A bare X
// server without a window manager lacks the window-manager atoms the framework
// looks up without creating them; they are created here first, before the
// framework opens its display, on a connection kept open for the whole run
// (the server forgets its atoms when its last client leaves).
#include "JuceTestEnvironment.h"

#include <X11/Xlib.h>

namespace
{
struct WindowTestEnvironment : JuceTestEnvironment
{
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_STATE_ABOVE", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
                                      "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" })
                XInternAtom (display, name, False);
            XSync (display, False);
        }

        JuceTestEnvironment::SetUp();
    }

    void TearDown() override
    {
        JuceTestEnvironment::TearDown();
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
    }

    Display* display = nullptr;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
