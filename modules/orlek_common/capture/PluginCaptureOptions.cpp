#include "capture/PluginCaptureOptions.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

std::string PluginCaptureOptions::getStringOption (const juce::ArgumentList& arguments, const char* option)
{
    const auto wanted = juce::String (option);
    for (const auto& argument : arguments.arguments)
        if (argument == wanted)
            return argument.getLongOptionValue().toStdString();
    return {};
}

void PluginCaptureOptions::read (const juce::ArgumentList& arguments)
{
    const auto has = [&arguments] (const char* flag) { return arguments.containsOption (flag); };

    inputPath = getStringOption (arguments, "--inputPath");
    sidechainPath = getStringOption (arguments, "--sidechainPath");
    outputPath = getStringOption (arguments, "--outputPath");
    exportPath = getStringOption (arguments, "--exportPath");
    backgroundDirectory = getStringOption (arguments, "--backgroundDir");
    // Read as C's atoi would (leading digits, 0 when there are none), but a
    // number beyond the int's range is held there instead of overflowing.
    const auto count = std::strtoll (getStringOption (arguments, "--backgroundFrameCount").c_str(), nullptr, 10);
    backgroundFrameCount = (std::int32_t) std::clamp<long long> (count, 0, std::numeric_limits<std::int32_t>::max());

    video = ! has ("--novideo");
    videoWrite = ! has ("--novideo-write");
    screenshot = has ("--screenshot");

    if (has ("--720p")) { view720p = true; normal = false; }
    if (has ("--rda-landscape")) { landscape = true; normal = false; }
    if (has ("--rda-square")) { square = true; normal = false; }
    if (has ("--rda-vertical")) { vertical = true; normal = false; }
    if (has ("--normal")) normal = true;
}

juce::StringArray PluginCaptureOptions::getOptionNames()
{
    return { "--capture",     "--captureName",   "--inputPath",     "--sidechainPath", "--outputPath",
             "--exportPath",  "--backgroundDir", "--backgroundFrameCount", "--novideo", "--novideo-write",
             "--screenshot",  "--normal",        "--720p",          "--rda-landscape", "--rda-square",
             "--rda-vertical" };
}

juce::String PluginCaptureOptions::checkCaptureName (const juce::String& name)
{
    bool control = false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        control = control || *p < 0x20 || *p == 0x7f;

    if (control || name.containsChar ('/') || name.contains ("..") || name.startsWithChar ('-'))
        return "Capture name refused (no \"/\", \"..\", control characters or leading \"-\"): " + name + "\n";

    return {};
}
