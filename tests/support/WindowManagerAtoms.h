// A bare X server without a window manager lacks the window-manager atoms that
// the framework looks up without creating them; programs that open real windows
// create them first, on a connection kept open for the whole run (the server
// forgets its atoms when its last client leaves).
#pragma once

#include "XlibHeaders.h"

// Opens the display, creates the atoms and returns the connection to keep (null without a display).
inline Display* openDisplayWithWindowManagerAtoms()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS" })
        XInternAtom (display, name, False);
    XSync (display, False);
    return display;
}
