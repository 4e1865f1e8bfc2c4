// For tests that put windows or OpenGL contexts on the screen: without a
// display the framework would end the whole test program with a segmentation
// fault, so such a test checks first and fails saying what is missing.
#pragma once

#include "app/PluginDisplayCheck.h"

#include <gtest/gtest.h>

namespace testsupport
{
inline ::testing::AssertionResult displayAvailable()
{
    const auto missing = PluginDisplayCheck::describeMissing();
    if (missing.isEmpty())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "this test needs an X display and there is none (" << missing.toStdString()
                                         << "); run it under xvfb-run or through scripts/ctest-displays.sh";
}
} // namespace testsupport
