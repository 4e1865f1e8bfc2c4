// Helpers shared by the processor tests: switching the process edition for one
// test, a clock the test moves by hand, and counters of store and host notifications.
#pragma once

#include "app/PluginEdition.h"
#include "params/PluginParamsListener.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

// Sets the edition for the life of the scope and puts the previous one back.
class ScopedEdition
{
public:
    explicit ScopedEdition (PluginEdition::Kind kind) : previous (PluginEdition::get()) { PluginEdition::set (kind); }
    ~ScopedEdition() { PluginEdition::set (previous); }

    ScopedEdition (const ScopedEdition&) = delete;
    ScopedEdition& operator= (const ScopedEdition&) = delete;

private:
    const PluginEdition::Kind previous;
};

// Records every change a store announces.
struct StoreChangeLog : PluginParamsListener
{
    struct Change
    {
        int kind;
        int index;
        float newValue;
        bool silent;
    };

    void floatChanged (int index, float, float newValue, bool silent) override { changes.push_back ({ 1, index, newValue, silent }); }
    void intChanged (int index, int, int newValue, bool silent) override { changes.push_back ({ 0, index, static_cast<float> (newValue), silent }); }
    void boolChanged (int index, bool, bool newValue, bool silent) override { changes.push_back ({ 2, index, newValue ? 1.0f : 0.0f, silent }); }

    std::vector<Change> changes;
};

// Counts the notifications one host parameter sends to its listeners.
struct HostChangeCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}

    int count = 0;
};
