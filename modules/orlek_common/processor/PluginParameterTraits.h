// Writes a machine-readable description of every parameter of a processor into
// one JSON file: for each float, int and bool store index whether it has a host
// parameter, its latency flags and stored value, and for registered ones its id,
// texts, default and current value, host range and host flags. The standalone
// application's "--dump-param-traits" runs it on a fresh processor.
#pragma once

#include <juce_core/juce_core.h>

class PluginAudioProcessor;
class PluginParams;

class PluginParameterTraits
{
public:
    // Written in the working directory when no path is given.
    static constexpr const char* defaultFileName = "OrlekGainwright-param-traits.json";

    // Writes the file (one JSON line ending in CR LF) and reports on standard error;
    // true when the file was written. A path starting with "~" or "/" is absolute,
    // any other is resolved against the working directory; missing folders are created.
    static bool dump (PluginAudioProcessor& processor, PluginParams& params, const juce::String& path);

    // The root object that dump writes.
    static juce::var createTraits (PluginAudioProcessor& processor, PluginParams& params);

    // "YYYY-MM-DDThh:mm:ss.sss" in local time followed by "+hh:mm", "-hh:mm" or "Z".
    static juce::String formatTimestamp (const juce::Time& time);
};
