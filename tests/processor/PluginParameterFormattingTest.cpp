/*
 * Checks with a table how a sample count held as a double becomes text.
 */
#include "processor/PluginParameterFormatting.h"

#include <gtest/gtest.h>

#include <limits>

namespace plugin_parameter_formatting_test
{
TEST (PluginParameterFormatting, SampleCountsAreTruncatedTowardZero)
{
    // 1.0e12 is beyond the range of int and stops at its largest value, 2147483647; NaN gives 0.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        { -2.9, "-2" },
        { 1024.7, "1024" },
        { 0.0, "0" },
        { 1.0e12, "2147483647" },
        { std::numeric_limits<double>::quiet_NaN(), "0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginParameterFormatting::textFromValueSmp (c.value), c.text) << c.value;
}
} // namespace plugin_parameter_formatting_test
