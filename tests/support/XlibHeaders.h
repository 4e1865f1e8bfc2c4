// The X library's headers define short macros (Bool, Status, None, KeyPress,
// Success...) that the framework's and the product's headers use as names.
// Included before them, in the same file or earlier in a unity batch, the
// macros turn those declarations into nonsense, so test code includes the X
// library through this header, which takes the colliding macros away again.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h> // declarations only: tests that click link Xtst

// The X library's value for a successful request, kept under a name of its own.
inline constexpr int xRequestSucceeded = Success;

#undef Bool
#undef Status
#undef None
#undef Success
#undef Always
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
