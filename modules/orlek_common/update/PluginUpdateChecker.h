// The update feed: a JSON object whose "projects" array lists the maker's
// products with their latest version and download address. parse turns the
// text into the list the Update page shows; fetching it is the checker's job.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct PluginUpdateProject
{
    juce::String name;     // as published; also marks the product's own entry
    juce::String version;  // shown unchanged
    juce::String download; // shown as a link
};

struct PluginUpdateCheckResult
{
    std::vector<PluginUpdateProject> projects; // accepted entries in feed order; empty when error is set
    juce::String error;                        // empty on success
};

class PluginUpdateChecker
{
public:
    static const char* const invalidDataError;
    static const char* const noProductListError;

    // Entries that are not objects or lack one of "name", "version" and
    // "download" as a string are skipped; an empty list is a success. Pure.
    static PluginUpdateCheckResult parse (const juce::String& text) noexcept;
};
