// What an update check hands the Update page when it ends, and how the page
// starts one. The page knows nothing of the transfer: whoever fetches the feed
// (a worker behind a progress window) is given to the page as a launcher and
// answers once, on the message thread, with the state it ended in and the
// products it found (name, latest version, download link).
#pragma once

#include "update/PluginUpdateChecker.h"

#include <functional>

namespace juce
{
class Component;
}

struct PluginUpdateStatus
{
    enum State : int
    {
        STATE_FAILED = 0,   // idle, failed or cancelled
        STATE_CHECKING = 1,
        STATE_DONE = 2
    };

    State state = STATE_FAILED;
    std::vector<PluginUpdateProject> projects; // what the feed listed, when done
    juce::String error;                        // why it failed, when it did (not shown on the page)
};

// Starts one check; finished runs exactly once on the message thread when the
// check has ended. parent is the component a progress window may centre on.
using PluginUpdateCheckLauncher =
    std::function<void (juce::Component* parent, std::function<void (const PluginUpdateStatus&)> finished)>;
