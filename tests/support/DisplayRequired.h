// For tests that put windows or OpenGL contexts on the screen. Without a
// display the framework finds no screen and then dereferences one (centring a
// window, choosing an OpenGL visual), which ends the whole test program with a
// segmentation fault; such a test checks first and fails saying what is missing.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace testsupport
{
inline std::string missingDisplayMessage()
{
    const char* name = std::getenv ("DISPLAY");
    const std::string which = name != nullptr && *name != 0 ? "DISPLAY is \"" + std::string (name) + "\" but no X server answers there"
                                                            : "DISPLAY is not set";
    return "this test needs an X display and there is none (" + which
           + "); run it under xvfb-run or through scripts/ctest-displays.sh";
}

// Success when the framework has a screen to put windows on.
inline ::testing::AssertionResult displayAvailable()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << missingDisplayMessage();
}
} // namespace testsupport
