// Helpers shared by the parameter store tests: a listener that records every
// notification and a guard that restores the process edition.
#pragma once

#include "app/PluginEdition.h"
#include "params/PluginParams.h"

#include <vector>

namespace paramstest
{
struct Event
{
    int kind; // PARAM_KIND_*, or -1 for presetLoaded
    int index;
    float oldValue;
    float newValue;
    bool silent;
};

class Recorder : public PluginParamsListener
{
public:
    std::vector<Event> events;

    void floatChanged (int index, float oldValue, float newValue, bool silent) override
    {
        events.push_back ({ PARAM_KIND_FLOAT, index, oldValue, newValue, silent });
    }
    void intChanged (int index, int oldValue, int newValue, bool silent) override
    {
        events.push_back ({ PARAM_KIND_INT, index, float (oldValue), float (newValue), silent });
    }
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override
    {
        events.push_back ({ PARAM_KIND_BOOL, index, oldValue ? 1.0f : 0.0f, newValue ? 1.0f : 0.0f, silent });
    }
    void presetLoaded() override { events.push_back ({ -1, 0, 0.0f, 0.0f, false }); }
};

// Attaches on construction, detaches on destruction.
class ScopedRecorder : public Recorder
{
public:
    explicit ScopedRecorder (PluginParams& p) : params (p) { params.listeners.attach (this); }
    ~ScopedRecorder() override { params.listeners.detach (this); }

private:
    PluginParams& params;
};

class ScopedEdition
{
public:
    explicit ScopedEdition (PluginEdition::Kind kind) : previous (PluginEdition::get()) { PluginEdition::set (kind); }
    ~ScopedEdition() { PluginEdition::set (previous); }

private:
    PluginEdition::Kind previous;
};
} // namespace paramstest
