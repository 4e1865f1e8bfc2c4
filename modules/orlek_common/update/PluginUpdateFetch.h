// One GET of the update feed over HTTPS with libcurl (the framework's own URL
// streams are built without a network back end here). Certificates and host
// names are checked, redirects go to https addresses only and at most
// maxRedirects times, the connection (TLS included) must come up within
// connectTimeoutMs, an answer that stalls for stallTimeoutMs or runs longer
// than totalTimeoutMs fails, and a body longer than maxBodyBytes fails.
//
// Threads: runs on the calling thread (the checker's worker) and returns
// within about 50 ms of shouldStop turning true.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

struct PluginUpdateFetchOptions
{
    juce::String address;  // https only
    juce::String caFile;   // PEM bundle to trust; empty: the system's store
    int connectTimeoutMs = 3000;
    int maxRedirects = 5;
    int stallTimeoutMs = 10000; // no byte for this long: failed
    int totalTimeoutMs = 30000;
    std::size_t maxBodyBytes = 1u << 20;
};

struct PluginUpdateFetchResult
{
    bool ok = false;       // a 2xx answer read whole
    juce::String body;     // UTF-8 text up to the first zero byte
    juce::String error;    // why it failed (for logs; not shown)
    bool cancelled = false; // shouldStop ended it
};

struct PluginUpdateFetch
{
    static PluginUpdateFetchResult get (const PluginUpdateFetchOptions& options, const std::function<bool()>& shouldStop);
};
