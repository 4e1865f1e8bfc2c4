// The check of the product-independent cases whose failure message is the
// check's text alone, without the file, line and function of PluginTest::expect.
#pragma once

#include <stdexcept>
#include <string>

inline void pluginTestRequire (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error (message);
}
