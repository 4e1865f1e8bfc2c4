// Cost of finding the preset (and theme) that the current parameters match: the
// interface asks on every parameter refresh and the processor after every
// program change. The list holds the built-in presets plus 100 user presets.
#include <benchmark/benchmark.h>

#include "engine/LoudnessParams.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresets.h"
#include "settings/LoudnessResourceStore.h"

namespace loudness_presets_bench
{
namespace
{
// Built-in presets and themes plus userPresets user presets shaped like the
// leveling presets, each naming a different target tolerance.
void fillStore (int userPresets)
{
    juce::String users = "[";
    for (int i = 0; i < userPresets; ++i)
        users << (i > 0 ? "," : "") << R"({"name": "User )" << i << R"(", "user": true,
            "parametersInt": {"IIRContourTypeV2": 0, "deltaFieldType": 1, "limiterMode": 1, "lookaheadBudgetUnits": 1,
                              "lookaheadMode": 1, "rasterOrientation": 0, "rasterType": 3, "responseMode": 0, "timingModeV3": 2},
            "parametersFloat": {"deltaT": 4.0, "deltaX": 4.0, "deltaY": 4.0, "lookaheadPercent": 50.0, "targetTolerance": )"
              << juce::String (2.0 + i * 0.1) << R"(},
            "parametersBool": {"timingLowLatency": false},
            "options": {"version": 2, "forceLoadPresetRanges": true}})";
    users << "]";

    juce::PropertySet file;
    file.setValue ("presets", users);

    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    store->load (file);
}

struct Engine
{
    Engine()
    {
        params.resetParams (true, true, true);
        LoudnessPresetEngine access;
        access.params = &params;
        access.presets = &presets;
        presets.bindEngine (access);
        themes.bindEngine (access);
    }

    LoudnessParams params;
    LoudnessPresets<PRESET_TYPE_PRESETS> presets;
    LoudnessPresets<PRESET_TYPE_THEMES> themes;
};

void BM_FindMatchingPreset (benchmark::State& state)
{
    fillStore (static_cast<int> (state.range (0)));
    Engine engine;

    int answer = 0;
    for (auto _ : state)
    {
        answer = engine.presets.findMatchingPreset();
        benchmark::DoNotOptimize (answer);
    }
    state.counters["answer"] = answer;
}
BENCHMARK (BM_FindMatchingPreset)->Arg (0)->Arg (100)->Unit (benchmark::kMicrosecond);

void BM_FindMatchingTheme (benchmark::State& state)
{
    fillStore (0);
    Engine engine;

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.themes.findMatchingPreset());
}
BENCHMARK (BM_FindMatchingTheme)->Unit (benchmark::kMicrosecond);

void BM_LoadPreset (benchmark::State& state)
{
    fillStore (0);
    Engine engine;
    const auto preset = engine.presets.findPreset ("Broadcast - EBU R 128 Programme");

    for (auto _ : state)
        engine.presets.loadPreset (preset, true);
}
BENCHMARK (BM_LoadPreset)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace loudness_presets_bench
