// The options of a capture run as the command line gives them, and the check
// of the capture name (it becomes part of file names, so it must stay a plain
// name inside its folder).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

struct PluginCaptureOptions
{
    std::string inputPath, sidechainPath, outputPath, exportPath, backgroundDirectory;
    std::int32_t backgroundFrameCount = 0; // 0 or less: the built-in background

    bool video = true;
    bool videoWrite = true;
    bool screenshot = false;
    bool normal = true, view720p = false, landscape = false, square = false, vertical = false;

    // The option's value after "=", empty when absent.
    static std::string getStringOption (const juce::ArgumentList& arguments, const char* option);

    // Reads every option of the table, the view options last in their order.
    void read (const juce::ArgumentList& arguments);

    // The options read above and the two that start capture mode, with "--".
    static juce::StringArray getOptionNames();

    // An error line (ending in a line break) when the name could lead a file
    // out of its folder or be taken for an option; empty when it is fine.
    static juce::String checkCaptureName (const juce::String& name);
};
